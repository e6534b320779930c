#!/usr/bin/env bash
# Runs host_wine_tests.exe under Wine on a private X server.
#   run-wine-tests.sh <folder with host_wine_tests.exe and ferro_lock.exe> [gtest options]
# Exits 77 (reported as skipped by CTest) when Wine or Xvfb is missing. The Wine
# prefix is made once with wineboot and kept beside the programs; it is made
# again when the Wine version changes. Every value the tests depend on is set
# by the tests themselves before each start.
set -euo pipefail
dir=$(cd "$1" && pwd)
shift
# shellcheck source-path=SCRIPTDIR source=../../windows/wine-common.sh
source "$(cd "$(dirname "$0")" && pwd)/../../windows/wine-common.sh"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
wine=$(command -v wine64 || command -v wine || true)
[[ -n $wine ]] || skip "Wine is not installed (scripts/install-deps installs wine64 and wine)"
command -v wineboot >/dev/null || skip "wineboot is not installed (package wine)"
command -v Xvfb >/dev/null || skip "Xvfb is not installed (package xvfb)"
[[ -f $dir/host_wine_tests.exe && -f $dir/ferro_lock.exe ]] ||
  { echo "host_wine_tests.exe or ferro_lock.exe missing in $dir" >&2; exit 1; }

export WINEPREFIX=$dir/wineprefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=C.UTF-8

xvfb_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null || true
  [[ -z ${display_file:-} ]] || rm -f "$display_file"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number.
display_file=$(mktemp)
start_xvfb 2560x1600x24 "$display_file" || { echo "Xvfb did not start" >&2; exit 1; }

ensure_wine_prefix run-wine-tests

cd "$dir"
"$wine" host_wine_tests.exe "$@" </dev/null
