#!/usr/bin/env bash
# The Windows build as a user meets it, under Wine on a private X server:
# the installer runs silently, the installed ferro_lock.exe shows its window,
# opens Unlock with a locked file given as its argument, locks a file given as
# its argument through the Windows save dialog (typed from the keyboard), keeps
# the language across a restart, ferrolock.exe works with the Linux command and the age tool, and the
# uninstaller leaves no file or registry key behind.
#
#   run-windows-tests.sh <build/windows> <linux ferrolock> <work folder>
#
# Exits 77 with "SKIPPED: <reason>" when left out (FERRO_WINDOWS_TESTS=0 or
# no-deps, which scripts/test sets without the dependency cache), or when
# Wine, Xvfb or the Windows build is missing. The window is read through the UI probe plug-in (tests/windows/probe).
set -euo pipefail

skip() {
  echo "SKIPPED: $*"
  exit 77
}
case ${FERRO_WINDOWS_TESTS:-1} in
  0) skip "left out by FERRO_WINDOWS_TESTS=0" ;;
  no-deps) skip "the cross-built Windows dependencies are not in their cache: scripts/build-windows builds them once (about half an hour), then scripts/test runs these tests" ;;
esac
[[ -d $1 ]] ||
  skip "the Windows build is missing: scripts/build-windows makes it (the first run cross-builds Qt, about half an hour)"
windows_build=$(cd "$1" && pwd)
linux_ferrolock=$(realpath "$2")
work=$3
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=wine-common.sh
source "$here/wine-common.sh"

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
step() { echo "== $*"; }

wine=$(command -v wine64 || command -v wine || true)
[[ -n $wine ]] || skip "Wine is not installed (scripts/install-deps installs wine64 and wine)"
command -v Xvfb >/dev/null || skip "Xvfb is not installed (package xvfb)"
command -v xdotool >/dev/null || skip "xdotool is not installed (package xdotool)"
setup=$(ls "$windows_build"/package/ferrolock-*-setup.exe 2>/dev/null | head -n1 || true)
probe=$windows_build/test-probe
[[ -n $setup && -f $probe/generic/ferro_ui_probe.dll ]] ||
  skip "the Windows build is missing: scripts/build-windows makes it (the first run cross-builds Qt, about half an hour)"

mkdir -p "$work"
work=$(cd "$work" && pwd)
export WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=C.UTF-8

