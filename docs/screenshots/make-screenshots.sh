#!/usr/bin/env bash
# Remakes the three window screenshots of this folder on a virtual display of
# a laptop's size:
#   xvfb-run -a -s '-screen 0 1366x768x24' docs/screenshots/make-screenshots.sh [build-dir]
# Without a window manager the window is moved to the corner and given the
# whole display. Clicks are positions in that 1366 x 768 window; the rest is
# done from the keyboard as a person would (Tab, Enter, typing a path into the
# file dialog). After a layout change, check the images and adjust the clicks.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
app=$build/bin/ferro_lock
out=docs/screenshots
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A locked ZIP of eight files for the Unlock screen.
mkdir "$work/src"
for name in "Tax return 2025.pdf" "Passport scan.jpg" "Lease agreement.pdf" "Insurance policy.pdf" \
            "Bank statements Q3.csv" "Recovery codes.txt" "Family photos.tar" "Notes.md"; do
  head -c 40000 /dev/urandom > "$work/src/$name"
done
(cd "$work/src" && zip -q ../Documents.zip ./*)
printf 'orange-harbor-violet-42\n' > "$work/pw"
"$build/bin/ferrolock" lock --passphrase-file "$work/pw" "$work/Documents.zip" > /dev/null

start() {  # environment for the app; sets pid and wid
  env "$@" "$app" > /dev/null 2>&1 &
  pid=$!
  sleep 4
  wid=$(xdotool search --name "." | while read -r w; do
          g=$(xdotool getwindowgeometry "$w" | awk '/Geometry/ {print $2}')
          if [[ $g == 1280x720 ]]; then echo "$w"; fi; done | head -1)
  xdotool windowmove "$wid" 0 0 windowsize "$wid" 1366 768
  sleep 1
}
click() { xdotool mousemove "$1" "$2" click 1; sleep 1; }
shoot() { xdotool mousemove 1365 767; sleep 0.5; import -window root -crop 1366x768+0+0 +repage "$out/$1"; }
stop() { kill "$pid" 2> /dev/null || true; wait "$pid" 2> /dev/null || true; }

start LANG=C.UTF-8 LANGUAGE=en
click 1273 28                # "Sample" in the header
click 442 434                # "Make a strong password"
shoot lock-screen-light-en.png
stop

start LANG=C.UTF-8 LANGUAGE=en GTK_THEME=Adwaita:dark
click 845 158                # "Unlock"
click 410 256                # "Choose locked file"
xdotool type --delay 10 "$work/Documents.zip.age"; xdotool key Return; sleep 1.5
# The password field has the focus once the file is chosen; Enter unlocks.
xdotool windowfocus --sync "$wid"
xdotool type --delay 10 orange-harbor-violet-42; xdotool key Return; sleep 6
xdotool windowfocus --sync "$(xdotool search --name 'Save As' | head -1)"; xdotool key Escape; sleep 1
shoot unlock-screen-zip-dark.png
stop

start LANGUAGE=ar LANG=ar_SA.UTF-8
click 93 28                  # "Sample": the header's actions stand on the left
click 930 419                # "Make a strong password"
shoot lock-screen-arabic.png
stop
