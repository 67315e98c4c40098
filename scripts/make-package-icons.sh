#!/usr/bin/env bash
# Draws the four built-in package icons (256 x 256 RGBA PNG): a rounded
# square badge in the kind's colour with large letters and a one-word
# caption. Run once after changing the design; the outputs are kept in
# client/static/icons/ and compiled into the client:
#     bash scripts/make-package-icons.sh
set -euo pipefail
out="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/client/static/icons"
mkdir -p "$out"

badge() {  # badge KIND LETTERS CAPTION TOP_COLOUR BOTTOM_COLOUR
  local kind="$1" letters="$2" caption="$3" top="$4" bottom="$5"
  # The gradient is cut to the badge's rounded square by the mask; outside
  # it the image stays fully transparent.
  convert -size 256x256 "gradient:$top-$bottom" \
    \( -size 256x256 xc:none -fill white -draw "roundrectangle 8,8 247,247 40,40" \) \
    -compose CopyOpacity -composite -compose Over \
    -fill none -stroke 'rgba(255,255,255,0.55)' -strokewidth 6 \
    -draw "roundrectangle 14,14 241,241 35,35" -stroke none \
    -font DejaVu-Sans-Bold -fill white -gravity center \
    -pointsize 104 -annotate +0-22 "$letters" \
    -font DejaVu-Sans-Condensed-Bold -pointsize 30 -fill 'rgb(255,244,230)' \
    -annotate +0+78 "$caption" \
    -define png:exclude-chunks=date,time +set date:create +set date:modify \
    "PNG32:$out/$kind.png"
}

badge skinpack SK SKINPACK 'rgb(221,36,65)' 'rgb(120,18,40)'
badge patch PA PATCH 'rgb(36,122,221)' 'rgb(18,58,120)'
badge mod MD MOD 'rgb(226,140,30)' 'rgb(128,70,12)'
badge other OT OTHER 'rgb(96,112,138)' 'rgb(44,54,72)'
echo "icons written to $out"
