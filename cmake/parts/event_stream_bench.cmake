# Throughput of the event-stream reader on a recorded stream (run by hand:
# build/korvelin_event_stream_bench).
if(KORVELIN_BUILD_BENCH AND KORVELIN_BUILD_TESTS)
  find_package(benchmark REQUIRED)
  add_executable(korvelin_event_stream_bench ${CMAKE_SOURCE_DIR}/bench/event_stream_bench.cpp)
  target_compile_options(korvelin_event_stream_bench PRIVATE ${KORVELIN_WARNINGS})
  target_link_libraries(korvelin_event_stream_bench PRIVATE korvelin_test_support korvelin_event_stream benchmark::benchmark benchmark::benchmark_main)
endif()
