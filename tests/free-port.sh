# free_port: a port below the kernel's ephemeral range (from 32768) where
# nothing listens on loopback, sourced by tests/start-postgres.sh and the
# benchmark scripts. A port of the ephemeral range may be held by a client's
# end of a connection or a socket in TIME_WAIT, and a server would fail to
# bind it; below the range only a program that names the port takes it (see
# support/LocalPorts.h, which picks the test rooms' ports the same way).
free_port() {
  local port
  for port in $(shuf -i 20000-32767 -n 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return 0; }
  done
  echo "free_port: no free port below the ephemeral range" >&2
  return 1
}
