#!/usr/bin/env bash
# The test command: installs and builds (scripts/setup.sh), starts the services the
# tests need, runs every test with ctest, and stops what it started.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

BRENVO_EXTRA_PACKAGES="cups xvfb ${BRENVO_EXTRA_PACKAGES:-}" scripts/setup.sh

PGDIR=""
CUPSDIR=""
cleanup() {
  [ -z "$PGDIR" ] || "$ROOT/scripts/pg-test-cluster.sh" stop "$PGDIR"
  [ -z "$CUPSDIR" ] || "$ROOT/scripts/cups-test.sh" stop "$CUPSDIR"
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

if env_lines=$(scripts/cups-test.sh start); then
  eval "$env_lines"
  CUPSDIR=$BRENVO_TEST_CUPS_DIR
  echo "test: CUPS test scheduler on $BRENVO_TEST_CUPS_SERVER (queue $BRENVO_TEST_CUPS_QUEUE)"
else
  echo "test: could not start the CUPS test scheduler" >&2
  [ "${CI:-}" != "true" ] || exit 1
fi

cd "${BRENVO_BUILD_DIR:-build}"
ctest --output-on-failure --parallel "$(nproc)" "$@"
