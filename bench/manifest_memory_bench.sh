#!/usr/bin/env bash
# Peak memory of reading a hostile game manifest of 16 MiB (the manifest cap), each case in a fresh process:
# as the launcher reads it now (unknown members skipped unbuilt) and with the whole document built.
# Usage: bench/manifest_memory_bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"
cmake --build "$build" --target manifest_memory_bench >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/manifest_memory_bench" make "$work"
for f in "$work"/*.json; do
  "$build/bench/manifest_memory_bench" read "$f"
  "$build/bench/manifest_memory_bench" read-dom "$f"
done
