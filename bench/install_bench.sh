#!/usr/bin/env bash
# Game install benchmark on loopback HTTPS (nginx): the launcher's whole install of a pack set against
# the shell pipeline doing the same work with the same durability (curl -o, openssl dgst -sha256,
# unzip -q, cp -r, sync), on the same data in the same run. Prints both wall times, the ratio
# (launcher / pipeline) and the launcher's peak RSS.
# Usage: bench/install_bench.sh [BUILD_DIR] [SCALE]   (SCALE 1 = ~1 GiB: 50 large files + 20,000 small)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
scale="${2:-1}"
cmake --build "$build" --target install_bench vessa-channel >/dev/null
build="$(cd "$build" && pwd)"
bench="$build/bench/install_bench"
channel_bin="$build/tools/channel/vessa-channel"

source scripts/lib/loopback.sh
work="$(mktemp -d)"
NGINX_PID=""
trap 'stop_process "$NGINX_PID"; rm -rf "$work"' EXIT

large_count=$(python3 -c "print(max(2, int(50 * $scale)))")
small_count=$(python3 -c "print(max(10, int(20000 * $scale)))")
echo "install_bench: $large_count large files of 16 MiB (half compressible, half random), $small_count small files of 2-20 KiB"

# The game's content, four packs.
python3 - "$work/src" "$large_count" "$small_count" <<'PY'
import os, random, sys
src, large, small = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(7)
for d in ("big_text", "big_random", "small_a", "small_b"):
    os.makedirs(os.path.join(src, d), exist_ok=True)
line = b"".join(b"%08d the quick brown fox jumps over the lazy dog\n" % i for i in range(4096))
for i in range(large):
    path = os.path.join(src, "big_text" if i % 2 == 0 else "big_random", "asset%03d.bin" % i)
    with open(path, "wb") as f:
        for _ in range(16):
            f.write(line[: 1 << 20] if i % 2 == 0 else os.urandom(1 << 20))
for i in range(small):
    d = "small_a" if i % 2 == 0 else "small_b"
    sub = os.path.join(src, d, "dir%03d" % (i % 200))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "f%05d.dat" % i), "wb") as f:
        f.write(os.urandom(rnd.randint(2048, 20480)))
with open(os.path.join(src, "small_a", "main.exe"), "wb") as f:
    f.write(b"#!/bin/true\n")
for name in ("Cindral.vld", "Main.dll"):
    with open(os.path.join(src, "small_a", name), "wb") as f:
        f.write(b"x")
PY

# A CA and a server certificate for loopback, made here and deleted with the folder.
make_loopback_ca "$work"

port="$(shuf -i 20000-60000 -n 1)"
base="https://127.0.0.1:$port"
pub="$("$channel_bin" keygen "$work/keys")"
echo "install_bench: publishing packs..."
(cd "$work/src" && "$channel_bin" publish-game --key "$work/keys/private_key.pem" --channel "$work/www" \
  --base-url "$base" --version 1.0.0 --pack big_text=big_text --pack big_random=big_random \
  --pack small_a=small_a --pack small_b=small_b:data >/dev/null)

start_loopback_nginx "$work" "$port" "$work/www" "$work"

manifest="$work/www/channels/stable/game/game_manifest.json"
packs=$(python3 -c "
import json,sys
m=json.load(open('$manifest'))
for p in m['payload']['packs']:
    print(p['name'], p['url'], p['sha256'], p.get('targetDir') or '.')
")

# Warm the server's page cache once so neither side pays for the first read of the packs.
cat "$work"/www/packs/* > /dev/null
sync

# The shell pipeline, same durability: hash-checked downloads, unpacked to staging, copied in, one sync.
pipeline() {
  local root="$1"
  mkdir -p "$root/cache" "$root/staging" "$root/game"
  while read -r name url sha target; do
    curl -sS --cacert "$work/ca.pem" -o "$root/cache/$sha.zip" "$url"
    got=$(openssl dgst -sha256 -r "$root/cache/$sha.zip" | cut -d' ' -f1)
    [ "$got" = "$sha" ] || { echo "hash mismatch for $name" >&2; exit 1; }
    unzip -q -o "$root/cache/$sha.zip" -d "$root/staging/$name"
    mkdir -p "$root/game/$target"
    cp -r "$root/staging/$name/." "$root/game/$target/"
  done <<< "$packs"
  sync
}

echo "install_bench: pipeline..."
sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
cat "$work"/www/packs/* > /dev/null
t0=$(date +%s.%N)
pipeline "$work/pipe"
t1=$(date +%s.%N)
pipe_secs=$(python3 -c "print(f'{$t1 - $t0:.3f}')")
rm -rf "$work/pipe"; sync

echo "install_bench: launcher..."
sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
cat "$work"/www/packs/* > /dev/null
/usr/bin/time -f "%M" -o "$work/rss" "$bench" "$work/launcher" "$base/channels/stable/game/game_manifest.json" \
  "$pub" "$work/ca.pem" > "$work/secs"
ours_secs=$(cat "$work/secs")
rss_kib=$(cat "$work/rss")

echo "pipeline wall time:  ${pipe_secs} s"
echo "launcher wall time:  ${ours_secs} s"
python3 -c "print(f'ratio (launcher / pipeline): {$ours_secs / $pipe_secs:.2f}x  (target <= 1.00x)')"
python3 -c "print(f'launcher peak RSS: {$rss_kib / 1024:.1f} MiB  (target < 64 MiB)')"
