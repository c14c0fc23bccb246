# The JSON reader once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# in every test run: the event reader keeps views of keys into strings of its
# own, and without the sanitizer a view left pointing at a freed string reads
# as well as any other. A small program of its own (the reader and its
# equivalence tests), so that the rest of the build and of the suite keep
# their speed. A build with KORVELIN_SANITIZE=address has every test so already.
if(KORVELIN_BUILD_TESTS AND KORVELIN_SANITIZE STREQUAL "")
  add_executable(korvelin_json_sanitized_tests
    ${CMAKE_SOURCE_DIR}/src/core/json.cpp ${CMAKE_SOURCE_DIR}/src/core/utf8.cpp
    ${CMAKE_SOURCE_DIR}/tests/core/json_reader_equivalence_test.cpp)
  target_include_directories(korvelin_json_sanitized_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(korvelin_json_sanitized_tests PRIVATE ${KORVELIN_WARNINGS} ${KORVELIN_SANITIZER_COMPILE_OPTIONS})
  target_link_options(korvelin_json_sanitized_tests PRIVATE ${KORVELIN_SANITIZER_LINK_OPTIONS})
  target_link_libraries(korvelin_json_sanitized_tests PRIVATE nlohmann_json::nlohmann_json GTest::gtest GTest::gtest_main)
  gtest_discover_tests(korvelin_json_sanitized_tests TEST_PREFIX "sanitized."
    DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
endif()
