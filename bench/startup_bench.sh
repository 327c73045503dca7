#!/usr/bin/env bash
# Start-up and bridge benchmark of the desktop launcher on a private X server; see bench/startup_bench.cpp.
# Usage: bench/startup_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-5}"
cmake --build "$build" --target vessa-launcher startup_bench startup_bench_floor >/dev/null
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$build/bench/startup_bench" "$build/vessa-launcher" "$build/bench/startup_bench_floor" "$runs"
