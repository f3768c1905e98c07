#!/usr/bin/env bash
# Builds the benchmarks in Release (-DQV_BENCH=ON) and runs each of them.
# The numbers are for reading, not for checking; optional arguments go to
# every benchmark (e.g. scripts/bench.sh --benchmark_filter=Strip).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
# Nothing here may reach the network.
export QUORVANTA_HOSTS="${QUORVANTA_HOSTS:-/dev/null}"

dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON -DQV_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$jobs"
for bench in "$dir"/bench/qv_bench_*; do
  [ -x "$bench" ] || continue
  # The origin server is the load benchmark's peer (bench/load.sh), not a benchmark.
  [ "$(basename "$bench")" = qv_bench_origin ] && continue
  echo "== $(basename "$bench") =="
  "$bench" "$@"
done
