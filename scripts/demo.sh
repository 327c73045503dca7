#!/usr/bin/env bash
# The main job: sets up, builds, and runs the launcher's start-up in a fresh installation folder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target vessa-launcher

root="${VESSA_DEMO_ROOT:-$PWD/demo/install}"
rm -rf "$root"
mkdir -p "$root"
cp build/vessa-launcher "$root/"
echo "demo: installation folder $root"
(cd "$root" && ./vessa-launcher --boot)
echo "demo: log file $root/data/logs/launcher.log"
