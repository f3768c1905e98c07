#!/usr/bin/env bash
# Peer benchmark: Quorvanta next to the proxies people already run on Linux
# (tinyproxy, Privoxy without and with its filters, Squid without a cache),
# all on loopback in front of the same nginx origin, one table. For each of
# direct, Quorvanta and every peer:
#   - a 1 KB object on persistent connections at 1, 16, 50 and 200
#     connections, and with a new connection for each request (wrk, req/s);
#   - the proxy's CPU time per 1 KB request at 50 persistent connections
#     (utime + stime from /proc before and after the run);
#   - a 100 KB HTML page with ~150 links, ~40 images and two ad images, at
#     50 persistent connections: the filtered-page figure (Quorvanta filters
#     it with its default settings, so does Privoxy with Debian's filters);
#   - a 200 MiB download with curl, its share of the direct rate and the
#     proxy's peak memory (VmHWM) after it.
# Every figure is the median of 3 rounds (--quick: 1 round of 3 s runs
# instead of 10 s). wrk's error counts stand under each rate, so a rate made
# of errors shows. The numbers are for reading, never checked.
#
# Usage: bench/peers.sh [--quick] [--cpus LIST] [--only NAME[,NAME...]]
#   --cpus LIST  runs everything (origin, peers, wrk, Quorvanta) under
#                `taskset -c LIST`, e.g. --cpus 0,1 for a two-CPU table
#   --only       restricts the peers, by these names: tinyproxy, privoxy
#                (Privoxy without filters), privoxy-filters, squid
#
# The requests look like those of a browser Quorvanta filters for with its
# default settings: its URL-level ad block only answers browsers whose
# User-Agent starts with "Mozilla/4" (src/filter/ad_filter.cpp), so wrk and
# curl send an Internet Explorer 6 User-Agent, with "Accept: text/html, */*"
# for the page and "Accept: */*" for the rest, and never Accept-Encoding (a
# compressed page would pass unscanned). The page rewriter itself looks at
# the content type only: text/html, a body of plain ASCII, no content
# coding. An ad image is only judged when it leads somewhere, so both ads sit
# inside links, as banners do. How we know the page is filtered: before
# measuring, the script fetches /page.html directly and through Quorvanta
# and compares them. Through Quorvanta both <img> tags of the ads are gone
# and two placeholder pictures (the vendor host's "/AD=" path) stand in
# their place; every other image and link is untouched. The result of that
# check is printed with the table, and so is whether Privoxy's filters
# changed the page.
#
# All traffic stays on 127.0.0.1, name lookups included: the URLs name
# 127.0.0.1 only, Quorvanta answers lookups from an empty hosts file and
# Squid has no hosts file and a name server on loopback.
# QV_BENCH_BUILD names the build folder (default build/bench, as load.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 [--quick] [--cpus LIST] [--only tinyproxy,privoxy,privoxy-filters,squid]" >&2; exit 2; }

