# The task runtime draining a queue of commands behind a held lock (run by
# hand: build/korvelin_task_runtime_bench).
if(KORVELIN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(korvelin_task_runtime_bench ${CMAKE_SOURCE_DIR}/bench/task_runtime_bench.cpp)
  target_compile_options(korvelin_task_runtime_bench PRIVATE ${KORVELIN_WARNINGS})
  target_link_libraries(korvelin_task_runtime_bench PRIVATE korvelin_core benchmark::benchmark benchmark::benchmark_main)
endif()
