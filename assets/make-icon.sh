#!/usr/bin/env bash
# Redraws assets/zubrik.png (128x128, 24-bit RGB, no alpha) with ImageMagick:
# a play sign on a blue rounded square with a yellow download badge.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 128x128 gradient:'#3b8fd9-#1f4f96' \
  \( -size 128x128 xc:black -fill white -draw "roundrectangle 6,6 121,121 24,24" \) \
  -alpha off -compose copy_opacity -composite \
  -background '#f3f5f8' -compose over -flatten \
  -fill white -stroke none -draw "polygon 42,34 42,94 90,64" \
  -fill '#ffcf3a' -draw "circle 94,94 94,72" \
  -fill '#1f4f96' -draw "rectangle 90,80 98,94" -draw "polygon 84,92 104,92 94,106" \
  -alpha off -depth 8 -type TrueColor -strip PNG24:zubrik.png
