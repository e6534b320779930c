#!/usr/bin/env bash
# The window under Xvfb with a window manager (openbox), keyboard first, as a
# person works with it:
#   run-desktop-tests.sh BIN_DIR PROBE_DIR
# BIN_DIR holds ferro_lock and ferrolock, PROBE_DIR the UI probe plug-in
# (generic/ferro_ui_probe.so), which writes where the keys go and what the
# window shows, and takes "press NAME" and "focus NAME" requests as a screen
# reader would make them. Exits 77 with "SKIPPED: <reason>" without Xvfb,
# openbox or xdotool.
set -euo pipefail
bin=$1
probe=$2

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

for tool in Xvfb openbox xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps installs it)"
done
[[ -x $bin/ferro_lock && -x $bin/ferrolock && -e $probe/generic/ferro_ui_probe.so ]] ||
  skip "build ferro_lock, app, ferrolock and ferro_desktop_probe first"

work=$(mktemp -d)
xvfb_pid="" wm_pid="" app_pid=""
cleanup() {
  [[ -z $app_pid ]] || kill -9 "$app_pid" 2>/dev/null || true
  [[ -z $wm_pid ]] || kill "$wm_pid" 2>/dev/null || true
  [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
wm_pid=$!
sleep 1

files=$work/files
mkdir -p "$files" "$work/config"
password=orange-harbor-violet-42
printf '%s\n' "$password" >"$work/pw"
printf 'notes\n' >"$files/notes.txt"
printf 'more notes\n' >"$files/notes-2.txt"
"$bin/ferrolock" lock --passphrase-file "$work/pw" "$files/notes.txt" >/dev/null

ui=$work/ui.txt
requests=$work/requests
# The program starts in the folder of the files, as a file manager starts
# it; its settings go to a folder of the test.
start_app() {
  rm -f "$ui"
  (cd "$files" && exec env LANGUAGE=en LANG=C.UTF-8 LC_ALL=C.UTF-8 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    XDG_CONFIG_HOME="$work/config" QT_PLUGIN_PATH="$probe" QT_QPA_GENERIC_PLUGINS=ferro_ui_probe \
    FERRO_UI_PROBE_OUT="$ui" FERRO_UI_PROBE_IN="$requests" "$bin/ferro_lock" "$@" >"$work/app.log" 2>&1) &
  app_pid=$!
  wait_for "^Active\tFerrolock$" 30 || { cat "$work/app.log" >&2; fail "the window did not become active"; }
}
stop_app() {
  kill "$app_pid" 2>/dev/null || true
  for _ in $(seq 20); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.25; done
  kill -9 "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}
# wait_for PERL_REGEX [SECONDS]: until a line of the probe's file matches.
wait_for() {
  for _ in $(seq $((${2:-10} * 10))); do
    [[ -f $ui ]] && grep -qP "$1" "$ui" && return 0
    sleep 0.1
  done
  return 1
}
show_state() {
  echo "--- the window shows:" >&2
  head -n 2 "$ui" >&2 || true
}
# The window is active and the control of this object name has the focus.
expect_focus() {
  if ! wait_for "^Active\tFerrolock$" 5 || ! wait_for "^Focus\t$1\t" 5; then
    show_state
    fail "$2: the focus is not on $1"
  fi
}
request() {
  printf '%s\n' "$1" >"$requests.new"
  mv "$requests.new" "$requests"
  for _ in $(seq 40); do [[ -e $requests ]] || return 0; sleep 0.1; done
  fail "the window took no request ($1)"
}
expect_dialog() {
  wait_for "^Active\t$1$" 10 || { show_state; fail "no active \"$1\" dialog"; }
  sleep 0.5
}

step "a locked file as the argument: Unlock with it chosen, the password field focused"
start_app "$files/notes.txt.age"
wait_for '^\w+\tnotes\.txt\.age · ' || fail "the file is not chosen"
expect_focus unlockPasswordField "started with a locked file"

step "the Open dialog closed by a typed name or path and Return gives the focus back"
for typed in notes.txt.age notes.txt.age "$files/notes.txt.age" notes.txt.age "$files/notes.txt.age" notes.txt.age; do
  request "press Choose locked file"
  expect_dialog Open
  # Slowly enough for the completion list to show under the name field.
  xdotool type --delay 60 "$typed"
  sleep 0.4
  xdotool key Return
  expect_focus unlockPasswordField "after the dialog took \"$typed\""
done

step "keys reach the field: the password and Return unlock; a cancelled save gives the focus back"
xdotool type --delay 20 "$password"
xdotool key Return
expect_dialog "Save As"
xdotool key Escape
expect_focus unlockPasswordField "after the cancelled save"
stop_app

step "two files as arguments: Lock with the password field focused; a cancelled save gives the focus back"
start_app "$files/notes.txt" "$files/notes-2.txt"
wait_for '^\w+\tnotes-2\.txt(\t|$)' || fail "the files are not chosen"
expect_focus passwordField "started with two files"
xdotool type --delay 20 "$password"
request "focus Type it again"
xdotool type --delay 20 "$password"
request "focus Lock and save"
expect_focus lockButton "the button asked for"
xdotool key Return
expect_dialog "Save As"
xdotool key Escape
expect_focus lockButton "after the cancelled save"
# Enter there locks again; it removes no file.
xdotool key Return
expect_dialog "Save As"
xdotool key Escape
wait_for '^\w+\tnotes\.txt(\t|$)' || fail "a file was removed"
stop_app
echo "all desktop checks passed"
