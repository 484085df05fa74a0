#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite:
#   1. format check, and no include that climbs out of its folder;
#   2. every test under AddressSanitizer and UndefinedBehaviorSanitizer, but the heavy ones;
#   3. the GUI tests again under a real X server, then every test that runs threads under ThreadSanitizer;
#   4. a release build of everything with -Werror, benchmarks included, and every test again, heavy
#      ones included (brute-force agreement, long renders), at release speed.
# Heavy tests: suite or test names containing "BruteForce", "Agreement" or "Heavy".
# Thread tests: names containing "Thread", "Concurren", "Mutex", "Condition", "TcpSocket", "Udp" or "Networking".
# With CI set, tests that read ../shared fail instead of skipping when it is missing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=$(nproc)
heavy='(BruteForce|Agreement|Heavy)'
threaded='(Thread|Concurren|Mutex|Condition|TcpSocket|Udp|Networking)'
require_shared=OFF
[ -n "${CI:-}" ] && require_shared=ON
bash scripts/setup.sh

stage() { echo "== $1 ($(date +%T))"; }

stage "format and include checks"
bash scripts/check_format.sh
bash scripts/check_includes.sh

stage "tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DTAVRIN_SANITIZE=ON \
	-DTAVRIN_BUILD_TESTS=ON -DTAVRIN_REQUIRE_SHARED=$require_shared
cmake --build build/asan -j"$jobs"
ctest --test-dir build/asan -j"$jobs" --output-on-failure --timeout 900 -E "$heavy"

stage "GUI tests under a real X server (xcb)"
if [ -x build/asan/tests/qt/qt_tests ]; then
	QT_QPA_PLATFORM=xcb LSAN_OPTIONS="suppressions=$PWD/tests/qt/lsan.supp" \
		xvfb-run -a -s "-screen 0 1280x1024x24" build/asan/tests/qt/qt_tests
fi

stage "thread tests under ThreadSanitizer"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DTAVRIN_TSAN=ON \
	-DTAVRIN_BUILD_TESTS=ON -DTAVRIN_REQUIRE_SHARED=$require_shared
cmake --build build/tsan -j"$jobs"
# OpenMP regions run on the calling thread here: libgomp is not instrumented, so the synchronisation of its
# worker threads is invisible to the sanitizer and every parallel loop would be reported as a race.
OMP_NUM_THREADS=1 TSAN_OPTIONS="halt_on_error=1" ctest --test-dir build/tsan -j"$jobs" --output-on-failure --timeout 900 \
	-R "$threaded" -E "$heavy"

stage "release build with -Werror, benchmarks, and every test"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_WERROR=ON \
	-DTAVRIN_BUILD_TESTS=ON -DTAVRIN_BUILD_BENCH=ON -DTAVRIN_REQUIRE_SHARED=$require_shared
cmake --build build/release -j"$jobs"
ctest --test-dir build/release -j"$jobs" --output-on-failure --timeout 900

stage "all stages passed"
