# Benchmarks of the TPM key store on a software TPM (run by hand:
# build/korvelin_tpm_key_store_bench; needs swtpm).
if(KORVELIN_BUILD_BENCH AND KORVELIN_BUILD_TESTS)
  find_package(benchmark REQUIRED)
  add_executable(korvelin_tpm_key_store_bench ${CMAKE_SOURCE_DIR}/bench/tpm_key_store_bench.cpp)
  target_compile_options(korvelin_tpm_key_store_bench PRIVATE ${KORVELIN_WARNINGS})
  target_link_libraries(korvelin_tpm_key_store_bench PRIVATE korvelin_test_support korvelin_api_identity benchmark::benchmark benchmark::benchmark_main)
endif()
