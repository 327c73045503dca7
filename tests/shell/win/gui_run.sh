#!/usr/bin/env bash
# Runs one Windows GUI test program under wine on an X display of its own:
#   gui_run.sh PREFIX PROGRAM.exe [ARG...]
# Xvfb picks a free display number; the wine prefix is used by these programs alone, and its server is ended
# afterwards, because a running wine server keeps the display it started with.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
prefix="$1"
shift
wineserver="${VESSA_WINESERVER:-/usr/lib/wine/wineserver}"

fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r display <"$fifo"
rm -f "$fifo"
cleanup() {
  WINEPREFIX="$prefix" "$wineserver" -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=":$display"
set +e
bash "$here/../../windows/wine_run.sh" "$prefix" "$@"
rc=$?
set -e
exit "$rc"
