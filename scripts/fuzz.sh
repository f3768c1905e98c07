#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every target for SECONDS (default 20),
# all at once, each from a copy of its seed corpus fuzz/corpus/<name>/ so the
# repository stays as it is. Prints one line per target and fails when any
# target found a crash, a leak, a time-out or a sanitizer report; the input
# and the log of a failed target are kept in <build>/artifacts/<name>/.
# The build folder is build/fuzz unless QV_FUZZ_BUILD names another.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi
scripts/deps.sh

dir=${QV_FUZZ_BUILD:-build/fuzz}
jobs=$(nproc 2>/dev/null || echo 2)
targets=()
for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQV_FUZZ=ON -DQV_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target "${targets[@]}" >/dev/null

# Working corpora, scratch folders and logs live in one temporary folder
# (in memory when /dev/shm is there), removed at the end.
base=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/qvfuzz-run-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Nothing a target does may reach the network or the user's own folders.
export QUORVANTA_HOSTS=/dev/null QUORVANTA_NO_SET_CLOCK=1 QUORVANTA_NO_BROWSER=1
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/home/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== fuzzing ${#targets[@]} targets for ${seconds} s each =="
pids=()
for t in "${targets[@]}"; do
  name=${t%_fuzz}
  mkdir -p "$work/corpus/$name" "$work/tmp/$name" "$dir/artifacts/$name"
  if [ -d "fuzz/corpus/$name" ]; then cp -- "fuzz/corpus/$name"/* "$work/corpus/$name/" 2>/dev/null || true; fi
  # libFuzzer stops itself after max_total_time; the outer limit only ends
  # a target that stopped answering altogether.
  TMPDIR="$work/tmp/$name" timeout --kill-after=10 $((seconds + 120)) \
    "$dir/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -close_fd_mask=3 -artifact_prefix="$dir/artifacts/$name/" "$work/corpus/$name" >"$work/$name.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  name=${t%_fuzz}
  log="$work/$name.log"
  rc=0
  wait "${pids[$i]}" || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  inputs=$(find "$work/corpus/$name" -type f | wc -l)
  # The most telling line: a failed check or a sanitizer's report before
  # libFuzzer's own summary of it.
  report=$(grep -m 1 -E 'fuzz check failed|ERROR: (Address|Leak)Sanitizer|runtime error:' "$log" ||
    grep -m 1 -E 'SUMMARY: |ERROR: libFuzzer' "$log" || true)
  if [ "$rc" -eq 0 ] && [ -z "$report" ]; then
    echo "$name: ok, ${runs:-0} runs, corpus of $inputs inputs"
  else
    failed=1
    cp -- "$log" "$dir/artifacts/$name/$name.log"
    [ -n "$report" ] || report="exit status $rc"
    echo "$name: FAILED: $report (input and log in $dir/artifacts/$name/)"
  fi
done
exit "$failed"
