#!/usr/bin/env bash
# The program starts on a real X server with its main window "Bildbetrachter", and closing that
# window through the window system ends it with status 0.
set -euo pipefail
app=$1
xclose=$2
source "$(dirname "$0")/lib.sh"

work=$(mktemp -d)
trap 'stop_xvfb; rm -rf "$work"' EXIT

# Help and version answer without a display, on standard output, with status 0.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$app" --help >"$work/help.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] && grep -q "^Aufruf: bildreigen" "$work/help.txt" ||
    { echo "FAIL: --help (status $status)"; cat "$work/help.txt"; exit 1; }
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$app" --version >"$work/version.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] && grep -q "^Bildreigen [0-9]" "$work/version.txt" ||
    { echo "FAIL: --version (status $status)"; cat "$work/version.txt"; exit 1; }

# An unknown option: the usage on standard error, status 2, and no window, with a display and
# without one (where Qt would abort for want of a display).
unknown_option() {
    local status=0
    "$@" >"$work/out.txt" 2>"$work/err.txt" || status=$?
    [ "$status" -eq 2 ] && grep -q "^Aufruf: bildreigen" "$work/err.txt" && [ ! -s "$work/out.txt" ] ||
        { echo "FAIL: unknown option (status $status): $*"; cat "$work/out.txt" "$work/err.txt"; exit 1; }
}
unknown_option env -u DISPLAY -u WAYLAND_DISPLAY "$app" --bogus
start_xvfb
unknown_option "$app" --gibtsnicht
unknown_option "$app" -platform xcb --gibtsnicht
echo "PASS: --help and --version without a display, an unknown option refused with status 2 (with a display and without)"
cd "$work"

"$app" >"$work/out.log" 2>&1 &
pid=$!
if ! wait_for 20 has_window Bildbetrachter; then
    echo "FAIL: no window named Bildbetrachter"; cat "$work/out.log"; exit 1
fi
title=$(xdotool getwindowname "$(window_id Bildbetrachter)")
[ "$title" = "Bildbetrachter" ] || { echo "FAIL: title is '$title'"; exit 1; }

"$xclose" "$(window_id Bildbetrachter)"
if ! wait_for 20 process_gone "$pid"; then
    echo "FAIL: the program is still running after its window was closed"; kill "$pid"; exit 1
fi
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status"; cat "$work/out.log"; exit 1; }
echo "PASS: window 'Bildbetrachter' shown, closed by the window system, exit status 0"

# A file given by a path longer than the system takes in one piece, its name in Latin-1: the
# program opens it, and no message ("… gibt es nicht") appears.
part=$(printf 'p%.0s' $(seq 200))
deep="$work"
for _ in $(seq 23); do deep="$deep/$part"; done
latin1=$(printf 'Gr\xfc\xdfe.jpg')
# Made one folder at a time (the whole path is too long for a single call): a 16 x 16 JPEG.
(cd "$work" && python3 - "$part" "$latin1" <<'PY'
import os, sys
for _ in range(23):
    os.mkdir(sys.argv[1])
    os.chdir(sys.argv[1])
jpeg = bytes.fromhex(
    "ffd8ffe000104a46494600010101006400640000ffdb004300100b0c0e0c0a100e0d0e1211101318281a18161618"
    "3123251d283a333d3c3933383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffc000"
    "0b080010001001011100ffc4001f0000010501010101010100000000000000000102030405060708090a0bffc400"
    "b5100002010303020403050504040000017d01020300041105122131410613516107227114328191a1082342b1c1"
    "1552d1f02433627282090a161718191a25262728292a3435363738393a434445464748494a535455565758595a63"
    "6465666768696a737475767778797a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6"
    "b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9faffda0008"
    "010100003f00b1ff001f7ff5f1ff00a33ffb2fe7f5eb5e8ab1ff001f7ff5f1ff00a33ffb2fe7f5ebffd9")
with open(os.fsencode(sys.argv[2]), "wb") as f:
    f.write(jpeg)
PY
) || { echo "FAIL: could not make the deep Latin-1 file"; exit 1; }
"$app" "$deep/$latin1" >"$work/deep.log" 2>&1 &
pid=$!
wait_for 20 has_window Bildbetrachter || { echo "FAIL: no window for the deep file"; cat "$work/deep.log"; exit 1; }
if wait_for 3 has_window Bildreigen; then
    echo "FAIL: a message instead of the deep Latin-1 file"; kill "$pid"; exit 1
fi
# The picture was decoded by helper processes of the program (children of the bubblewrap processes
# it started), each in a user namespace of its own and under a seccomp filter (an instrumented
# build, BILDREIGEN_INSTRUMENTED=1, decodes in the process).
helpers=$(for sandbox in $(pgrep -P "$pid" -x bwrap); do pgrep -P "$sandbox" -x bildreigen-deco; done || true)
[ -n "$helpers" ] || [ "${BILDREIGEN_INSTRUMENTED:-0}" = 1 ] || { echo "FAIL: no decoder helpers"; kill "$pid"; exit 1; }
for helper in $helpers; do
    grep -q "^Seccomp:[[:space:]]*2" "/proc/$helper/status" ||
        { echo "FAIL: helper $helper is not confined"; grep Seccomp "/proc/$helper/status"; kill "$pid"; exit 1; }
    [ "$(readlink "/proc/$helper/ns/user")" != "$(readlink /proc/self/ns/user)" ] ||
        { echo "FAIL: helper $helper shares the user namespace"; kill "$pid"; exit 1; }
done
"$xclose" "$(window_id Bildbetrachter)"
wait_for 20 process_gone "$pid" || { kill "$pid"; echo "FAIL: still running"; exit 1; }
rm -rf "${work:?}/$part"
echo "PASS: a file 4,600 bytes deep with a Latin-1 name opened from the command line, decoded by confined helpers"
