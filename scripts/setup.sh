#!/usr/bin/env bash
# Installs the Debian 12 packages the program and its tests need, skipping those already there.
set -euo pipefail

packages=(
    # build
    cmake make g++ qt6-base-dev qt6-base-dev-tools libgl-dev
    # run time: TIFF and other image readers, Qt's own German texts
    qt6-image-formats-plugins qt6-translations-l10n
    # end-to-end tests: X server, input, window helper, screenshots
    xvfb xauth xdotool libx11-dev imagemagick
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
