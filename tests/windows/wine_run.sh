#!/usr/bin/env bash
# Runs one Windows program under wine in a prefix of its own (the build folder's, never the user's):
#   wine_run.sh PREFIX PROGRAM.exe [ARG...]
# The prefix's server and wine's helper processes are started here with their output in a log file: they
# outlive the program, and if they inherited the caller's pipes (ctest's), a reader of those pipes would
# wait for them for minutes. `wineserver -k` with the same WINEPREFIX ends them.
set -euo pipefail
prefix="$1"
shift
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
exec "$wine" "$@"
