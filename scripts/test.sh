#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite:
# format check, tests under ASan+UBSan, thread and socket tests under TSan,
# and a release build of everything including the benchmarks.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=$(nproc)
bash scripts/setup.sh

echo "== format check"
bash scripts/check_format.sh

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DTAVRIN_SANITIZE=ON
cmake --build build/asan -j"$jobs"
ctest --test-dir build/asan -j"$jobs" --output-on-failure --timeout 600

echo "== thread and socket tests under ThreadSanitizer"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DTAVRIN_TSAN=ON
cmake --build build/tsan -j"$jobs" --target utils_tests
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir build/tsan -j"$jobs" --output-on-failure --timeout 600 \
	-R '^(Threads|ThreadSafeQueue|Mutex|Condition|MessageableThread|ThreadManager|TcpSocket|Udp|Networking)\.'

echo "== release build with benchmarks"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_BENCH=ON
cmake --build build/release -j"$jobs"

echo "== all stages passed"
