# The artifact download against curl on the same loopback HTTPS server (run
# by hand: build/korvelin_download_bench).
if(KORVELIN_BUILD_BENCH AND KORVELIN_BUILD_TESTS)
  add_executable(korvelin_download_bench ${CMAKE_SOURCE_DIR}/bench/download_bench.cpp)
  target_compile_options(korvelin_download_bench PRIVATE ${KORVELIN_WARNINGS})
  target_link_libraries(korvelin_download_bench PRIVATE korvelin_test_support korvelin_api_downloads)
endif()
