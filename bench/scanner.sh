#!/usr/bin/env bash
# Page scanner benchmark: MB/s of HTML per core through the store, the
# response header processing and the scanner, on the Python documentation
# that Debian's python3-doc package installs, in 1460-byte and 16 KB pieces;
# and the seconds per MB of one page that grows from 1x to 8x (flat when the
# cost is linear). The numbers are for reading, never checked.
# Usage: bench/scanner.sh [benchmark options, e.g. --benchmark_filter=Corpus]
# QV_BENCH_BUILD names the build folder (default build/bench).
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "scanner: $*" >&2; }

# ---- tools and pages --------------------------------------------------------
scripts/deps.sh
. bench/bench_lib.sh
# The pages are needed by this benchmark only, so they are installed here.
ensure_package python3-doc

# ---- build (Release, as scripts/bench.sh) -------------------------------------
dir=${QV_BENCH_BUILD:-build/bench}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON -DQV_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target qv_bench_scanner >/dev/null

# ---- run ----------------------------------------------------------------------
# Nothing of this may leave the machine.
export QUORVANTA_HOSTS=/dev/null QUORVANTA_NO_BROWSER=1
say "$(find -L /usr/share/doc/python3-doc/html -name '*.html' | wc -l) pages"
"$dir/bench/qv_bench_scanner" --benchmark_counters_tabular=true "$@"
