#!/usr/bin/env bash
# The Debian package: built by CPack, it declares its dependencies, holds the program, its desktop
# entry (valid) and its icons, and the program from the package starts on an X server.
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
for needed in libqt6widgets6 libqt6gui6 libqt6dbus6 libglib2.0-0 qt6-qpa-plugins qt6-image-formats-plugins; do
    case "$depends" in
    *"$needed"*) ;;
    *) echo "FAIL: Depends lacks $needed: $depends"; exit 1 ;;
    esac
done

contents=$(dpkg-deb -c "$package")
for file in ./usr/bin/bildreigen ./usr/share/applications/bildreigen.desktop \
    ./usr/share/icons/hicolor/scalable/apps/bildreigen.svg ./usr/share/icons/hicolor/48x48/apps/bildreigen.png; do
    grep -q " $file\$" <<<"$contents" || { echo "FAIL: $file is not in the package"; exit 1; }
done
if grep -qE "tst_|fakeportal|xclose|bench" <<<"$contents"; then
    echo "FAIL: test programs in the package"; exit 1
fi

dpkg-deb -x "$package" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/bildreigen.desktop"
bash "$here/smoke.sh" "$work/root/usr/bin/bildreigen" "$xclose"
echo "PASS: package $(basename "$package") with Depends: $depends"
