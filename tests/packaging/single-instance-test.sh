#!/usr/bin/env bash
# One Ferrolock per user and desktop session, on a real X server with a window
# manager: a second start hands its files to the open window, which comes to
# the front, and ends without a window of its own.
#   single-instance-test.sh BIN_DIR UI_PROBE_LIBRARY
set -euo pipefail
bin=$(realpath "$1")
probe=$(realpath "$2")
for tool in xvfb-run openbox xdotool; do
    command -v "$tool" > /dev/null || { echo "SKIPPED: $tool is missing (scripts/install-deps)"; exit 77; }
done
if [[ ${FERRO_IN_XVFB:-} != 1 ]]; then
    exec xvfb-run -a -s '-screen 0 1600x1000x24' env FERRO_IN_XVFB=1 "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- window:"; cat "$work/ui.txt" 2> /dev/null || true; exit 1; }

export LANGUAGE=en LANG=C.UTF-8 LC_ALL=C.UTF-8 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
mkdir -m 700 "$work/run" "$work/other-run"
export XDG_RUNTIME_DIR=$work/run
openbox > /dev/null 2>&1 &
pids+=($!)
sleep 1

printf 'report\n' > "$work/report.txt"
printf 'notes\n' > "$work/notes.txt"
printf 'pw-for-the-test\n' > "$work/pw"
"$bin/ferrolock" lock --passphrase-file "$work/pw" "$work/report.txt" > /dev/null

# until CONDITION [SECONDS]: polls every 0.2 s.
until_true() {
    local tries=$(( ${2:-20} * 5 ))
    for _ in $(seq "$tries"); do eval "$1" && return 0; sleep 0.2; done
    return 1
}
window_of() { xdotool search --onlyvisible --pid "$1" 2> /dev/null | head -1; }
shows() { [[ -f $work/ui.txt ]] && grep -qP "$1" "$work/ui.txt"; }

# A socket left by a run that crashed does not stop the first start.
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
    "$XDG_RUNTIME_DIR/ferrolock-${DISPLAY//[^A-Za-z0-9._-]/_}.socket"

# The first start: the window, read through the probe.
env FERRO_UI_PROBE_OUT="$work/ui.txt" LD_PRELOAD="$probe" "$bin/ferro_lock" > "$work/first.log" 2>&1 &
first=$!
pids+=("$first")
until_true '[[ -n $(window_of "$first") ]]' 30 || fail "the first window did not open"
first_window=$(window_of "$first")
# Other users can reach neither the socket nor the folder it is in.
socket=$XDG_RUNTIME_DIR/ferrolock-${DISPLAY//[^A-Za-z0-9._-]/_}.socket
until_true '[[ -S $socket ]]' 10 || fail "no socket at $socket"
[[ $(stat -c %a "$socket") == [67]00 && $(stat -c %a "$XDG_RUNTIME_DIR") == 700 ]] \
    || fail "the socket or its folder is open to others: $(stat -c '%a %n' "$socket" "$XDG_RUNTIME_DIR")"

# Another program's window in front of it (a Ferrolock of another session).
XDG_RUNTIME_DIR=$work/other-run "$bin/ferro_lock" > /dev/null 2>&1 &
cover=$!
pids+=("$cover")
until_true '[[ -n $(window_of "$cover") ]]' 30 || fail "the covering window did not open"
until_true '[[ $(xdotool getactivewindow) == $(window_of "$cover") ]]' 10 || fail "the covering window is not in front"

# A second start with a locked file: handed over, in front, Unlock with it.
timeout 20 "$bin/ferro_lock" "$work/report.txt.age" > "$work/second.log" 2>&1 \
    || fail "the second start did not end by itself ($?)"
grep -q 'window shown' "$work/second.log" && fail "the second start showed a window"
until_true 'shows "^\\w+\\tUnlock\\t.*checked" && shows "^\\w+\\treport\\.txt\\.age · "' 10 \
    || fail "the open window does not show Unlock with report.txt.age"
until_true '[[ $(xdotool getactivewindow) == "$first_window" ]]' 10 \
    || fail "the open window did not come to the front"
[[ $(xdotool search --onlyvisible --name '^Ferrolock$' | wc -l) == 2 ]] || fail "a third window appeared"

# Two files, from another folder: added to Lock.
(cd "$work" && timeout 20 "$bin/ferro_lock" report.txt notes.txt > /dev/null 2>&1) \
    || fail "the third start did not end by itself"
until_true 'shows "^\\w+\\tLock\\t.*checked" && shows "report\\.txt" && shows "notes\\.txt"' 10 \
    || fail "the open window does not show Lock with both files"
echo "PASS"
