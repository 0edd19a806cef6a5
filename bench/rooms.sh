# Shell functions of the benchmark scripts, sourced by bench/run and
# bench/run-pg-rooms: ports, rooms' directories and servers.

# A free port below the kernel's ephemeral range (32768 up), where the test
# rooms of other builds on this machine take theirs and kpbench its own.
free_port() {
  python3 -c '
import random, socket
while True:
    port = random.randint(20000, 32000)
    with socket.socket() as s:
        try:
            s.bind(("", port))
        except OSError:
            continue
    print(port)
    break'
}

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
