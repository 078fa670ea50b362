#!/usr/bin/env bash
# Draws the program icons (teal rounded square with a white "V"); run once, the PNGs are committed.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 512x512 xc:none -fill '#0d9488' -draw 'roundrectangle 16,16 495,495 96,96' \
  -fill white -stroke white -strokewidth 8 -draw 'polygon 136,136 206,136 256,330 306,136 376,136 286,396 226,396' \
  -depth 8 -define png:exclude-chunks=date,time -strip icon.png
for s in 32 128; do convert icon.png -resize ${s}x${s} -depth 8 -define png:exclude-chunks=date,time -strip ${s}x${s}.png; done
convert icon.png -define icon:auto-resize=16,32,48,256 icon.ico
