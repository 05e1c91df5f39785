#!/usr/bin/env bash
# The Debian package: built by CPack, it declares its dependencies, holds the program, its desktop
# entry (valid), its icons, manual pages and AppStream data, passes lintian without an error, a
# warning or a hardening tag and appstreamcli without an error or a warning, and the program from
# the package starts on an X server.
# Usage: package.sh CPACK BUILD-DIR XCLOSE
set -euo pipefail
cpack=$1
build=$2
xclose=$3
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"; exit 1
}
package=$(ls "$work"/out/*.deb)
echo "built $(basename "$package")"

depends=$(dpkg-deb -f "$package" Depends)
for needed in libqt6widgets6 libqt6gui6 libqt6dbus6 libglib2.0-0 libtiff6 libseccomp2 libjpeg62-turbo qt6-image-formats-plugins \
    qt6-translations-l10n shared-mime-info fonts-liberation2 bubblewrap libqt6svg6; do
    case "$depends" in
    *"$needed"*) ;;
    *) echo "FAIL: Depends lacks $needed: $depends"; exit 1 ;;
    esac
done
# Nothing the program does not load.
for unused in qt6-qpa-plugins; do
    case "$depends" in
    *"$unused"*) echo "FAIL: Depends names $unused, which the program never loads"; exit 1 ;;
    esac
done

contents=$(dpkg-deb -c "$package")
for file in ./usr/bin/bildreigen ./usr/libexec/bildreigen/bildreigen-decoder \
    ./usr/share/applications/io.github.bildreigen.bildreigen.desktop ./usr/share/doc/bildreigen/copyright \
    ./usr/share/doc/bildreigen/changelog.gz \
    ./usr/share/icons/hicolor/scalable/apps/bildreigen.svg ./usr/share/icons/hicolor/48x48/apps/bildreigen.png; do
    grep -q " $file\$" <<<"$contents" || { echo "FAIL: $file is not in the package"; exit 1; }
done
if grep -qE "tst_|fakeportal|xclose|bench" <<<"$contents"; then
    echo "FAIL: test programs in the package"; exit 1
fi

dpkg-deb -x "$package" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/io.github.bildreigen.bildreigen.desktop"

# What a Debian maintainer checks: no lintian error or warning, no hardening tag among its notes
# (an instrumented build, BILDREIGEN_INSTRUMENTED=1, brings its own checks instead of hardening).
lintian -I "$package" >"$work/lintian.txt" 2>/dev/null || true
blocking="^(E|W): "
[ "${BILDREIGEN_INSTRUMENTED:-0}" = 1 ] || blocking="$blocking|hardening-"
if grep -E "$blocking" "$work/lintian.txt"; then
    echo "FAIL: lintian"; exit 1
fi
metainfo="$work/root/usr/share/metainfo/io.github.bildreigen.bildreigen.metainfo.xml"
[ -f "$metainfo" ] || { echo "FAIL: no AppStream metainfo in the package"; exit 1; }
appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream.txt" 2>&1 || {
    cat "$work/appstream.txt"; echo "FAIL: appstreamcli validate"; exit 1
}
if grep -E "^[EW]: " "$work/appstream.txt"; then
    echo "FAIL: appstreamcli warns"; exit 1
fi
launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
[ -f "$work/root/usr/share/applications/$launchable" ] ||
    { echo "FAIL: the metainfo launches '$launchable', which the package does not hold"; exit 1; }
# The desktop entry is named after the AppStream id, as the desktop and software centres expect,
# and asks for startup notification.
id=$(sed -n 's|^ *<id>\(.*\)</id>.*|\1|p' "$metainfo")
[ "$launchable" = "$id.desktop" ] ||
    { echo "FAIL: the desktop entry '$launchable' is not named after the metainfo id '$id'"; exit 1; }
grep -qx "StartupNotify=true" "$work/root/usr/share/applications/$launchable" ||
    { echo "FAIL: the desktop entry does not ask for startup notification"; exit 1; }
for page in ./usr/share/man/man1/bildreigen.1.gz ./usr/share/man/de/man1/bildreigen.1.gz; do
    grep -q " $page\$" <<<"$contents" || { echo "FAIL: no manual page $page"; exit 1; }
done
echo "lintian and appstreamcli: clean"
if readelf -d "$work/root/usr/bin/bildreigen" | grep -qE "RPATH|RUNPATH"; then
    echo "FAIL: the packaged program carries a library search path:"
    readelf -d "$work/root/usr/bin/bildreigen" | grep -E "RPATH|RUNPATH"
    exit 1
fi
bash "$here/smoke.sh" "$work/root/usr/bin/bildreigen" "$xclose"

# Started through its desktop entry with a file, as a file manager does: that file is shown.
source "$here/lib.sh"
trap 'stop_xvfb; rm -rf "$work"' EXIT
start_xvfb
mkdir -p "$work/Fotos vom See"
convert -size 400x300 xc:'#0000ff' "$work/Fotos vom See/a-blau.jpg"
convert -size 400x300 xc:'#ff0000' "$work/Fotos vom See/b-rot.jpg"
PATH="$work/root/usr/bin:$PATH" gio launch "$work/root/usr/share/applications/io.github.bildreigen.bildreigen.desktop" \
    "$work/Fotos vom See/b-rot.jpg" >"$work/launch.log" 2>&1
colour_at_box() {
    local id
    id=$(window_id Bildbetrachter)
    [ -n "$id" ] || return 1 # (import without a window waits for a click)
    import -window "$id" png:- 2>/dev/null |
        convert png:- -format '%[fx:int(255*p{333,37}.r)],%[fx:int(255*p{333,37}.b)]' info: 2>/dev/null
}
shows_red() {
    local colour
    colour=$(colour_at_box)
    [ -n "$colour" ] && [ "${colour%,*}" -gt 200 ] && [ "${colour#*,}" -lt 60 ]
}
if ! wait_for 20 shows_red; then
    echo "FAIL: the entry started with b-rot.jpg does not show it (colour at the box: $(colour_at_box))"
    cat "$work/launch.log"
    exit 1
fi
pkill -f "$work/root/usr/bin/bildreigen" || true
echo "PASS: package $(basename "$package") with Depends: $depends"
