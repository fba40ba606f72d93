#!/usr/bin/env bash
# A private PostgreSQL cluster for the tests: initdb into a temporary folder, run by an
# unprivileged user, listening only on a Unix socket inside that folder.
#   pg-test-cluster.sh start   prints "export ..." lines for the tests' environment
#   pg-test-cluster.sh stop DIR
set -euo pipefail

pgbin() {
  local d
  d=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -n "$d" ] || { echo "pg-test-cluster: PostgreSQL server not installed" >&2; exit 1; }
  echo "$d"
}

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "${1:-}" in
  start)
    BIN=$(pgbin)
    DIR=$(mktemp -d /tmp/brenvo-pg.XXXXXX)
    [ "$(id -u)" -ne 0 ] || chown postgres: "$DIR"
    as_owner "$BIN/initdb" -D "$DIR/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$DIR/initdb.log" 2>&1 \
      || { cat "$DIR/initdb.log" >&2; exit 1; }
    as_owner "$BIN/pg_ctl" -D "$DIR/data" -l "$DIR/server.log" -w -t 60 \
      -o "-c listen_addresses='' -k $DIR -p 5432 -c fsync=off -c full_page_writes=off -c max_connections=200" \
      start >/dev/null || { cat "$DIR/server.log" >&2; exit 1; }
    echo "export BRENVO_TEST_PGDIR=$DIR BRENVO_TEST_PGHOST=$DIR BRENVO_TEST_PGPORT=5432 BRENVO_TEST_PGUSER=postgres"
    ;;
  stop)
    DIR=${2:?folder}
    BIN=$(pgbin)
    [ -d "$DIR/data" ] && as_owner "$BIN/pg_ctl" -D "$DIR/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$DIR"
    ;;
  *)
    echo "usage: $0 start | stop DIR" >&2; exit 2 ;;
esac
