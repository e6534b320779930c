# shellcheck shell=bash disable=SC2154
# Sourced by the scripts that run the Windows build under Wine; they set
# $wine, and WINEPREFIX before ensure_wine_prefix.

# ensure_wine_prefix NAME: makes $WINEPREFIX anew when it is missing or was
# made by another Wine version; NAME says who is making it.
ensure_wine_prefix() {
  local version
  version=$("$wine" --version 2>/dev/null || echo unknown)
  if [[ ! -f $WINEPREFIX/.ferro-wine-version || $(cat "$WINEPREFIX/.ferro-wine-version") != "$version" ]]; then
    echo "$1: creating the Wine prefix $WINEPREFIX ($version)"
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w
    echo "$version" >"$WINEPREFIX/.ferro-wine-version"
  fi
}

# start_xvfb SCREEN DISPLAY_FILE: a private X server on a display it picks
# and writes to DISPLAY_FILE; sets xvfb_pid (for the caller's cleanup) and
# exports DISPLAY. Fails when the server has not started within ten seconds.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$2" >/dev/null 2>&1 &
  # shellcheck disable=SC2034
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s $2 ]] && break
    sleep 0.1
  done
  [[ -s $2 ]] || return 1
  DISPLAY=":$(head -n1 "$2")"
  export DISPLAY
}
