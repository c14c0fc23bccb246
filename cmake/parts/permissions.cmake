# The command permissions: a host tool resolves src/config/permissions.txt
# into the static manifest and access tables, a C++ source that becomes part
# of korvelin_config.
add_executable(korvelin-permission-gen ${CMAKE_SOURCE_DIR}/tools/permission_table_gen.cpp)
target_compile_options(korvelin-permission-gen PRIVATE ${KORVELIN_WARNINGS})

set(KORVELIN_PERMISSION_TABLE ${CMAKE_SOURCE_DIR}/src/config/permissions.txt)
set(KORVELIN_PERMISSION_SOURCE ${CMAKE_BINARY_DIR}/generated/config/permission_tables_data.cpp)

add_custom_command(
  OUTPUT ${KORVELIN_PERMISSION_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/config
  COMMAND korvelin-permission-gen ${KORVELIN_PERMISSION_TABLE} ${KORVELIN_PERMISSION_SOURCE}
  DEPENDS korvelin-permission-gen ${KORVELIN_PERMISSION_TABLE}
  COMMENT "Resolving the command permissions"
  VERBATIM)
target_sources(korvelin_config PRIVATE ${KORVELIN_PERMISSION_SOURCE})

# The unit tests run the generator on small faulty tables.
if(KORVELIN_BUILD_TESTS)
  add_dependencies(korvelin_config_tests korvelin-permission-gen)
  target_compile_definitions(korvelin_config_tests PRIVATE
    KORVELIN_PERMISSION_GEN="$<TARGET_FILE:korvelin-permission-gen>"
    KORVELIN_PERMISSION_TABLE="${KORVELIN_PERMISSION_TABLE}")
endif()
