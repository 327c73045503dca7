#!/usr/bin/env bash
# Screenshots of the launcher window, Home and Tools, in each state a player meets: nothing installed,
# downloading, paused, paused after a restart, unpacking, a broken game, up to date, an update available and
# offline. The real launcher (vessa-launcher-e2e of the default build, which trusts the keys and the CA file
# of build/e2e-keys) runs under a private X server against a channel published here and served on loopback
# by vessa-channel; WebKitWebDriver drives its page and ImageMagick's `import` captures the window.
#
#   bash scripts/screens.sh OUTDIR     writes OUTDIR/home-nothing-installed.png ... and prints the file names
#
# For people, not CI: it overwrites build/e2e-keys/ca.pem as the browser tests of the launcher do, so do not
# run those at the same time.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: bash scripts/screens.sh OUTDIR" >&2; exit 2; }
mkdir -p "$1"
out="$(cd "$1" && pwd)"
cd "$(dirname "$0")/.."
top="$PWD"

[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build --preset default --target vessa-launcher-e2e vessa-channel vessa_demo_game >/dev/null
channel_bin="$top/build/tools/channel/vessa-channel"
keys="$top/build/e2e-keys"
base="$(sed -n 's/^VESSA_CHANNEL_BASE_URL:STRING=//p' build/CMakeCache.txt)"
port="$(printf '%s' "$base" | sed -n 's#^https://\(localhost\|127\.0\.0\.1\):\([0-9]*\)$#\2#p')"
[ -n "$port" ] || { echo "screens: the build's channel address is not on loopback: $base" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vessa-screens.XXXXXX")"
trap 'rm -rf "$work"' EXIT
source scripts/lib/loopback.sh
make_loopback_ca "$work/tls" 1

# ---- the channel: the demo game, and a bulk pack of many small files so unpacking lasts long enough to see ----
src="$work/src"
mkdir -p "$src/client" "$src/libs" "$src/data"
cp build/demo_game/main.exe "$src/client/main.exe"
printf 'Cindral game data for the screenshots\n' > "$src/client/Cindral.vld"
printf 'Cindral engine library for the screenshots\n' > "$src/libs/Main.dll"
for d in $(seq -w 0 39); do
  mkdir -p "$src/data/$d"
  head -c $((250 * 2048)) /dev/urandom | split -b 2048 -a 3 -d --additional-suffix=.bin - "$src/data/$d/"
done
packs=(--pack client=client --pack libs=libs --pack data=data:data)
(cd "$src" && "$channel_bin" publish-game --key "$keys/game_private_key.pem" --channel "$work/channel" \
  --base-url "$base" --version 1.0.0 "${packs[@]}" >/dev/null)
mkdir -p "$work/install"
cp build/vessa-launcher-e2e "$work/install/vessa-launcher"
"$channel_bin" publish-launcher --key "$keys/launcher_private_key.pem" --channel "$work/channel" \
  --base-url "$base" --version "$(build/vessa-launcher-e2e --version)" --launcher build/vessa-launcher-e2e >/dev/null
cp "$work/tls/ca.pem" "$keys/ca.pem.tmp"
mv "$keys/ca.pem.tmp" "$keys/ca.pem"

config="$(node -e 'const [out, work, launcher, tool, base, key, src, port, ...packs] = process.argv.slice(1);
  console.log(JSON.stringify({ out, work, launcher, channelTool: tool, baseUrl: base, gameKey: key, sourceDir: src,
    channelDir: work + "/channel", cert: work + "/tls/server.pem", key: work + "/tls/server.key", ca: work + "/tls/ca.pem",
    port: Number(port), packs }));' \
  "$out" "$work" "$work/install/vessa-launcher" "$channel_bin" "$base" "$keys/game_private_key.pem" "$src" "$port" "${packs[@]}")"
node scripts/lib/screens.mjs "$config"
