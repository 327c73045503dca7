#!/usr/bin/env bash
# Hashing a cached pack: verifySHA256Stream against `openssl dgst -sha256` on the same file, file in the
# page cache for both, best of three runs each. Prints both times and the ratio (ours / openssl).
# Usage: bench/run_sha_bench.sh [BUILD_DIR] [MIB=1024]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"
mib="${2:-1024}"
cmake --build "$build" --target sha_bench >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/pack.zip"
sha="$(openssl dgst -sha256 -r "$work/pack.zip" | cut -d' ' -f1)"

best() {  # best wall time of three runs of a command, in seconds
  local b=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N)
    b=$(python3 -c "t=$t1-$t0; b='$b'; print(t if b=='' else min(t, float(b)))")
  done
  echo "$b"
}
openssl_secs=$(best openssl dgst -sha256 "$work/pack.zip")
ours_secs=$(best "$build/bench/sha_bench" "$work/pack.zip" "$sha")
echo "openssl dgst -sha256, ${mib} MiB: ${openssl_secs} s"
echo "verifySHA256Stream,   ${mib} MiB: ${ours_secs} s"
python3 -c "print(f'ratio (ours / openssl): {$ours_secs / $openssl_secs:.3f}x  (target <= 1.05x)')"
