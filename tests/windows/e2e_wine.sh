#!/usr/bin/env bash
# The Windows launcher end to end under wine, against a real signed channel served on loopback by the Linux
# vessa-channel:
#   1. --call DownloadGamePacks installs the demo game into an empty installation folder (named "Zoë Vessa");
#   2. a second run downloads no pack;
#   3. --call RepairGamePacks restores a deleted game file, and --call VerifyGameFiles mends a changed one with
#      a range request;
#   4. --call StartGame writes the settings key into wine's registry and starts the Windows main.exe, which
#      reports the values it read;
#   5. --call CheckAndUpdateLauncher: the launcher downloads a newer version of itself and hands over to
#      updater.exe, which replaces the running vessa-launcher.exe and starts the new one (a stand-in that does
#      the launcher's start-up without a window), which comes up.
# Usage: e2e_wine.sh WINDOWS_BUILD_DIR VESSA_CHANNEL_BIN
# The Windows build must be configured with tests on (it carries the end-to-end launcher and its keys).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
win_build="$(cd "$1" && pwd)"
channel_bin="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
source "$here/../../scripts/lib/loopback.sh"

base="$(sed -n 's/^VESSA_CHANNEL_BASE_URL:STRING=//p' "$win_build/CMakeCache.txt")"
port="${base##*:}"
keys="$win_build/e2e-keys"
work="$win_build/e2e-wine"
prefix="$win_build/wine-prefix"
wine_run=(bash "$here/wine_run.sh" "$prefix")
export WINEPREFIX="$prefix"
# Test-only: a run that opens the window gets it without the page (no web view runtime under wine) instead
# of the missing web view's message box.
export VESSA_TEST_NO_WEB_VIEW=1

