#!/usr/bin/env bash
# Installs everything the launcher needs to build, run and test on Debian 12.
# Idempotent: a second run with everything present only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

# The one list of system packages.
PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates clang-format ccache
  googletest libgtest-dev
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev openssl libzip-dev zlib1g-dev zip unzip
  libcpp-httplib-dev nginx-light curl
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  xvfb xauth xdotool x11-utils imagemagick webkit2gtk-driver libx11-dev procps dbus-daemon xdg-utils
  chromium
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 dpkg-dev
  nsis osslsigncode binutils-mingw-w64-x86-64 lintian desktop-file-utils appstream gdb
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's npm packages, only when the lock file changed since the last install.
if [ -f frontend/package-lock.json ]; then
  stamp=frontend/node_modules/.setup-stamp
  if [ ! -f "$stamp" ] || ! cmp -s frontend/package-lock.json "$stamp"; then
    echo "setup: npm ci in frontend/"
    (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
    cp frontend/package-lock.json "$stamp"
  fi
fi
echo "setup: done"
