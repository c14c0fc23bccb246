# The self-updater's tests: committed Minisign fixtures, and signatures the
# minisign tool makes while the tests run.
if(KORVELIN_BUILD_TESTS)
  find_program(KORVELIN_MINISIGN minisign REQUIRED)
  target_compile_definitions(korvelin_tests PRIVATE
    KORVELIN_MINISIGN_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/minisign")
endif()
