#!/usr/bin/env bash
# Renders the application icon in resources/art to the PNGs desktops look for. Run after editing
# the drawing; needs librsvg2-bin. The PNGs are committed, so building needs neither. (The buttons
# are drawn from their SVGs at run time, at the screen's pixel density.)
set -euo pipefail
cd "$(dirname "$0")/../resources"
rsvg-convert art/bildreigen.svg -o icons/bildreigen.png
rsvg-convert -w 48 -h 48 art/bildreigen.svg -o icons/bildreigen-48.png
rsvg-convert -w 256 -h 256 art/bildreigen.svg -o icons/bildreigen-256.png
