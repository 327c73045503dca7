#!/usr/bin/env bash
# Runs one Windows program under wine in a prefix of its own (the build folder's, never the user's):
#   wine_run.sh [--keep-desktop KEEPER.exe] PREFIX PROGRAM.exe [ARG...]
# The prefix's server and wine's helper processes are started here with their output in a log file: they
# outlive the program, and if they inherited the caller's pipes (ctest's), a reader of those pipes would
# wait for them for minutes. `wineserver -k` with the same WINEPREFIX ends them.
set -euo pipefail
keeper=""
if [ "${1:-}" = --keep-desktop ]; then
  keeper="$2"
  shift 2
fi
prefix="$1"
shift
# Descriptors the caller left open (a lock held around ctest, say) are not handed on: wine's server and its
# helper processes outlive this script and would hold them for 10 minutes.
for fd in /proc/$$/fd/*; do
  fd="${fd##*/}"
  case "$fd" in 0 | 1 | 2 | 255) ;; *) eval "exec $fd>&-" 2>/dev/null || true ;; esac
done
export WINEPREFIX="$prefix"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEDEBUG="${WINEDEBUG:--all}"
wine="${VESSA_WINE:-/usr/lib/wine/wine64}"
wineserver="${VESSA_WINESERVER:-/usr/lib/wine/wineserver}"
mkdir -p "$prefix"
log="$prefix.log"
(
  # One program starts the server and makes the prefix while the others wait.
  flock 9
  # Kept for 10 minutes after its last program; a second start while one runs changes nothing.
  # (The lock's descriptor is closed for them: the server and wine's helpers outlive this block.) The server
  # refuses to start while one runs; a fresh one gets its helper processes from a wineboot started here.
  if "$wineserver" -p600 >>"$log" 2>&1 </dev/null 9>&-; then
    if [ -f "$prefix/.booted" ]; then
      "$wine" wineboot >>"$log" 2>&1 </dev/null 9>&-
    else
      "$wine" wineboot --init >>"$log" 2>&1 </dev/null 9>&-
      touch "$prefix/.booted"
    fi
  fi
) 9>"$prefix.lock"
# wine closes the prefix's desktop a moment after its last program ends and starts the desktop process again
# for the next; a program that starts while the old one goes away can wait forever (seen under load: a test
# program stuck at start for minutes, another ended at once with no output). With many short programs, one
# keeper stays on the desktop until no program has started for 5 minutes; the lock makes it one per prefix.
if [ -n "$keeper" ] && [ -f "$keeper" ]; then
  touch "$prefix.active"
  (
    flock -n 8 || exit 0
    rm -f "$prefix.keeper-ready"
    "$wine" "$keeper" "Z:$prefix.active" 300 "Z:$prefix.keeper-ready" 8>&- || true
    rm -f "$prefix.keeper-ready"
  ) 8>"$prefix.keeper.lock" </dev/null >>"$log" 2>&1 &
  # The program starts once the keeper is on the desktop, so it never meets a closing one (at most 20 s: a
  # keeper that cannot start leaves the program as it was without one).
  for _ in $(seq 1 200); do
    [ -e "$prefix.keeper-ready" ] && break
    sleep 0.1
  done
fi
exec "$wine" "$@"
