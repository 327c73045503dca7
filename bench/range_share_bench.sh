#!/usr/bin/env bash
# Where the whole pack becomes cheaper than its ranges: one pack of FILES random files of 256 KiB (stored;
# 800 files = 200 MiB) is installed, then versions that change a growing share of its files (spread over the
# pack) are published, and each is staged by ranges and whole against the installed game, on loopback HTTPS
# (nginx), best of two runs each. Prints the seconds and the bytes fetched per share, and the disk's dd figure.
# Usage: bench/range_share_bench.sh [BUILD_DIR] [FILES] [PERCENT...]   (default 800 files, 10 30 50 70 90)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
files="${2:-800}"
shift 2 || shift $#
shares=("$@")
[ ${#shares[@]} -gt 0 ] || shares=(10 30 50 70 90)
cmake --build "$build" --target install_bench range_share_bench vessa-channel >/dev/null
build="$(cd "$build" && pwd)"
channel_bin="$build/tools/channel/vessa-channel"
data="python3 bench/update_bench.py"

source scripts/lib/loopback.sh
work="$(mktemp -d)"
NGINX_PID=""
trap 'stop_process "$NGINX_PID"; rm -rf "$work"' EXIT
make_loopback_ca "$work"
port="$(shuf -i 20000-60000 -n 1)"
base="https://127.0.0.1:$port"
www="$work/www"
pub="$("$channel_bin" keygen "$work/keys")"
publish() {
  (cd "$work/src" && "$channel_bin" publish-game --key "$work/keys/private_key.pem" --channel "$www" \
    --base-url "$base" --version "$1" --pack share=share >/dev/null)
}
pack_sha() { python3 -c "import json; print(json.load(open('$www/channels/stable/game/game_manifest.json'))['payload']['packs'][0]['sha256'])"; }

$data share "$work/src" "$files" 0
publish 1.0.0
old_sha=$(pack_sha)
start_loopback_nginx "$work" "$port" "$www" "$work"
"$build/bench/install_bench" "$work/launcher" "$base/channels/stable/game/game_manifest.json" "$pub" \
  "$work/ca.pem" install > /dev/null 2>&1
game="$work/launcher/game"

# best MODE: the best of two runs of one way, as "SECONDS BYTES".
best() {
  local best_line="" line
  for _ in 1 2; do
    rm -rf "$work/staging"
    mkdir -p "$work/staging"
    sync
    line=$("$build/bench/range_share_bench" "$game" "$work/staging" "$www/indexes/$old_sha.json" \
      "$www/indexes/$sha.json" "$base/packs/$sha.zip" "$sha" "$work/ca.pem" "$1")
    if [ -z "$best_line" ] || python3 -c "import sys; sys.exit(not ${line% *} < ${best_line% *})"; then
      best_line=$line
    fi
  done
  echo "$best_line"
}

dd_secs=$(dd if=/dev/zero of="$work/dd.bin" bs=1M count=512 conv=fsync 2>&1 | sed -n 's/.*, \([0-9.]*\) s,.*/\1/p')
rm -f "$work/dd.bin"
echo "range_share_bench: $files files of 256 KiB in one pack; share changed: ranged vs whole (best of 2);" \
  "disk: dd of 512 MiB with fsync $(printf %.2f "$dd_secs") s"
for share in "${shares[@]}"; do
  $data share "$work/src" "$files" "$share"
  publish "1.0.$share"
  sha=$(pack_sha)
  cat "$www/packs/$sha.zip" > /dev/null
  ranged=$(best ranged)
  whole=$(best whole)
  python3 - "$share" "$ranged" "$whole" <<'PY'
import sys
share, ranged, whole = sys.argv[1], sys.argv[2].split(), sys.argv[3].split()
rs, rb, ws, wb = float(ranged[0]), int(ranged[1]), float(whole[0]), int(whole[1])
print(f"{share:>3} % of the files: ranges {rs:.2f} s ({rb / wb * 100:.0f} % of the pack's bytes),"
      f" whole pack {ws:.2f} s: ranges/whole {rs / ws:.2f}")
PY
done