fail() {
  echo "e2e-wine: FAILED: $*" >&2
  for f in "$work"/run-*.log "$work/serve.log" "$install/data/logs/updater.log"; do
    [ -f "$f" ] && { echo "---- $f" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}
step() { echo "e2e-wine: $*"; }

rm -rf "$work"
mkdir -p "$work/src/client" "$work/src/libs"
install="$work/install/Zoë Vessa"
mkdir -p "$install"

# ---- TLS for the loopback channel; the end-to-end launcher trusts e2e-keys/ca.pem beside the system store ----
make_loopback_ca "$work/tls" 1
cp "$work/tls/ca.pem" "$keys/ca.pem"

# ---- the channel: the Windows demo game in two packs, and a newer launcher ----
cp "$win_build/demo_game/main.exe" "$work/src/client/main.exe"
printf 'Cindral game data for the Windows run\n' >"$work/src/client/Cindral.vld"
printf 'Cindral engine library for the Windows run\n' >"$work/src/libs/Main.dll"
(cd "$work/src" && "$channel_bin" publish-game --key "$keys/game_private_key.pem" --channel "$work/channel" \
  --base-url "$base" --version 1.0.0 --pack client=client --pack libs=libs >"$work/publish.log")
# The new launcher: a stand-in that does the launcher's whole start-up without a window (the window needs a
# display and the web view) and so tells the updater that it came up.
mkdir -p "$work/new"
cp "$win_build/tests/vessa_test_launcher_probe.exe" "$work/new/vessa-launcher.exe"
"$channel_bin" publish-launcher --key "$keys/launcher_private_key.pem" --channel "$work/channel" --base-url "$base" \
  --version 9.0.0 --no-version-check --launcher "$work/new/vessa-launcher.exe" >>"$work/publish.log"

server_pid=""
trap 'stop_process "$server_pid"' EXIT
"$channel_bin" serve "$work/channel" --cert "$work/tls/server.pem" --key "$work/tls/server.key" --port "$port" \
  >"$work/serve.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  curl -s --cacert "$work/tls/ca.pem" -o /dev/null "$base/channels/stable/game/game_manifest.json" && break
  sleep 0.1
done

cp "$win_build/vessa-launcher-e2e.exe" "$install/vessa-launcher.exe"
cp "$win_build/tools/updater/updater.exe" "$install/updater.exe"
launcher="Z:$install/vessa-launcher.exe"
game_manifest="\"$base/channels/stable/game/game_manifest.json\""

# launcher NAME ARGS...: runs the Windows launcher under wine from the installation folder; output in run-NAME.log.
launcher() {
  local name="$1"
  shift
  (cd "$install" && "${wine_run[@]}" "$launcher" "$@") >"$work/run-$name.log" 2>&1
}
pack_gets() { grep -c '^GET /packs/' "$work/serve.log" || true; }

step "1. DownloadGamePacks into an empty folder"
launcher install --call DownloadGamePacks "$game_manifest" || fail "DownloadGamePacks exited $?"
grep -q '^{"result"' "$work/run-install.log" || fail "no result line"
for f in game/main.exe game/Cindral.vld game/Main.dll data/game_version.json; do
  [ -s "$install/$f" ] || fail "$f missing after the install"
done
cmp -s "$install/game/main.exe" "$win_build/demo_game/main.exe" || fail "game/main.exe differs from the published one"
downloaded="$(pack_gets)"
[ "$downloaded" -gt 0 ] || fail "no pack was downloaded"

step "2. a second run downloads nothing"
launcher again --call DownloadGamePacks "$game_manifest" || fail "second DownloadGamePacks exited $?"
[ "$(pack_gets)" = "$downloaded" ] || fail "the second run downloaded packs again"

step "3. RepairGamePacks restores a deleted file"
rm "$install/game/Cindral.vld"
launcher repair --call RepairGamePacks "$game_manifest" || fail "RepairGamePacks exited $?"
[ "$(cat "$install/game/Cindral.vld" 2>/dev/null)" = "Cindral game data for the Windows run" ] ||
  fail "game/Cindral.vld was not restored"

step "3b. VerifyGameFiles mends a changed file with a range of its pack"
printf 'Cindral game data for the Windows rux\n' >"$install/game/Cindral.vld"  # same size, other bytes
launcher verify --call VerifyGameFiles "$game_manifest" || fail "VerifyGameFiles exited $?"
[ "$(cat "$install/game/Cindral.vld" 2>/dev/null)" = "Cindral game data for the Windows run" ] ||
  fail "game/Cindral.vld was not mended"
grep -q '"Damaged or missing game files"' "$install"/data/logs/*.log || fail "the verify did not log what it mended"
grep -q '^GET /packs/.* bytes=[0-9]*-[0-9]* -> 206' "$work/serve.log" || fail "the verify fetched no range"

step "4. StartGame: the settings key in the registry, read by the Windows main.exe"
settings='{"resolutionIndex":2,"windowMode":true,"volumeLevel":7,"musicEnabled":false,"soundEnabled":true}'
launcher start --call StartGame "$settings" || fail "StartGame exited $?"
for _ in $(seq 600); do [ -s "$install/game/last_run.txt" ] && break; sleep 0.1; done
report="$(cat "$install/game/last_run.txt" 2>/dev/null || true)"
for want in "Resolution index: 2" "Window mode: on (1)" "Volume: 7" "Music: off (0)" "Sound: on (1)" "Language: ENG"; do
  grep -qF "$want" <<<"$report" || fail "the game did not read \"$want\"; it reported: $report"
done

step "5. the launcher updates itself through updater.exe"
launcher update --call CheckAndUpdateLauncher "\"$base/channels/stable/launcher/latest.json\"" --answer Yes ||
  true # the launcher quits for the updater; its exit status is not the point
grep -q '"Starting updater"' "$work/run-update.log" || fail "the launcher did not hand over to the updater"
for _ in $(seq 1200); do
  grep -q '"New launcher came up"' "$install/data/logs/updater.log" 2>/dev/null && break
  grep -q '"level":"error"' "$install/data/logs/updater.log" 2>/dev/null && break
  sleep 0.1
done
grep -q '"New launcher came up"' "$install/data/logs/updater.log" 2>/dev/null || fail "the new launcher did not come up"
cmp -s "$install/vessa-launcher.exe" "$work/new/vessa-launcher.exe" || fail "vessa-launcher.exe was not replaced"
[ ! -e "$install/vessa-launcher.exe.old" ] || fail "the backup was left behind"
grep -q '^boot pid=' "$install/launcher_runs.txt" 2>/dev/null || fail "the new launcher did not start in the installation folder"

step "passed"
