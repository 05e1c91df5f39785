#!/usr/bin/env bash
# The program starts on a real X server with its main window "Bildbetrachter", and closing that
# window through the window system ends it with status 0.
set -euo pipefail
app=$1
xclose=$2
source "$(dirname "$0")/lib.sh"

work=$(mktemp -d)
trap 'stop_xvfb; rm -rf "$work"' EXIT
start_xvfb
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
