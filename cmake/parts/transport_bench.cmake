# Benchmarks of the HTTPS transport against the API double (run by hand:
# build/korvelin_transport_bench).
if(KORVELIN_BUILD_BENCH AND KORVELIN_BUILD_TESTS)
  find_package(benchmark REQUIRED)
  add_executable(korvelin_transport_bench ${CMAKE_SOURCE_DIR}/bench/transport_bench.cpp)
  target_compile_options(korvelin_transport_bench PRIVATE ${KORVELIN_WARNINGS})
  target_link_libraries(korvelin_transport_bench PRIVATE korvelin_test_support korvelin_api_net benchmark::benchmark benchmark::benchmark_main)
endif()
