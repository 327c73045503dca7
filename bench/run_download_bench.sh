#!/usr/bin/env bash
# Downloader benchmark on loopback: a real nginx over HTTPS (HTTP/2) with a CA made for the run.
#   throughput of one large file against the curl command on the same file (ratio = ours / curl),
#   peak memory while downloading it (the file is streamed, never held),
#   many small files with the shared client against a fresh client per file (ratio = fresh / shared).
# Usage: bench/run_download_bench.sh [BUILD_DIR] [LARGE_MIB] [SMALL_COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
large_mib="${2:-256}"
small_count="${3:-200}"
bench="$build/bench/download_bench"
[ -x "$bench" ] || cmake --build "$build" --target download_bench >/dev/null

source scripts/lib/loopback.sh
work="$(mktemp -d)"
NGINX_PID=""
trap 'stop_process "$NGINX_PID"; rm -rf "$work"' EXIT

# A CA and a server certificate for loopback, made here and deleted with the folder.
make_loopback_ca "$work"

mkdir -p "$work/www/small" "$work/out" "$work/tmp"
head -c "$((large_mib * 1024 * 1024))" /dev/urandom > "$work/www/large.bin"
large_sha="$(sha256sum "$work/www/large.bin" | cut -d' ' -f1)"
for i in $(seq 0 $((small_count - 1))); do head -c 16384 /dev/urandom > "$work/www/small/$i"; done

port="$(shuf -i 20000-60000 -n 1)"
start_loopback_nginx "$work" "$port" "$work/www" "$work"

base="https://127.0.0.1:$port"
"$bench" "$work/ca.pem" "$base/large.bin" "$large_sha" "$base/small/" "$small_count" "$work/out" | tee "$work/results"
get() { awk -v k="$1" '$1 == k { print $2 }' "$work/results"; }

# The same large file with the curl command, written to disk as well.
curl_seconds="$(curl -sS --http2 --cacert "$work/ca.pem" -o "$work/out/curl.bin" -w '%{time_total}' "$base/large.bin")"
echo "curl_large_seconds $curl_seconds"

awk -v ours="$(get large_plain_seconds)" -v verified="$(get large_verified_seconds)" -v curl="$curl_seconds" -v rss="$(get rss_peak_kib)" \
    -v shared="$(get small_shared_seconds)" -v fresh="$(get small_fresh_seconds)" \
    -v sc="$(get small_shared_connections)" -v fc="$(get small_fresh_connections)" -v mib="$large_mib" 'BEGIN {
  printf "throughput ratio (ours / curl, higher is better): %.2f\n", curl / ours
  printf "with the SHA-256 check of a pack download: %.2f\n", curl / verified
  printf "peak RSS while fetching a %d MiB file: %.1f MiB\n", mib, rss / 1024
  printf "small files, fresh client / shared client time: %.2fx (%d connections vs %d)\n", fresh / shared, fc, sc
}'
