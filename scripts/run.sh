#!/usr/bin/env bash
# Runs the order service on the embedded SQLite database. The first run installs and
# builds what is missing, writes var/System.ini, creates the database with the demo
# restaurant (brenvod --init-db --demo) and a generated ADMIN password, which it keeps
# in var/admin-password.txt (readable only by its owner) and shows once. Later runs
# reuse all of it. Arguments go to brenvod (for example --cycles 3).
#
# The service (brenvod) runs in the foreground and lists every order it takes; beside it
# the handheld simulator (brenvo-handheld) keys a demo order every few seconds, so that
# orders appear on the list and their production tickets in var/prints/ (cozinha.txt,
# bar.txt: the demo's kitchen and bar printers are files) with no printer and no display.
# The simulator stops when the service ends; Ctrl+C (or SIGTERM to this script) stops the
# service after its running cycle.
#
#   BRENVO_VAR        the folder of System.ini, the database and the prints (default var/)
#   BRENVO_BUILD_DIR  the build folder (default build/)
#   BRENVO_USER / BRENVO_PASSWORD   who logs in (default ADMIN with the kept password)
#   BRENVO_SIMULATE   0 runs the service without the handheld simulator (default 1)
#   BRENVO_SIMULATE_EVERY   seconds between two simulated orders (default 5)
#   BRENVO_SKIP_SETUP 1 skips the install and build step (the programs are built)
#
# Started with sudo, it installs and builds as root, then runs the service as the user
# who called sudo.
#   BRENVO_DESKTOP    0 runs brenvod even when a display is there (default: the desktop
#                     program brenvo when DISPLAY is set and no options are given)
set -euo pipefail
cd "$(dirname "$0")/.."

[ "${BRENVO_SKIP_SETUP:-0}" = 1 ] || scripts/setup.sh >/dev/null

# Started with sudo (to install what is missing): the service itself runs as the user who
# asked for it, never as root, so its database, tickets and printers' files are that
# user's and a printer string cannot make root write anywhere.
if [ "$(id -u)" = 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  export BRENVO_SKIP_SETUP=1
  exec runuser -u "$SUDO_USER" -- "$0" "$@"
fi
if [ "$(id -u)" = 0 ]; then
  echo "run: atenção: o serviço está rodando como root; prefira um usuário comum (ou sudo, que volta ao seu usuário)." >&2
fi

BIN=${BRENVO_BUILD_DIR:-build}/bin/brenvod
HANDHELD=${BRENVO_BUILD_DIR:-build}/bin/brenvo-handheld
DESKTOP=${BRENVO_BUILD_DIR:-build}/bin/brenvo
VAR=${BRENVO_VAR:-$PWD/var}
INI=$VAR/System.ini
DB=$VAR/brenvo.db
ADMIN_FILE=$VAR/admin-password.txt
OPERADOR_FILE=$VAR/operador-password.txt
mkdir -p "$VAR" "$VAR/tmp"
if [ ! -f "$INI" ]; then
  cat >"$INI" <<INI
[AppInfo]
NetFileDir=$VAR
TempDir=$VAR/tmp

[ADOConnection]
ConnectionString="Provider=SQLite;Data Source=$DB"
INI
  echo "run: wrote $INI"
fi

new_password() {
  head -c 24 /dev/urandom | base64 | tr -d '/+=\n' | cut -c1-16
}

if [ ! -f "$DB" ]; then
  # First run: the database, its ADMIN and the demo restaurant. The passwords reach
  # brenvod through its environment, never its command line.
  admin_pw=$(new_password)
  operador_pw=$(new_password)
  (umask 077 && printf '%s\n' "$admin_pw" >"$ADMIN_FILE" && printf '%s\n' "$operador_pw" >"$OPERADOR_FILE")
  chmod 600 "$ADMIN_FILE" "$OPERADOR_FILE"
  if ! BRENVO_ADMIN_PASSWORD=$admin_pw BRENVO_DEMO_PASSWORD=$operador_pw "$BIN" --config "$INI" --init-db --demo; then
    rm -f "$ADMIN_FILE" "$OPERADOR_FILE" "$DB"
    echo "run: a criação do banco de dados falhou" >&2
    exit 1
  fi
  echo "run: usuário ADMIN, senha: $admin_pw"
  echo "run: usuário OPERADOR, senha: $operador_pw"
  echo "run: (guardadas só para você em $ADMIN_FILE e $OPERADOR_FILE; não serão mostradas de novo)"
fi

export BRENVO_USER=${BRENVO_USER:-ADMIN}
if [ -z "${BRENVO_PASSWORD+x}" ] && [ "${BRENVO_USER^^}" = ADMIN ] && [ -r "$ADMIN_FILE" ]; then
  BRENVO_PASSWORD=$(head -n 1 "$ADMIN_FILE")
  export BRENVO_PASSWORD
fi

# The simulator in the background, the service in the foreground. The service is started
# as a child of its own so that a stop asked of this script reaches it (it then finishes
# its cycle and closes its connection row); the simulator goes when the service ends.
SIM_PID=""
SRV_PID=""
stop_simulator() {
  if [ -n "$SIM_PID" ]; then
    kill -TERM "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=""
  fi
}
trap stop_simulator EXIT
trap '[ -z "$SRV_PID" ] || kill -TERM "$SRV_PID" 2>/dev/null || true' INT TERM

if [ "${BRENVO_SIMULATE:-1}" != 0 ]; then
  if [ -x "$HANDHELD" ]; then
    "$HANDHELD" --config "$INI" --every "${BRENVO_SIMULATE_EVERY:-5}" &
    SIM_PID=$!
    echo "run: simulador de terminal de mão iniciado (BRENVO_SIMULATE=0 para desligar); impressões em $VAR/prints"
  else
    echo "run: $HANDHELD não existe; o serviço roda sem o simulador" >&2
  fi
fi

# With a display (and no options for brenvod) the desktop program runs the service
# in the notification area; its login dialog asks for the user and password.
if [ -n "${DISPLAY:-}" ] && [ "${BRENVO_DESKTOP:-1}" != 0 ] && [ $# -eq 0 ] && [ -x "$DESKTOP" ]; then
  BIN=$DESKTOP
  echo "run: programa de área de trabalho (BRENVO_DESKTOP=0 para o serviço sem janelas)"
fi

"$BIN" --config "$INI" "$@" &
SRV_PID=$!
status=0
# wait returns early when a signal arrives; wait again until the service has ended.
while :; do
  wait "$SRV_PID" && status=0 || status=$?
  kill -0 "$SRV_PID" 2>/dev/null || break
done
SRV_PID=""
stop_simulator
exit "$status"
