#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for SECONDS (default 600), one after the
# other, on a copy of its seed corpus (fuzz/corpus/<target>; the repository keeps only
# the seeds). Prints executions and coverage per target and exits 1 when any target
# found a crash, a leak or a sanitizer report (the input is kept in the work folder).
# Not part of the test command.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#   BRENVO_FUZZ_BUILD_DIR  build folder (default build-fuzz)
#   BRENVO_FUZZ_WORK       work folder for corpora, logs and crash inputs
#                          (default <build folder>/work)
#   BRENVO_FUZZ_JOBS       build parallelism (default 2)
#   BRENVO_FUZZ_NICE       niceness of the runs (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

SECONDS_PER_TARGET=${1:-600}
shift || true
# The targets as fuzz/targets.cmake lists them (one name per line of its set()).
mapfile -t ALL_TARGETS < <(sed -n '/^set(BRENVO_FUZZ_TARGETS/,/^)/s/^ *\(fuzz_[A-Za-z0-9_]*\) *$/\1/p' fuzz/targets.cmake)
if ((${#ALL_TARGETS[@]} == 0)); then
  echo "fuzz: no targets found in fuzz/targets.cmake" >&2
  exit 1
fi
if (($#)); then TARGETS=("$@"); else TARGETS=("${ALL_TARGETS[@]}"); fi

BUILD_DIR=${BRENVO_FUZZ_BUILD_DIR:-build-fuzz}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR=$ROOT/$BUILD_DIR ;; esac
WORK=${BRENVO_FUZZ_WORK:-$BUILD_DIR/work}
JOBS=${BRENVO_FUZZ_JOBS:-2}
NICE=${BRENVO_FUZZ_NICE:-10}

# Compiler and the fuzzer/sanitizer runtimes (Debian packages), like scripts/setup.sh.
PACKAGES=(clang libclang-rt-dev cmake ninja-build qt6-base-dev libqt6sql6-sqlite libcups2-dev libssl-dev)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "fuzz: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S fuzz -B "$BUILD_DIR" -G Ninja -DCMAKE_CXX_COMPILER=clang++
fi
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${TARGETS[@]}"

mkdir -p "$WORK"
failed=()
summary=()
for t in "${TARGETS[@]}"; do
  corpus=$WORK/$t/corpus
  mkdir -p "$corpus" "$WORK/$t/artifacts"
  if [ -d "fuzz/corpus/$t" ]; then
    cp -n fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  fi
  log=$WORK/$t/run.log
  echo "fuzz: $t for ${SECONDS_PER_TARGET}s (log $log)"
  rc=0
  # Leaks are checked; the Qt core application and caches live until exit.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  QT_QPA_PLATFORM=offscreen \
    nice -n "$NICE" "$BUILD_DIR/$t" "$corpus" \
      -max_total_time="$SECONDS_PER_TARGET" -timeout=30 -rss_limit_mb=2560 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$WORK/$t/artifacts/" >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  status=ok
  if [ "$rc" -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|FUZZ CHECK FAILED' "$log"; then
    status="FALHA (rc $rc; ver $log e $WORK/$t/artifacts)"
    failed+=("$t")
  fi
  line=$(printf '%-24s execs %-10s cov %-6s ft %-7s corpus %-6s %s' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$status")
  echo "$line"
  summary+=("$line")
done

echo
echo "fuzz: ${SECONDS_PER_TARGET}s per target"
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "fuzz: falhas em ${failed[*]}"
  exit 1
fi
