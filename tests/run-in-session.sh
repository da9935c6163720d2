#!/usr/bin/env bash
# Runs every test inside the private D-Bus session that ./dev test opened:
# an unlocked keyring, a virtual display, then the native, page and window tests.
set -uo pipefail
BUILD="$1"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export QM_VAVIZ_BUILD="$BUILD"

export XDG_DATA_HOME="$(mktemp -d)" XDG_RUNTIME_DIR="$(mktemp -d)"
chmod 700 "$XDG_RUNTIME_DIR"
export GTK_A11Y=none NO_AT_BRIDGE=1

printf '%s' 'test-keyring-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
for _ in $(seq 100); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.05
done

# Xvfb picks a free display itself and writes its number once it is ready.
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
XVFB=$!
for _ in $(seq 200); do [ -s "$display_file" ] && break; sleep 0.05; done
export DISPLAY=":$(tr -d '[:space:]' <"$display_file")"
rm -f "$display_file"

cleanup() {
  kill "$XVFB" 2>/dev/null
  pkill -P $$ 2>/dev/null
  rm -rf "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
}
trap cleanup EXIT

status=0
run() {
  local name="$1"; shift
  printf '\n==> %s\n' "$name"
  "$@" || { status=1; printf '==> %s FAILED\n' "$name"; }
}

run "include rule (tests/check_includes.py)" bash -c \
  "python3 '$ROOT/tests/check_includes.py' '$ROOT/src' && python3 '$ROOT/tests/test_check_includes.py'"
# No native case may take more than ten minutes, whatever it waits for.
run "native unit and integration tests (ctest)" ctest --test-dir "$BUILD" --output-on-failure --timeout 600 -j"$(nproc)"
run "page type check (tsc)" bash -c "cd '$ROOT/ui' && npx tsc --noEmit"
run "page unit tests (vitest)" bash -c "cd '$ROOT/ui' && npx vitest run"
# Each window suite runs on its own within a time limit, and ends once its tests have
# (whatever server it left open): a window that stops answering fails its own suite, and
# the run goes on with the next.
SUITE_LIMIT_S="${E2E_SUITE_LIMIT_S:-1200}"
for suite in "$ROOT"/tests/e2e/*.test.mjs; do
  run "end-to-end tests (WebKitWebDriver): ${suite##*/}" \
    timeout --kill-after=20 "$SUITE_LIMIT_S" node --test --test-force-exit --test-reporter=spec "$suite"
done

printf '\n==> %s\n' "$([ $status -eq 0 ] && echo 'all tests passed' || echo 'some tests FAILED')"
exit $status