xvfb_pid=""
app_pid=""
cleanup() {
  [[ -z $app_pid ]] || kill "$app_pid" 2>/dev/null || true
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

display_file=$work/display
rm -f "$display_file"
start_xvfb 1920x1080x24 "$display_file" || fail "Xvfb did not start"

# A clean Windows 10 prefix for every run, copied from a template that is made
# once per Wine version (making one takes a minute).
version=$("$wine" --version 2>/dev/null || echo unknown)
template=$work/prefix-template
if [[ ! -f $template/.ferro-wine-version || $(cat "$template/.ferro-wine-version") != "$version" ]]; then
  step "making the Wine prefix ($version)"
  rm -rf "$template"
  WINEPREFIX=$template wineboot -i >/dev/null 2>&1
  WINEPREFIX=$template "$wine" winecfg -v win10 >/dev/null 2>&1
  WINEPREFIX=$template wineserver -w
  echo "$version" >"$template/.ferro-wine-version"
fi
export WINEPREFIX=$work/prefix
rm -rf "$WINEPREFIX"
cp -a "$template" "$WINEPREFIX"

user=$(ls "$WINEPREFIX/drive_c/users" | grep -v -x Public | head -n1)
home_c=$WINEPREFIX/drive_c/users/$user
install_dir=$home_c/AppData/Local/Programs/Ferrolock
shortcut="$home_c/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Ferrolock.lnk"
# Not under the user folder: Wine links Documents to the Unix home.
files=$WINEPREFIX/drive_c/ferro-test
rm -rf "$files"
mkdir -p "$files"
winpath() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
reg_has() { "$wine" reg query "$1" ${2:+/v "$2"} >/dev/null 2>&1; }
reg_value() { "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v name="$2" '$1 == name { $1 = ""; $2 = ""; sub(/^  */, ""); print }'; }

"$wine" regedit /E "$(winpath "$work")\\before.reg" HKEY_CURRENT_USER >/dev/null 2>&1 || true

step "silent install"
"$wine" "$setup" /S
wineserver -w
[[ -f $install_dir/ferro_lock.exe && -f $install_dir/ferrolock.exe && -f $install_dir/data/app.so ]] ||
  fail "the installer did not write ferro_lock.exe, ferrolock.exe and data\\app.so to $install_dir"
[[ -f $shortcut ]] || fail "no Start menu shortcut"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ferrolock'
[[ $(reg_value "$uninstall_key" DisplayVersion) == 1.0.4 ]] || fail "Apps and features: no DisplayVersion 1.0.4"
[[ $(reg_value "$uninstall_key" Publisher) == orvane ]] || fail "Apps and features: no publisher"
[[ -n $(reg_value "$uninstall_key" EstimatedSize) ]] || fail "Apps and features: no size"
[[ $(reg_value 'HKCU\Software\Classes\.age' '(Default)') == Ferrolock.age ||
  $(reg_value 'HKCU\Software\Classes\.age' '') == Ferrolock.age ]] || reg_has 'HKCU\Software\Classes\Ferrolock.age\shell\open\command' ||
  fail "the .age file type is not registered"

# --- the installed window ----------------------------------------------------
probe_out=$work/probe.txt
probe_in=$work/probe-requests.txt
start_app() {  # arguments for ferro_lock.exe; waits for the window
  rm -f "$probe_out"
  # Started from the test folder: the save dialog opens there for a file
  # given as an argument.
  cd "$files"
  # Wine keeps QT_* of the Unix side to itself; WINEQT_* reach the program as QT_*.
  WINEQT_PLUGIN_PATH=$(winpath "$probe") WINEQT_QPA_GENERIC_PLUGINS=ferro_ui_probe \
    FERRO_UI_PROBE_OUT=$(winpath "$probe_out") FERRO_UI_PROBE_IN=$(winpath "$probe_in") \
    "$wine" "$install_dir/ferro_lock.exe" "$@" >"$work/app.log" 2>&1 &
  app_pid=$!
  cd "$work"
  for _ in $(seq 120); do
    [[ -s $probe_out ]] && grep -q 'Ferrolock' "$probe_out" && break
    sleep 0.5
  done
  [[ -s $probe_out ]] || { cat "$work/app.log" >&2; fail "the window did not show within a minute"; }
  sleep 1
  window=$(xdotool search --name '^Ferrolock$' | head -n1 || true)
  [[ -n $window ]] || fail "no X window named Ferrolock"
}
stop_app() {
  [[ -z $app_pid ]] || { xdotool windowclose "$window" 2>/dev/null || kill "$app_pid" 2>/dev/null || true; }
  for _ in $(seq 40); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.25; done
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  wineserver -w
}
# Presses a control by its accessible name, as a screen reader would.
request() {
  printf '%s\n' "$1" >"$probe_in.new"
  mv "$probe_in.new" "$probe_in"
  for _ in $(seq 40); do [[ -e $probe_in ]] || return 0; sleep 0.25; done
  fail "the window took no request ($1)"
}
# Keys go to the window under the pointer (Xvfb has no window manager); the
# password field is given the focus the way a screen reader would.
focus_control() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + WIDTH - 20)) $((Y + HEIGHT / 2))
  request "focus $1"
  sleep 0.5
}
focus_password() { focus_control Password; }
shows() { grep -qF -- "$1" "$probe_out"; }
wait_shows() {  # text [seconds]
  for _ in $(seq $((${2:-20} * 4))); do shows "$1" && return 0; sleep 0.25; done
  echo "--- the window shows:" >&2
  cat "$probe_out" >&2
  fail "the window does not show \"$1\""
}
# Saves through the Windows save dialog, in the folder it opens in: the file
# name typed over the suggested one, then Enter. The dialog
# is the program's newest top-level window (Wine names it after the program).
save_as() {
  local dialog=""
  for _ in $(seq 120); do
    dialog=$(xdotool search --name '^(Save|Ferrolock)' | grep -v -x "$window" | tail -n1 || true)
    [[ -n $dialog ]] && break
    sleep 0.5
  done
  [[ -n $dialog ]] || fail "no save dialog"
  sleep 2
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
  sleep 0.5
  xdotool key End shift+Home
  xdotool type --delay 30 "$1"
  sleep 0.3
  xdotool key Return
}
wait_file() {
  for _ in $(seq 120); do [[ -s $1 ]] && return 0; sleep 0.5; done
  fail "$1 was not written"
}

