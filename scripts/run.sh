#!/usr/bin/env bash
# Runs the order service on the embedded SQLite database. The first run installs and
# builds what is missing, writes var/System.ini, creates the database with the demo
# restaurant (brenvod --init-db --demo) and a generated ADMIN password, which it keeps
# in var/admin-password.txt (readable only by its owner) and shows once. Later runs
# reuse all of it. Arguments go to brenvod (for example --cycles 3).
#
#   BRENVO_VAR        the folder of System.ini, the database and the prints (default var/)
#   BRENVO_BUILD_DIR  the build folder (default build/)
#   BRENVO_USER / BRENVO_PASSWORD   who logs in (default ADMIN with the kept password)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh >/dev/null

BIN=${BRENVO_BUILD_DIR:-build}/bin/brenvod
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

exec "$BIN" --config "$INI" "$@"
