#!/usr/bin/env bash
# Installs the Debian 12 packages the program needs, skipping those already there.
#   setup.sh        what building and running the viewer need
#   setup.sh test   that and what the tests, the package checks and the fuzzing need
#   setup.sh list [test]   prints the packages, one a line, and installs nothing
set -euo pipefail
list=false
if [ "${1:-}" = list ]; then
    list=true
    shift
fi

packages=(
    # build
    cmake make g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libglib2.0-dev libjpeg62-turbo-dev qt6-svg-dev
    libxkbcommon-dev libpng-dev libtiff-dev libseccomp-dev liblcms2-dev libexif-dev libxcb1-dev
    # run time: TIFF and other image readers, Qt's own German texts, the MIME database for "open with",
    # the Wayland platform plugin, Liberation Sans (Arial's metrics) for the layout's texts
    qt6-image-formats-plugins qt6-translations-l10n shared-mime-info qt6-wayland fonts-liberation2
    # the namespaces the decoder helpers run in
    bubblewrap
)
if [ "${1:-}" = test ]; then
    packages+=(
        # tests: X server, window manager, input, window tools, screenshots, a private session bus,
        # the accessibility bus and a screen-reader client, the Windows cross check, desktop entry
        # and package, a maintainer's checks of the package and its AppStream data
        xvfb xauth openbox xdotool x11-utils libx11-dev libxtst-dev imagemagick dbus at-spi2-core python3-pyatspi
        g++-mingw-w64-x86-64-posix desktop-file-utils dpkg-dev libglib2.0-bin lintian appstream
        # a share that stops answering: a FUSE file system in Python
        fuse3 python3-fusepy
        # colour profiles as cameras and editors embed them (ICC version 2 and 4, RGB, grey, CMYK)
        libgs-common
        # real photographs: the README's screenshots, embedded profiles, the settled views' and the
        # corpus tests (wallpapers of two desktops; gdk-pixbuf's JPEG test pictures from cameras)
        plasma-workspace-wallpapers mate-backgrounds gdk-pixbuf-tests
        # fuzzing: clang with libFuzzer
        clang libclang-rt-14-dev
    )
fi

if $list; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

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
