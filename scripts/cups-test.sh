#!/usr/bin/env bash
# A private CUPS scheduler for the printing tests: its own configuration, spool and logs
# in a temporary folder, listening only on a Unix socket inside that folder, with one raw
# queue whose device is socket://127.0.0.1:PORT (a raw queue with a file: device writes
# nothing, so the tests listen on PORT and receive what the queue sends).
#   cups-test.sh start   prints "export ..." lines for the tests' environment
#   cups-test.sh stop DIR
# The tests point libcups at the socket themselves (CUPS_SERVER), so nothing else that
# runs under the same environment sees this scheduler.
set -euo pipefail

QUEUE=brenvo-raw

free_port() {
  local p i
  for i in $(seq 1 200); do
    p=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return 0
    fi
  done
  return 1
}

case "${1:-}" in
  start)
    command -v cupsd >/dev/null 2>&1 || [ -x /usr/sbin/cupsd ] \
      || { echo "cups-test: cupsd not installed (package cups)" >&2; exit 1; }
    CUPSD=$(command -v cupsd || echo /usr/sbin/cupsd)
    LPADMIN=$(command -v lpadmin || echo /usr/sbin/lpadmin)
    DIR=$(mktemp -d /tmp/brenvo-cups.XXXXXX)
    chmod 0755 "$DIR"
    mkdir -p "$DIR/etc" "$DIR/spool/tmp" "$DIR/cache" "$DIR/state/certs" "$DIR/log"
    if [ "$(id -u)" -eq 0 ]; then
      RUNUSER=lp; RUNGROUP=lp
    else
      RUNUSER=$(id -un); RUNGROUP=$(id -gn)
    fi
    chown -R "$(id -u):$RUNGROUP" "$DIR/spool" "$DIR/cache" "$DIR/state" 2>/dev/null || true
    chmod 0710 "$DIR/spool"; chmod 01770 "$DIR/spool/tmp"; chmod 0770 "$DIR/cache" "$DIR/state"
    cp /etc/cups/raw.types /etc/cups/raw.convs "$DIR/etc/" 2>/dev/null || true
    SOCK=$DIR/cups.sock
    cat >"$DIR/etc/cupsd.conf" <<EOF
LogLevel warn
Listen $SOCK
Browsing No
WebInterface No
DefaultAuthType None
MaxJobs 0
PreserveJobHistory No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
    Allow all
  </Limit>
</Policy>
EOF
    cat >"$DIR/etc/cups-files.conf" <<EOF
ServerRoot $DIR/etc
RequestRoot $DIR/spool
TempDir $DIR/spool/tmp
CacheDir $DIR/cache
StateDir $DIR/state
AccessLog $DIR/log/access_log
ErrorLog $DIR/log/error_log
PageLog $DIR/log/page_log
User $RUNUSER
Group $RUNGROUP
SystemGroup $(id -gn)
FileDevice No
EOF
    setsid "$CUPSD" -f -c "$DIR/etc/cupsd.conf" -s "$DIR/etc/cups-files.conf" \
      >"$DIR/log/cupsd.out" 2>&1 </dev/null &
    echo $! >"$DIR/cupsd.pid"
    for _ in $(seq 1 100); do
      [ -S "$SOCK" ] && lpstat -h "$SOCK" -r >/dev/null 2>&1 && break
      sleep 0.1
    done
    if ! lpstat -h "$SOCK" -r >/dev/null 2>&1; then
      echo "cups-test: cupsd did not start" >&2
      cat "$DIR/log/cupsd.out" "$DIR/log/error_log" >&2 2>/dev/null || true
      "$0" stop "$DIR"
      exit 1
    fi
    PORT=$(free_port) || { echo "cups-test: no free TCP port" >&2; "$0" stop "$DIR"; exit 1; }
    if ! "$LPADMIN" -h "$SOCK" -p "$QUEUE" -E -v "socket://127.0.0.1:$PORT" >"$DIR/log/lpadmin.out" 2>&1; then
      echo "cups-test: could not create the queue $QUEUE" >&2
      cat "$DIR/log/lpadmin.out" "$DIR/log/error_log" >&2 2>/dev/null || true
      "$0" stop "$DIR"
      exit 1
    fi
    echo "export BRENVO_TEST_CUPS_DIR=$DIR BRENVO_TEST_CUPS_SERVER=$SOCK BRENVO_TEST_CUPS_QUEUE=$QUEUE BRENVO_TEST_CUPS_PORT=$PORT"
    ;;
  stop)
    DIR=${2:?folder}
    case "$DIR" in /tmp/brenvo-cups.*) ;; *) echo "cups-test: not a test folder: $DIR" >&2; exit 2 ;; esac
    if [ -f "$DIR/cupsd.pid" ]; then
      PID=$(cat "$DIR/cupsd.pid")
      if kill "$PID" 2>/dev/null; then
        for _ in $(seq 1 50); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$PID" 2>/dev/null || true
      fi
    fi
    rm -rf "$DIR"
    ;;
  *)
    echo "usage: $0 start | stop DIR" >&2; exit 2 ;;
esac
