#!/usr/bin/env bash
# Installs what is needed, builds the launcher and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Any warning of our code fails the build.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure -j"$(nproc)"

# The parsers under the fuzzer, each for a bounded time.
cd ..
bash scripts/fuzz.sh
