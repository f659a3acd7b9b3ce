#!/usr/bin/env bash
# Builds the libFuzzer target over the frame cutter and decoder with clang
# and runs it for a bounded time (seconds, default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
SECS=${1:-60}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target fuzz_frames -j "$(nproc)"
mkdir -p build-fuzz/corpus
echo "=== fuzz: frames, ${SECS}s"
./build-fuzz/tests/fuzz/fuzz_frames -max_total_time="$SECS" -print_final_stats=1 build-fuzz/corpus 2>&1 | tail -15
