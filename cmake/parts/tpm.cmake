# TPM evidence fixtures: a tool that makes real evidence on a software TPM
# (swtpm) and writes it to tests/fixtures/tpm, where the parser tests read it
# without needing swtpm themselves.
if(KORVELIN_BUILD_TESTS)
  add_executable(korvelin-tpm-fixture-gen ${CMAKE_SOURCE_DIR}/tools/tpm_fixture_gen.cpp)
  target_compile_options(korvelin-tpm-fixture-gen PRIVATE ${KORVELIN_WARNINGS})
  target_link_libraries(korvelin-tpm-fixture-gen PRIVATE korvelin_test_support korvelin_api_identity)
  target_compile_definitions(korvelin_api_identity_tests PRIVATE
    KORVELIN_TPM_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/tpm")
endif()
