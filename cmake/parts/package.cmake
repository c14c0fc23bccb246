# The launcher's self-extracting installer (STGZ), which is also the package
# the self-updater installs:
#   cmake --build build --target korvelin-installer   -> build/package/korvelin-launcher-<version>-Linux.sh
# Run it as `<installer> --prefix=<folder> --skip-license --exclude-subdir` to install without questions.
install(TARGETS korvelin-launcher RUNTIME DESTINATION bin)
if(KORVELIN_DEMO)
  install(TARGETS korvelin-launcher-demo RUNTIME DESTINATION bin)
endif()

set(CPACK_GENERATOR "STGZ")
set(CPACK_PACKAGE_NAME "korvelin-launcher")
set(CPACK_PACKAGE_VENDOR "Korvelin")
set(CPACK_PACKAGE_DESCRIPTION "Korvelin protected content launcher")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)

# Only what the installer holds is built first, not the tests.
set(KORVELIN_INSTALLED_TARGETS korvelin-launcher)
if(KORVELIN_DEMO)
  list(APPEND KORVELIN_INSTALLED_TARGETS korvelin-launcher-demo)
endif()
add_custom_target(korvelin-installer
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  DEPENDS ${KORVELIN_INSTALLED_TARGETS}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Packing the self-extracting installer"
  VERBATIM)

if(KORVELIN_BUILD_TESTS)
  add_test(NAME package.installer COMMAND ${CMAKE_SOURCE_DIR}/tests/package/installer_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package.installer PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
