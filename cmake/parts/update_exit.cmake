# The end-to-end tests of the update on exit install this stand-in of the
# launcher (its own start-up, headless, wired to the API double) into a
# prefix with a real installer; it then hands its update to its helper copy.
if(KORVELIN_BUILD_TESTS)
  add_executable(korvelin-exit-driver ${CMAKE_SOURCE_DIR}/tests/update_exit/driver/exit_driver.cpp)
  target_compile_options(korvelin-exit-driver PRIVATE ${KORVELIN_WARNINGS})
  target_link_libraries(korvelin-exit-driver PRIVATE korvelin_app)
  add_dependencies(korvelin_update_exit_tests korvelin-exit-driver)
  target_compile_definitions(korvelin_update_exit_tests PRIVATE
    KORVELIN_EXIT_DRIVER="$<TARGET_FILE:korvelin-exit-driver>"
    KORVELIN_CPACK="${CMAKE_CPACK_COMMAND}")
endif()
