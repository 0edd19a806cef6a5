#!/usr/bin/env bash
# Starts a throw-away PostgreSQL primary and a synchronous streaming standby
# of it (as root), and prints the environment that points the failover test
# at them (eval the output). The primary listens on 127.0.0.1, the standby on
# 127.0.0.2, both on one port, so that [DB] Host=127.0.0.1,127.0.0.2 names
# the pair. Every commit on the primary waits until the standby has it
# (synchronous_commit=on), so a promoted standby has every acknowledged
# write. Prints nothing and exits 0 when PostgreSQL is not installed.
#
#   tests/start-postgres-pair.sh                    start; prints the exports
#   tests/start-postgres-pair.sh kill-primary DIR   the primary stopped as by a crash
#   tests/start-postgres-pair.sh promote DIR        the standby made the primary
#   tests/start-postgres-pair.sh stop DIR           both stopped, DIR removed
set -euo pipefail
PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -n "$PGBIN" ] && [ -x "$PGBIN/initdb" ] || exit 0
pg() { runuser -u postgres -- "$PGBIN/$@"; }

case "${1:-}" in
  stop)
    for server in standby primary; do
      if pg pg_ctl -D "$2/$server/data" status >/dev/null; then
        pg pg_ctl -D "$2/$server/data" -m immediate -w stop >/dev/null
      fi
    done
    rm -rf "$2"
    exit 0 ;;
  kill-primary)
    pg pg_ctl -D "$2/primary/data" -m immediate -w stop >/dev/null
    exit 0 ;;
  promote)
    # Alone now, the new primary commits without waiting for a standby (its
    # configuration names none), as Patroni leaves a primary that has lost
    # its synchronous standby.
    pg pg_ctl -D "$2/standby/data" -w promote >/dev/null
    exit 0 ;;
  "") ;;
  *) echo "usage: $0 [kill-primary|promote|stop DIR]" >&2; exit 2 ;;
esac

dir=$(mktemp -d /tmp/kp-pgpair.XXXXXX)
chmod 755 "$dir"
mkdir "$dir/primary" "$dir/standby"
chown postgres: "$dir/primary" "$dir/standby"
. "$(dirname "$0")/free-port.sh"
port=$(free_port)
echo "$port" >"$dir/port"
password=$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 16 || true)
replication=$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 16 || true)
start() { # server address [settings]
  pg pg_ctl -D "$dir/$1/data" -l "$dir/$1/server.log" -w \
    -o "-c listen_addresses=$2 -p $port -k $dir/$1 ${3:-}" start >/dev/null
}

pg initdb -D "$dir/primary/data" --auth-local=trust --auth-host=scram-sha-256 \
  -U postgres -E UTF8 --locale=C.UTF-8 >/dev/null
start primary 127.0.0.1
psql -q -h "$dir/primary" -p "$port" -U postgres -v ON_ERROR_STOP=1 \
  -c "CREATE USER kp PASSWORD '$password' CREATEDB" \
  -c "CREATE USER replicator REPLICATION PASSWORD '$replication'" \
  -c "CREATE DATABASE kp OWNER kp" >/dev/null

# -R: the copy starts as a standby streaming from the primary.
PGPASSWORD=$replication pg pg_basebackup -h 127.0.0.1 -p "$port" -U replicator -D "$dir/standby/data" \
  -R -X stream -c fast
start standby 127.0.0.2
# Commits wait for the standby from here on. Named after the copy was made,
# so that the standby's configuration names no synchronous standby of its own.
psql -q -h "$dir/primary" -p "$port" -U postgres -v ON_ERROR_STOP=1 \
  -c "ALTER SYSTEM SET synchronous_standby_names = '*'" -c "ALTER SYSTEM SET synchronous_commit = on" \
  -c "SELECT pg_reload_conf()" >/dev/null
for _ in $(seq 300); do
  state=$(psql -tA -h "$dir/primary" -p "$port" -U postgres -c "SELECT sync_state FROM pg_stat_replication")
  [ "$state" = sync ] && break
  sleep 0.1
done
if [ "$state" != sync ]; then
  echo "start-postgres-pair: the standby did not become synchronous (see $dir/*/server.log)" >&2
  exit 1
fi
echo "export KP_TEST_PAIR_DIR=$dir KP_TEST_PAIR_PORT=$port KP_TEST_PAIR_PRIMARY=127.0.0.1" \
  "KP_TEST_PAIR_STANDBY=127.0.0.2 KP_TEST_PAIR_USER=kp KP_TEST_PAIR_PASSWORD=$password KP_TEST_PAIR_DATABASE=kp"
