#!/bin/sh
# Installs the Vessa Launcher for the current user, or removes it again; no administrator rights needed.
#   ./install.sh               the launcher into ~/.local/share/vessa-launcher (XDG_DATA_HOME when set), with its
#                              menu entry, icons and software-centre entry; run again to upgrade in place
#   ./install.sh --uninstall   removes the launcher, its menu entry and icons; the downloaded game stays
#   ./install.sh --uninstall --purge
#                              removes the downloaded game and the launcher's data as well
# The launcher keeps the game beside itself and updates itself there.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"

fail() {
  echo "install.sh: $*" >&2
  exit 1
}
usage() { sed -n '2,8s/^# \{0,1\}//p' "$0"; }

data="${XDG_DATA_HOME:-}"
case "$data" in
  /*) ;;
  *)
    case "${HOME:-}" in
      /*) data="$HOME/.local/share" ;;
      *) fail "HOME is not set to an absolute path" ;;
    esac
    ;;
esac
dest="$data/vessa-launcher"
apps="$data/applications"
icons="$data/icons/hicolor"
meta="$data/metainfo"
sizes="48x48 64x64 128x128 256x256"

# An Exec value of a desktop entry: quoted, with the characters the quoting rules reserve escaped.
exec_value() {
  printf '"%s"' "$(printf '%s' "$1" | sed 's/[\\"`$]/\\&/g')"
}

# Replaces a file by renaming a full copy over it: a launcher running from the old file keeps running.
put() {
  cp "$1" "$2.new"
  chmod "$3" "$2.new"
  mv -f "$2.new" "$2"
}

refresh_menus() {
  if command -v update-desktop-database >/dev/null 2>&1; then update-desktop-database -q "$apps" || true; fi
  if command -v gtk-update-icon-cache >/dev/null 2>&1; then gtk-update-icon-cache -q -t "$icons" || true; fi
}

install_launcher() {
  for f in vessa-launcher updater.exe share/applications/vessa-launcher.desktop; do
    [ -f "$here/$f" ] || fail "$here/$f is missing: unpack the whole archive and run install.sh from it"
  done
  mkdir -p "$dest" "$apps" "$meta"
  put "$here/vessa-launcher" "$dest/vessa-launcher" 755
  put "$here/updater.exe" "$dest/updater.exe" 755
  sed "s|^Exec=.*|Exec=$(exec_value "$dest/vessa-launcher" | sed 's/[|&\\]/\\&/g')|" \
    "$here/share/applications/vessa-launcher.desktop" >"$apps/vessa-launcher.desktop.new"
  mv -f "$apps/vessa-launcher.desktop.new" "$apps/vessa-launcher.desktop"
  for s in $sizes; do
    mkdir -p "$icons/$s/apps"
    put "$here/share/icons/hicolor/$s/apps/vessa-launcher.png" "$icons/$s/apps/vessa-launcher.png" 644
  done
  put "$here/share/metainfo/com.vessa.Launcher.metainfo.xml" "$meta/com.vessa.Launcher.metainfo.xml" 644
  refresh_menus
  echo "Vessa Launcher $("$dest/vessa-launcher" --version) installed in $dest"
  echo "Start it from the menu (Games) or with: \"$dest/vessa-launcher\""
}

uninstall_launcher() {
  purge="$1"
  rm -f "$dest/vessa-launcher" "$dest/updater.exe" "$dest/vessa-launcher.old" "$apps/vessa-launcher.desktop" \
    "$meta/com.vessa.Launcher.metainfo.xml"
  for s in $sizes; do rm -f "$icons/$s/apps/vessa-launcher.png"; done
  refresh_menus
  if [ "$purge" = yes ]; then
    rm -rf "$dest"
    echo "Vessa Launcher removed, with the game and its data"
  elif [ -d "$dest" ]; then
    rmdir "$dest" 2>/dev/null || true
    [ -d "$dest" ] && echo "Vessa Launcher removed; the game and its data stay in $dest (--uninstall --purge removes them)"
  else
    echo "Vessa Launcher removed"
  fi
}

case "${1:-}" in
  "") install_launcher ;;
  --uninstall)
    case "${2:-}" in
      "") uninstall_launcher no ;;
      --purge) uninstall_launcher yes ;;
      *) usage >&2; exit 2 ;;
    esac
    ;;
  --help | -h) usage ;;
  *) usage >&2; exit 2 ;;
esac
