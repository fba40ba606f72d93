#!/usr/bin/env bash
# Runs the order service on the embedded SQLite database. The first run installs and
# builds what is missing and writes var/System.ini; later runs reuse both.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh >/dev/null

VAR=${BRENVO_VAR:-$PWD/var}
INI=$VAR/System.ini
mkdir -p "$VAR"
if [ ! -f "$INI" ]; then
  cat >"$INI" <<INI
[AppInfo]
NetFileDir=$VAR
TempDir=$VAR/tmp

[ADOConnection]
ConnectionString="Provider=SQLite;Data Source=$VAR/brenvo.db"
INI
  echo "run: wrote $INI"
fi

exec build/bin/brenvod --config "$INI" "$@"
