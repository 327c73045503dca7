#!/usr/bin/env bash
# Sets up and runs every test: the C++ suite (ctest) and, when the page exists, its unit and browser tests.
# Usage: scripts/test.sh [default|asan]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

bash scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"

if [ "$preset" = default ] && [ -f frontend/package.json ]; then
  (cd frontend && npm test && npm run e2e)
fi
