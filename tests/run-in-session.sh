#!/usr/bin/env bash
# Usage: dbus-run-session -- tests/run-in-session.sh BUILD [--sanitized] [NAME…]
#
# Runs the tests against the build tree BUILD, each kind in a test session of
# its own (tests/session.sh: a keyring on a private bus, a virtual display):
#   - the include rule;
#   - the native tests (ctest) of BUILD;
#   - with QM_VAVIZ_SANITIZED=1, the same native tests built with AddressSanitizer and
#     UndefinedBehaviorSanitizer (BUILD-asan, configured and built here for the test targets only);
#   - the page's type check (tsc) and unit tests (vitest);
#   - the window suites (tests/e2e), several at a time, each in a session of its own.
# The kinds run side by side. Every part's output is kept in a log of its own and
# printed whole once it ends; the last lines say how long each stage took and at
# what load.
#
# With NAMEs, only the ctest cases, vitest files and window suites that a NAME
# (an extended regular expression) matches run: ctest cases by name
# ("Suite.Case"), vitest files by path ("ui/src/request/json_path.test.ts"),
# window suites by path ("tests/e2e/panes.test.mjs"). With --sanitized, NAMEs
# pick ctest cases of the sanitizer build instead.
#
# Environment: E2E_JOBS (window suites at a time; half the cores, at least one),
# E2E_SUITE_LIMIT_S (the time limit of one window suite, 1200 s).
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "$1" && pwd)" || exit 2
shift

# This script itself runs in a session of its own too: the native tests use its keyring.
if [ -z "${QM_VAVIZ_TEST_SESSION:-}" ]; then
  export QM_VAVIZ_TEST_SESSION=1
  exec "$ROOT/tests/session.sh" "$0" "$BUILD" "$@"
fi

export QM_VAVIZ_BUILD="$BUILD"
SANITIZED_BUILD="$BUILD-asan"
CORES="$(nproc)"
HALF_CORES=$((CORES / 2 > 0 ? CORES / 2 : 1))
E2E_JOBS="${E2E_JOBS:-$HALF_CORES}"
SUITE_LIMIT_S="${E2E_SUITE_LIMIT_S:-1200}"
# No native case may take more than ten minutes, whatever it waits for.
CASE_LIMIT_S=600
# A sanitizer report ends its test at the first fault, with the stack where it happened.
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:print_stacktrace=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

RUN_DIR="$(mktemp -d)"
trap 'rm -rf "$RUN_DIR"' EXIT
STAGES="$RUN_DIR/stages"
SUITES="$RUN_DIR/suites"
HINTS="$RUN_DIR/hints"
: >"$STAGES"
: >"$SUITES"
: >"$HINTS"

load() { cut -d' ' -f1 /proc/loadavg; }
clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
# say TEXT: one line on standard output, never in the middle of another part's log.
say() { { flock 9; printf '%s\n' "$*"; } 9>"$RUN_DIR/print.lock"; }
hint() { { flock 9; printf '%s\n' "$*" >>"$HINTS"; } 9>"$RUN_DIR/hints.lock"; }

# timed RECORD NAME CMD…: runs CMD and appends "NAME|seconds|load at start|load at end|status" to RECORD.
timed() {
  local record="$1" name="$2" start load0 status=0
  shift 2
  start="$(date +%s)"
  load0="$(load)"
  "$@" || status=$?
  printf '%s|%s|%s|%s|%s\n' "$name" "$(($(date +%s) - start))" "$load0" "$(load)" "$status" >>"$record"
  return "$status"
}

# buffered NAME CMD…: runs CMD with its output kept in a log of its own, printed whole once it ends.
buffered() {
  local name="$1" log status=0
  shift
  log="$(mktemp "$RUN_DIR/log.XXXXXX")"
  say "==> started: $name"
  "$@" >"$log" 2>&1 </dev/null || status=$?
  {
    flock 9
    printf '\n==> %s\n' "$name"
    cat "$log"
    if [ "$status" -eq 0 ]; then printf '==> passed: %s\n' "$name"; else printf '==> %s FAILED (status %s)\n' "$name" "$status"; fi
  } 9>"$RUN_DIR/print.lock"
  rm -f "$log"
  return "$status"
}

