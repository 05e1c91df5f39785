#!/usr/bin/env bash
# Installs what is missing, builds the viewer and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBILDREIGEN_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)" --target bildreigen
exec ./build/bildreigen
