#!/usr/bin/env bash
# Makes the packages players install, from release builds of this tree, into dist/:
#   scripts/package.sh all|linux|deb|windows
#     linux    vessa-launcher-VERSION-linux-x86_64.tar.gz: one folder with the launcher, the updater, the desktop
#              files and install.sh, which installs for the current user (install.sh --uninstall removes it)
#     deb      vessa-launcher_VERSION_amd64.deb: the launcher for every user of the machine
#     windows  VessaLauncherSetup-VERSION.exe: the per-user Windows setup program
# The programs are stripped; their symbols go into debug archives beside the packages
# (vessa-launcher-VERSION-linux-x86_64-debug.tar.gz, vessa-launcher-VERSION-windows-debug.zip), which read a
# player's crash report.
#
# Environment:
#   VESSA_VERSION             the version (MAJOR.MINOR.PATCH); default the project's (CMakeLists.txt)
#   VESSA_PACKAGE_CMAKE_ARGS  further cache settings of the release builds, split at spaces: the studio's channel
#                             and keys, e.g. "-DVESSA_CHANNEL_BASE_URL=https://updates.example
#                             -DVESSA_GAME_MANIFEST_PUBLIC_KEY=... -DVESSA_LAUNCHER_MANIFEST_PUBLIC_KEY=..."
#   VESSA_SIGN_CERT, VESSA_SIGN_KEY
#                             PEM certificate (chain) and private key: the Windows programs and the setup program
#                             are signed (Authenticode) and the signatures verified
#   VESSA_WINDOWS_BUILD       an existing Windows build folder to package instead of a fresh release build
#   VESSA_DIST                the output folder (default dist)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
what="${1:-}"
case "$what" in
  all | linux | deb | windows) ;;
  *)
    echo "usage: scripts/package.sh all|linux|deb|windows" >&2
    exit 2
    ;;
esac
fail() {
  echo "package: $*" >&2
  exit 1
}

