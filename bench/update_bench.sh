#!/usr/bin/env bash
# Update benchmark on loopback HTTPS (nginx): a game of four packs (SCALE 1: about 1 GiB, 20,000 files) is
# installed, then version 2 (10 small files, 1 MiB inside a 64 MiB stored file, one 16 MiB deflated file
# changed) is published with its file indexes, and, in the same run:
# - the launcher's update by ranges: bytes the server sent against the least possible (the changed entries'
#   compressed bytes, the changed 1 MiB chunks, the index files), time against the whole-pack update of the
#   same change (the same launcher on a copy of the same installation, with the index document not served);
# - a repair after 20 files are deleted: bytes sent against their compressed bytes and the index files;
# - "verify files" over the whole game against sha256sum over the same files (both with a warm page cache);
# - the launcher's peak RSS over all of these; the disk's dd figure (512 MiB written and flushed).
# Usage: bench/update_bench.sh [BUILD_DIR] [SCALE]   (default SCALE 1)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
scale="${2:-1}"
cmake --build "$build" --target install_bench vessa-channel >/dev/null
build="$(cd "$build" && pwd)"
bench="$build/bench/install_bench"
channel_bin="$build/tools/channel/vessa-channel"
data="python3 bench/update_bench.py"

source scripts/lib/loopback.sh
work="$(mktemp -d)"
NGINX_PID=""
trap 'stop_process "$NGINX_PID"; rm -rf "$work"' EXIT
make_loopback_ca "$work"
log="$work/access.log"

# The disk: 512 MiB written and flushed, in seconds.
dd_secs=$(dd if=/dev/zero of="$work/dd.bin" bs=1M count=512 conv=fsync 2>&1 | sed -n 's/.*, \([0-9.]*\) s,.*/\1/p')
rm -f "$work/dd.bin"

echo "update_bench: SCALE $scale: $($data make "$work/src" "$scale")"
port="$(shuf -i 20000-60000 -n 1)"
base="https://127.0.0.1:$port"
manifest_url="$base/channels/stable/game/game_manifest.json"
www="$work/www"
pub="$("$channel_bin" keygen "$work/keys")"
publish() {
  (cd "$work/src" && "$channel_bin" publish-game --key "$work/keys/private_key.pem" --channel "$www" \
    --base-url "$base" --version "$1" --pack big_random=big_random --pack big_text=big_text \
    --pack small_a=small_a --pack small_b=small_b >/dev/null)
}
publish 1.0.0
cp "$www/channels/stable/game/game_manifest.json" "$work/manifest-1.json"
start_loopback_nginx "$work" "$port" "$www" "$work" "$log"

rss_max=0
# launcher MODE ROOT [WRAPPER...]: one run of the launcher (under WRAPPER, a profiler say); sets secs to its
# seconds and keeps the largest peak RSS. The time per status state goes to the terminal.
launcher() {
  local mode="$1" root="$2"
  shift 2
  sync  # what was written before (the publisher's packs, a copy) is not flushed within the time
  /usr/bin/time -f "%M" -o "$work/rss" "$@" "$bench" "$root" "$manifest_url" "$pub" "$work/ca.pem" "$mode" \
    > "$work/secs" 2> "$work/$mode.err" || { cat "$work/$mode.err" >&2; exit 1; }
  grep -E '^  ' "$work/$mode.err" || true
  local rss
  rss=$(tail -n 1 "$work/rss")
  if [ "$rss" -gt "$rss_max" ]; then rss_max=$rss; fi
  secs=$(cat "$work/secs")
  wrote=$(sed -n 's/^install_bench: .* wrote \(-\?[0-9]*\) bytes.*/\1/p' "$work/$mode.err")
}
log_lines() { wc -l < "$log"; }

echo "update_bench: installing version 1..."
launcher install "$work/ranged" > /dev/null
# The same installation, for the whole-pack update of the same change.
cp -a "$work/ranged" "$work/whole"
sync

