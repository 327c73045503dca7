#!/usr/bin/env bash
# Builds the libraries the Windows programs link statically: OpenSSL (libcrypto, libssl), libcurl, libzip
# and GoogleTest from Debian's own source packages, zlib from Debian's MinGW package. Everything lands in a
# cache folder outside the clone, ${VESSA_WIN_DEPS:-/var/cache/vessa-win-deps}, whose prefix/ is what the
# Windows build links against. Each library is rebuilt only when its source tarball or its build recipe
# changed; a second run with everything in place only checks and returns.
#
# Sources come through a private apt configuration (its own source list and lists folder), so the machine's
# own apt lists are left as they are. apt checks every download against Debian's signed index.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
cache="${VESSA_WIN_DEPS:-/var/cache/vessa-win-deps}"
prefix="$cache/prefix"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
triple=x86_64-w64-mingw32
jobs="$(nproc)"

# The versions Debian 12 ships. When Debian replaces one (a security update leaves the old one out of the
# index), the newest version in the index is taken instead and the script says so.
declare -A PIN=(
  [openssl]=3.0.22-1~deb12u2
  [curl]=7.88.1-10+deb12u15
  [libzip]=1.7.3-1
  [googletest]=1.12.1-0.2
)

log() { echo "windows-deps: $*"; }
mkdir -p "$cache/apt/lists/partial" "$cache/src" "$cache/stamps" "$prefix/include" "$prefix/lib"

# ---- sources ----
cat >"$cache/apt/sources.list" <<'EOF'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
EOF
APT_OPTS=(-o "Dir::Etc::SourceList=$cache/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$cache/apt/lists" -o Dir::Etc::Preferences=/dev/null -o Dir::Etc::PreferencesParts=/dev/null
  -o APT::Sandbox::User=root)
lists_stamp="$cache/apt/lists/.updated"
if [ ! -f "$lists_stamp" ] || [ -n "$(find "$lists_stamp" -mmin +720)" ]; then
  log "reading Debian's source index"
  apt-get "${APT_OPTS[@]}" update -qq
  touch "$lists_stamp"
fi

# Picks the pinned version, or the newest in the index when the pinned one is gone.
source_version() {
  local pkg="$1" versions
  versions="$(apt-cache "${APT_OPTS[@]}" showsrc "$pkg" | sed -n 's/^Version: //p')"
  if grep -qxF "${PIN[$pkg]}" <<<"$versions"; then
    echo "${PIN[$pkg]}"
    return
  fi
  local newest
  newest="$(sort -V <<<"$versions" | tail -n1)"
  [ -n "$newest" ] || { log "$pkg is not in Debian's source index" >&2; exit 1; }
  log "$pkg ${PIN[$pkg]} is no longer in Debian's index; using $newest (update the pin)" >&2
  echo "$newest"
}

