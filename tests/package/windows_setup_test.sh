#!/usr/bin/env bash
# The Windows setup program as a player runs it, made by scripts/package.sh from a Windows build and signed with
# a certificate made for this run only:
#   1. the signatures of the setup program and of the programs it installs verify (osslsigncode: digest and
#      chain); a changed byte breaks the setup program's;
#   2. /S installs per user under wine: the three files in the local programs folder, the Start menu entry, the
#      uninstall entry with name, version, publisher, icon, size, location and quiet uninstall; the installed
#      launcher answers --version;
#   3. run again over an older install that has downloaded a game, it upgrades in place: the programs replaced,
#      the uninstall entry's version the new one, the game and data untouched;
#   4. the quiet uninstall removes the programs, shortcuts and entry, and keeps the game.
# Usage: windows_setup_test.sh WINDOWS_BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "$1" && pwd)"
prefix="$build/wine-prefix-setup"
wine_run=(bash "$root/tests/windows/wine_run.sh" "$prefix")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "setup-test: FAILED: $*" >&2
  for f in "$work"/*.log; do [ -f "$f" ] && { echo "---- $f" >&2; tail -n 20 "$f" >&2; }; done
  exit 1
}
step() { echo "setup-test: $*"; }

version="$(sed -n 's/^VESSA_VERSION:STRING=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || fail "$build/CMakeCache.txt names no VESSA_VERSION"

# A throw-away code-signing certificate: made here, gone with the work folder.
openssl req -x509 -newkey rsa:3072 -nodes -keyout "$work/sign.key" -out "$work/sign.pem" -days 1 \
  -subj "/CN=Vessa test code signing" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning" 2>/dev/null
VESSA_VERSION="$version" VESSA_WINDOWS_BUILD="$build" VESSA_SIGN_CERT="$work/sign.pem" VESSA_SIGN_KEY="$work/sign.key" \
  VESSA_DIST="$work/dist" bash "$root/scripts/package.sh" windows >"$work/package.log" 2>&1 || fail "package.sh windows failed"
setup="$work/dist/VessaLauncherSetup-$version.exe"
[ -s "$setup" ] || fail "no $setup"
[ -s "$work/dist/vessa-launcher-$version-windows-debug.zip" ] || fail "no debug archive"

step "1. signatures"
verify() { osslsigncode verify -CAfile "$work/sign.pem" -in "$1" >"$work/verify.log" 2>&1; }
verify "$setup" || fail "the setup program's signature does not verify"
grep -q 'Vessa test code signing' "$work/verify.log" || fail "the setup program is not signed by the given certificate"
cp "$setup" "$work/changed.exe"
size="$(stat -c %s "$setup")"
# One byte of the compressed payload, well inside the part the signature covers.
printf '\x5a' | dd of="$work/changed.exe" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
cmp -s "$setup" "$work/changed.exe" && printf '\xa5' | dd of="$work/changed.exe" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
verify "$work/changed.exe" && fail "a changed setup program still verifies"
# The stub must be the 64-bit one: a 32-bit stub does not start under a 64-bit-only wine, and says so by nothing.
x86_64-w64-mingw32-objdump -f "$setup" | grep 'pei-x86-64' >/dev/null || fail "the setup program is not a 64-bit program"

# ---- under wine ----
user="$(id -un)"
local_app="$prefix/drive_c/users/$user/AppData/Local"
app="$local_app/Programs/Vessa Launcher"
menu="$prefix/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vessa Launcher.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VessaLauncher'
cp "$setup" "$work/setup.exe"
run() { "${wine_run[@]}" "$@" >>"$work/wine.log" 2>&1; }
entry() { # the uninstall entry's values as NAME=VALUE lines
  "${wine_run[@]}" reg query "$key" >"$work/reg.txt" 2>>"$work/wine.log" || true
  tr -d '\r' <"$work/reg.txt" | sed -n 's/^ *\([A-Za-z]*\) *REG_[A-Z_]* *\(.*\)$/\1=\2/p'
}
# The uninstaller and the setup program's own copies run on after the program that started them: wait for what
# they leave behind.
wait_for() {
  for _ in $(seq 600); do eval "$1" && return 0; sleep 0.1; done
  return 1
}
rm -rf "$app" "$menu"
run reg delete "$key" /f || true

step "2. a silent install for the current user"
run "Z:$work/setup.exe" /S || fail "setup.exe /S exited $?"
for f in vessa-launcher.exe updater.exe WebView2Loader.dll uninstall.exe; do
  [ -f "$app/$f" ] || fail "$f was not installed in $app"
done
cmp -s "$app/WebView2Loader.dll" "$build/WebView2Loader.dll" || fail "WebView2Loader.dll was changed"
for f in vessa-launcher.exe updater.exe uninstall.exe; do verify "$app/$f" || fail "the installed $f is not signed"; done
[ -f "$menu" ] || fail "no Start menu entry"
entry >"$work/entry.txt"
loc='C:\users\'"$user"'\AppData\Local\Programs\Vessa Launcher'
for want in "DisplayName=Vessa Launcher" "DisplayVersion=$version" "Publisher=Vessa" "InstallLocation=$loc" \
  "DisplayIcon=$loc\\vessa-launcher.exe,0" "QuietUninstallString=\"$loc\\uninstall.exe\" /S" \
  "UninstallString=\"$loc\\uninstall.exe\"" "NoModify=0x1" "NoRepair=0x1"; do
  grep -qxF "$want" "$work/entry.txt" || fail "the uninstall entry lacks $want: $(cat "$work/entry.txt")"
done
kb="$(sed -n 's/^EstimatedSize=0x//p' "$work/entry.txt")"
[ -n "$kb" ] && [ $((16#$kb)) -ge $(($(stat -c %s "$app/vessa-launcher.exe") / 1024)) ] ||
  fail "EstimatedSize does not count the programs: ${kb:-none}"
(cd "$app" && "${wine_run[@]}" "C:\\users\\$user\\AppData\\Local\\Programs\\Vessa Launcher\\vessa-launcher.exe" \
  --version) >"$work/version.txt" 2>>"$work/wine.log" || fail "the installed launcher's --version failed"
[ "$(tr -d '\r' <"$work/version.txt")" = "$version" ] || fail "the installed launcher says $(cat "$work/version.txt")"

step "3. an upgrade over an older install with a downloaded game"
mkdir -p "$app/game" "$app/data"
printf 'the downloaded game\n' >"$app/game/main.exe"
printf '{"version":"1.0.0"}\n' >"$app/data/game_version.json"
printf 'an older launcher\n' >"$app/vessa-launcher.exe"
run reg add "$key" /v DisplayVersion /d 0.9.0 /f
run "Z:$work/setup.exe" /S || fail "the upgrade exited $?"
wait_for '! [ -e "$app/vessa-launcher.exe.old" ]' || fail "the replaced launcher was left beside the new one"
! grep -q 'an older launcher' "$app/vessa-launcher.exe" || fail "the launcher was not replaced"
verify "$app/vessa-launcher.exe" || fail "the upgraded launcher is not the signed one"
entry | grep -xF "DisplayVersion=$version" >/dev/null || fail "the upgrade left the uninstall entry's version"
[ "$(cat "$app/game/main.exe")" = "the downloaded game" ] || fail "the upgrade changed the game"
[ -f "$app/data/game_version.json" ] || fail "the upgrade removed the launcher's data"

step "4. the quiet uninstall keeps the game"
run "$(entry | sed -n 's/^QuietUninstallString="\(.*\)" \/S$/\1/p')" /S || fail "the uninstaller exited $?"
wait_for '! [ -e "$app/uninstall.exe" ] && ! [ -e "$app/vessa-launcher.exe" ]' ||
  fail "the uninstaller left the programs: $(ls "$app")"
for f in vessa-launcher.exe updater.exe WebView2Loader.dll uninstall.exe; do
  [ ! -e "$app/$f" ] || fail "$f is left after the uninstall"
done
[ ! -e "$menu" ] || fail "the Start menu entry is left after the uninstall"
[ -z "$(entry)" ] || fail "the uninstall entry is left: $(entry)"
[ "$(cat "$app/game/main.exe")" = "the downloaded game" ] || fail "the uninstall removed the game"
[ -f "$app/data/game_version.json" ] || fail "the uninstall removed the launcher's data"

step "setup program: $size bytes; passed"
