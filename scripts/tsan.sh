#!/usr/bin/env bash
# Builds the program and its tests under ThreadSanitizer (Debug, in
# build/tsan) and runs the integration and end-to-end tests, which are the
# ones with real threads and sockets. Any data race or lock-order report stops
# the test that made it and fails the run. Optional arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

dir=${QV_TSAN_BUILD:-build/tsan}
jobs=$(nproc 2>/dev/null || echo 2)
# No test may reach the network, set the clock or start a browser.
export QUORVANTA_HOSTS="${QUORVANTA_HOSTS:-/dev/null}"
export QUORVANTA_NO_SET_CLOCK=1
export QUORVANTA_NO_BROWSER=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

echo "== integration and end-to-end tests under ThreadSanitizer =="
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_TSAN=ON >/dev/null
cmake --build "$dir" -j "$jobs"
(cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 -L 'integration|e2e' "$@")
