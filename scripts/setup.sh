#!/usr/bin/env bash
# Installs the Debian 12 packages the program and its tests need, skipping those already there.
set -euo pipefail

packages=(
    # build
    cmake make g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libglib2.0-dev libjpeg62-turbo-dev qt6-svg-dev
    # run time: TIFF and other image readers, Qt's own German texts, the MIME database for "open with",
    # the Wayland platform plugin, Liberation Sans (Arial's metrics) for the layout's texts
    qt6-image-formats-plugins qt6-translations-l10n shared-mime-info qt6-wayland fonts-liberation2
    # tests: X server, window manager, input, window tools, screenshots, a private session bus, the
    # accessibility bus and a screen-reader client, the Windows cross check, desktop entry and package
    xvfb xauth openbox xdotool x11-utils libx11-dev imagemagick dbus at-spi2-core python3-pyatspi
    g++-mingw-w64-x86-64-posix desktop-file-utils dpkg-dev libglib2.0-bin
    # a share that stops answering: a FUSE file system in Python
    fuse3 python3-fusepy
    # photographs for the README's screenshots
    plasma-workspace-wallpapers
    # fuzzing: clang with libFuzzer
    clang libclang-rt-14-dev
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