# Downloads a source package into src/PKG-VERSION and unpacks it with Debian's patches applied. Some
# mirrors answer the .dsc of a fresh security upload with 404 while its upstream tarball is there; then the
# upstream tarball alone is used (apt has checked it against the index's hash either way).
fetch_source() {
  local pkg="$1" version="$2" dir="$cache/src/$1-$2"
  if [ -f "$dir/.unpacked" ]; then
    echo "$dir"
    return
  fi
  rm -rf "$dir"
  mkdir -p "$dir/dl"
  if (cd "$dir/dl" && apt-get "${APT_OPTS[@]}" source -qq --download-only "$pkg=$version" >/dev/null 2>&1); then
    (cd "$dir/dl" && dpkg-source -x --no-check ./*.dsc "$dir/tree" >/dev/null)
    log "$pkg $version: Debian source package with its patches" >&2
  else
    rm -rf "$dir/dl" "$dir/tree"
    mkdir -p "$dir/dl" "$dir/tree"
    (cd "$dir/dl" && apt-get "${APT_OPTS[@]}" source -qq --download-only --tar-only "$pkg=$version" >/dev/null)
    tar -xf "$dir"/dl/*.orig.tar.* -C "$dir/tree" --strip-components=1
    log "$pkg $version: upstream tarball only (Debian's .dsc was not served)" >&2
  fi
  touch "$dir/.unpacked"
  echo "$dir"
}

# A library is rebuilt when this key changes: its version, its tarball's hash and its recipe's text.
needs_build() {
  local name="$1" key="$2"
  [ "$(cat "$cache/stamps/$name" 2>/dev/null)" != "$key" ]
}
recipe_key() { # NAME VERSION SRC_DIR
  local hash
  hash="$(cat "$3"/dl/*.orig.tar.* | sha256sum | cut -c1-16)"
  echo "$2 $hash $(declare -f "build_$1" | sha256sum | cut -c1-16) $(sha256sum "$toolchain" | cut -c1-16)"
}

cmake_build() { # SRC BUILD_DIR cmake-args...
  local src="$1" bdir="$2"
  shift 2
  rm -rf "$bdir"
  cmake -S "$src" -B "$bdir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVESSA_WIN_DEPS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$bdir.log" 2>&1 ||
    { tail -n 40 "$bdir.log"; exit 1; }
  cmake --build "$bdir" -j "$jobs" >>"$bdir.log" 2>&1 || { tail -n 40 "$bdir.log"; exit 1; }
  cmake --install "$bdir" >>"$bdir.log" 2>&1
}

build_openssl() {
  local src="$1/tree"
  # The directory OpenSSL reads its configuration from on the player's machine; only administrators can
  # write there. Without it the build folder's path would be baked in.
  (cd "$src" && CC=gcc-posix ./Configure mingw64 no-shared no-tests no-module --cross-compile-prefix=$triple- \
    --prefix="$prefix" --libdir=lib "--openssldir=C:/Program Files/Common Files/SSL" >"$1/build.log" 2>&1 &&
    make -j "$jobs" build_libs >>"$1/build.log" 2>&1 && make install_dev >>"$1/build.log" 2>&1) ||
    { tail -n 40 "$1/build.log"; exit 1; }
}

build_zlib() {
  # Debian's MinGW package; cmake is pointed at the static archive so it never picks the DLL import library.
  cp /usr/$triple/include/zlib.h /usr/$triple/include/zconf.h "$prefix/include/"
  cp /usr/$triple/lib/libz.a "$prefix/lib/libz.a"
}

build_libzip() {
  cmake_build "$1/tree" "$1/build" -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
}

build_curl() {
  # No CA path of the build machine baked in: on Windows the launcher trusts the system's certificate store.
  cmake_build "$1/tree" "$1/build" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON \
    -DENABLE_UNICODE=ON -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON -DOPENSSL_ROOT_DIR="$prefix" \
    -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_ZLIB=ON \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
}

build_googletest() {
  cmake_build "$1/tree" "$1/build" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_nlohmann() {
  # Header-only; the host package's headers and CMake package files serve the Windows build as they are.
  rm -rf "$prefix/include/nlohmann" "$prefix/share/cmake/nlohmann_json"
  cp -r /usr/include/nlohmann "$prefix/include/nlohmann"
  mkdir -p "$prefix/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/nlohmann_json"
}

start=$SECONDS
zkey="$(sha256sum /usr/$triple/lib/libz.a | cut -c1-16) $(declare -f build_zlib | sha256sum | cut -c1-16)"
if needs_build zlib "$zkey"; then build_zlib; echo "$zkey" >"$cache/stamps/zlib"; log "zlib installed"; fi
nkey="$(sha256sum /usr/include/nlohmann/json.hpp | cut -c1-16) $(declare -f build_nlohmann | sha256sum | cut -c1-16)"
if needs_build nlohmann "$nkey"; then build_nlohmann; echo "$nkey" >"$cache/stamps/nlohmann"; fi

# OpenSSL first (curl is built against it), then the rest; libzip and GoogleTest need nothing of the others.
for pkg in openssl libzip curl googletest; do
  version="$(source_version "$pkg")"
  dir="$(fetch_source "$pkg" "$version")"
  key="$(recipe_key "$pkg" "$version" "$dir")"
  if needs_build "$pkg" "$key"; then
    log "building $pkg $version"
    t=$SECONDS
    "build_$pkg" "$dir"
    echo "$key" >"$cache/stamps/$pkg"
    log "$pkg built in $((SECONDS - t)) s"
    # curl depends on OpenSSL and zlib: a rebuilt OpenSSL rebuilds curl.
    [ "$pkg" = openssl ] && rm -f "$cache/stamps/curl"
  fi
done
bash "$here/webview2_sdk.sh"  # the web view SDK (header and loader DLL) from NuGet
log "ready in $((SECONDS - start)) s: $prefix"
