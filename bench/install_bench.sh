#!/usr/bin/env bash
# Game install benchmark on loopback HTTPS (nginx): the launcher's whole install of a pack set, and a repair
# of that intact install, against the shell pipeline doing the same work with the same durability
# (curl -o, openssl dgst -sha256, unzip -q, cp -r, sync), on the same data in the same run, at each SCALE.
# Prints the wall times, the ratios (launcher / pipeline) and the launcher's peak RSS per scale, so that the
# growth with the data is visible (time roughly linear, memory flat).
# Usage: bench/install_bench.sh [BUILD_DIR] [SCALE...]   (default scales 0.5 1 2; SCALE 1 = ~1 GiB: 50 large
# files + 20,000 small)
# The seconds of `dd bs=1M count=512 conv=fsync` on the work folder's file system are printed beside the ratios,
# so that runs on different disks can be told apart.
# SLOW_FLUSH_MS_PER_MIB=X: emulates a disk whose flushes are slower, for both sides alike: every fsync,
# fdatasync, syncfs and sync of the launcher and of each pipeline process waits X ms more per MiB it flushes
# (bench/slow_flush.cpp, preloaded). 1.4 makes a disk of dd 0.56 s one of dd 1.28 s (2.3x slower).
# TRACE_FLUSHES=DIR: both sides run under `strace -f -c -w` of the flush and rename calls (counts and wall time
# in them), written to DIR/pipeline-SCALE.txt and DIR/install-SCALE.txt; the times are then strace's, not the disk's.
# LAUNCHER_BENCH=PATH: times that build of install_bench instead of BUILD_DIR's (a before/after comparison).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
shift || true
scales=("$@")
[ ${#scales[@]} -gt 0 ] || scales=(0.5 1 2)
cmake --build "$build" --target install_bench vessa-channel slow_flush >/dev/null
build="$(cd "$build" && pwd)"
bench="${LAUNCHER_BENCH:-$build/bench/install_bench}"
channel_bin="$build/tools/channel/vessa-channel"

source scripts/lib/loopback.sh
work="$(mktemp -d)"
NGINX_PID=""
trap 'stop_process "$NGINX_PID"; rm -rf "$work"' EXIT
# A CA and a server certificate for loopback, made here and deleted with the folder.
make_loopback_ca "$work"

# The preload that slows every flush down, or nothing.
slow=()
traced_calls=fsync,fdatasync,syncfs,sync,sync_file_range,rename,renameat,renameat2
if [ -n "${SLOW_FLUSH_MS_PER_MIB:-}" ]; then
  slow=(env LD_PRELOAD="$build/bench/libslow_flush.so" VESSA_SLOW_FLUSH_STATE="$work/slow_flush.state"
    VESSA_SLOW_FLUSH_NS_PER_MIB="$(python3 -c "print(int($SLOW_FLUSH_MS_PER_MIB * 1e6))")")
fi

# Seconds to write 512 MiB and flush them, on the file system of the work folder (under the emulation too).
dd_secs() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" dd if=/dev/zero of="$work/dd.bin" bs=1M count=512 conv=fsync status=none
  t1=$(date +%s.%N)
  rm -f "$work/dd.bin"
  python3 -c "print(f'{$t1 - $t0:.2f}')"
}
disk="dd 512 MiB with fsync $(dd_secs) s"
[ ${#slow[@]} -eq 0 ] || disk="$disk; emulated slow flush (+$SLOW_FLUSH_MS_PER_MIB ms/MiB): $(dd_secs "${slow[@]}") s"
echo "install_bench: disk: $disk" | tee "$work/summary"

run_scale() {
local scale="$1"
local dir="$work/scale-$scale"
mkdir -p "$dir"
large_count=$(python3 -c "print(max(2, int(50 * $scale)))")
small_count=$(python3 -c "print(max(10, int(20000 * $scale)))")
echo "install_bench: $large_count large files of 16 MiB (half compressible, half random), $small_count small files of 2-20 KiB"

# The game's content, four packs.
python3 - "$dir/src" "$large_count" "$small_count" <<'PY'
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

port="$(shuf -i 20000-60000 -n 1)"
base="https://127.0.0.1:$port"
pub="$("$channel_bin" keygen "$dir/keys")"
echo "install_bench: publishing packs..."
(cd "$dir/src" && "$channel_bin" publish-game --key "$dir/keys/private_key.pem" --channel "$dir/www" \
  --base-url "$base" --version 1.0.0 --pack big_text=big_text --pack big_random=big_random \
  --pack small_a=small_a --pack small_b=small_b:data >/dev/null)

start_loopback_nginx "$work" "$port" "$dir/www" "$work"

manifest="$dir/www/channels/stable/game/game_manifest.json"
packs=$(python3 -c "
import json,sys
m=json.load(open('$manifest'))
for p in m['payload']['packs']:
    print(p['name'], p['url'], p['sha256'], p.get('targetDir') or '.')
")

# Warm the server's page cache once so neither side pays for the first read of the packs.
cat "$dir"/www/packs/* > /dev/null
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
cat "$dir"/www/packs/* > /dev/null
rm -f "$work/slow_flush.state"
t0=$(date +%s.%N)
# Each command of the pipeline under the same preload as the launcher (a subshell, so that only they get it).
(
  if [ ${#slow[@]} -gt 0 ]; then export "${slow[@]:1}"; fi
  if [ -n "${TRACE_FLUSHES:-}" ]; then
    export -f pipeline
    export packs work
    strace -f -c -w -e trace="$traced_calls" -o "$TRACE_FLUSHES/pipeline-$scale.txt" bash -c 'pipeline "$1"' _ "$dir/pipe"
  else
    pipeline "$dir/pipe"
  fi
)
t1=$(date +%s.%N)
pipe_secs=$(python3 -c "print(f'{$t1 - $t0:.3f}')")
rm -rf "$dir/pipe"; sync

echo "install_bench: launcher install..."
sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
cat "$dir"/www/packs/* > /dev/null
rm -f "$work/slow_flush.state"
tracer=()
[ -z "${TRACE_FLUSHES:-}" ] || tracer=(strace -f -c -w -e trace="$traced_calls" -o "$TRACE_FLUSHES/install-$scale.txt")
/usr/bin/time -f "%M" -o "$dir/rss" "${slow[@]}" "${tracer[@]}" "$bench" "$dir/launcher" "$base/channels/stable/game/game_manifest.json" \
  "$pub" "$work/ca.pem" install > "$dir/secs"
ours_secs=$(cat "$dir/secs")
rss_kib=$(cat "$dir/rss")

echo "install_bench: launcher repair of the intact install..."
sync
rm -f "$work/slow_flush.state"
/usr/bin/time -f "%M" -o "$dir/rss_repair" "${slow[@]}" "$bench" "$dir/launcher" "$base/channels/stable/game/game_manifest.json" \
  "$pub" "$work/ca.pem" repair > "$dir/secs_repair"
repair_secs=$(cat "$dir/secs_repair")
repair_rss_kib=$(cat "$dir/rss_repair")

stop_process "$NGINX_PID"
NGINX_PID=""
python3 - "$scale" "$pipe_secs" "$ours_secs" "$rss_kib" "$repair_secs" "$repair_rss_kib" <<'PY' | tee -a "$work/summary"
import sys
scale, pipe, ours, rss, rep, reprss = sys.argv[1], *map(float, sys.argv[2:])
print(f"SCALE {scale}: pipeline {pipe:.2f} s | install {ours:.2f} s = {ours / pipe:.2f}x, peak RSS {rss / 1024:.1f} MiB"
      f" | repair {rep:.2f} s = {rep / pipe:.2f}x, peak RSS {reprss / 1024:.1f} MiB")
PY
rm -rf "$dir"
sync
}

for scale in "${scales[@]}"; do
  run_scale "$scale"
done
echo "install_bench: summary (targets: install and repair <= 0.35x the pipeline, peak RSS < 64 MiB and flat)"
cat "$work/summary"
