#!/usr/bin/env bash
# Renders the SVG artwork in resources/art to the PNGs the program carries. Run after editing a
# drawing; needs librsvg2-bin and imagemagick. The PNGs are committed, so building needs neither.
set -euo pipefail
cd "$(dirname "$0")/../resources"
for svg in art/*.svg; do
    name=$(basename "$svg" .svg)
    case "$name" in bildreigen) out=icons/bildreigen.png ;; *) out=buttons/$name.png ;; esac
    rsvg-convert "$svg" -o "$out"
done
# The application icon also in the sizes desktops look for.
rsvg-convert -w 48 -h 48 art/bildreigen.svg -o icons/bildreigen-48.png
rsvg-convert -w 256 -h 256 art/bildreigen.svg -o icons/bildreigen-256.png
# The waste bin is a greyscale picture with alpha.
convert buttons/loeschen.png -colorspace Gray -define png:color-type=4 buttons/loeschen.png
