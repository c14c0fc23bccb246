#!/usr/bin/env bash
# Builds everything in build-asan/ with AddressSanitizer (leak detection on)
# and UndefinedBehaviorSanitizer and runs every test there. Any report fails
# the test that caused it; any compiler warning of our code fails the build.
# Slower than scripts/test.sh; run it by hand.
# ctest hands every test the sanitizer options and G_SLICE=always-malloc, so
# that what GLib allocates is seen by the leak check (see CMakeLists.txt and
# cmake/parts/gui_tests.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."

launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-asan -G Ninja -DKORVELIN_SANITIZE=address -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${launcher[@]}"
cmake --build build-asan -j"$(nproc)"
cd build-asan
ctest --output-on-failure -j"$(nproc)"
