# The launcher's self-extracting installer (STGZ), which is also the package
# the self-updater installs:
#   cmake --build build --target korvelin-installer   -> build/package/korvelin-launcher-<version>-Linux.sh
# Run it as `<installer> --prefix=<folder> --skip-license --exclude-subdir` to install without questions.
# It is packed again only when what it holds changed.
install(TARGETS korvelin-launcher RUNTIME DESTINATION bin)
if(KORVELIN_DEMO)
  install(TARGETS korvelin-launcher-demo RUNTIME DESTINATION bin)
endif()

set(CPACK_GENERATOR "STGZ")
set(CPACK_PACKAGE_NAME "korvelin-launcher")
set(CPACK_PACKAGE_VENDOR "Korvelin")
set(CPACK_PACKAGE_DESCRIPTION "Korvelin protected content launcher")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "korvelin-launcher-${PROJECT_VERSION}-Linux")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(KORVELIN_INSTALLER ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.sh)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)

# Only what the installer holds is built first, not the tests.
set(KORVELIN_INSTALLED_TARGETS korvelin-launcher)
if(KORVELIN_DEMO)
  list(APPEND KORVELIN_INSTALLED_TARGETS korvelin-launcher-demo)
endif()
add_custom_command(OUTPUT ${KORVELIN_INSTALLER}
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  DEPENDS ${KORVELIN_INSTALLED_TARGETS} ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Packing the self-extracting installer"
  VERBATIM)
add_custom_target(korvelin-installer DEPENDS ${KORVELIN_INSTALLER})

# The next version's installer (KORVELIN_NEXT_VERSION), built from these same
# sources with only the version changed: the release that the demo offers
# and the package test installs over this one.
#   cmake --build build --target korvelin-installer-next   -> build/package/korvelin-launcher-<next>-Linux.sh
korvelin_version_source(${KORVELIN_NEXT_VERSION} KORVELIN_NEXT_VERSION_SOURCE)
add_executable(korvelin-launcher-next EXCLUDE_FROM_ALL src/main.cpp ${KORVELIN_NEXT_VERSION_SOURCE})
target_compile_options(korvelin-launcher-next PRIVATE ${KORVELIN_WARNINGS})
korvelin_window_libraries_first(korvelin-launcher-next)
target_link_libraries(korvelin-launcher-next PRIVATE korvelin_app)
set(KORVELIN_NEXT_STAGE ${CMAKE_BINARY_DIR}/package/next-tree)
set(KORVELIN_NEXT_COPIES
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:korvelin-launcher-next> ${KORVELIN_NEXT_STAGE}/bin/korvelin-launcher)
set(KORVELIN_NEXT_TARGETS korvelin-launcher-next)
if(KORVELIN_DEMO)
  list(APPEND KORVELIN_NEXT_COPIES
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:korvelin-launcher-demo-next> ${KORVELIN_NEXT_STAGE}/bin/korvelin-launcher-demo)
  list(APPEND KORVELIN_NEXT_TARGETS korvelin-launcher-demo-next)
endif()
set(KORVELIN_NEXT_CPACK_CONFIG ${CMAKE_BINARY_DIR}/CPackConfig-next.cmake)
file(WRITE ${KORVELIN_NEXT_CPACK_CONFIG}.in [=[
set(CPACK_GENERATOR "STGZ")
set(CPACK_PACKAGE_NAME "korvelin-launcher")
set(CPACK_PACKAGE_VENDOR "Korvelin")
set(CPACK_PACKAGE_DESCRIPTION "Korvelin protected content launcher")
set(CPACK_PACKAGE_VERSION "@KORVELIN_NEXT_VERSION@")
set(CPACK_PACKAGE_FILE_NAME "korvelin-launcher-@KORVELIN_NEXT_VERSION@-Linux")
set(CPACK_PACKAGE_DIRECTORY "@CMAKE_BINARY_DIR@/package")
set(CPACK_INSTALLED_DIRECTORIES "@KORVELIN_NEXT_STAGE@;.")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
]=])
configure_file(${KORVELIN_NEXT_CPACK_CONFIG}.in ${KORVELIN_NEXT_CPACK_CONFIG} @ONLY)
set(KORVELIN_NEXT_INSTALLER ${CMAKE_BINARY_DIR}/package/korvelin-launcher-${KORVELIN_NEXT_VERSION}-Linux.sh)
add_custom_command(OUTPUT ${KORVELIN_NEXT_INSTALLER}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KORVELIN_NEXT_STAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVELIN_NEXT_STAGE}/bin
  ${KORVELIN_NEXT_COPIES}
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${KORVELIN_NEXT_CPACK_CONFIG}
  DEPENDS ${KORVELIN_NEXT_TARGETS} ${KORVELIN_NEXT_CPACK_CONFIG}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Packing the self-extracting installer of ${KORVELIN_NEXT_VERSION}"
  VERBATIM)
add_custom_target(korvelin-installer-next DEPENDS ${KORVELIN_NEXT_INSTALLER})

if(KORVELIN_BUILD_TESTS)
  add_test(NAME package.installer COMMAND ${CMAKE_SOURCE_DIR}/tests/package/installer_test.sh ${CMAKE_BINARY_DIR}
    ${KORVELIN_VERSION} ${KORVELIN_NEXT_VERSION} ${CMAKE_CPACK_COMMAND})
  set_tests_properties(package.installer PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
