#!/usr/bin/env bash
# Load benchmark: small-object request rate and latency (wrk), large-download
# throughput (curl) and the proxy's peak memory, each measured direct to a
# local origin server and through Quorvanta, printed side by side. All
# traffic stays on 127.0.0.1; the numbers are for reading, never checked.
# Usage: bench/load.sh [--quick]   (--quick: 3 s runs, 64/256 MB downloads)
# A single download's rate on a shared machine swings with where the
# scheduler puts the sender and the receiver, so each size is downloaded
# several times, direct and proxied in turn, and the medians are compared.
set -euo pipefail
cd "$(dirname "$0")/.."

duration=10s
mid_bytes=$((256 * 1024 * 1024))
big_bytes=$((1024 * 1024 * 1024))
rounds=7  # downloads alternate direct and proxied this many times; medians are shown
case "${1:-}" in
  "") ;;
  --quick)
    duration=3s
    mid_bytes=$((64 * 1024 * 1024))
    big_bytes=$((256 * 1024 * 1024))
    rounds=3
    ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

say() { echo "load: $*" >&2; }

# ---- tools ------------------------------------------------------------------
source bench/bench_lib.sh
scripts/deps.sh
# wrk is needed by this script only.
ensure_package wrk

# ---- build (Release, as scripts/bench.sh) and the run's folders --------------
bench_setup quorvanta qv_bench_origin qv_bench_relay

"$dir/bench/qv_bench_origin" 0 >"$work/origin.out" 2>&1 &
pids+=($!)
wait_for_port_line "$work/origin.out" || { say "origin server did not start"; cat "$work/origin.out" >&2; exit 1; }
origin_port=$server_port
origin="http://127.0.0.1:$origin_port"

# The yardstick: a bare relay to the same origin.
"$dir/bench/qv_bench_relay" 0 "$origin_port" >"$work/relay.out" 2>&1 &
pids+=($!)
wait_for_port_line "$work/relay.out" || { say "relay did not start"; cat "$work/relay.out" >&2; exit 1; }
relay="http://127.0.0.1:$server_port"

start_quorvanta "$dir/quorvanta" "$home" "$work/proxy.log" || { say "proxy did not start"; exit 1; }
pids+=("$proxy_pid")
proxy="http://127.0.0.1:$proxy_port"
say "origin on $origin_port, proxy (pid $proxy_pid) on $proxy_port"

# ---- measurements -----------------------------------------------------------
mem_kb() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$proxy_pid/status"; }
mb() { awk -v b="$1" 'BEGIN {printf "%.1f", b / 1048576}'; }

# One curl download; prints "MB/s bytes http_code".
download() { # url [proxy] [header]
  local args=(-s -o /dev/null --max-time 300 -w '%{speed_download} %{size_download} %{http_code}')
  [ -n "${2:-}" ] && args+=(-x "$2")
  [ -n "${3:-}" ] && args+=(-H "$3")
  curl "${args[@]}" "$1" | awk '{printf "%.0f %s %s\n", $1 / 1048576, $2, $3}' || echo "0 0 000"
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR ? v[int((NR + 1) / 2)] : 0)}'; }

# Downloads of one size, direct, through the proxy and through the bare
# relay in turn; prints "direct-MB/s proxy-MB/s ratio-median ratio-min
# ratio-max complete relay-MB/s relay-ratio-median", the rates being medians
# and complete 1 when every proxied download was whole and answered 200.
download_rounds() { # bytes
  local i d p r size code complete=1 rows=""
  for ((i = 0; i < rounds; i++)); do
    read -r d _ _ < <(download "$origin/bytes/$1")
    read -r p size code < <(download "$origin/bytes/$1" "$proxy")
    read -r r _ _ < <(download "$relay/bytes/$1" "" "Connection: close")
    [ "$size" = "$1" ] && [ "$code" = 200 ] || complete=0
    rows+="$d $p $r"$'\n'
  done
  local ratios relay_ratios
  ratios=$(awk 'NF == 3 {printf "%.2f\n", ($1 > 0 ? $2 / $1 : 0)}' <<<"$rows" | sort -n)
  relay_ratios=$(awk 'NF == 3 {printf "%.2f\n", ($1 > 0 ? $3 / $1 : 0)}' <<<"$rows")
  echo "$(cut -d' ' -f1 <<<"$rows" | median) $(cut -d' ' -f2 <<<"$rows" | median)" \
       "$(median <<<"$ratios") $(head -1 <<<"$ratios") $(tail -1 <<<"$ratios") $complete" \
       "$(cut -d' ' -f3 <<<"$rows" | median) $(median <<<"$relay_ratios")"
}

