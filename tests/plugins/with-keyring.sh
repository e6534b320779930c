#!/usr/bin/env bash
# Runs a command against a real Secret Service: a private session bus with a
# gnome-keyring whose login keyring is created and unlocked in a temporary
# home. Usage: with-keyring.sh <command> [arguments...]
set -euo pipefail
if [[ ${FERRO_IN_KEYRING_SESSION:-} != 1 ]]; then
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  mkdir -p -m 700 "$home/run"
  status=0
  HOME=$home XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run FERRO_IN_KEYRING_SESSION=1 \
    dbus-run-session -- "$0" "$@" || status=$?
  exit $status
fi
mkdir -p "$XDG_DATA_HOME"
# In the foreground, so that $! is the daemon and it ends with this script.
printf 'pw\n' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
keyring=$!
trap 'kill $keyring 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'true'; then
    break
  fi
  sleep 0.05
done
"$@"
