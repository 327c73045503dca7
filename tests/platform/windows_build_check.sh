#!/usr/bin/env bash
# Builds the Windows side of the platform layer with the MinGW-w64 cross compiler: the base library, every
# *_win.cpp file and the updater program, linked into a real updater.exe. Warnings are errors.
# Usage: windows_build_check.sh SOURCE_DIR WORK_DIR
# Exits 77 (skipped) when the cross compiler is not installed.
set -euo pipefail
src="$1"
work="$2"
cxx="$(command -v x86_64-w64-mingw32-g++-posix || true)"
if [ -z "$cxx" ]; then
  echo "x86_64-w64-mingw32-g++-posix not installed; skipping the Windows build check"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work/include" "$work/obj"
# Only the JSON library's headers are shared with the host; nothing else of /usr/include may leak in.
ln -s /usr/include/nlohmann "$work/include/nlohmann"

sources=(
  src/core/clock.cpp src/core/context.cpp src/core/errors.cpp src/core/json_read.cpp
  src/core/json_writer.cpp src/core/text_util.cpp src/core/paths.cpp src/core/logger.cpp
  tools/updater/updater.cpp
)
for f in "$src"/src/platform/*_win.cpp; do sources+=("${f#"$src"/}"); done

objects=()
for f in "${sources[@]}"; do
  o="$work/obj/$(echo "$f" | tr / _).o"
  "$cxx" -std=c++20 -O1 -Wall -Wextra -Werror -I"$src/src" -isystem "$work/include" -c "$src/$f" -o "$o"
  objects+=("$o")
done
"$cxx" -static -o "$work/updater.exe" "${objects[@]}"
echo "built $work/updater.exe from ${#sources[@]} files"
