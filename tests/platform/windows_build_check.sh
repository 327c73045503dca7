#!/usr/bin/env bash
# Builds the Windows side of the platform layer with the MinGW-w64 cross compiler: the base library, every
# *_win.cpp file and the updater program, linked with its resources (icon, manifest, version record) into
# a real updater.exe; the launcher's own resource script is compiled as well. The rest of the core is compiled
# for Windows too, against the host's libcurl, OpenSSL and libzip headers (their Windows builds are not
# packaged here), so nothing POSIX-only creeps into it. Warnings are errors.
# Usage: windows_build_check.sh SOURCE_DIR WORK_DIR GENERATED_DIR
# Exits 77 (skipped) when the cross compiler is not installed.
set -euo pipefail
src="$1"
work="$2"
generated="$3"
cxx="$(command -v x86_64-w64-mingw32-g++-posix || true)"
if [ -z "$cxx" ]; then
  echo "x86_64-w64-mingw32-g++-posix not installed; skipping the Windows build check"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work/include" "$work/obj"
# Only the libraries' own headers are shared with the host; nothing else of /usr/include may leak in.
mkdir -p "$work/include/arch"
for h in nlohmann curl openssl zip.h zipconf.h; do ln -s "/usr/include/$h" "$work/include/$h"; done
for h in curl openssl; do ln -s "/usr/include/x86_64-linux-gnu/$h" "$work/include/arch/$h"; done

sources=(
  src/base/clock.cpp src/base/context.cpp src/base/errors.cpp src/base/json_read.cpp
  src/base/json_writer.cpp src/base/text_util.cpp src/core/app/paths.cpp src/core/app/logger.cpp
  tools/updater/updater.cpp
)
for f in "$src"/src/platform/*_win.cpp; do sources+=("${f#"$src"/}"); done

objects=()
for f in "${sources[@]}"; do
  o="$work/obj/$(echo "$f" | tr / _).o"
  "$cxx" -std=c++20 -O1 -Wall -Wextra -Werror -I"$src/src" -isystem "$work/include" -c "$src/$f" -o "$o"
  objects+=("$o")
done
windres="$(command -v x86_64-w64-mingw32-windres)"
for rc in updater vessa-launcher; do
  (cd "$src/resources/windows" && "$windres" -I. "$rc.rc" -O coff -o "$work/obj/$rc.res")
done
"$cxx" -static -o "$work/updater.exe" "${objects[@]}" "$work/obj/updater.res"
# The manifest that keeps the updater unelevated must really be inside the program.
grep -q 'requestedExecutionLevel level="asInvoker"' "$work/updater.exe" || {
  echo "updater.exe carries no asInvoker manifest"
  exit 1
}
echo "built $work/updater.exe from ${#sources[@]} files and its resources"

checked=0
for f in "$src"/src/core/*/*.cpp; do
  case " ${sources[*]} " in *" ${f#"$src"/} "*) continue ;; esac
  "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$src/src" -I"$generated" \
    -isystem "$work/include" -isystem "$work/include/arch" "$f"
  checked=$((checked + 1))
done
echo "compiled $checked more core files for Windows"
