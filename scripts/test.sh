#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test headless: widget
# tests on Qt's offscreen platform, end-to-end tests on Xvfb servers they start themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBILDREIGEN_WERROR=ON
cmake --build build-test -j"$(nproc)"
cd build-test
ctest --output-on-failure -j"$(nproc)"
