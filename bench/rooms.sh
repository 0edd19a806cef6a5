# Shell functions of the benchmark scripts, sourced by bench/run and
# bench/run-pg-rooms: rooms' directories and servers, and free_port.

. tests/free-port.sh

port_of() { sed -n 's/^PORT=//p' "$1/info.ini"; }

# Until PID itself listens on PORT: another program on the port is no room to measure.
wait_listening() {
  local port=$1 pid=$2 i
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 1
    ss -Hltnp "sport = :$port" | grep -q "pid=$pid," && return 0
    sleep 0.1
  done
  return 1
}

stop() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