# stage NAME CMD…: a stage of the run, timed and buffered.
stage() { timed "$STAGES" "$1" buffered "$@"; }

# ---- what there is, and what the NAMEs pick ----

regex_escape() { sed 's/[][\.*^$(){}+?|]/\\&/g' <<<"$1"; }

window_suites_all() { (cd "$ROOT" && printf '%s\n' tests/e2e/*.test.mjs); }
vitest_files_all() { (cd "$ROOT" && find ui/src -name '*.test.ts' | sort); }
ctest_count() {  # ctest_count BUILD REGEX: how many ctest cases of BUILD the regex picks
  ctest --test-dir "$1" -N -R "$2" 2>/dev/null | sed -n 's/^Total Tests: //p'
}

# The sanitizer build: the tests and what they link, nothing else, at -O1 with line tables
# (enough for the sanitizers' stack traces, and quicker to build than the plain tree's -O2 -g).
sanitized_build() {
  cmake -S "$ROOT" -B "$SANITIZED_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_VAVIZ_SANITIZE=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null || return 1
  if ! grep -q '^QM_VAVIZ_SANITIZE:BOOL=ON$' "$SANITIZED_BUILD/CMakeCache.txt"; then
    echo "CMakeLists.txt has no option QM_VAVIZ_SANITIZE: the sanitizer build would be a plain one"
    return 1
  fi
  cmake --build "$SANITIZED_BUILD" -j"$HALF_CORES" --target unit_tests integration_tests -- --no-print-directory
}

SANITIZED_ONLY=0
if [ "${1:-}" = --sanitized ]; then
  SANITIZED_ONLY=1
  shift
  # Its cases are known once it is built.
  say "==> building the sanitizer build ${SANITIZED_BUILD##*/}"
  sanitized_build || { echo "==> the sanitizer build in $SANITIZED_BUILD failed" >&2; exit 1; }
fi
NAMES=("$@")
PICKED_SUITES=()
PICKED_FILES=()
CTEST_REGEX=
if [ "${#NAMES[@]}" -gt 0 ]; then
  for name in "${NAMES[@]}"; do
    found=0
    if [ "$SANITIZED_ONLY" -eq 0 ]; then
      while IFS= read -r s; do PICKED_SUITES+=("$s"); found=1; done < <(window_suites_all | grep -E -e "$name")
      while IFS= read -r f; do PICKED_FILES+=("$f"); found=1; done < <(vitest_files_all | grep -E -e "$name")
    fi
    tree="$BUILD"
    [ "$SANITIZED_ONLY" -eq 0 ] || tree="$SANITIZED_BUILD"
    count="$(ctest_count "$tree" "$name")"
    if [ -n "$count" ] && [ "$count" != 0 ]; then
      CTEST_REGEX="${CTEST_REGEX:+$CTEST_REGEX|}($name)"
      found=1
    fi
    if [ "$found" -eq 0 ]; then
      echo "==> no ctest case, vitest file or window suite matches '$name'" >&2
      [ "$SANITIZED_ONLY" -eq 0 ] || echo "    (with --sanitized: ctest cases of $SANITIZED_BUILD, built by a whole ./dev test)" >&2
      exit 2
    fi
  done
  mapfile -t PICKED_SUITES < <(printf '%s\n' "${PICKED_SUITES[@]}" | sort -u | sed '/^$/d')
  mapfile -t PICKED_FILES < <(printf '%s\n' "${PICKED_FILES[@]}" | sort -u | sed '/^$/d')
fi

# ---- the stages ----

include_rule() {
  python3 "$ROOT/tests/check_includes.py" "$ROOT/src" && python3 "$ROOT/tests/test_check_includes.py"
}

# native_tests TREE RERUN [REGEX]: the ctest cases of TREE (the REGEX picks, or all); RERUN heads each rerun line.
native_tests() {
  local tree="$1" rerun="$2" status=0 line
  local pick=()
  [ -z "${3:-}" ] || pick=(-R "$3")
  ctest --test-dir "$tree" --output-on-failure --timeout "$CASE_LIMIT_S" -j"$CORES" "${pick[@]}" || status=$?
  if [ "$status" -ne 0 ] && [ -f "$tree/Testing/Temporary/LastTestsFailed.log" ]; then
    while IFS= read -r line; do
      hint "$rerun '^$(regex_escape "${line#*:}")\$'"
    done <"$tree/Testing/Temporary/LastTestsFailed.log"
  fi
  return "$status"
}

# The sanitized tests run in a session of their own: the integration tests share the
# keyring's entries, and the plain ones run beside them.
sanitized_tests() {
  if ! sanitized_build; then
    hint "./dev test --sanitized NAME   (the sanitizer build in $SANITIZED_BUILD failed; see its output above)"
    return 1
  fi
  export -f native_tests regex_escape hint
  export CORES CASE_LIMIT_S HINTS RUN_DIR
  dbus-run-session -- "$ROOT/tests/session.sh" bash -c 'native_tests "$@"' native_tests "$SANITIZED_BUILD" './dev test --sanitized' "${1:-}"
}

type_check() { cd "$ROOT/ui" && npx tsc --noEmit; }

# page_tests [FILE…]: vitest over the files named (under ui/), or all; the failed files become rerun lines.
page_tests() {
  local report="$RUN_DIR/vitest.json" status=0 file
  (cd "$ROOT/ui" && npx vitest run --maxWorkers="$HALF_CORES" --minWorkers=1 \
    --reporter=default --reporter=json --outputFile.json="$report" "${@#ui/}") || status=$?
  if [ "$status" -ne 0 ]; then
    local failed=()
    [ -f "$report" ] && mapfile -t failed < <(node -e '
      const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
      for (const f of r.testResults) if (f.status !== "passed") console.log(require("path").relative(process.argv[2], f.name));
    ' "$report" "$ROOT")
    if [ "${#failed[@]}" -eq 0 ]; then
      hint "./dev test 'ui/src/'   (vitest failed outside any one file; its output is above)"
    else
      for file in "${failed[@]}"; do hint "./dev test '$(regex_escape "$file")'"; done
    fi
  fi
  return "$status"
}

# The window suites, longest first (as the last run measured them; else the largest files):
# the pool then ends with the short ones.
DURATIONS="$BUILD/e2e-durations"
longest_first() {
  local suite seconds
  for suite in "$@"; do
    seconds="$(grep -F " $suite" "$DURATIONS" 2>/dev/null | tail -1 | cut -d' ' -f1)"
    [ -n "$seconds" ] || seconds=$(($(wc -c <"$ROOT/$suite") / 100))
    printf '%s %s\n' "$seconds" "$suite"
  done | sort -rn | cut -d' ' -f2-
}

# One window suite in a session of its own, within its time limit; it ends once its tests have
# (whatever server it left open).
window_suite() {
  local suite="$1"
  timeout --kill-after=20 "$SUITE_LIMIT_S" dbus-run-session -- "$ROOT/tests/session.sh" \
    node --test --test-force-exit --test-reporter=spec "$ROOT/$suite" || {
    local status=$?
    [ "$status" -ne 124 ] || echo "==> $suite did not end within ${SUITE_LIMIT_S} s (E2E_SUITE_LIMIT_S)"
    hint "./dev test '$(regex_escape "$suite")'"
    return "$status"
  }
}

# window_suites SUITE…: E2E_JOBS at a time.
window_suites() {
  local suite running=0 status=0
  for suite in $(longest_first "$@"); do
    while [ "$running" -ge "$E2E_JOBS" ]; do
      wait -n || status=1
      running=$((running - 1))
    done
    timed "$SUITES" "$suite" buffered "window suite $suite" window_suite "$suite" &
    running=$((running + 1))
  done
  while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
  done
  # What this run measured orders the next.
  if [ -s "$SUITES" ]; then
    { cut -d'|' -f1,2 "$SUITES" | awk -F'|' '{ print $2 " " $1 }'; cat "$DURATIONS" 2>/dev/null || true; } |
      awk '!seen[$2]++' >"$DURATIONS.new" && mv "$DURATIONS.new" "$DURATIONS"
  fi
  return "$status"
}

# ---- the run ----

RUN_START="$(date +%s)"
RUN_LOAD="$(load)"
pids=()
if [ "$SANITIZED_ONLY" -eq 1 ]; then
  stage "native tests under ASan and UBSan${NAMES[*]:+ matching ${NAMES[*]}}" sanitized_tests "$CTEST_REGEX" & pids+=($!)
elif [ "${#NAMES[@]}" -eq 0 ]; then
  mapfile -t ALL_SUITES < <(window_suites_all)
  # The sanitizer pass runs when asked: its second native build would not fit a two-core CI
  # run's time, and under it the script engine's memory caps, the stack-guard death test and the
  # tests of memory given back do not hold yet.
  SANITIZED_PASS="${QM_VAVIZ_SANITIZED:-0}"
  [ "$SANITIZED_PASS" = 1 ] || say "==> the sanitizer pass is left out (QM_VAVIZ_SANITIZED=1 ./dev test runs it; ./dev test --sanitized runs it alone)"
  say "==> every test: native$([ "$SANITIZED_PASS" = 1 ] && echo ', sanitized native'), page and ${#ALL_SUITES[@]} window suites ($E2E_JOBS at a time) side by side on $CORES cores (load $RUN_LOAD)"
  stage "include rule (tests/check_includes.py)" include_rule & pids+=($!)
  stage "native tests (ctest)" native_tests "$BUILD" "./dev test" & pids+=($!)
  if [ "$SANITIZED_PASS" = 1 ]; then
    stage "native tests under ASan and UBSan (ctest in ${SANITIZED_BUILD##*/})" sanitized_tests & pids+=($!)
  fi
  stage "page type check (tsc)" type_check & pids+=($!)
  stage "page unit tests (vitest)" page_tests & pids+=($!)
  timed "$STAGES" "window suites (${#ALL_SUITES[@]}, $E2E_JOBS at a time)" window_suites "${ALL_SUITES[@]}" & pids+=($!)
else
  [ -z "$CTEST_REGEX" ] || { stage "native tests (ctest) matching ${NAMES[*]}" native_tests "$BUILD" "./dev test" "$CTEST_REGEX" & pids+=($!); }
  [ "${#PICKED_FILES[@]}" -eq 0 ] || { stage "page unit tests (vitest, ${#PICKED_FILES[@]} files) matching ${NAMES[*]}" page_tests "${PICKED_FILES[@]}" & pids+=($!); }
  [ "${#PICKED_SUITES[@]}" -eq 0 ] || { timed "$STAGES" "window suites (${#PICKED_SUITES[@]}, $E2E_JOBS at a time)" window_suites "${PICKED_SUITES[@]}" & pids+=($!); }
fi
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

# ---- how it went ----

# report RECORD: one line per entry, in the order they ended.
report() {
  local name seconds load0 load1 result
  while IFS='|' read -r name seconds load0 load1 result; do
    printf '    %-72s %6s  load %5s → %5s  %s\n' "$name" "$(clock "$seconds")" "$load0" "$load1" \
      "$([ "$result" -eq 0 ] && echo passed || echo "FAILED ($result)")"
  done <"$1"
}
if [ -s "$SUITES" ]; then
  printf '\n==> window suites, longest first\n'
  sort -t'|' -k2,2nr "$SUITES" >"$RUN_DIR/suites.sorted"
  report "$RUN_DIR/suites.sorted"
fi
if [ -s "$HINTS" ]; then
  printf '\n==> to run a failed test again:\n'
  sort -u "$HINTS" | sed 's/^/    /'
fi
printf '\n==> stages (time, and the 1-minute load average at its start → at its end, on %s cores)\n' "$CORES"
report "$STAGES"
printf '    %-72s %6s  load %5s → %5s\n' "the whole run" "$(clock $(($(date +%s) - RUN_START)))" "$RUN_LOAD" "$(load)"
printf '==> %s\n' "$([ "$status" -eq 0 ] && echo 'all tests passed' || echo 'some tests FAILED')"
exit "$status"