all_peers=(tinyproxy privoxy privoxy-filters squid)
secs=10
rounds=3
cpus=""
peers=("${all_peers[@]}")
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) secs=3; rounds=1 ;;
    --cpus) [ $# -ge 2 ] || usage; cpus=$2; shift ;;
    --only)
      [ $# -ge 2 ] || usage
      IFS=, read -r -a chosen <<<"$2"
      [ ${#chosen[@]} -gt 0 ] || usage
      for p in "${chosen[@]}"; do [[ " ${all_peers[*]} " == *" $p "* ]] || usage; done
      # The columns keep their usual order whatever the order asked for.
      peers=()
      for p in "${all_peers[@]}"; do [[ " ${chosen[*]} " == *" $p "* ]] && peers+=("$p"); done
      shift
      ;;
    *) usage ;;
  esac
  shift
done
if [ -n "$cpus" ]; then taskset -c "$cpus" true 2>/dev/null || { echo "peers: bad CPU list '$cpus'" >&2; usage; }; fi

say() { echo "peers: $*" >&2; }

# What a browser Quorvanta filters for sends (see above).
browser_agent="Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"
page_accept="text/html, */*"
object_accept="*/*"

declare -A label=([direct]="direct" [quorvanta]="Quorvanta" [tinyproxy]="tinyproxy"
  [privoxy]="privoxy (no filters)" [privoxy-filters]="privoxy (filters)" [squid]="squid")
declare -A package=([tinyproxy]=tinyproxy [privoxy]=privoxy [privoxy-filters]=privoxy [squid]=squid)
declare -A program=([tinyproxy]=tinyproxy [privoxy]=privoxy [privoxy-filters]=privoxy [squid]=squid)
declare -A missing=()  # peer -> why it has no figures

# ---- tools ------------------------------------------------------------------
# shellcheck source=bench/bench_lib.sh
source bench/bench_lib.sh
scripts/deps.sh --run
need_tool() { # command package...
  local pkg
  command -v "$1" >/dev/null 2>&1 && return 0
  for pkg in "${@:2}"; do
    ensure_package "$pkg" || true
    command -v "$1" >/dev/null 2>&1 && return 0
  done
  return 1
}
# The origin and the clients are needed; a peer that cannot be had only
# loses its column.
PATH=$PATH:/usr/sbin:/sbin
for tool in wrk:wrk curl:curl taskset:util-linux; do
  need_tool "${tool%%:*}" "${tool#*:}" || { say "needs ${tool%%:*}: install it with 'sudo apt-get install ${tool#*:}'"; exit 1; }
done
need_tool nginx nginx-light nginx || { say "needs nginx: install it with 'sudo apt-get install nginx-light'"; exit 1; }
for peer in "${peers[@]}"; do
  need_tool "${program[$peer]}" "${package[$peer]}" || missing[$peer]="${package[$peer]} could not be installed"
done

# ---- build (Release, as load.sh) and the run's folders -----------------------
# The build's own output goes nowhere, so a failed build would end the run
# without a word; bench_setup replaces this trap once the build is done.
trap 'say "building Quorvanta failed: cmake --build ${QV_BENCH_BUILD:-build/bench} --target quorvanta shows why"' EXIT
bench_setup quorvanta
machine_cpus=$(getconf _NPROCESSORS_ONLN)
# Pinned from here on: every process started below inherits the list.
if [ -n "$cpus" ]; then taskset -cp "$cpus" $$ >/dev/null; fi
clock_ticks=$(getconf CLK_TCK)

# A port nobody listens on and this run has not handed out yet, below the
# ephemeral range so no outgoing connection takes it meanwhile.
taken_ports=" "
free_port() { # sets port
  local p i
  for ((i = 0; i < 200; i++)); do
    p=$((20000 + RANDOM % 12000))
    [[ $taken_ports == *" $p "* ]] && continue
    bench_port_in_use "$p" && continue
    taken_ports+="$p "
    port=$p
    return 0
  done
  return 1
}

# ---- the origin's files -------------------------------------------------------
# The 100 KB page: a head with a title, stylesheets and scripts, 20 sections
# of text, 150 links to other pages of the origin (relative and absolute;
# 20 of them thumbnails), 40 pictures and exactly two ads, a
# banner and a skyscraper whose URLs are on the built-in ad list ("/ad/",
# "adimages"), each inside a link. Plain ASCII throughout.
make_page() { # origin-url
  awk -v origin="$1" -v target=102400 '
    function word() { return words[int(rand() * nwords) + 1] }
    function text(n,   s, i) { s = word(); for (i = 1; i < n; i++) s = s " " word(); return s }
    function sentence(   s) { s = text(8 + int(rand() * 10)); return toupper(substr(s, 1, 1)) substr(s, 2) ". " }
    function link(   href) {
      links++
      href = sprintf("/news/story%03d.html", links)
      if (links % 3 == 0) href = origin href
      return sprintf("<a href=\"%s\">%s</a> ", href, text(2 + int(rand() * 3)))
    }
    function out(s) { printf "%s\n", s; size += length(s) + 1 }
    BEGIN {
      srand(7)
      nwords = split("the of and a to in is for on that with as by it at from this be are was or an " \
        "which have has not but were their more new one all its market city report season council " \
        "study plan road water school price team music early local night open public record " \
        "weather north river train project garden museum library harbour festival league", words, " ")
      out("<!DOCTYPE html>")
      out("<html lang=\"en\">")
      out("<head>")
      out("<meta charset=\"us-ascii\">")
      out("<title>The Loopback Herald - front page</title>")
      out("<link rel=\"stylesheet\" href=\"/css/site.css\">")
      out("<link rel=\"stylesheet\" href=\"/css/print.css\" media=\"print\">")
      out("<script src=\"/js/site.js\"></script>")
      out("<script src=\"" origin "/js/menu.js\"></script>")
      out("</head>")
      out("<body>")
      out("<div id=\"top\"><h1>The Loopback Herald</h1><ul class=\"nav\">")
      for (i = 0; i < 10; i++) out("<li>" link() "</li>")
      out("</ul></div>")
      sections = 20
      for (s = 1; s <= sections; s++) {
        out("<div class=\"story\"><h2>" sentence() "</h2>")
        # Two pictures per section: the first a thumbnail inside a link.
        images++
        links++
        out(sprintf("<a href=\"/news/story%03d.html\"><img src=\"/img/photo%02d.jpg\" width=\"160\" height=\"120\" alt=\"%s\"></a>", links, images, text(3)))
        images++
        out(sprintf("<p><img src=\"%s/img/photo%02d.jpg\" width=\"300\" height=\"200\" alt=\"%s\"></p>", origin, images, text(4)))
        if (s == 3) out("<div class=\"banner\"><a href=\"" origin "/go/offer1.html\"><img src=\"" origin "/ad/banner1.gif\" width=\"468\" height=\"60\" alt=\"Sponsored\"></a></div>")
        if (s == 11) out("<div class=\"side\"><a href=\"/go/offer2.html\"><img src=\"/adimages/x.gif\" width=\"120\" height=\"600\" alt=\"Advertisement\"></a></div>")
        # Six more links per section, in the text and in a list below it.
        p = ""
        for (i = 0; i < 3; i++) p = p sentence() link()
        out("<p>" p sentence() "</p>")
        out("<ul class=\"related\">")
        for (i = 0; i < 3; i++) out("<li>" link() "</li>")
        out("</ul>")
        # Plain paragraphs up to this section'"'"'s share of the page.
        while (size < s * (target - 600) / sections) out("<p>" sentence() sentence() sentence() sentence() "</p>")
        out("</div>")
      }
      out("<div id=\"foot\"><p>" sentence() "</p><p>" sentence() "</p></div>")
      out("</body>")
      out("</html>")
      if (links != 150 || images != 40) { print "page: " links " links, " images " images" > "/dev/stderr"; exit 1 }
    }'
}

# Everything the origin serves: /small (1024 bytes), the page and what it
# links to (150 story pages, 40 pictures, the two ads and where they lead,
# stylesheets, scripts) and /big (200 MiB of zeros, sparse, made at once).
make_site() { # folder origin-url
  local www=$1 i
  mkdir -p "$www/news" "$www/img" "$www/ad" "$www/adimages" "$www/go" "$www/css" "$www/js"
  head -c 1024 /dev/zero | tr '\0' 'x' >"$www/small"
  make_page "$2" >"$www/page.html"
  for ((i = 1; i <= 150; i++)); do
    printf '<!DOCTYPE html>\n<html><head><title>Story %03d</title></head>\n<body><h1>Story %03d</h1><p>A short story page.</p><p><a href="/page.html">Front page</a></p></body></html>\n' \
      "$i" "$i" >"$(printf '%s/news/story%03d.html' "$www" "$i")"
  done
  for ((i = 1; i <= 40; i++)); do head -c 2048 /dev/urandom >"$(printf '%s/img/photo%02d.jpg' "$www" "$i")"; done
  # A 1x1 GIF for each ad.
  printf 'GIF89a\001\000\001\000\200\000\000\000\000\000\377\377\377!\371\004\001\000\000\000\000,\000\000\000\000\001\000\001\000\000\002\002D\001\000;' |
    tee "$www/ad/banner1.gif" >"$www/adimages/x.gif"
  for i in 1 2; do printf '<html><body><p>Offer %s</p></body></html>\n' "$i" >"$www/go/offer$i.html"; done
  printf 'body { font-family: serif; }\n' >"$www/css/site.css"
  printf 'body { color: black; }\n' >"$www/css/print.css"
  printf 'var site = 1;\n' >"$www/js/site.js"
  printf 'var menu = 1;\n' >"$www/js/menu.js"
  truncate -s 200M "$www/big"
}

# ---- the origin: nginx ------------------------------------------------------
free_port || { say "no free port for the origin"; exit 1; }
origin_port=$port
origin="http://127.0.0.1:$origin_port"
make_site "$work/www" "$origin"
big_bytes=$(stat -c %s "$work/www/big")
page_bytes=$(stat -c %s "$work/www/page.html")

# Waits up to 15 s until a GET of `url` (through `proxy` when given) answers
# 200 while process `pid` runs.
wait_until_answers() { # pid url [proxy]
  local i args=(-s -o /dev/null --max-time 2 -w '%{http_code}' -A "$browser_agent")
  [ -n "${3:-}" ] && args+=(-x "$3")
  for ((i = 0; i < 150; i++)); do
    kill -0 "$1" 2>/dev/null || return 1
    [ "$(curl "${args[@]}" "$2" 2>/dev/null)" = 200 ] && return 0
    sleep 0.1
  done
  return 1
}

# nginx in the foreground of its own prefix (two workers under it), reading
# only its own configuration, with nothing logged per request.
ng=$work/nginx
mkdir -p "$ng"
{
  # As root the workers would otherwise become nobody, who cannot read $work.
  [ "$(id -u)" -eq 0 ] && echo "user root;"
  cat <<EOF
daemon off;
master_process on;
worker_processes 2;
pid $ng/nginx.pid;
error_log $ng/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 65;
  client_body_temp_path $ng/body;
  proxy_temp_path $ng/proxy;
  fastcgi_temp_path $ng/fastcgi;
  uwsgi_temp_path $ng/uwsgi;
  scgi_temp_path $ng/scgi;
  types {
    text/html html;
    text/css css;
    application/javascript js;
    image/gif gif;
    image/jpeg jpg;
  }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$origin_port;
    root $work/www;
    location = /small { default_type text/plain; }
  }
}
EOF
} >"$ng/nginx.conf"
nginx -p "$ng/" -e "$ng/error.log" -c "$ng/nginx.conf" >"$ng/out.log" 2>&1 &
origin_pid=$!
pids+=("$origin_pid")
wait_until_answers "$origin_pid" "$origin/small" || { say "nginx did not start"; cat "$ng/out.log" "$ng/error.log" >&2; exit 1; }

