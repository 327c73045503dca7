#!/usr/bin/env bash
# Sets up and runs every test. Without an argument: the linters, the Linux C++ suite (ctest) with the page's
# unit and browser tests, the C++ suite again under AddressSanitizer + UBSan, the Windows suites under wine and
# a short run of every fuzz target, and the packages. One part alone:
# scripts/test.sh default|asan|windows|package|fuzz|lint.
# `quick` builds the Linux programs and runs only the tests labelled unit (a couple of minutes at most); the
# labels are unit, process, gui, slow and wine (tests/test_program.cmake), e.g. `ctest --preset default -L gui`.
# `windows` cross-builds the Windows programs (libraries from scripts/windows_deps.sh, cached outside the
# clone), runs their suites under wine and the end-to-end run against a channel served by the Linux tool.
# `package` makes the Linux bundle and Debian package (scripts/package.sh) and installs and runs them; with a
# Windows build (after `windows`) also the signed setup program, installed, upgraded and removed under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-all}"

if [ "$preset" = all ]; then
  start=$SECONDS
  bash scripts/setup.sh
  bash scripts/lint.sh
  bash "$0" default
  bash "$0" asan
  bash "$0" windows
  bash "$0" package
  bash scripts/fuzz.sh "${VESSA_FUZZ_SECONDS:-15}"
  echo "test.sh: every suite passed in $((SECONDS - start)) s"
  exit 0
fi
if [ "$preset" = lint ]; then
  bash scripts/setup.sh
  exec bash scripts/lint.sh
fi
if [ "$preset" = quick ]; then
  bash scripts/setup.sh
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)"
  start=$SECONDS
  ctest --preset default -L unit -j "$(nproc)"
  echo "test.sh quick: the unit tests passed in $((SECONDS - start)) s"
  exit 0
fi
if [ "$preset" = fuzz ]; then
  bash scripts/setup.sh
  exec bash scripts/fuzz.sh "${2:-60}"
fi

if [ "$preset" = windows ]; then
  start=$SECONDS
  bash scripts/setup.sh
  bash scripts/windows_deps.sh
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$(nproc)"
  # The end-to-end run's channel is served by the Linux channel tool.
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target vessa-channel
  status=0
  ctest --preset windows -j "$(nproc)" || status=$?
  bash tests/windows/e2e_wine.sh build-windows build/tools/channel/vessa-channel || status=$?
  # wine's server and helper processes of the build's prefix end with the run.
  WINEPREFIX="$PWD/build-windows/wine-prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  echo "test.sh windows: $((SECONDS - start)) s, exit status $status"
  exit "$status"
fi

if [ "$preset" = package ]; then
  start=$SECONDS
  bash scripts/setup.sh
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target vessa-channel
  status=0
  bash tests/package/linux_package_test.sh build/tools/channel/vessa-channel || status=$?
  if [ -f build-windows/vessa-launcher.exe ]; then
    bash tests/package/windows_setup_test.sh build-windows || status=$?
    WINEPREFIX="$PWD/build-windows/wine-prefix-setup" /usr/lib/wine/wineserver -k 2>/dev/null || true
  else
    echo "test.sh package: no Windows build (scripts/test.sh windows makes it): the setup program was not tested"
  fi
  echo "test.sh package: $((SECONDS - start)) s, exit status $status"
  exit "$status"
fi

bash scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"

if [ "$preset" = default ] && [ -f frontend/package.json ]; then
  (cd frontend && npm test && npm run e2e)
fi
