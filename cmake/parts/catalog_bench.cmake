# The full catalog fetch against curl on the same server (run by hand:
# build/korvelin_catalog_bench [rounds]).
if(KORVELIN_BUILD_BENCH AND KORVELIN_BUILD_TESTS)
  add_executable(korvelin_catalog_bench ${CMAKE_SOURCE_DIR}/bench/catalog_bench.cpp)
  target_compile_options(korvelin_catalog_bench PRIVATE ${KORVELIN_WARNINGS})
  target_link_libraries(korvelin_catalog_bench PRIVATE korvelin_test_support korvelin_api_content)
endif()
