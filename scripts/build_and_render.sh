#!/usr/bin/env bash
# Installs what is missing, builds the release programs and renders the example scene to a PNG.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_TESTS=OFF
cmake --build build/release -j"$(nproc)"
# The render driver has not landed yet: the console program can only print its version.
./build/release/bin/tavrin_console -v
