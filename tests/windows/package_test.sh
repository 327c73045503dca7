#!/usr/bin/env bash
# The portable package as a player gets it: scripts/package_windows.sh makes it from this build; it holds
# exactly vessa-launcher.exe, updater.exe and WebView2Loader.dll; the launcher in it is a GUI program, and
# unpacked into a fresh folder it runs under wine, its command line writing to where its output goes.
#   package_test.sh BUILD_DIR WINE_PREFIX
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$1"
prefix="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

zip="$work/out/vessa-launcher-windows.zip"
bash "$root/scripts/package_windows.sh" "$build" "$zip" >/dev/null
[ -f "$zip" ] || fail "no package at $zip"

entries="$(cd "$work" && cmake -E tar tf "$zip" | sort | tr '\n' ' ')"
[ "$entries" = "WebView2Loader.dll updater.exe vessa-launcher.exe " ] || fail "the package holds: $entries"

mkdir "$work/app"
(cd "$work/app" && cmake -E tar xf "$zip")
cmp -s "$work/app/WebView2Loader.dll" "$build/WebView2Loader.dll" || fail "WebView2Loader.dll was changed"
objdump="${VESSA_MINGW_OBJDUMP:-x86_64-w64-mingw32-objdump}"
headers="$("$objdump" -p "$work/app/vessa-launcher.exe")"
grep -q 'Subsystem.*Windows GUI' <<<"$headers" || fail "vessa-launcher.exe is not a GUI program"
# The page is inside the program (served from memory): its document's title is among the program's bytes.
grep -qa '<title>vessa-launcher</title>' "$work/app/vessa-launcher.exe" || fail "vessa-launcher.exe carries no page"

# Run from the unpacked folder, as a player would; output to files (see wine_run.sh on pipes).
run() {
  (cd "$work/app" && bash "$here/wine_run.sh" "$prefix" "Z:$work/app/vessa-launcher.exe" "$@") \
    >"$work/out.txt" 2>"$work/err.txt"
}
set +e
run --help
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "--help exited $rc: $(cat "$work/err.txt")"
grep -q '^Usage:' "$work/out.txt" || fail "--help printed no usage on standard output: $(cat "$work/out.txt")"
grep -q 'vessa-launcher --call OPERATION' "$work/out.txt" || fail "--help lacks the command line"
grep -q '  StartGame (1 argument)' "$work/out.txt" || fail "--help lacks the operations"

set +e
run --no-such-flag
rc=$?
set -e
[ "$rc" -eq 2 ] || fail "an unknown flag exited $rc"
grep -q 'unknown argument: --no-such-flag' "$work/err.txt" || fail "no usage error on standard error: $(cat "$work/err.txt")"
echo "package: $(stat -c %s "$zip") bytes, $entries"
