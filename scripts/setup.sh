#!/usr/bin/env bash
# Installs what Brenvo needs on Debian 12 (when missing) and builds it into build/.
# Idempotent: with everything installed and nothing changed it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql
  libcups2-dev libssl-dev libxlsxwriter-dev libsqlite3-dev
  libcurl4-openssl-dev            # the mail worker (SMTP through libcurl)
  python3-aiosmtpd                # the mail tests' local SMTP server
  libclang-rt-dev                 # FuzzedDataProvider.h: the fuzz targets build with the project
  postgresql
  poppler-utils                   # pdftotext / pdftoppm: the report tests read the PDFs back
  dpkg-dev desktop-file-utils lintian systemd   # the package and its checks (scripts/package.sh)
)

missing=()
for p in "${PACKAGES[@]}" ${BRENVO_EXTRA_PACKAGES:-}; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

BUILD_DIR=${BRENVO_BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
# Sources are globbed: when files come or go, make Qt's code generators run again
# (their time stamps do not notice a new header on their own).
list=$(find src tests bench -name '*.h' -o -name '*.cpp' | sort | md5sum)
if [ "$(cat "$BUILD_DIR/.brenvo-sources" 2>/dev/null)" != "$list" ]; then
  find "$BUILD_DIR" -path '*_autogen/timestamp' -delete
  echo "$list" >"$BUILD_DIR/.brenvo-sources"
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