password=orange-harbor-violet-42
printf '%s\n' "$password" >"$work/pw"

step "the window shows Lock"
start_app
wait_shows "Lock and save"
import -window root "$work/windows-window.png"
stop_app

step "the window follows the Windows dark setting"
personalize='HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize'
"$wine" reg add "$personalize" /v AppsUseLightTheme /t REG_DWORD /d 0 /f >/dev/null 2>&1
start_app
sleep 2
# The page beside the column: light grey in the light theme, near black here.
eval "$(xdotool getwindowgeometry --shell "$window")"
page=$(import -window root -crop "1x1+$((X + 30))+$((Y + HEIGHT / 2))" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -n1)
stop_app
"$wine" reg delete "$personalize" /v AppsUseLightTheme /f >/dev/null 2>&1
[[ -n $page ]] || fail "no screenshot of the window"
(( 16#${page:1:2} < 0x40 && 16#${page:3:2} < 0x40 && 16#${page:5:2} < 0x40 )) ||
  fail "the window is not dark with AppsUseLightTheme=0 (page colour $page)"

step "a locked file as the argument opens Unlock with it chosen; the password unlocks it"
head -c 300000 /dev/urandom >"$files/report.pdf"
"$linux_ferrolock" lock --passphrase-file "$work/pw" "$files/report.pdf" >/dev/null
mv "$files/report.pdf" "$files/report.original"
start_app "$(winpath "$files/report.pdf.age")"
wait_shows "report.pdf.age"
wait_shows "Unlock and save"
focus_password
xdotool type --delay 20 "$password"
xdotool key Return
save_as report.pdf
wait_file "$files/report.pdf"
cmp "$files/report.original" "$files/report.pdf" || fail "the unlocked file differs"
stop_app

step "keyboard flow: a file as the argument, the password twice, lock, save; age -d opens it"
name="日本語 📄 notes.txt"
head -c 200000 /dev/urandom >"$files/$name"
start_app "$(winpath "$files/$name")"
wait_shows "$name"
wait_shows "Lock and save"
focus_password
xdotool type --delay 20 "$password"
request "focus Type it again"
sleep 0.5
xdotool type --delay 20 "$password"
xdotool key Return
save_as locked.age
wait_file "$files/locked.age"
python3 "$source_dir/tests/age/age_pty.py" "$password" -d -o "$work/age-out" "$files/locked.age" >/dev/null ||
  fail "age -d could not open the file locked in the window"
cmp "$files/$name" "$work/age-out" || fail "age -d gave other bytes"
stop_app

step "the language is kept across a restart (read back from the Credential Manager)"
start_app
# Its menu opens on a key, as for a keyboard user (a tool button whose menu
# opens at once offers assistive technology no action that opens it).
focus_control Language
xdotool key space
sleep 1
request "press Deutsch"
wait_shows "Verschlüsseln und speichern"
stop_app
start_app
wait_shows "Verschlüsseln und speichern"
stop_app

step "ferrolock.exe beside the Linux ferrolock and age"
if [[ -x $here/cli-interop.sh ]]; then
  "$here/cli-interop.sh" "$install_dir" "$linux_ferrolock"
fi

step "silent uninstall"
"$wine" "$install_dir/uninstall.exe" /S
wineserver -w
sleep 2
wineserver -w
[[ ! -e $install_dir ]] || { find "$install_dir" >&2; fail "files left in $install_dir"; }
[[ ! -e $shortcut ]] || fail "the Start menu shortcut is left"
"$wine" regedit /E "$(winpath "$work")\\after.reg" HKEY_CURRENT_USER >/dev/null 2>&1 || true
# Wine keeps credentials as keys below its own "Credential Manager" key,
# which stays once made; a key below it would be a credential left behind.
left=$(diff <(iconv -f UTF-16 -t UTF-8 "$work/before.reg" 2>/dev/null | grep '^\[' | sort) \
  <(iconv -f UTF-16 -t UTF-8 "$work/after.reg" 2>/dev/null | grep '^\[' | sort) | grep '^>' |
  grep -i -e ferro -e '\.age\]' -e 'Credential Manager\\' || true)
[[ -z $left ]] || fail "registry keys left behind:
$left"

echo "run-windows-tests: all passed"