# A wrk script: the request (absolute-form through the proxy) and a summary
# line the table is built from.
wrk_script() { # file path extra-header-name extra-header-value
  cat >"$1" <<EOF
wrk.path = "$2"
wrk.headers["Host"] = "127.0.0.1:$origin_port"
wrk.headers["$3"] = "$4"
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("QVRESULT %.0f %.2f %.2f %d %d %d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, e.connect + e.write + e.timeout, e.read, e.status))
end
EOF
}
wrk_script "$work/direct_keep.lua" "/small" "Connection" "keep-alive"
wrk_script "$work/direct_close.lua" "/small" "Connection" "close"
wrk_script "$work/proxy_keep.lua" "$origin/small" "Proxy-Connection" "keep-alive"
wrk_script "$work/proxy_close.lua" "$origin/small" "Connection" "close"

# Prints "req/s p50 p99 errors read-errors non2xx" for one run.
run_wrk() { # script url
  wrk -t2 -c16 -d"$duration" --latency --timeout 5s -s "$1" "$2" 2>&1 | awk '/^QVRESULT/ {$1 = ""; print substr($0, 2)}'
}

# Downloads first, while the proxy's peak RSS still reflects nothing else.
hwm_start=$(mem_kb VmHWM)
say "downloading $(mb "$mid_bytes") MB and $(mb "$big_bytes") MB, direct and through the proxy, $rounds times each"
read -r mid_direct mid_proxy mid_ratio mid_low mid_high mid_complete mid_relay mid_relay_ratio < <(download_rounds "$mid_bytes")
hwm_mid=$(mem_kb VmHWM)
rss_mid=$(mem_kb VmRSS)
read -r big_direct big_proxy big_ratio big_low big_high big_complete big_relay big_relay_ratio < <(download_rounds "$big_bytes")
hwm_big=$(mem_kb VmHWM)
rss_big=$(mem_kb VmRSS)

declare -A result
for mode in keep close; do
  for side in direct proxy; do
    say "wrk $side, $mode, $duration"
    url=$origin
    [ "$side" = proxy ] && url=$proxy
    result[$side-$mode]=$(run_wrk "$work/${side}_$mode.lua" "$url/small")
    [ -n "${result[$side-$mode]}" ] || result[$side-$mode]="0 0 0 0 0 0"
  done
done
hwm_end=$(mem_kb VmHWM)

# ---- the table --------------------------------------------------------------
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (a > 0) printf "%.0f%%", 100 * b / a; else print "-"}'; }
row() { printf '%-34s %14s %14s %8s\n' "$@"; }
echo
echo "Quorvanta load benchmark ($(nproc) CPUs, wrk -t2 -c16 -d$duration, loopback)"
row "" "direct" "via Quorvanta" "ratio"
row "----------------------------------" "--------------" "--------------" "--------"
for mode in keep close; do
  read -r d_rps d_p50 d_p99 d_err d_rerr d_non <<<"${result[direct-$mode]}"
  read -r p_rps p_p50 p_p99 p_err p_rerr p_non <<<"${result[proxy-$mode]}"
  label="keep-alive"
  [ "$mode" = close ] && label="new connection each"
  row "1 KB $label, req/s" "$d_rps" "$p_rps" "$(ratio "$d_rps" "$p_rps")"
  row "  p50 latency, ms" "$d_p50" "$p_p50" ""
  row "  p99 latency, ms" "$d_p99" "$p_p99" ""
  row "  errors conn+write+timeout/read" "$d_err/$d_rerr" "$p_err/$p_rerr" ""
  row "  non-2xx responses" "$d_non" "$p_non" ""
done
percent() { awk -v r="$1" 'BEGIN {printf "%.0f%%", 100 * r}'; }
for size in mid big; do
  bytes_var=${size}_bytes direct_var=${size}_direct proxy_var=${size}_proxy ratio_var=${size}_ratio
  low_var=${size}_low high_var=${size}_high complete_var=${size}_complete
  relay_var=${size}_relay relay_ratio_var=${size}_relay_ratio
  row "$(mb "${!bytes_var}") MB download, MB/s (median)" "${!direct_var}" "${!proxy_var}" "$(percent "${!ratio_var}")"
  row "  ratio per round, lowest-highest" "" "" "$(percent "${!low_var}")-$(percent "${!high_var}")"
  row "  bare two-thread relay, MB/s" "" "${!relay_var}" "$(percent "${!relay_ratio_var}")"
  [ "${!complete_var}" = 1 ] || echo "  (a proxied $(mb "${!bytes_var}") MB download was incomplete or not 200)"
done
echo "  (ratio: the median of the rounds' proxied/direct rates, each round one of each;"
echo "   the bare relay, bench/relay_reference.cpp, shows what a relay that does nothing else reaches)"
echo "  (read errors: the client reused a connection that the server side then closed)"
echo
echo "Proxy memory (MB)                  VmHWM (peak)          VmRSS"
printf '  %-32s %12s\n' "at start" "$(mb $((hwm_start * 1024)))"
printf '  %-32s %12s %14s\n' "after $(mb "$mid_bytes") MB download" "$(mb $((hwm_mid * 1024)))" "$(mb $((rss_mid * 1024)))"
printf '  %-32s %12s %14s\n' "after $(mb "$big_bytes") MB download" "$(mb $((hwm_big * 1024)))" "$(mb $((rss_big * 1024)))"
printf '  %-32s %12s\n' "after the wrk runs" "$(mb $((hwm_end * 1024)))"