project_version="$(sed -n 's/^set(VESSA_VERSION "\([^"]*\)".*/\1/p' CMakeLists.txt)"
version="${VESSA_VERSION:-$project_version}"
[[ "$version" =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]] ||
  fail "the version must be MAJOR.MINOR.PATCH, like 1.4.0: \"$version\""
dist="${VESSA_DIST:-$root/dist}"
mkdir -p "$dist"
dist="$(cd "$dist" && pwd)"
# Split at any white space, line breaks included.
read -r -d '' -a extra_args <<<"${VESSA_PACKAGE_CMAKE_ARGS:-}" || true
if [ -n "${VESSA_SIGN_CERT:-}${VESSA_SIGN_KEY:-}" ]; then
  [ -f "${VESSA_SIGN_CERT:-}" ] && [ -f "${VESSA_SIGN_KEY:-}" ] ||
    fail "VESSA_SIGN_CERT and VESSA_SIGN_KEY must both name PEM files"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
jobs="$(nproc)"

# release_build DIR [CMAKE ARGS...]: a stripped release build of the shipped programs in DIR, its version checked.
release_build() {
  local dir="$1"
  shift
  # Objects the developers' builds compiled already come from ccache where there is one.
  local cache=()
  command -v ccache >/dev/null && cache=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESSA_BUILD_TESTS=OFF \
    -DVESSA_SPLIT_DEBUG=ON -DVESSA_VERSION="$version" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${cache[@]}" \
    "$@" "${extra_args[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" --target vessa-launcher vessa_updater
}

linux_built=""
linux_release() {
  [ -n "$linux_built" ] && return
  release_build "$root/build-release"
  local got
  got="$("$root/build-release/vessa-launcher" --version)"
  [ "$got" = "$version" ] || fail "the release launcher says it is $got, not $version"
  (cd "$root/build-release" && tar -czf "$dist/vessa-launcher-$version-linux-x86_64-debug.tar.gz" \
    vessa-launcher.debug tools/updater/updater.exe.debug)
  linux_built=yes
}

package_linux() {
  linux_release
  local b="$root/build-release" name="vessa-launcher-$version-linux-x86_64"
  local top="$work/$name"
  rm -rf "$top"
  DESTDIR="$work/deb-root" cmake --install "$b" --component launcher --prefix /usr >/dev/null
  mkdir -p "$top"
  cp "$b/vessa-launcher" "$b/tools/updater/updater.exe" "$root/resources/linux/install.sh" "$top/"
  chmod 755 "$top/vessa-launcher" "$top/updater.exe" "$top/install.sh"
  cp -r "$work/deb-root/usr/share" "$top/share"
  rm -rf "$top/share/doc" "$work/deb-root"
  tar -C "$work" --owner=0 --group=0 -czf "$dist/$name.tar.gz.tmp" "$name"
  mv "$dist/$name.tar.gz.tmp" "$dist/$name.tar.gz"
  echo "$dist/$name.tar.gz"
}

package_deb() {
  linux_release
  local b="$root/build-release" file="vessa-launcher_${version}_amd64.deb"
  rm -f "$b/packages/$file"
  (cd "$b" && cpack -G DEB >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log" >&2
    fail "cpack failed"
  }
  mv "$b/packages/$file" "$dist/$file"
  echo "$dist/$file"
}

# sign_windows FILE: Authenticode signature (SHA-256) with the studio's certificate, in place.
sign_windows() {
  local ts=()
  [ -n "${VESSA_SIGN_TIMESTAMP_URL:-}" ] && ts=(-ts "$VESSA_SIGN_TIMESTAMP_URL")
  osslsigncode sign -certs "$VESSA_SIGN_CERT" -key "$VESSA_SIGN_KEY" -h sha256 -n "Vessa Launcher" \
    -i https://vessa.example/ "${ts[@]}" -in "$1" -out "$1.signed" >/dev/null || fail "signing $1 failed"
  mv -f "$1.signed" "$1"
}

# verify_windows FILE: the signature is intact and chains to the certificate's issuer (or the certificate itself,
# when it is self-signed) or to a CA of the system.
verify_windows() {
  local cas="$work/signing-cas.pem"
  if [ ! -f "$cas" ]; then
    cat "$VESSA_SIGN_CERT" >"$cas"
    [ -f /etc/ssl/certs/ca-certificates.crt ] && cat /etc/ssl/certs/ca-certificates.crt >>"$cas"
  fi
  osslsigncode verify -CAfile "$cas" -in "$1" >"$work/verify.log" 2>&1 ||
    fail "the signature of $1 does not verify: $(grep -i 'fail\|mismatch\|error' "$work/verify.log" | head -n 3)"
}

package_windows() {
  local b
  if [ -n "${VESSA_WINDOWS_BUILD:-}" ]; then
    b="$(cd "$VESSA_WINDOWS_BUILD" && pwd)"
    local built
    built="$(sed -n 's/^VESSA_VERSION:STRING=//p' "$b/CMakeCache.txt")"
    [ "${built:-$project_version}" = "$version" ] ||
      fail "$b is built as version ${built:-$project_version}, not $version (configure it with -DVESSA_VERSION=$version)"
  else
    release_build "$root/build-release-windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
    b="$root/build-release-windows"
  fi
  local objcopy="${VESSA_MINGW_OBJCOPY:-x86_64-w64-mingw32-objcopy}"
  command -v "$objcopy" >/dev/null || fail "$objcopy is not installed (Debian package binutils-mingw-w64-x86-64)"
  command -v makensis >/dev/null || fail "makensis is not installed (Debian package nsis)"
  local stage="$work/windows" debug="$work/windows-debug" name src
  mkdir -p "$stage" "$debug"
  for name in vessa-launcher.exe updater.exe; do
    src="$b/$name"
    [ "$name" = updater.exe ] && src="$b/tools/updater/updater.exe"
    [ -f "$src" ] || fail "$src is missing: build the Windows programs first"
    if [ -f "$src.debug" ]; then
      # Split by the build already (VESSA_SPLIT_DEBUG).
      cp "$src" "$stage/$name"
      cp "$src.debug" "$debug/$name.debug"
    else
      "$objcopy" --only-keep-debug "$src" "$debug/$name.debug"
      "$objcopy" --strip-all "$src" "$stage/$name"
      (cd "$debug" && "$objcopy" --add-gnu-debuglink="$name.debug" "$stage/$name")
    fi
  done
  [ -f "$b/WebView2Loader.dll" ] || fail "$b/WebView2Loader.dll is missing (scripts/webview2_sdk.sh)"
  # The loader is Microsoft's signed DLL: shipped as it is.
  cp "$b/WebView2Loader.dll" "$stage/"

  local defines=() setup="$dist/VessaLauncherSetup-$version.exe"
  if [ -n "${VESSA_SIGN_CERT:-}" ]; then
    command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (Debian package osslsigncode)"
    sign_windows "$stage/vessa-launcher.exe"
    sign_windows "$stage/updater.exe"
    # makensis signs the uninstaller it writes into the setup program through this script.
    printf '#!/bin/sh\nset -e\nosslsigncode sign -certs "%s" -key "%s" -h sha256 -n "Vessa Launcher" -in "$1" -out "$1.signed" >/dev/null\nmv -f "$1.signed" "$1"\n' \
      "$VESSA_SIGN_CERT" "$VESSA_SIGN_KEY" >"$work/sign-uninstaller.sh"
    defines+=("-DSIGN_UNINSTALLER=sh $work/sign-uninstaller.sh")
  fi
  rm -f "$setup"
  makensis -V2 -NOCD -DVERSION="$version" -DSOURCE_DIR="$stage" -DOUTFILE="$setup.tmp" \
    -DICON="$root/resources/vessa-launcher.ico" "${defines[@]}" "$root/resources/windows/installer.nsi" \
    >"$work/makensis.log" 2>&1 || {
    cat "$work/makensis.log" >&2
    fail "makensis failed"
  }
  if [ -n "${VESSA_SIGN_CERT:-}" ]; then
    sign_windows "$setup.tmp"
    for f in "$stage/vessa-launcher.exe" "$stage/updater.exe" "$setup.tmp"; do verify_windows "$f"; done
  fi
  mv "$setup.tmp" "$setup"
  (cd "$debug" && cmake -E tar cf "$dist/vessa-launcher-$version-windows-debug.zip" --format=zip \
    vessa-launcher.exe.debug updater.exe.debug)
  echo "$setup"
}

case "$what" in
  linux) package_linux ;;
  deb) package_deb ;;
  windows) package_windows ;;
  all)
    package_linux
    package_deb
    package_windows
    ;;
esac
