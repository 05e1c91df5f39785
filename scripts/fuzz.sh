#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each over its corpus in fuzz/corpus for a
# bounded time (FUZZ_SECONDS, 60 by default). New interesting inputs are added to the corpus;
# a crash stops the run with its input saved in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBILDREIGEN_FUZZ=ON \
    -DBILDREIGEN_BUILD_TESTS=OFF -DBILDREIGEN_BUILD_BENCH=OFF >/dev/null
targets=(filemask fittedsize sizecaption picture answers)
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}"
cd build-fuzz
passed=0
for target in "${targets[@]}"; do
    echo "fuzz_$target: ${seconds} s over fuzz/corpus/$target"
    ASAN_OPTIONS=quarantine_size_mb=32 QT_QPA_PLATFORM=offscreen \
        "./fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 "../fuzz/corpus/$target" \
        >"fuzz_$target.log" 2>&1 || {
        tail -n 40 "fuzz_$target.log"
        echo "fuzz: $passed passed, 1 failed"
        exit 1
    }
    grep -E "^#[0-9]+.*DONE|stat::number_of_executed_units|stat::average_exec_per_sec" "fuzz_$target.log" || true
    passed=$((passed + 1))
done
echo "fuzz: $passed passed, 0 failed"
