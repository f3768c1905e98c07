#!/usr/bin/env bash
# Prefetch benchmark: the load time of the "next" click over a sequence of
# real documentation pages (the Python tutorial of python3-doc, whose pages
# have "next" links), served by a local site that answers 200 ms late. Each
# page is opened, read for a moment, and its next page clicked; the median
# click time is printed through Quorvanta with prefetching on, with it off
# for the site, and direct. All traffic stays on 127.0.0.1; nothing is checked.
# Usage: bench/prefetch.sh [PAGES]   (default 12 clicks)
# QV_BENCH_BUILD names the build folder (default build/bench).
set -euo pipefail
cd "$(dirname "$0")/.."

pages=${1:-12}
delay_ms=200
read_s=1.5
say() { echo "prefetch: $*" >&2; }

# ---- tools ------------------------------------------------------------------
source bench/bench_lib.sh
scripts/deps.sh
# The pages come from python3-doc, needed by the benchmarks only.
ensure_package python3-doc
docroot=$(readlink -f /usr/share/doc/python3/html)
[ -f "$docroot/tutorial/index.html" ] || { say "no tutorial in $docroot"; exit 1; }

# ---- build (Release, as scripts/bench.sh) -------------------------------------
dir=${QV_BENCH_BUILD:-build/bench}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON -DQV_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target quorvanta >/dev/null

# ---- the page sequence: each page's rel="next" ------------------------------
seq_paths=("/tutorial/index.html")
while [ "${#seq_paths[@]}" -le "$pages" ]; do
  last=${seq_paths[-1]}
  next=$(grep -o '<link rel="next"[^>]*href="[^"]*"' "$docroot$last" | sed 's/.*href="\([^"]*\)"/\1/' | head -1)
  [ -n "$next" ] || break
  seq_paths+=("$(dirname "$last")/$next")
done
say "${#seq_paths[@]} pages from ${seq_paths[0]}"

# ---- processes, all stopped on exit -----------------------------------------
work=$(mktemp -d)
pids=()
stop_all() {
  stop_processes "${pids[@]}"
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

export QUORVANTA_HOSTS=/dev/null QUORVANTA_NO_BROWSER=1

python3 bench/delayed_site.py "$docroot" "$delay_ms" >"$work/site.log" 2>&1 &
pids+=($!)
wait_for_port_line "$work/site.log" || { say "site did not start"; cat "$work/site.log" >&2; exit 1; }
site_port=$server_port
site="http://127.0.0.1:$site_port"

# A proxy in a fresh home; "off" gives the site a filter key with prefetching
# off, as the Block & Filter window would.
start_proxy() { # on|off
  local home="$work/home-$1"
  mkdir -p "$home/registry"
  if [ "$1" = off ]; then
    # A whole hive file as the registry layer writes it (first and last line).
    printf '; Quorvanta registry hive HKCU\n[Software\\Quorvanta\\Filters\\127.0.0.1]\n"prefetch_flag"=dword:00000000\n; end\n' \
      >"$home/registry/HKCU.reg"
  fi
  start_quorvanta "$dir/quorvanta" "$home" "$work/proxy-$1.log" || { say "proxy ($1) did not start"; exit 1; }
  pids+=("$proxy_pid")
}

load_time() { # url [proxy]
  local args=(-s -o /dev/null --max-time 60 -w '%{time_total}')
  if [ -n "${2:-}" ]; then args+=(--noproxy "" -x "$2"); else args+=(--noproxy "*"); fi
  curl "${args[@]}" "$1" || echo "-1"
}

# Opens the first page, then clicks through the sequence, reading each page
# for a moment; prints one click time (seconds) per line.
clicks() { # [proxy]
  local i
  load_time "$site${seq_paths[0]}" "${1:-}" >/dev/null
  for ((i = 1; i < ${#seq_paths[@]}; i++)); do
    sleep "$read_s"
    load_time "$site${seq_paths[$i]}" "${1:-}"
    echo
  done
}

median() { sort -g | awk '{v[NR] = $1} END {if (NR == 0) print "-"; else if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

start_proxy on
on_port=$proxy_port
start_proxy off
off_port=$proxy_port
say "site on $site_port (answers ${delay_ms} ms late), proxies on $on_port (prefetching) and $off_port (off)"

on=$(clicks "http://127.0.0.1:$on_port" | median)
off=$(clicks "http://127.0.0.1:$off_port" | median)
direct=$(clicks | median)

printf '\nMedian load time of the next click over %d clicks (site %d ms late, %.1f s reading each page)\n' \
  "$((${#seq_paths[@]} - 1))" "$delay_ms" "$read_s"
printf '  %-34s %8s s\n' "through Quorvanta, prefetching on" "$on" "through Quorvanta, prefetching off" "$off" \
  "direct" "$direct"
