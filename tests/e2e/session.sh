#!/usr/bin/env bash
# Runs a command inside a private desktop session: an Xvfb display with a small window manager
# and a session D-Bus whose only services are the tests' own. Nothing of the user's session leaks in.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
display_number=$((90 + RANDOM % 400))
while [ -e "/tmp/.X${display_number}-lock" ]; do display_number=$((display_number + 1)); done
export DISPLAY=":${display_number}"
Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $wm_pid $xvfb_pid 2>/dev/null || true; rm -rf "${keyrings:-}"' EXIT
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
sleep 0.3
export XDG_RUNTIME_DIR=$(mktemp -d)
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GTK_A11Y=none
# A Secret Service of the session's own (passkeys keep their wrapping key there), unlocked, with its
# keyrings in a private folder so that no test touches the user's own.
keyrings=$(mktemp -d)
export VANU_TEST_KEYRINGS="$keyrings"
dbus-run-session --config-file="$here/session-bus.conf" -- sh -c '
  printf pw | XDG_DATA_HOME="$VANU_TEST_KEYRINGS" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  exec "$@"' vanu-session "$@"
