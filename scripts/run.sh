#!/usr/bin/env bash
# Builds Quorvanta (Release) and runs it in the foreground. Arguments are
# passed to the program, e.g. scripts/run.sh --home /tmp/qv --port 8081
# Only what building and running need is installed; the tests are not built.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
cmake --build build/release --target quorvanta
exec build/release/quorvanta "$@"
