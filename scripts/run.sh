#!/usr/bin/env bash
# Installs what is missing, builds the viewer (in build-run, without tests and benchmark) and starts
# it with the arguments given, from the folder it was called in: run.sh [PATH] opens a folder or a
# picture, as the program does.
set -euo pipefail
caller=$(pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DBILDREIGEN_BUILD_TESTS=OFF -DBILDREIGEN_BUILD_BENCH=OFF
cmake --build build-run -j"$(nproc)" --target bildreigen
cd "$caller"
exec "$root/build-run/bildreigen" "$@"
