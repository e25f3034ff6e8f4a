#!/usr/bin/env bash
# Redraws the icons:
# - zubrik.png, the window icon (128x128, 24-bit RGB, no alpha), with
#   ImageMagick: a play sign on a blue rounded square with a yellow download
#   badge;
# - the desktop's icons in icons/hicolor/ (16 to 256 px, transparent), with
#   rsvg-convert (Debian librsvg2-bin) from the same design as SVG: the
#   scalable one for 32 px and up, icons/zubrik-small.svg (tile, play sign
#   and a plain arrow on the pixel grid) for 16 and 24 px.
#
#   assets/make-icon.sh [window|theme]    (both by default)
set -euo pipefail
cd "$(dirname "$0")"
what=${1:-all}

if [ "$what" = all ] || [ "$what" = window ]; then
  convert -size 128x128 gradient:'#3b8fd9-#1f4f96' \
    \( -size 128x128 xc:black -fill white -draw "roundrectangle 6,6 121,121 24,24" \) \
    -alpha off -compose copy_opacity -composite \
    -background '#f3f5f8' -compose over -flatten \
    -fill white -stroke none -draw "polygon 42,34 42,94 90,64" \
    -fill '#ffcf3a' -draw "circle 94,94 94,72" \
    -fill '#1f4f96' -draw "rectangle 90,80 98,94" -draw "polygon 84,92 104,92 94,106" \
    -alpha off -depth 8 -type TrueColor -strip PNG24:zubrik.png
fi

if [ "$what" = all ] || [ "$what" = theme ]; then
  for size in 16 24 32 48 64 128 256; do
    source=icons/hicolor/scalable/apps/zubrik.svg
    [ "$size" -le 24 ] && source=icons/zubrik-small.svg
    mkdir -p "icons/hicolor/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" "$source" -o "icons/hicolor/${size}x${size}/apps/zubrik.png"
  done
fi
