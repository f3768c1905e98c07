#!/usr/bin/env bash
# CONNECT tunnel benchmark: an HTTPS-sized download (50 MB) and the TLS
# handshake, each direct, through a tunnel of the built Quorvanta and through
# bare relays that do nothing else (bench/connect_relay.cpp, a CONNECT tunnel
# with one thread per direction, and bench/relay_reference.cpp, load.sh's
# yardstick), all in the same run and printed side by side. All traffic stays
# on 127.0.0.1; the numbers are for reading, never checked.
# Usage: bench/tunnel.sh [--quick]   (--quick: fewer rounds)
# Rates on a shared machine swing from one transfer to the next, so each
# measurement is repeated, the ways taking turns, and the medians compared.
# QV_BENCH_BUILD names the build folder (default build/bench, as load.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bytes=$((50 * 1024 * 1024))
rounds=15      # downloads, each way in turn
handshakes=41  # TLS handshakes, each way in turn
case "${1:-}" in
  "") ;;
  --quick) rounds=5; handshakes=11 ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

say() { echo "tunnel: $*" >&2; }

# ---- tools ------------------------------------------------------------------
source bench/bench_lib.sh
scripts/deps.sh
# curl drives every transfer and openssl is the TLS server; only this script
# needs them.
need_tool() { # command package
  command -v "$1" >/dev/null 2>&1 && return 0
  ensure_package "$2" || true
  command -v "$1" >/dev/null 2>&1 && return 0
  say "needs $1: install it with 'sudo apt-get install $2'"
  exit 1
}
need_tool curl curl
need_tool openssl openssl

# ---- build (Release, as scripts/bench.sh) and the run's folders --------------
bench_setup quorvanta qv_bench_origin qv_bench_relay qv_bench_connect_relay

start_helper() { # name log command...
  local name=$1 log=$2
  shift 2
  "$@" >"$log" 2>&1 &
  pids+=($!)
  wait_for_port_line "$log" || { say "$name did not start"; cat "$log" >&2; exit 1; }
}
start_helper "origin server" "$work/origin.out" "$dir/bench/qv_bench_origin" 0
origin_port=$server_port
start_helper "relay" "$work/relay.out" "$dir/bench/qv_bench_relay" 0 "$origin_port"
relay="http://127.0.0.1:$server_port"
start_helper "CONNECT relay" "$work/connect_relay.out" "$dir/bench/qv_bench_connect_relay" 0
connect_relay="http://127.0.0.1:$server_port"

start_quorvanta "$dir/quorvanta" "$home" "$work/proxy.log" || { say "proxy did not start"; exit 1; }
pids+=("$proxy_pid")
proxy="http://127.0.0.1:$proxy_port"

# The TLS server: openssl's own, with a throw-away certificate made here.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
tls_port=""
for attempt in 1 2 3 4 5; do
  p=$((20000 + RANDOM % 20000))
  bench_port_in_use "$p" && continue
  openssl s_server -quiet -www -accept "127.0.0.1:$p" -cert "$work/cert.pem" -key "$work/key.pem" \
    >"$work/tls.out" 2>&1 </dev/null &
  pid=$!
  for ((i = 0; i < 50; i++)); do
    bench_port_in_use "$p" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if bench_port_in_use "$p"; then
    tls_port=$p
    pids+=("$pid")
    break
  fi
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
[ -n "$tls_port" ] || { say "openssl s_server did not start"; cat "$work/tls.out" >&2; exit 1; }
say "origin on $origin_port, TLS server on $tls_port, proxy (pid $proxy_pid) on $proxy_port"

# ---- measurements -----------------------------------------------------------
median() { sort -n | awk '{v[NR] = $1} END {print (NR ? v[int((NR + 1) / 2)] : 0)}'; }

# One download; prints "MB/s complete" (complete: 1 when all bytes came with 200).
download() { # curl-arguments...
  curl -s -o /dev/null --max-time 300 -w '%{speed_download} %{size_download} %{http_code}\n' "$@" |
    awk -v want="$bytes" '{printf "%.0f %d\n", $1 / 1048576, ($2 == want && $3 == 200)}' || echo "0 0"
}

# One TLS handshake; prints "connect-ms secure-ms": the TCP connect (one
# loopback round trip) and the time until the TLS connection stood, both
# from the start, a tunnel's CONNECT exchange included.
handshake() { # curl-arguments...
  curl -s -k -o /dev/null --max-time 30 -w '%{time_connect} %{time_appconnect}\n' "$@" |
    awk '{printf "%.3f %.3f\n", $1 * 1000, $2 * 1000}' || echo "0 0"
}

