#!/usr/bin/env bash
# Builds every libFuzzer target (clang, AddressSanitizer, UndefinedBehaviorSanitizer) in build-fuzz/ and runs
# each for SECONDS (default 60) from its seed corpus in fuzz/corpus/<target>/. Exits non-zero when any
# target finds a crash, a leak, a timeout or a broken property; the input that did it is kept in
# build-fuzz/artifacts/.
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH="${1:-60}"
shift || true
BUILD="${VESSA_FUZZ_BUILD:-build-fuzz}"
JOBS="${VESSA_FUZZ_JOBS:-2}"

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found (bash scripts/setup.sh installs it)" >&2
  exit 2
fi

mkdir -p "$BUILD"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVESSA_FUZZ=ON -DVESSA_BUILD_TESTS=OFF >"$BUILD/configure.log" 2>&1 || {
  cat "$BUILD/configure.log" >&2
  exit 2
}

if [ "$#" -gt 0 ]; then
  TARGETS=("$@")
else
  mapfile -t TARGETS < <(ls fuzz/corpus)
fi
cmake --build "$BUILD" -j "$JOBS" --target "${TARGETS[@]/#/fuzz_}"

mkdir -p "$BUILD/artifacts"
failed=()
for t in "${TARGETS[@]}"; do
  # New inputs go into the build folder's corpus; the seeds in the tree are only read.
  work="$BUILD/corpus/$t"
  mkdir -p "$work"
  max_len=4096
  # Targets whose input holds a ZIP archive.
  case "$t" in zip_extract | zip_extract_threads | channel_verify) max_len=16384 ;; esac
  echo "fuzz: $t for ${SECONDS_EACH}s"
  if ! ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$BUILD/fuzz/fuzz_$t" "$work" "fuzz/corpus/$t" -max_total_time="$SECONDS_EACH" -timeout=25 \
    -max_len="$max_len" -rss_limit_mb=2048 -artifact_prefix="$BUILD/artifacts/$t-" -print_final_stats=1 \
    >"$BUILD/artifacts/$t.log" 2>&1; then
    echo "fuzz: $t FAILED (see $BUILD/artifacts/$t.log)" >&2
    tail -40 "$BUILD/artifacts/$t.log" >&2
    failed+=("$t")
  else
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$BUILD/artifacts/$t.log" | tr '\n' ' '
    echo
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: failures in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#TARGETS[@]} targets clean"
