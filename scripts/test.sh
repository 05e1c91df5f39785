#!/usr/bin/env bash
# Installs what is missing and runs every test headless, in three stages:
#  1. the normal build, warnings as errors: widget tests on Qt's offscreen platform, end-to-end
#     tests on Xvfb servers they start themselves;
#  2. the same suite once more, built with AddressSanitizer and UndefinedBehaviorSanitizer, failing
#     on any report (leaks inside Qt and system libraries: tests/sanitizers/lsan.supp);
#  3. the same suite built with ThreadSanitizer, failing on any report (Qt is not instrumented:
#     tests/sanitizers/tsan.supp names the Qt internals it cannot see into);
#  4. the libFuzzer targets, FUZZ_SECONDS (60) each.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
bash scripts/setup.sh test

echo "== 1. tests"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBILDREIGEN_WERROR=ON -DBILDREIGEN_E2E=ON
cmake --build build-test -j"$jobs"
(cd build-test && ctest --output-on-failure -j"$jobs")

echo "== 2. tests with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBILDREIGEN_WERROR=ON -DBILDREIGEN_E2E=ON \
    -DBILDREIGEN_SANITIZE=ON \
    -DBILDREIGEN_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs"
(
    cd build-asan
    export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:fast_unwind_on_malloc=0
    export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    ctest --output-on-failure -j"$jobs"
)

echo "== 3. tests with ThreadSanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBILDREIGEN_WERROR=ON -DBILDREIGEN_E2E=ON \
    -DBILDREIGEN_TSAN=ON -DBILDREIGEN_BUILD_BENCH=OFF
cmake --build build-tsan -j"$jobs"
(
    cd build-tsan
    export TSAN_OPTIONS="halt_on_error=1:ignore_noninstrumented_modules=1:die_after_fork=0:suppressions=$root/tests/sanitizers/tsan.supp"
    ctest --output-on-failure -j"$jobs"
)

echo "== 4. fuzzing"
bash scripts/fuzz.sh
