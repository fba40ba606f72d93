#!/usr/bin/env bash
# Builds the Debian package of Brenvo (CPack) into build/packages/:
# brenvo_VERSION_ARCH.deb with the programs for the /usr prefix, the systemd unit, the
# configuration in /etc/brenvo and the maintainer scripts of packaging/debian.
#
#   scripts/package.sh [--check]
#     --check   then validates the unit, the desktop entries and the package
#               (scripts/check-packaging.sh: systemd-analyze verify,
#               desktop-file-validate, lintian; lintian's errors fail)
#   BRENVO_BUILD_DIR  the build folder (default build/); it is configured for the /usr
#                     prefix, which only the install paths' file and the links notice
set -euo pipefail
cd "$(dirname "$0")/.."

CHECK=0
case "${1:-}" in
  --check) CHECK=1 ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

scripts/setup.sh >/dev/null
BUILD_DIR=${BRENVO_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target brenvod brenvo brenvo-handheld
rm -f "$BUILD_DIR"/packages/brenvo_*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null) || { echo "package: cpack failed" >&2; exit 1; }
DEB=$(ls "$BUILD_DIR"/packages/brenvo_*.deb)
echo "package: $DEB"
dpkg-deb -f "$DEB" Package Version Architecture Depends

if [ "$CHECK" = 1 ]; then
  scripts/check-packaging.sh "$BUILD_DIR" "$DEB"
fi