# ---- the proxies ------------------------------------------------------------
# Each running proxy's address and process id, by column name.
declare -A url_of=() pid_of=()

start_quorvanta "$dir/quorvanta" "$home" "$work/proxy.log" || { say "Quorvanta did not start"; exit 1; }
pids+=("$proxy_pid")
url_of[quorvanta]="http://127.0.0.1:$proxy_port"
pid_of[quorvanta]=$proxy_pid
wait_until_answers "$proxy_pid" "$origin/small" "${url_of[quorvanta]}" ||
  { say "Quorvanta does not answer"; cat "$work/proxy.log" >&2; exit 1; }

# Runs one peer (command...) in the background, its output in `log`, and
# waits until a request through it on `port` is answered. A peer that does
# not come up is stopped and loses its column, with the reason printed.
start_peer() { # peer port log command...
  local peer=$1 port=$2 log=$3 pid
  shift 3
  "$@" >"$log" 2>&1 &
  pid=$!
  pids+=("$pid")
  if wait_until_answers "$pid" "$origin/small" "http://127.0.0.1:$port"; then
    url_of[$peer]="http://127.0.0.1:$port"
    pid_of[$peer]=$pid
    say "${label[$peer]} (pid $pid) on $port"
    return 0
  fi
  missing[$peer]="did not answer through port $port (its output is printed above the table)"
  say "${label[$peer]} did not answer through port $port; its output:"
  tail -n 20 "$log" "$(dirname "$log")"/*.log >&2 2>/dev/null || true
  stop_processes "$pid"
  return 1
}

# tinyproxy in the foreground, quiet, for up to 1000 clients.
start_tinyproxy() { # folder port
  cat >"$1/tinyproxy.conf" <<EOF
Listen 127.0.0.1
Port $2
Timeout 600
MaxClients 1000
Allow 127.0.0.1
Syslog Off
LogLevel Critical
LogFile "$1/tinyproxy.log"
PidFile "$1/tinyproxy.pid"
EOF
  start_peer tinyproxy "$2" "$1/out" tinyproxy -d -c "$1/tinyproxy.conf"
}

# Privoxy in the foreground, keeping connections to both sides; with
# `filters` 1 it reads Debian's own actions and filter files, as a fresh
# installation does, else none at all. Its templates come from /etc/privoxy.
start_privoxy() { # peer folder port filters
  local f
  {
    echo "confdir /etc/privoxy"
    # With --no-daemon it logs to stderr (into out) all the same.
    echo "logdir $2"
    echo "logfile privoxy.log"
    echo "listen-address 127.0.0.1:$3"
    if [ "$4" = 1 ]; then
      for f in match-all.action default.action user.action; do [ -f "/etc/privoxy/$f" ] && echo "actionsfile $f"; done
      for f in default.filter user.filter; do [ -f "/etc/privoxy/$f" ] && echo "filterfile $f"; done
    fi
    echo "toggle 1"
    echo "enable-remote-toggle 0"
    echo "enable-edit-actions 0"
    echo "max-client-connections 1000"
    echo "keep-alive-timeout 300"
    # nginx keeps idle connections 65 s; Privoxy may reuse them that long.
    echo "default-server-timeout 60"
    grep -q "connection-sharing" /etc/privoxy/config 2>/dev/null && echo "connection-sharing 1"
    echo "tolerate-pipelining 1"
    echo "socket-timeout 300"
  } >"$2/config"
  start_peer "$1" "$3" "$2/out" privoxy --no-daemon "$2/config"
}

# Squid as a plain relay: nothing cached, nothing logged per request, no
# helpers, quick to stop, name lookups kept on loopback. As root it drops
# to its own user, which must be able to write its folder.
start_squid() { # folder port
  local user fds
  user=$(id -un)
  # As many descriptors as the limit lets it have (it cannot raise the hard one).
  fds=$(ulimit -Hn)
  [[ $fds =~ ^[0-9]+$ ]] && [ "$fds" -le 65536 ] || fds=65536
  if [ "$(id -u)" -eq 0 ]; then
    user=proxy
    chmod 711 "$work"
    chown "$user" "$1"
  fi
  cat >"$1/squid.conf" <<EOF
http_port 127.0.0.1:$2
workers 1
cache_effective_user $user
cache deny all
cache_mem 0 MB
http_access allow localhost
# The port listens on loopback only.
http_access allow all
access_log none
cache_store_log none
cache_log $1/cache.log
pid_filename $1/squid.pid
coredump_dir $1
netdb_filename none
pinger_enable off
shutdown_lifetime 1 second
dns_nameservers 127.0.0.1
hosts_file none
max_filedescriptors $fds
digest_generation off
EOF
  start_peer squid "$2" "$1/out" squid -N -f "$1/squid.conf"
}

for peer in "${peers[@]}"; do
  [ -n "${missing[$peer]:-}" ] && continue
  mkdir -p "$work/$peer"
  free_port || { missing[$peer]="no free port"; continue; }
  case "$peer" in
    tinyproxy) start_tinyproxy "$work/$peer" "$port" || true ;;
    privoxy) start_privoxy "$peer" "$work/$peer" "$port" 0 || true ;;
    privoxy-filters) start_privoxy "$peer" "$work/$peer" "$port" 1 || true ;;
    squid) start_squid "$work/$peer" "$port" || true ;;
  esac
done
say "origin (nginx, pid $origin_pid) on $origin_port, Quorvanta (pid ${pid_of[quorvanta]}) on $proxy_port"

columns=(direct quorvanta "${peers[@]}")
running=(direct)
for c in quorvanta "${peers[@]}"; do [ -n "${url_of[$c]:-}" ] && running+=("$c"); done

# ---- is the page filtered? --------------------------------------------------
# The page as a browser gets it, through `proxy` when given.
fetch_page() { # file [proxy]
  local args=(-s -o "$1" --max-time 30 -A "$browser_agent" -H "Accept: $page_accept")
  [ -n "${2:-}" ] && args+=(-x "$2")
  curl "${args[@]}" "$origin/page.html" || : >"$1"
}
count() { { grep -o -- "$1" "$2" || true; } | wc -l; }  # pattern file
# The places (diff hunks) where a proxied copy differs from the direct one.
changes() { { diff "$work/page.direct" "$1" || true; } | { grep -c '^[0-9]' || true; }; }  # file
ad_tag='<img[^>]*\(/ad/banner1\|/adimages/x\)\.gif'
fetch_page "$work/page.direct"
fetch_page "$work/page.quorvanta" "${url_of[quorvanta]}"
ads_direct=$(count "$ad_tag" "$work/page.direct")
ads_left=$(count "$ad_tag" "$work/page.quorvanta")
placeholders=$(count "<img[^>]*www\.quorvanta\.com/AD=" "$work/page.quorvanta")
page_check="$((ads_direct - ads_left)) of $ads_direct ad images replaced by $placeholders placeholder pictures,"
page_check+=" the page changed in $(changes "$work/page.quorvanta") places"
if [ "$ads_direct" -eq 2 ] && [ "$ads_left" -eq 0 ] && [ "$placeholders" -eq 2 ]; then
  page_check="filtered: $page_check"
else
  page_check="NOT filtered: $page_check"
fi
say "page through Quorvanta: $page_check"
privoxy_check=""
if [ -n "${url_of[privoxy-filters]:-}" ]; then
  fetch_page "$work/page.privoxy" "${url_of[privoxy-filters]}"
  privoxy_check="changed in $(changes "$work/page.privoxy") places"
  say "page through privoxy (filters): $privoxy_check"
fi

# ---- measuring helpers ------------------------------------------------------
median() { awk '$1 ~ /^[0-9.]+$/' | sort -n | awk '{v[NR] = $1} END {print (NR ? v[int((NR + 1) / 2)] : "-")}'; }

# A process and all its descendants, one id a line.
process_tree() { # pid
  local child
  echo "$1"
  for child in $(pgrep -P "$1" || true); do process_tree "$child"; done
}

# The sum of one figure over a proxy's processes: `field` prints the figure
# of one process (nothing when it is gone).
tree_sum() { # pid field
  local p total=0 v
  for p in $(process_tree "$1"); do
    v=$("$2" "$p" 2>/dev/null) || continue
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

# The CPU time (clock ticks, user + system, with that of reaped children) of
# one process; the name in /proc/PID/stat may hold blanks, so the fields are
# counted after its closing parenthesis.
process_ticks() { awk '{sub(/^.*\) /, ""); print $12 + $13 + $14 + $15}' "/proc/$1/stat"; }
# The peak resident memory (VmHWM, kB) of one process since it started.
process_peak_kb() { awk '$1 == "VmHWM:" {print $2}' "/proc/$1/status"; }

cpu_ticks() { tree_sum "$1" process_ticks; }  # pid
peak_kb() { tree_sum "$1" process_peak_kb; }  # pid

# A wrk script: the request (origin-form direct, absolute-form through a
# proxy), the browser's headers, and a summary line to build the table from:
# "requests req/s p50-ms p99-ms connect read write timeout non-2xx".
wrk_script() { # file path accept keep|close proxied(0|1)
  {
    echo "wrk.path = \"$2\""
    echo "wrk.headers[\"Host\"] = \"127.0.0.1:$origin_port\""
    echo "wrk.headers[\"User-Agent\"] = \"$browser_agent\""
    echo "wrk.headers[\"Accept\"] = \"$3\""
    if [ "$4" = keep ]; then
      echo "wrk.headers[\"Connection\"] = \"keep-alive\""
      [ "$5" = 1 ] && echo "wrk.headers[\"Proxy-Connection\"] = \"keep-alive\""
    else
      echo "wrk.headers[\"Connection\"] = \"close\""
    fi
    cat <<'EOF'
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("QVRESULT %d %.0f %.2f %.2f %d %d %d %d %d\n", summary.requests,
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, e.connect, e.read, e.write, e.timeout, e.status))
end
EOF
  } >"$1"
}

# The wrk figures: name -> "connections keep|close path accept".
tests=(keep1 keep16 keep50 keep200 close50 page50)
declare -A test_spec=(
  [keep1]="1 keep /small $object_accept" [keep16]="16 keep /small $object_accept"
  [keep50]="50 keep /small $object_accept" [keep200]="200 keep /small $object_accept"
  [close50]="50 close /small $object_accept" [page50]="50 keep /page.html $page_accept")
for t in "${tests[@]}"; do
  read -r conns mode path accept <<<"${test_spec[$t]}"
  wrk_script "$work/$t.direct.lua" "$path" "$accept" "$mode" 0
  wrk_script "$work/$t.proxy.lua" "$origin$path" "$accept" "$mode" 1
done

# One wrk run of a figure against one column; prints the summary line with
# the proxy's CPU microseconds per request appended ("-" direct), or nothing
# when wrk failed.
run_wrk() { # test column
  local conns mode path accept threads=2 url=$origin script=$work/$1.direct.lua pid="" before=0 after out
  read -r conns mode path accept <<<"${test_spec[$1]}"
  [ "$conns" -lt 2 ] && threads=1  # wrk needs a connection per thread
  if [ "$2" != direct ]; then
    url=${url_of[$2]}
    script=$work/$1.proxy.lua
    pid=${pid_of[$2]}
    before=$(cpu_ticks "$pid")
  fi
  out=$(timeout $((secs + 60)) wrk -t"$threads" -c"$conns" -d"${secs}s" --latency --timeout 5s -s "$script" "$url" 2>&1 |
    awk '/^QVRESULT/ {$1 = ""; print substr($0, 2)}') || true
  [ -n "$out" ] || { say "wrk failed: $1 ${label[$2]}"; return 0; }
  if [ -n "$pid" ]; then
    after=$(cpu_ticks "$pid")
    awk -v o="$out" -v d=$((after - before)) -v hz="$clock_ticks" \
      'BEGIN {split(o, f, " "); printf "%s %.1f\n", o, (f[1] > 0 ? d * 1e6 / hz / f[1] : 0)}'
  else
    echo "$out -"
  fi
}

# One curl download of /big, through `proxy` when given; prints "MB/s whole"
# (whole: 1 when every byte came with a 200).
download() { # [proxy]
  local args=(-s -o /dev/null --max-time 300 -w '%{speed_download} %{size_download} %{http_code}\n'
    -A "$browser_agent" -H "Accept: $object_accept")
  [ -n "${1:-}" ] && args+=(-x "$1")
  curl "${args[@]}" "$origin/big" | awk -v want="$big_bytes" '{printf "%.0f %d\n", $1 / 1048576, ($2 == want && $3 == 200)}' ||
    echo "0 0"
}

# ---- measurements -----------------------------------------------------------
declare -A rows=() hwm_before=() hwm_after=() whole=()
# Downloads first, while each proxy's peak memory still reflects nothing else.
for c in "${running[@]}"; do [ "$c" = direct ] || hwm_before[$c]=$(peak_kb "${pid_of[$c]}"); done
say "downloading $((big_bytes / 1048576)) MiB, direct and through each proxy in turn, $rounds round(s)"
# One download first, untimed: the origin's first read of the file fills
# the page cache, and that would only slow whichever download came first.
download >/dev/null
for ((r = 0; r < rounds; r++)); do
  for c in "${running[@]}"; do
    [ "$c" = direct ] && continue
    read -r d _ < <(download)
    read -r p ok < <(download "${url_of[$c]}")
    [ "$ok" = 1 ] || whole[$c]=0
    rows[big,direct]+="$d"$'\n'
    rows[big,$c]+="$p"$'\n'
    rows[share,$c]+=$(awk -v d="$d" -v p="$p" 'BEGIN {printf "%.0f", (d > 0 ? 100 * p / d : 0)}')$'\n'
  done
done
for c in "${running[@]}"; do [ "$c" = direct ] || hwm_after[$c]=$(peak_kb "${pid_of[$c]}"); done

say "wrk: ${#tests[@]} figures x ${#running[@]} columns x $rounds round(s) of ${secs} s"
for ((r = 0; r < rounds; r++)); do
  for t in "${tests[@]}"; do
    for c in "${running[@]}"; do
      line=$(run_wrk "$t" "$c")
      [ -n "$line" ] && rows[$t,$c]+="$line"$'\n'
    done
  done
done

# ---- the table --------------------------------------------------------------
# The median of one field of a column's rounds ("-" when it has none).
field() { # key column field-number
  awk -v f="$3" 'NF {print $f}' <<<"${rows[$1,$2]:-}" | median
}
# The error counts of a column's wrk rounds, summed: "connect/read/write/timeout, non-2xx".
errors() { # test column
  [ -n "${rows[$1,$2]:-}" ] || { echo "-"; return; }
  awk 'NF {c += $5; r += $6; w += $7; t += $8; n += $9} END {printf "%d/%d/%d/%d, %d\n", c, r, w, t, n}' <<<"${rows[$1,$2]}"
}
fmt() { awk -v v="$1" -v f="$2" 'BEGIN {if (f == "%s" || v ~ /^[0-9.]+$/) printf f, v; else print "-"}'; }
quotient() { awk -v a="$1" -v b="$2" 'BEGIN {if (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && b > 0) printf "%.2f", a / b; else print "-"}'; }

# One table row: the label, how a value compares (high: more is better,
# low: less is better, none: no comparison), the printf format, then one
# value per column in the order of `columns`.
table_row() { # label high|low|none format value...
  local name=$1 better=$2 format=$3 i best="" best_name="" v cells=""
  shift 3
  local values=("$@")
  for ((i = 0; i < ${#columns[@]}; i++)); do
    v=${values[$i]}
    cells+=" $(fmt "$v" "$format") |"
    # Only the peers' columns compete for "best peer".
    if [ "$i" -lt 2 ] || [ "$better" = none ] || ! [[ $v =~ ^[0-9.]+$ ]]; then continue; fi
    if [ -z "$best" ] || awk -v v="$v" -v b="$best" -v w="$better" 'BEGIN {exit !(w == "high" ? v > b : v < b)}'; then
      best=$v
      best_name=${label[${columns[$i]}]}
    fi
  done
  local best_cell="" vs_best="" vs_direct=""
  if [ "$better" != none ]; then
    best_cell="-"
    [ -n "$best" ] && best_cell="$(fmt "$best" "$format"), $best_name"
    vs_best=$(quotient "${values[1]}" "$best")
    vs_direct=$(quotient "${values[1]}" "${values[0]}")
  fi
  echo "| $name |$cells $best_cell | $vs_best | $vs_direct |"
}

# The values of one figure for every column.
figure() { # key field-number
  local c
  for c in "${columns[@]}"; do field "$1" "$c" "$2"; done
}
error_cells() { # test
  local c
  for c in "${columns[@]}"; do errors "$1" "$c"; done
}
mb() { awk -v k="$1" 'BEGIN {if (k ~ /^-?[0-9]+$/) printf "%.1f\n", k / 1024; else print "-"}'; }
memory_cells() { # after|growth
  local c
  for c in "${columns[@]}"; do
    if [ -z "${hwm_after[$c]:-}" ]; then echo "-"
    elif [ "$1" = after ]; then mb "${hwm_after[$c]}"
    else mb $((${hwm_after[$c]} - ${hwm_before[$c]})); fi
  done
}

declare -A test_name=(
  [keep1]="1 KB, keep-alive, 1 connection, req/s" [keep16]="1 KB, keep-alive, 16 connections, req/s"
  [keep50]="1 KB, keep-alive, 50 connections, req/s" [keep200]="1 KB, keep-alive, 200 connections, req/s"
  [close50]="1 KB, new connection each, 50 connections, req/s"
  [page50]="100 KB filtered page, keep-alive, 50 connections, req/s")

mapfile -t header < <(for c in "${columns[@]}"; do echo "${label[$c]}"; done)
echo
echo "## Quorvanta and its peers on loopback"
echo
echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC'). CPUs: $machine_cpus on the machine$([ -n "$cpus" ] && echo ", every process pinned to $cpus ($(nproc) CPUs)")."
echo "Runs: wrk ${secs} s each (-t2, -t1 at 1 connection), $rounds round(s), medians; download: curl, $((big_bytes / 1048576)) MiB, $rounds round(s)."
echo "Page: $page_bytes bytes, 150 links, 40 images, 2 ads; through Quorvanta: $page_check."
[ -n "$privoxy_check" ] && echo "Page through privoxy (filters): $privoxy_check."
echo
printf '| figure |'; printf ' %s |' "${header[@]}"; echo " best peer | Quorvanta / best peer | Quorvanta / direct |"
printf '|---|'; printf -- '---:|%.0s' "${columns[@]}"; echo "---:|---:|---:|"
# One row: its label, which way is better, the number format and the
# command that prints its cells, one per column.
row_of() { # title high|low|none format command...
  # (Not named "label": bash's locals reach table_row, which reads the
  # column labels of that name.)
  local title=$1 better=$2 format=$3 v
  shift 3
  mapfile -t v < <("$@")
  table_row "$title" "$better" "$format" "${v[@]}"
}
for t in keep1 keep16 keep50 keep200 close50; do
  row_of "${test_name[$t]}" high "%.0f" figure "$t" 2
  # One connection waits for every answer, so a rare slow one moves its rate.
  if [ "$t" = keep1 ]; then row_of "  p99 latency, ms" low "%.2f" figure keep1 4; fi
  row_of "  errors conn/read/write/timeout, non-2xx" none "%s" error_cells "$t"
done
row_of "CPU per 1 KB request (50 keep-alive), us" low "%.1f" figure keep50 10
row_of "${test_name[page50]}" high "%.0f" figure page50 2
row_of "  p50 latency, ms" low "%.2f" figure page50 3
row_of "  errors conn/read/write/timeout, non-2xx" none "%s" error_cells page50
row_of "$((big_bytes / 1048576)) MiB download, MB/s" high "%.0f" figure big 1
row_of "  share of direct (median of the rounds), %" high "%.0f" figure share 1
row_of "peak RSS after the download (VmHWM), MB" low "%s" memory_cells after
row_of "  peak RSS growth during the download, MB" low "%s" memory_cells growth
echo
echo "Higher is better for rates and shares, lower for CPU, latency and memory; \"best peer\" is the best of the"
echo "peers' values and the ratios divide Quorvanta's value by it and by the direct one. MB = 1048576 bytes."
echo "CPU: the proxy's user + system time over the run (all its processes) divided by the requests wrk made."
echo "Memory: VmHWM, each process's peak since it started (summed over a proxy's processes); growth is the"
echo "peak after the downloads minus the peak before them. Read errors: a connection closed under wrk;"
echo "a proxy that closes the connection after each response shows about one per request."
for c in "${running[@]}"; do
  [ "${whole[$c]:-1}" = 1 ] || echo "A download through ${label[$c]} was incomplete or not 200."
done
for peer in "${peers[@]}"; do
  [ -n "${missing[$peer]:-}" ] && echo "${label[$peer]}: no figures, ${missing[$peer]}."
done
exit 0
