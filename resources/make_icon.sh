#!/usr/bin/env bash
# Draws the launcher's icon (48 x 48 PNG): a teal "V" of two strokes on a dark disc with a thin gold ring.
# Also writes the same picture as the Windows program icon: one 48 x 48 image with a 256-colour palette
# and a 1-bit transparency mask (3,774 bytes).
# And the sizes the Linux menus pick from, resources/icons/SIZExSIZE.png (64, 128, 256), drawn four times as large
# first so that none is an enlarged copy.
# The results, resources/vessa-launcher.png, .ico and icons/, are committed; run this again only to change the
# picture.
set -euo pipefail
cd "$(dirname "$0")"
/usr/bin/convert -size 192x192 xc:none \
  -fill '#0b0f12' -stroke '#d4a83a' -strokewidth 8 -draw 'circle 96,96 96,8' \
  -stroke none -fill '#2dd4bf' -draw 'polygon 46,52 72,52 96,124 120,52 146,52 108,150 84,150' \
  -fill '#0f766e' -draw 'polygon 84,150 96,124 108,150' \
  -resize 48x48 -strip -define png:exclude-chunks=date,time PNG32:vessa-launcher.png
/usr/bin/convert vessa-launcher.png -channel A -threshold 50% +channel -colors 256 -type PaletteAlpha \
  ICO:vessa-launcher.ico
mkdir -p icons
for size in 64 128 256; do
  /usr/bin/convert -size 768x768 xc:none \
    -fill '#0b0f12' -stroke '#d4a83a' -strokewidth 32 -draw 'circle 384,384 384,32' \
    -stroke none -fill '#2dd4bf' -draw 'polygon 184,208 288,208 384,496 480,208 584,208 432,600 336,600' \
    -fill '#0f766e' -draw 'polygon 336,600 384,496 432,600' \
    -resize "${size}x${size}" -strip -define png:exclude-chunks=date,time "PNG32:icons/${size}x${size}.png"
done
echo "wrote $(pwd)/vessa-launcher.png, vessa-launcher.ico and icons/"