echo "update_bench: publishing version 2..."
$data change "$work/src"
publish 1.0.1
least=$($data least "$www" "$work/manifest-1.json" "$www/channels/stable/game/game_manifest.json")
cat "$www"/packs/* > /dev/null  # both updates find the packs in the server's page cache

echo "update_bench: update by ranges..."
from=$(log_lines)
# VESSA_BENCH_PROFILE="perf record -g -o FILE" (say) runs the update by ranges under that command.
# shellcheck disable=SC2086
launcher update "$work/ranged" ${VESSA_BENCH_PROFILE:-}
ranged_secs=$secs
ranged_wrote=$wrote
ranged_sent=$($data sent "$log" "$from")

echo "update_bench: whole-pack update (index document not served)..."
doc="$www/channels/stable/game/file_indexes/1.0.1.json"
mv "$doc" "$work/index-document.json"
from=$(log_lines)
launcher update "$work/whole"
whole_secs=$secs
whole_wrote=$wrote
whole_sent=$($data sent "$log" "$from")
mv "$work/index-document.json" "$doc"
rm -rf "$work/whole"

echo "update_bench: repair after deleting 20 files..."
repair_least=$($data damage "$work/ranged/game" "$www" "$www/channels/stable/game/game_manifest.json" 20)
from=$(log_lines)
launcher repair "$work/ranged"
repair_secs=$secs
repair_sent=$($data sent "$log" "$from")

echo "update_bench: verify files against sha256sum (warm page cache)..."
game="$work/ranged/game"
find "$game" -type f -print0 | xargs -0 cat > /dev/null
t0=$(date +%s.%N)
find "$game" -type f -print0 | xargs -0 sha256sum > /dev/null
t1=$(date +%s.%N)
sha_secs=$(python3 -c "print(f'{$t1 - $t0:.3f}')")
from=$(log_lines)
launcher verify "$work/ranged"
verify_secs=$secs
verify_sent=$($data sent "$log" "$from")

python3 - "$least" "$ranged_sent" "$ranged_secs" "$whole_sent" "$whole_secs" "$repair_least" "$repair_sent" \
  "$repair_secs" "$sha_secs" "$verify_secs" "$verify_sent" "$rss_max" "$dd_secs" "$ranged_wrote" "$whole_wrote" <<'PY'
import sys
(least, sent, secs, wsent, wsecs, rleast, rsent, rsecs, sha, vsecs, vsent, rss, dd, wrote, wwrote) = map(
    float, sys.argv[1:])
mib = 1 << 20
print(f"update by ranges: {secs:.2f} s, server sent {sent / mib:.2f} MiB, least possible {least / mib:.2f} MiB")
print(f"whole-pack update: {wsecs:.2f} s, server sent {wsent / mib:.2f} MiB")
if wrote >= 0 and wwrote >= 0:
    # What the disk alone needs for the files the update by ranges writes (the rebuilt files and the kept
    # indexes), at the rate dd wrote and flushed above: no update that writes them can take less.
    floor = wrote / (512 * mib / dd)
    print(f"disk writes: update by ranges {wrote / mib:.1f} MiB, whole-pack update {wwrote / mib:.1f} MiB;"
          f" the first at dd's rate alone: {floor:.2f} s, {floor / wsecs:.2f}\u00d7 the whole-pack update")
print(f"repair of 20 deleted files: {rsecs:.2f} s, server sent {rsent / mib:.2f} MiB, least possible {rleast / mib:.2f} MiB")
print(f"verify files: {vsecs:.2f} s (server sent {vsent / mib:.2f} MiB), sha256sum {sha:.2f} s")
print(f"disk: dd of 512 MiB with fsync {dd:.2f} s (targets: update bytes <= 1.10x, time <= 0.10x,"
      " repair bytes <= 1.10x, verify <= 0.6x, peak RSS < 64 MiB)")
print(f"update bytes: {sent / least:.2f}\u00d7 the least possible")
print(f"update time: {secs / wsecs:.2f}\u00d7 the whole-pack update")
print(f"repair bytes: {rsent / rleast:.2f}\u00d7")
print(f"verify: {vsecs / sha:.2f}\u00d7 sha256sum")
print(f"peak RSS: {rss / 1024:.1f} MiB")
PY
