#!/usr/bin/env bash
# The viewer read through the accessibility bus: a private session bus, the AT-SPI bus on it, the
# program with Qt's accessibility on, and a screen-reader-like script that reads its widgets.
set -euo pipefail
app=$1
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${BILDREIGEN_IN_SESSION:-}" ]; then
    exec env BILDREIGEN_IN_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
source "$here/lib.sh"

work=$(mktemp -d)
cleanup() {
    # (a program already gone must not end the clean-up under set -e)
    if [ -n "${pid:-}" ]; then kill "$pid" 2>/dev/null || true; fi
    if [ -n "${bus:-}" ]; then kill "$bus" 2>/dev/null || true; fi
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
start_xvfb
export HOME=$work XDG_RUNTIME_DIR=$work LC_ALL=C.UTF-8
/usr/libexec/at-spi-bus-launcher --launch-immediately &
bus=$!

folder="$work/Bilder"
mkdir -p "$folder"
for name in "Abend am See.jpg" "Berg.jpg" "Ölmühle.jpg"; do
    convert -size 64x48 xc:orange "$folder/$name"
done

cd "$folder"
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 "$app" >"$work/out.log" 2>&1 &
pid=$!
wait_for 20 has_window Bildbetrachter || { echo "FAIL: no window"; cat "$work/out.log"; exit 1; }
# Enter in the search field lists the start folder's pictures. The window may still be settling
# when it first shows, so the click and Enter are repeated until the list is filled.
for attempt in 1 2 3; do
    sleep 1
    xdotool mousemove --window "$(window_id Bildbetrachter)" 80 705 click 1
    sleep 0.3
    xdotool key Return
    sleep 1
    /usr/bin/python3 "$here/a11y.py" --listed "$folder" "Abend am See.jpg" "Berg.jpg" "Ölmühle.jpg" && break
done

/usr/bin/python3 "$here/a11y.py" "$folder" "Abend am See.jpg" "Berg.jpg" "Ölmühle.jpg"
