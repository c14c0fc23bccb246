# Benchmarks of the core library (run by hand):
#   build/korvelin_task_runtime_bench  queued commands draining behind a held lock
#   build/korvelin_json_reader_bench   the strict JSON reader beside the library's reader
if(KORVELIN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  foreach(name task_runtime json_reader)
    add_executable(korvelin_${name}_bench ${CMAKE_SOURCE_DIR}/bench/${name}_bench.cpp)
    target_compile_options(korvelin_${name}_bench PRIVATE ${KORVELIN_WARNINGS})
    target_link_libraries(korvelin_${name}_bench PRIVATE korvelin_core benchmark::benchmark benchmark::benchmark_main)
  endforeach()
  # The answer-size limit that the bodies are built to.
  target_link_libraries(korvelin_json_reader_bench PRIVATE korvelin_api_net)
endif()
