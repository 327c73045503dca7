#!/usr/bin/env bash
# The Linux packages as players get them, made by scripts/package.sh for a channel served on loopback:
#   1. the bundle and the Debian package carry the version they were made for (not the project's default),
#      stripped programs with their symbols in the debug archive, and desktop files that pass
#      desktop-file-validate and appstreamcli validate; the package passes lintian without errors;
#   2. the bundle's install.sh installs into a scratch home: the installed launcher installs the demo game
#      beside itself and updates itself to a newer release published on the channel (stripped, so the channel
#      tool does not warn), which comes up under a virtual display; install.sh --uninstall removes the
#      launcher and keeps the game;
#   3. the Debian package unpacked into a scratch root, run as an ordinary user: --version, the demo game
#      installed into the player's XDG folders, the launcher's own updates left to the package manager.
# Usage: linux_package_test.sh VESSA_CHANNEL_BIN
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
channel_bin="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
source "$root/scripts/lib/loopback.sh"

version=2.3.4 # the release under test: not the project's version, which must not leak into the packages
next=2.3.5    # the release the bundle's launcher updates itself to
# Keys and the CA live as long as the release build, so that a second run builds nothing again.
state="$root/build-release/package-test"
work="$(mktemp -d)"
chmod 755 "$work" # the ordinary user of step 3 reads the unpacked package from here
server_pid=""
cleanup() {
  stop_process "$server_pid"
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package-test: FAILED: $*" >&2
  for f in "$work"/*.log "$work"/home/.local/share/vessa-launcher/data/logs/*.log; do
    [ -f "$f" ] && { echo "---- $f" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}
step() { echo "package-test: $*"; }
# A section of an ELF program, by name: present or not.
# (grep reads the whole listing: with pipefail, grep -q ending early would fail readelf with SIGPIPE.)
has_section() { readelf -S -W "$1" 2>/dev/null | grep " $2 " >/dev/null; }

# ---- a channel on a free loopback port; the release is built for it ----
mkdir -p "$state"
chmod 755 "$state"
for k in game launcher; do
  [ -f "$state/$k/public_key.txt" ] || "$channel_bin" keygen "$state/$k" >/dev/null
done
[ -f "$state/tls/server.pem" ] || make_loopback_ca "$state/tls" 3650
chmod 755 "$state/tls"
chmod 644 "$state/tls/ca.pem"
port="$(cat "$state/port" 2>/dev/null || echo 0)"
port_free() { [ "$1" -gt 0 ] && ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
until port_free "$port"; do port=$((20000 + RANDOM % 20000)); done
echo "$port" >"$state/port"
base="https://localhost:$port"
export VESSA_PACKAGE_CMAKE_ARGS="-DVESSA_CHANNEL_BASE_URL=$base -DVESSA_CHANNEL_HOST=localhost
  -DVESSA_GAME_MANIFEST_PUBLIC_KEY=$(cat "$state/game/public_key.txt")
  -DVESSA_LAUNCHER_MANIFEST_PUBLIC_KEY=$(cat "$state/launcher/public_key.txt") -DVESSA_CA_BUNDLE=$state/tls/ca.pem"
unset VESSA_SIGN_CERT VESSA_SIGN_KEY

step "building the $next bundle, then the $version bundle and package"
start=$SECONDS
VESSA_VERSION=$next VESSA_DIST="$work/next" bash "$root/scripts/package.sh" linux >"$work/package-next.log" ||
  fail "package.sh linux ($next) failed"
VESSA_VERSION=$version VESSA_DIST="$work/dist" bash "$root/scripts/package.sh" linux >"$work/package.log" ||
  fail "package.sh linux failed"
VESSA_VERSION=$version VESSA_DIST="$work/dist" bash "$root/scripts/package.sh" deb >>"$work/package.log" ||
  fail "package.sh deb failed"
step "packages made in $((SECONDS - start)) s"

bundle="vessa-launcher-$version-linux-x86_64"
deb="vessa-launcher_${version}_amd64.deb"
for f in "$bundle.tar.gz" "$bundle-debug.tar.gz" "$deb"; do
  [ -s "$work/dist/$f" ] || fail "dist/$f was not made"
done

step "1. contents, version, symbols and metadata"
tops="$(tar -tzf "$work/dist/$bundle.tar.gz" | cut -d/ -f1 | sort -u)"
[ "$tops" = "$bundle" ] || fail "the bundle holds more than one top folder: $tops"
mkdir -p "$work/unpacked" "$work/debug"
tar -C "$work/unpacked" -xzf "$work/dist/$bundle.tar.gz"
tar -C "$work/debug" -xzf "$work/dist/$bundle-debug.tar.gz"
b="$work/unpacked/$bundle"
[ -x "$b/install.sh" ] || fail "no executable install.sh at the bundle's top"
[ "$("$b/vessa-launcher" --version)" = "$version" ] || fail "the bundled launcher is not version $version"
for p in vessa-launcher updater.exe; do
  has_section "$b/$p" .symtab && fail "$p was shipped with its symbol table"
  has_section "$b/$p" .gnu_debuglink || fail "$p does not name its debug file"
done
has_section "$work/debug/vessa-launcher.debug" .symtab || fail "the debug archive lacks the launcher's symbols"
has_section "$work/debug/vessa-launcher.debug" .debug_info || fail "the debug archive lacks the debug information"
# The debug file is the one the program names: gdb would find it beside the program by this name and checksum.
cp "$b/vessa-launcher" "$work/debug/"
gdb_out="$(cd "$work/debug" && gdb -batch -ex 'info functions runCli' ./vessa-launcher 2>&1)" || true
grep -q 'runCli' <<<"$gdb_out" || fail "gdb finds no symbols through the debug link: $gdb_out"
desktop-file-validate "$b/share/applications/vessa-launcher.desktop" || fail "the desktop entry is not valid"
appstreamcli validate --no-net "$b/share/metainfo/com.vessa.Launcher.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  fail "the AppStream metadata is not valid: $(cat "$work/appstream.log")"
grep -q "<release version=\"$version\"" "$b/share/metainfo/com.vessa.Launcher.metainfo.xml" ||
  fail "the AppStream metadata does not name release $version"
for s in 48x48 64x64 128x128 256x256; do
  identify "$b/share/icons/hicolor/$s/apps/vessa-launcher.png" | grep " PNG $s " >/dev/null || fail "no $s icon"
done

[ "$(dpkg-deb -f "$work/dist/$deb" Package Version Architecture | tr '\n' ' ')" = \
  "Package: vessa-launcher Version: $version Architecture: amd64 " ] || fail "the package's control fields are wrong"
lintian --fail-on error --tag-display-limit 0 "$work/dist/$deb" >"$work/lintian.log" 2>&1 ||
  fail "lintian reports errors: $(grep '^E:' "$work/lintian.log" || cat "$work/lintian.log")"
step "   lintian: $(grep -c '^[EW]:' "$work/lintian.log" || true) warnings, no errors"

# ---- the channel: the demo game, and the next launcher taken from its bundle ----
mkdir -p "$work/src/client" "$work/src/libs" "$work/next/unpacked"
cmake --build "$root/build-release" --target vessa_demo_game >/dev/null
cp "$root/build-release/demo_game/main.exe" "$work/src/client/main.exe"
printf 'Cindral game data for the package test\n' >"$work/src/client/Cindral.vld"
printf 'Cindral engine library for the package test\n' >"$work/src/libs/Main.dll"
(cd "$work/src" && "$channel_bin" publish-game --key "$state/game/private_key.pem" --channel "$work/channel" \
  --base-url "$base" --version 1.0.0 --pack client=client --pack libs=libs >"$work/publish.log")
tar -C "$work/next/unpacked" -xzf "$work/next/vessa-launcher-$next-linux-x86_64.tar.gz"
new_launcher="$work/next/unpacked/vessa-launcher-$next-linux-x86_64/vessa-launcher"
"$channel_bin" publish-launcher --key "$state/launcher/private_key.pem" --channel "$work/channel" --base-url "$base" \
  --version "$next" --launcher "$new_launcher" --platform linux >"$work/publish-launcher.log" || fail "publish-launcher failed"
grep -q '^warning' "$work/publish-launcher.log" && fail "the channel tool warns about the stripped launcher"
step "   published launcher: $(grep -o 'launcher: [0-9]* bytes' "$work/publish-launcher.log")"
"$channel_bin" serve "$work/channel" --cert "$state/tls/server.pem" --key "$state/tls/server.key" --port "$port" \
  >"$work/serve.log" 2>&1 &
server_pid=$!
for _ in $(seq 300); do
  curl -s --cacert "$state/tls/ca.pem" -o /dev/null "$base/channels/stable/game/game_manifest.json" && break
  kill -0 "$server_pid" 2>/dev/null || fail "the channel server did not start"
  sleep 0.1
done
game_manifest="\"$base/channels/stable/game/game_manifest.json\""

step "2. the bundle installed for a player"
home="$work/home"
mkdir -p "$home" "$work/run"
chmod 700 "$work/run"
as_player() { env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$work/run" "$@"; }
as_player "$b/install.sh" >"$work/install.log" || fail "install.sh failed"
app="$home/.local/share/vessa-launcher"
[ -x "$app/vessa-launcher" ] && [ -x "$app/updater.exe" ] || fail "the programs are not in $app"
desktop="$home/.local/share/applications/vessa-launcher.desktop"
desktop-file-validate "$desktop" || fail "the installed desktop entry is not valid"
grep -qx "Exec=\"$app/vessa-launcher\"" "$desktop" || fail "the menu entry does not start the installed launcher"
for s in 48x48 64x64 128x128 256x256; do
  [ -f "$home/.local/share/icons/hicolor/$s/apps/vessa-launcher.png" ] || fail "the $s icon is not installed"
done
[ -f "$home/.local/share/metainfo/com.vessa.Launcher.metainfo.xml" ] || fail "the AppStream entry is not installed"
(cd "$home" && as_player "$app/vessa-launcher" --call DownloadGamePacks "$game_manifest") >"$work/bundle-install.log" 2>&1 ||
  fail "DownloadGamePacks from the bundle's launcher failed"
cmp -s "$app/game/main.exe" "$work/src/client/main.exe" || fail "the game was not installed beside the launcher"

# The launcher hands over to the updater, which starts the new launcher's window: on a virtual display of this
# run, until the new launcher has come up.
cat >"$work/self-update.sh" <<SCRIPT
set -u
"$app/vessa-launcher" --call CheckAndUpdateLauncher '"$base/channels/stable/launcher/linux/latest.json"' --answer Yes \
  >"$work/self-update.log" 2>&1
for _ in \$(seq 1800); do
  grep -q '"New launcher came up"\|"level":"error"' "$app/data/logs/updater.log" 2>/dev/null && break
  sleep 0.1
done
pid="\$(sed -n 's/.*"New launcher came up".*"pid":"\([0-9]*\)".*/\1/p' "$app/data/logs/updater.log" | tail -n 1)"
[ -n "\$pid" ] && kill "\$pid" 2>/dev/null
exit 0
SCRIPT
(cd "$home" && as_player xvfb-run -a dbus-run-session -- bash "$work/self-update.sh") >"$work/display.log" 2>&1 || true
grep -q '"New launcher came up"' "$app/data/logs/updater.log" 2>/dev/null || fail "the updated launcher did not come up"
[ "$(as_player "$app/vessa-launcher" --version)" = "$next" ] || fail "the launcher did not update itself to $next"
cmp -s "$app/vessa-launcher" "$new_launcher" || fail "the installed launcher is not the published one"

as_player "$b/install.sh" --uninstall >"$work/uninstall.log" || fail "install.sh --uninstall failed"
[ ! -e "$app/vessa-launcher" ] && [ ! -e "$app/updater.exe" ] && [ ! -e "$desktop" ] ||
  fail "install.sh --uninstall left the launcher or its menu entry"
[ -z "$(find "$home/.local/share/icons" "$home/.local/share/metainfo" -type f 2>/dev/null)" ] ||
  fail "install.sh --uninstall left icons or the AppStream entry"
[ -f "$app/game/main.exe" ] || fail "install.sh --uninstall removed the game"

step "3. the Debian package for an ordinary user"
sysroot="$work/sysroot"
dpkg -x "$work/dist/$deb" "$sysroot"
chmod -R go-w "$sysroot"
player_home="$work/player"
mkdir -p "$player_home" "$work/player-run"
chown 65534:65534 "$player_home" "$work/player-run"
chmod 700 "$work/player-run"
as_user() {
  setpriv --reuid=65534 --regid=65534 --clear-groups -- env -i PATH=/usr/bin:/bin HOME="$player_home" \
    XDG_RUNTIME_DIR="$work/player-run" "$@"
}
launcher="$sysroot/usr/bin/vessa-launcher"
[ "$(as_user "$launcher" --version)" = "$version" ] || fail "the packaged launcher is not version $version"
(cd "$player_home" && as_user "$launcher" --call DownloadGamePacks "$game_manifest") >"$work/deb-install.log" 2>&1 ||
  fail "DownloadGamePacks from the packaged launcher failed"
share="$player_home/.local/share/vessa-launcher"
cmp -s "$share/game/main.exe" "$work/src/client/main.exe" || fail "the game is not in the player's data folder"
[ -f "$share/data/game_version.json" ] || fail "the launcher's data is not in the player's data folder"
[ -d "$player_home/.cache/vessa-launcher" ] || fail "the cache is not in the player's cache folder"
[ -z "$(find "$sysroot" -newer "$work/dist/$deb" -not -type d)" ] || fail "the launcher wrote into its own folder"
launcher_gets="$(grep -c 'GET /channels/stable/launcher/' "$work/serve.log" || true)"
(cd "$player_home" && as_user "$launcher" --boot) >"$work/deb-boot.log" 2>&1 || fail "--boot failed"
grep -q '"Launcher updates come from the package manager"' "$share/data/logs/launcher.log" ||
  fail "the packaged launcher did not leave its updates to the package manager"
[ "$(grep -c 'GET /channels/stable/launcher/' "$work/serve.log" || true)" = "$launcher_gets" ] ||
  fail "the packaged launcher asked the channel for a launcher update"

for f in "$bundle.tar.gz" "$deb"; do step "   $f: $(stat -c %s "$work/dist/$f") bytes"; done
step "   launcher: $(stat -c %s "$b/vessa-launcher") bytes stripped, $(stat -c %s "$work/debug/vessa-launcher.debug") bytes of symbols"
step "passed"
