#!/usr/bin/env bash
# Makes the portable Windows package from a Windows build folder: vessa-launcher-windows.zip holding
# vessa-launcher.exe, updater.exe and WebView2Loader.dll at its top level, the three files a player unpacks
# into one folder and starts from there (the launcher makes data/ and game/ beside itself).
#   scripts/package_windows.sh [BUILD_DIR [OUTPUT.zip]]
# BUILD_DIR defaults to build-windows, OUTPUT to BUILD_DIR/vessa-launcher-windows.zip. The programs are
# stripped of their symbol tables in the package only; the build folder keeps them as they are.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build-windows}" && pwd)"
out="${2:-$build/vessa-launcher-windows.zip}"
strip="${VESSA_MINGW_STRIP:-x86_64-w64-mingw32-strip}"
fail() {
  echo "package_windows: $*" >&2
  exit 1
}

declare -A sources=(
  [vessa-launcher.exe]="$build/vessa-launcher.exe"
  [updater.exe]="$build/tools/updater/updater.exe"
  [WebView2Loader.dll]="$build/WebView2Loader.dll"
)
for name in "${!sources[@]}"; do
  [ -f "${sources[$name]}" ] || fail "${sources[$name]} is missing: build the Windows programs first (cmake --build --preset windows)"
done
command -v "$strip" >/dev/null || fail "$strip is not installed (Debian package binutils-mingw-w64-x86-64)"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
for name in vessa-launcher.exe updater.exe; do
  "$strip" -o "$stage/$name" "${sources[$name]}"
done
# The loader is Microsoft's signed DLL: copied as it is.
cp "${sources[WebView2Loader.dll]}" "$stage/WebView2Loader.dll"

mkdir -p "$(dirname "$out")"
out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
rm -f "$out.tmp"
(cd "$stage" && cmake -E tar cf "$out.tmp" --format=zip vessa-launcher.exe updater.exe WebView2Loader.dll)
mv "$out.tmp" "$out"
echo "$out"
