#!/usr/bin/env bash
# Validates what the installation ships besides the programs: the systemd unit
# (systemd-analyze verify, in a scratch root that holds the system's units, the unit and
# the program its ExecStart names) and the desktop entries (desktop-file-validate). With
# a package, also lintian on it: its errors fail, its warnings are listed.
#
#   scripts/check-packaging.sh BUILD_DIR [PACKAGE.deb]
#
# Any message of a validator fails the check (systemd-analyze reports unknown or
# malformed settings and still exits 0). Exit 77 when a validator is not installed and
# CI is not set (ctest counts it as skipped).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${1:?build folder}")
DEB=${2:-}

need=(systemd-analyze desktop-file-validate)
[ -z "$DEB" ] || need+=(lintian dpkg-deb)
for tool in "${need[@]}"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "check-packaging: $tool is not installed (scripts/setup.sh installs it)" >&2
    [ "${CI:-}" = "true" ] && exit 1
    exit 77
  fi
done

failed=0
SCRATCH=$(mktemp -d /tmp/brenvo-pkgcheck.XXXXXX)
trap 'rm -rf "$SCRATCH"' EXIT

echo "check-packaging: desktop-file-validate packaging/brenvo.desktop packaging/brenvo-autostart.desktop"
if ! out=$(desktop-file-validate packaging/brenvo.desktop packaging/brenvo-autostart.desktop 2>&1) || [ -n "$out" ]; then
  echo "$out"
  failed=1
fi

# The unit as the package installs it (or as this build configured it).
if [ -n "$DEB" ]; then
  dpkg-deb -x "$DEB" "$SCRATCH/pkg"
  UNIT=$(find "$SCRATCH/pkg" -name brenvod.service -path '*/systemd/system/*' | head -n 1)
else
  UNIT=$BUILD/packaging/brenvod.service
fi
[ -f "$UNIT" ] || { echo "check-packaging: brenvod.service not found" >&2; exit 1; }
ROOT=$SCRATCH/root
mkdir -p "$ROOT/lib/systemd" "$ROOT/etc"
cp -a /lib/systemd/system "$ROOT/lib/systemd/"
cp "$UNIT" "$ROOT/lib/systemd/system/brenvod.service"
EXEC=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$UNIT")
mkdir -p "$ROOT$(dirname "$EXEC")"
if [ -n "$DEB" ] && [ -x "$SCRATCH/pkg$EXEC" ]; then
  cp "$SCRATCH/pkg$EXEC" "$ROOT$EXEC"
else
  cp "$BUILD/bin/brenvod" "$ROOT$EXEC"
fi
echo "check-packaging: systemd-analyze verify brenvod.service ($EXEC)"
if ! out=$(systemd-analyze verify --root="$ROOT" /lib/systemd/system/brenvod.service 2>&1) || [ -n "$out" ]; then
  echo "$out"
  failed=1
fi

if [ -n "$DEB" ]; then
  echo "check-packaging: lintian $(basename "$DEB")"
  out=$(lintian --tag-display-limit 0 "$DEB" 2>&1) || true
  [ -z "$out" ] || echo "$out"
  if grep -q '^E: ' <<<"$out"; then
    echo "check-packaging: lintian found errors" >&2
    failed=1
  fi
fi

if [ "$failed" -ne 0 ]; then
  echo "check-packaging: FAILED" >&2
  exit 1
fi
echo "check-packaging: ok"
