#!/usr/bin/env bash
# The test command: installs and builds (scripts/setup.sh), starts the services the
# tests need, runs every test with ctest, and stops what it started.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

BRENVO_EXTRA_PACKAGES="cups xvfb ${BRENVO_EXTRA_PACKAGES:-}" scripts/setup.sh

PGDIR=""
cleanup() {
  [ -z "$PGDIR" ] || "$ROOT/scripts/pg-test-cluster.sh" stop "$PGDIR"
}
trap cleanup EXIT

if env_lines=$(scripts/pg-test-cluster.sh start); then
  eval "$env_lines"
  PGDIR=$BRENVO_TEST_PGDIR
  echo "test: PostgreSQL test cluster on $BRENVO_TEST_PGHOST"
else
  echo "test: could not start the PostgreSQL test cluster" >&2
  [ "${CI:-}" != "true" ] || exit 1
fi

cd "${BRENVO_BUILD_DIR:-build}"
ctest --output-on-failure --parallel "$(nproc)" "$@"