ways=(direct tunnel connect_relay relay)
declare -A rate secure tcp
complete=1
say "downloading $((bytes / 1048576)) MB direct, through the tunnel and through both bare relays, $rounds times each"
rows=""
for ((i = 0; i < rounds; i++)); do
  read -r d _ < <(download "http://127.0.0.1:$origin_port/bytes/$bytes")
  read -r t ok < <(download -p -x "$proxy" "http://127.0.0.1:$origin_port/bytes/$bytes")
  [ "$ok" = 1 ] || complete=0
  read -r c _ < <(download -p -x "$connect_relay" "http://127.0.0.1:$origin_port/bytes/$bytes")
  read -r r _ < <(download -H "Connection: close" "$relay/bytes/$bytes")
  rows+="$d $t $c $r"$'\n'
done
for k in 0 1 2 3; do rate[${ways[$k]}]=$(awk -v f=$((k + 1)) 'NF == 4 {print $f}' <<<"$rows" | median); done
tunnel_ratios=$(awk 'NF == 4 && $3 > 0 {printf "%.2f\n", $2 / $3}' <<<"$rows" | sort -n)

say "TLS handshakes direct, through the tunnel and through the bare CONNECT relay, $handshakes times each"
rows=""
url="https://127.0.0.1:$tls_port/"
for ((i = 0; i < handshakes; i++)); do
  read -r dc ds < <(handshake "$url")
  read -r _ ts < <(handshake -x "$proxy" "$url")
  read -r _ cs < <(handshake -x "$connect_relay" "$url")
  rows+="$dc $ds $ts $cs"$'\n'
done
tcp[direct]=$(awk 'NF == 4 {print $1}' <<<"$rows" | median)
secure[direct]=$(awk 'NF == 4 {print $2}' <<<"$rows" | median)
secure[tunnel]=$(awk 'NF == 4 {print $3}' <<<"$rows" | median)
secure[connect_relay]=$(awk 'NF == 4 {print $4}' <<<"$rows" | median)
worst_tunnel=$(awk 'NF == 4 {print $3}' <<<"$rows" | sort -n | tail -1)
worst_relay=$(awk 'NF == 4 {print $4}' <<<"$rows" | sort -n | tail -1)

# ---- the table --------------------------------------------------------------
percent() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.0f%%", 100 * a / b; else print "-"}'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%+.2f", a - b}'; }
row() { printf '%-40s %10s %10s %14s %11s\n' "$@"; }
echo
echo "Quorvanta CONNECT tunnel benchmark ($(nproc) CPUs, loopback; medians)"
row "" "direct" "tunnel" "bare CONNECT" "bare relay"
row "----------------------------------------" "----------" "----------" "--------------" "-----------"
row "$((bytes / 1048576)) MB download, MB/s ($rounds rounds)" "${rate[direct]}" "${rate[tunnel]}" "${rate[connect_relay]}" "${rate[relay]}"
row "  tunnel as a share of each" "$(percent "${rate[tunnel]}" "${rate[direct]}")" "" \
  "$(percent "${rate[tunnel]}" "${rate[connect_relay]}")" "$(percent "${rate[tunnel]}" "${rate[relay]}")"
row "  tunnel / bare CONNECT per round, low-high" "" "" \
  "$(percent "$(head -1 <<<"$tunnel_ratios")" 1)-$(percent "$(tail -1 <<<"$tunnel_ratios")" 1)" ""
[ "$complete" = 1 ] || echo "  (a download through the tunnel was incomplete or not 200)"
row "TLS handshake done, ms ($handshakes rounds)" "${secure[direct]}" "${secure[tunnel]}" "${secure[connect_relay]}" ""
row "  added over direct, ms" "" "$(minus "${secure[tunnel]}" "${secure[direct]}")" \
  "$(minus "${secure[connect_relay]}" "${secure[direct]}")" ""
row "  tunnel over bare CONNECT, ms" "" "$(minus "${secure[tunnel]}" "${secure[connect_relay]}")" "" ""
row "  slowest round, ms" "" "$worst_tunnel" "$worst_relay" ""
row "one loopback round trip (TCP connect), ms" "${tcp[direct]}" "" "" ""
echo "  (download: curl through a CONNECT tunnel (-p) to the plain origin, so the relay, not the"
echo "   cipher, is measured; bare relay: bench/relay_reference.cpp, a GET relayed one way)"
echo "  (handshake: curl's time_appconnect to openssl s_server, TLS 1.3 with a P-256 key; through"
echo "   a tunnel it includes the CONNECT exchange, one round trip plus the relay's connect)"
