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

start_xvfb

# An unknown option: the usage on standard error, status 2, and no window.
status=0
"$app" --gibtsnicht >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ "$status" -eq 2 ] && grep -q "^Aufruf: bildreigen" "$work/err.txt" && [ ! -s "$work/out.txt" ] ||
    { echo "FAIL: unknown option (status $status)"; cat "$work/out.txt" "$work/err.txt"; exit 1; }
echo "PASS: --help and --version without a display, an unknown option refused with status 2"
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
