# Shared pieces of the benchmark scripts (sourced, not run): installing a
# package that only a benchmark needs, waiting for a helper server's port,
# starting the built proxy in a home of its own on a free port, and stopping
# the processes a script started.

# Installs a Debian package when it is missing (as root, or through sudo).
ensure_package() { # name
  if dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; then return 0; fi
  echo "bench: installing $1" >&2
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "bench: need root (or sudo) to install $1" >&2; return 1; }
    sudo="sudo"
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$1"
}

# Waits up to 5 s until a server started in the background has printed its
# "port N" line to `log`. Sets server_port (empty when it has not).
wait_for_port_line() { # log
  local i
  server_port=""
  for ((i = 0; i < 50; i++)); do
    server_port=$(awk '/^port /{print $2; exit}' "$1")
    [ -n "$server_port" ] && return 0
    sleep 0.1
  done
  return 1
}

bench_port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Starts `binary --home home --port P --headless` on a free port, logging to
# `log`, and waits until it runs and listens. Sets proxy_port and proxy_pid;
# the caller stops the process.
start_quorvanta() { # binary home log
  local p pid i attempt
  proxy_port=""
  proxy_pid=""
  for attempt in 1 2 3 4 5; do
    p=$((2000 + RANDOM % 8000))
    bench_port_in_use "$p" && continue
    "$1" --home "$2" --port "$p" --headless >"$3" 2>&1 &
    pid=$!
    for ((i = 0; i < 200; i++)); do
      grep -q "8.65 running" "$3" 2>/dev/null && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if grep -q "8.65 running" "$3" && ! grep -q "not listening" "$3"; then
      proxy_port=$p
      proxy_pid=$pid
      return 0
    fi
    echo "bench: proxy did not come up on port $p (attempt $attempt)" >&2
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  cat "$3" >&2
  return 1
}

# Asks each process (by id) to end, gives it 5 s to shut down in order (the
# proxy may wait for its transfers), then kills what is left.
stop_processes() { # pid...
  local pid i
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    for ((i = 0; i < 50; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# Builds the given targets in Release (in build/bench unless QV_BENCH_BUILD
# names another folder; sets `dir`), makes the `work` and `home` folders and
# the `pids` list, all removed and stopped when the script exits, and keeps
# every name lookup and browser of the run on this machine.
bench_setup() { # targets...
  dir=${QV_BENCH_BUILD:-build/bench}
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON -DQV_TESTS=OFF >/dev/null
  cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target "$@" >/dev/null
  work=$(mktemp -d)
  home=$(mktemp -d)
  pids=()
  trap 'stop_processes "${pids[@]}"; rm -rf "$work" "$home"' EXIT
  trap 'exit 130' INT TERM
  export QUORVANTA_HOSTS=/dev/null QUORVANTA_NO_BROWSER=1
}
