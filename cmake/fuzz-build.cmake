# Initial cache of the fuzz build folder (cmake -C cmake/fuzz-build.cmake):
# Clang 16 with libFuzzer, the address and undefined-behaviour sanitizers on
# every library, any undefined behaviour fatal, any warning of our code an
# error. The tests, benchmarks and window pieces are not built here.
set(CMAKE_C_COMPILER clang-16 CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++-16 CACHE STRING "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
set(KORVELIN_FUZZ_SANITIZERS "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
# libstdc++ 12 offers <expected> only when the compiler reports the C++20
# concepts level; Clang 16 has what std::expected needs (conditionally trivial
# special members) but still reports the earlier level.
set(KORVELIN_CLANG16_EXPECTED "-D__cpp_concepts=202002L -Wno-macro-redefined")
set(CMAKE_C_FLAGS "${KORVELIN_FUZZ_SANITIZERS} -fsanitize=fuzzer-no-link" CACHE STRING "")
set(CMAKE_CXX_FLAGS "${KORVELIN_FUZZ_SANITIZERS} -fsanitize=fuzzer-no-link ${KORVELIN_CLANG16_EXPECTED}" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS "-fsanitize=address,undefined" CACHE STRING "")
set(KORVELIN_FUZZ ON CACHE BOOL "")
set(CMAKE_COMPILE_WARNING_AS_ERROR ON CACHE BOOL "")
set(KORVELIN_BUILD_TESTS OFF CACHE BOOL "")
set(KORVELIN_BUILD_BENCH OFF CACHE BOOL "")
