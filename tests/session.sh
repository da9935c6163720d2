#!/usr/bin/env bash
# Usage: dbus-run-session -- tests/session.sh CMD ARGS…
# Runs CMD in a test session of its own: fresh data and runtime folders, an
# unlocked gnome-keyring on the session bus that dbus-run-session opened, and a
# virtual display. Everything it started ends with CMD; CMD's status is its own.
set -uo pipefail
export XDG_DATA_HOME="$(mktemp -d)" XDG_RUNTIME_DIR="$(mktemp -d)"
chmod 700 "$XDG_RUNTIME_DIR"
export GTK_A11Y=none NO_AT_BRIDGE=1

XVFB=
cleanup() {
  [ -z "$XVFB" ] || kill "$XVFB" 2>/dev/null
  pkill -P $$ 2>/dev/null
  rm -rf "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
}
trap cleanup EXIT
trap 'exit 143' TERM HUP
trap 'exit 130' INT

keyring_answers() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true
}

# The keyring daemon forks itself away once it is up; it answers on the bus a moment later.
printf '%s' 'test-keyring-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
for _ in $(seq 600); do keyring_answers && break; sleep 0.05; done
keyring_answers || echo "session.sh: gnome-keyring does not answer on the session bus" >&2

# Xvfb picks a free display itself and writes its number once it is ready, so
# sessions side by side never collide.
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
XVFB=$!
for _ in $(seq 1200); do [ -s "$display_file" ] && break; kill -0 "$XVFB" 2>/dev/null || break; sleep 0.05; done
DISPLAY=":$(tr -d '[:space:]' <"$display_file")"
rm -f "$display_file"
[ "$DISPLAY" != ":" ] || { echo "session.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY

"$@"
