#!/usr/bin/env bash
# The main job: a local signed update channel, and the launcher installing and starting the demo game.
#
#  1. sets up and builds everything;
#  2. makes demo signing keys and a loopback CA into .demo/ (git-ignored, made once, reused);
#  3. builds the launcher with them (build-demo/, stripped as a release is): channel https://localhost:PORT,
#     the two public keys, the demo CA as an extra trusted bundle;
#  4. publishes the demo channel with vessa-channel: the demo game in two packs, and a launcher manifest;
#  5. serves it on 127.0.0.1:PORT, and goes on only once its own server answers there;
#  6. installs the launcher into demo/install and, with a display, opens its window (click Download,
#     then Start Game); without one, drives it headless: --call DownloadGamePacks, --call StartGame.
#
# PORT is 18443, or VESSA_DEMO_PORT; a port another program holds stops the demo before anything is built.
# VESSA_DEMO_HEADLESS=1 forces the headless run even when a display is available.
set -euo pipefail
cd "$(dirname "$0")/.."
top="$PWD"
source scripts/lib/loopback.sh
port="${VESSA_DEMO_PORT:-18443}"
if ! [[ "$port" =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "demo: VESSA_DEMO_PORT must be a port number (1-65535), not \"$port\"" >&2
  exit 2
fi
# The launcher would reach whatever listens there and fail on its certificate.
if port_in_use "$port"; then
  echo "demo: port $port is taken by another program; end it, or run the demo on a free port with VESSA_DEMO_PORT=N" >&2
  exit 1
fi
base="https://localhost:$port"
demo="$top/.demo"
install="$top/demo/install"

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target vessa-channel
channel_bin="$top/build/tools/channel/vessa-channel"

# ---- keys and TLS, made once ----
mkdir -p "$demo"
for k in game-key launcher-key; do
  [ -f "$demo/$k/public_key.txt" ] || "$channel_bin" keygen "$demo/$k" >/dev/null
done
[ -f "$demo/tls/server.pem" ] || make_loopback_ca "$demo/tls" 3650
game_key="$(cat "$demo/game-key/public_key.txt")"
launcher_key="$(cat "$demo/launcher-key/public_key.txt")"

# ---- the launcher built for the demo channel ----
# Stripped as a release is (its symbols in build-demo/vessa-launcher.debug): the channel publishes what a player
# would download.
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESSA_BUILD_TESTS=OFF -DVESSA_SPLIT_DEBUG=ON \
  -DVESSA_CHANNEL_BASE_URL="$base" -DVESSA_CHANNEL_HOST=localhost \
  -DVESSA_GAME_MANIFEST_PUBLIC_KEY="$game_key" -DVESSA_LAUNCHER_MANIFEST_PUBLIC_KEY="$launcher_key" \
  -DVESSA_CA_BUNDLE="$demo/tls/ca.pem" >/dev/null
cmake --build build-demo -j "$(nproc)" --target vessa-launcher vessa_updater vessa_demo_game

# ---- the channel: the demo game in two packs, and the launcher manifest ----
rm -rf "$demo/channel" "$demo/src"
mkdir -p "$demo/src/client" "$demo/src/libs"
cp build-demo/demo_game/main.exe "$demo/src/client/main.exe"
printf 'Cindral game data for the demo\n' > "$demo/src/client/Cindral.vld"
printf 'Cindral engine library for the demo\n' > "$demo/src/libs/Main.dll"
(cd "$demo/src" && "$channel_bin" publish-game --key "$demo/game-key/private_key.pem" --channel "$demo/channel" \
  --base-url "$base" --version 1.0.0 --pack client=client --pack libs=libs)
"$channel_bin" publish-launcher --key "$demo/launcher-key/private_key.pem" --channel "$demo/channel" \
  --base-url "$base" --version "$(build-demo/vessa-launcher --version)" --launcher build-demo/vessa-launcher --platform linux
"$channel_bin" verify --game-key "$game_key" --launcher-key "$launcher_key" "$demo/channel"

SERVER_PID=""
trap 'stop_process "$SERVER_PID"' EXIT
if ! serve_channel "$channel_bin" "$demo/channel" "$demo/tls" "$port" "$demo/serve.log"; then
  echo "demo: the channel could not be served on port $port; run the demo on a free port with VESSA_DEMO_PORT=N" >&2
  exit 1
fi
echo "demo: channel served at $base"

# ---- a fresh installation ----
rm -rf "$top/demo"
mkdir -p "$install"
cp build-demo/vessa-launcher build-demo/tools/updater/updater.exe "$install/"
# The game's settings key lives in the demo's own config folder, not the user's.
export XDG_CONFIG_HOME="$top/demo/config"
echo "demo: launcher installed in $install"

if [ -n "${DISPLAY:-}" ] && [ "${VESSA_DEMO_HEADLESS:-0}" != 1 ]; then
  echo "demo: opening the launcher window: Tools -> Download, then Start Game; Quit from the tray ends the demo"
  "$install/vessa-launcher"
  exit 0
fi

manifest_url="$base/channels/stable/game/game_manifest.json"
echo "demo: vessa-launcher --call DownloadGamePacks $manifest_url"
(cd "$install" && ./vessa-launcher --call DownloadGamePacks "\"$manifest_url\"") | tail -n 3
settings='{"resolutionIndex":2,"windowMode":true,"volumeLevel":7,"musicEnabled":true,"soundEnabled":true}'
echo "demo: vessa-launcher --call StartGame '$settings'"
(cd "$install" && ./vessa-launcher --call StartGame "$settings")
for _ in $(seq 100); do [ -f "$install/game/last_run.txt" ] && break; sleep 0.1; done
echo "demo: the game started and read:"
cat "$install/game/last_run.txt"
