# The self-updater's tests: committed Minisign fixtures, and signatures the
# minisign tool makes while the tests run.
if(KORVELIN_BUILD_TESTS)
  find_program(KORVELIN_MINISIGN minisign REQUIRED)
  target_compile_definitions(korvelin_updater_tests PRIVATE
    KORVELIN_MINISIGN_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/minisign")
endif()

# The end-to-end update tests install this stand-in of the launcher into a
# prefix with a real self-extracting installer and let it update itself to
# the same stand-in of the next version.
if(KORVELIN_BUILD_TESTS)
  add_executable(korvelin-update-driver ${CMAKE_SOURCE_DIR}/tests/updater/driver/update_driver.cpp)
  korvelin_version_source(${KORVELIN_NEXT_VERSION} KORVELIN_NEXT_VERSION_SOURCE)
  add_executable(korvelin-update-driver-next ${CMAKE_SOURCE_DIR}/tests/updater/driver/update_driver.cpp
    ${KORVELIN_NEXT_VERSION_SOURCE})
  foreach(driver korvelin-update-driver korvelin-update-driver-next)
    target_compile_options(${driver} PRIVATE ${KORVELIN_WARNINGS})
    target_link_libraries(${driver} PRIVATE korvelin_app)
    add_dependencies(korvelin_updater_tests ${driver})
  endforeach()
  target_compile_definitions(korvelin_updater_tests PRIVATE
    KORVELIN_UPDATE_DRIVER="$<TARGET_FILE:korvelin-update-driver>"
    KORVELIN_UPDATE_DRIVER_NEXT="$<TARGET_FILE:korvelin-update-driver-next>"
    KORVELIN_CPACK="${CMAKE_CPACK_COMMAND}")
endif()
