#!/usr/bin/env bash
# Remakes the three window screenshots of this folder on a virtual display:
#   xvfb-run -a -s '-screen 0 1920x1080x24' docs/screenshots/make-screenshots.sh [build-dir]
# The clicks are positions in a 1280 x 1040 window at (10, 10), as the host
# places it on a display without a window manager; after a layout change,
# check the images and adjust the positions.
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
  xdotool windowsize "$wid" 1280 1040
  sleep 1
}
click() { xdotool mousemove "$1" "$2" click 1; sleep 1; }
shoot() { xdotool mousemove 1900 1060; sleep 0.5; import -window root -crop 1280x1040+10+10 +repage "$out/$1"; }
stop() { kill "$pid" 2> /dev/null || true; wait "$pid" 2> /dev/null || true; }

start LANG=C.UTF-8 LANGUAGE=en
click 1197 37   # "Sample" in the header
click 415 580   # "Make a strong password"
shoot lock-screen-light-en.png
stop

start LANG=C.UTF-8 LANGUAGE=en GTK_THEME=Adwaita:dark
click 827 201   # "Unlock"
click 392 322   # "Choose locked file"
xdotool type --delay 10 "$work/Documents.zip.age"; xdotool key Return; sleep 1.5
xdotool windowfocus --sync "$wid"; click 636 379
xdotool type --delay 10 orange-harbor-violet-42; xdotool key Return; sleep 6
xdotool windowfocus --sync "$(xdotool search --name 'Save As' | head -1)"; xdotool key Escape; sleep 1
shoot unlock-screen-zip-dark.png
stop

start LANGUAGE=ar LANG=ar_SA.UTF-8
click 109 38    # "Sample": the header's actions stand on the left
click 891 566   # "Make a strong password"
shoot lock-screen-arabic.png
stop
