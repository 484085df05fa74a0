#!/usr/bin/env bash
# Installs what is missing, builds the release programs and renders the example Cornell box to a PNG.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_TESTS=OFF
cmake --build build/release -j"$(nproc)"
mkdir -p out
out="$(pwd)/out/cornell.png"
./build/release/bin/tavrin_console examples/cornell/cornell.tvs -o "$out"
echo "Rendered examples/cornell/cornell.tvs to $out"
