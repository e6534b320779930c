#!/usr/bin/env bash
# Runs a command against a real Secret Service: a private session bus with a
# gnome-keyring whose login keyring is created and unlocked in a temporary
# home. Usage: with-keyring.sh <command> [arguments...]
set -euo pipefail
if [[ ${FERRO_IN_KEYRING_SESSION:-} != 1 ]]; then
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  mkdir -p -m 700 "$home/run"
  HOME=$home XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run FERRO_IN_KEYRING_SESSION=1 \
    dbus-run-session -- "$0" "$@"
  exit
fi
mkdir -p "$XDG_DATA_HOME"
eval "$(printf 'pw\n' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
status=0
"$@" || status=$?
kill "${GNOME_KEYRING_PID:-}" 2>/dev/null || true
exit $status
