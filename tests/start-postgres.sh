#!/usr/bin/env bash
# Starts a throw-away PostgreSQL cluster for the tests and prints the
# environment that points the tests at it (eval the output). Prints nothing
# and exits 0 when PostgreSQL is not installed: those tests then skip.
# Stop it with: tests/start-postgres.sh stop DIR
set -euo pipefail
PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -n "$PGBIN" ] && [ -x "$PGBIN/initdb" ] || exit 0
if [ "${1:-}" = stop ]; then
  runuser -u postgres -- "$PGBIN/pg_ctl" -D "$2/data" -m fast -w stop >/dev/null
  rm -rf "$2"
  exit 0
fi
dir=$(mktemp -d /tmp/kp-pgtest.XXXXXX)
chown postgres: "$dir"
. "$(dirname "$0")/free-port.sh"
port=$(free_port)
password=$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 16 || true)
runuser -u postgres -- "$PGBIN/initdb" -D "$dir/data" --auth-local=trust --auth-host=scram-sha-256 \
  -U postgres -E UTF8 --locale=C.UTF-8 >/dev/null
runuser -u postgres -- "$PGBIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
  -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off" start >/dev/null
psql -q -h "$dir" -p "$port" -U postgres -v ON_ERROR_STOP=1 \
  -c "CREATE USER kp PASSWORD '$password' CREATEDB" >/dev/null
echo "export KP_TEST_PG_DIR=$dir KP_TEST_PG_PORT=$port KP_TEST_PG_USER=kp KP_TEST_PG_PASSWORD=$password"
