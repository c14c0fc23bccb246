# The self-updater's tests: committed Minisign fixtures, and signatures the
# minisign tool makes while the tests run.
if(KORVELIN_BUILD_TESTS)
  find_program(KORVELIN_MINISIGN minisign REQUIRED)
  target_compile_definitions(korvelin_updater_tests PRIVATE
    KORVELIN_MINISIGN_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/minisign")
endif()

# The end-to-end update test installs this stand-in of the launcher into a
# prefix with a real self-extracting installer and lets it update itself.
if(KORVELIN_BUILD_TESTS)
  add_executable(korvelin-update-driver ${CMAKE_SOURCE_DIR}/tests/updater/driver/update_driver.cpp)
  target_compile_options(korvelin-update-driver PRIVATE ${KORVELIN_WARNINGS})
  target_link_libraries(korvelin-update-driver PRIVATE korvelin_app)
  add_dependencies(korvelin_updater_tests korvelin-update-driver)
  target_compile_definitions(korvelin_updater_tests PRIVATE
    KORVELIN_UPDATE_DRIVER="$<TARGET_FILE:korvelin-update-driver>"
    KORVELIN_CPACK="${CMAKE_CPACK_COMMAND}")
endif()
