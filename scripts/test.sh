#!/usr/bin/env bash
# Builds and runs the whole test suite, then builds the tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer and runs them once more,
# the integration and e2e tests once more under ThreadSanitizer, and (with no
# arguments) every fuzz target for a short time.
# Optional arguments go to ctest (e.g. scripts/test.sh -L unit).
set -euo pipefail
cd "$(dirname "$0")/.."
# The test tools too: GoogleTest, clang, Chromium and ChromeDriver, curl.
scripts/deps.sh --test

jobs=$(nproc 2>/dev/null || echo 2)
# No test may reach the network: name lookups answer from an empty hosts file
# unless a test sets its own.
export QUORVANTA_HOSTS="${QUORVANTA_HOSTS:-/dev/null}"
export QUORVANTA_NO_SET_CLOCK=1
# No test starts a real browser or reads the user's browser settings.
export QUORVANTA_NO_BROWSER=1

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 "${CTEST_ARGS[@]}")
}

CTEST_ARGS=("$@")
echo "== tests =="
run_suite build/test -DCMAKE_BUILD_TYPE=Debug
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer =="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON
echo "== integration and e2e tests under ThreadSanitizer =="
scripts/tsan.sh "${CTEST_ARGS[@]}"
if [ ${#CTEST_ARGS[@]} -eq 0 ]; then
  echo "== parsers of outside input under libFuzzer =="
  scripts/fuzz.sh 20
fi
