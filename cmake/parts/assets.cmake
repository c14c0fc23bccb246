# The embedded front end: a host tool turns frontend/ and the icon into a C++
# source with the compressed asset table, the policy hashes and the icon, which
# becomes part of korvelin_config.
add_executable(korvelin-asset-gen ${CMAKE_SOURCE_DIR}/tools/asset_table_gen.cpp)
target_compile_options(korvelin-asset-gen PRIVATE ${KORVELIN_WARNINGS})
target_link_libraries(korvelin-asset-gen PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

file(GLOB_RECURSE KORVELIN_FRONTEND_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false
  ${CMAKE_SOURCE_DIR}/frontend/*)
set(KORVELIN_DEFAULT_ICON ${CMAKE_SOURCE_DIR}/src/config/default-icon-16.pam)
set(KORVELIN_ASSET_SOURCE ${CMAKE_BINARY_DIR}/generated/config/embedded_assets.cpp)

add_custom_command(
  OUTPUT ${KORVELIN_ASSET_SOURCE}
  COMMAND korvelin-asset-gen ${CMAKE_SOURCE_DIR}/frontend ${KORVELIN_DEFAULT_ICON} ${KORVELIN_ASSET_SOURCE}
  DEPENDS korvelin-asset-gen ${KORVELIN_FRONTEND_FILES} ${KORVELIN_DEFAULT_ICON}
  COMMENT "Embedding the front end"
  VERBATIM)
target_sources(korvelin_config PRIVATE ${KORVELIN_ASSET_SOURCE})

# The unit tests run the generator on small fixture folders.
if(KORVELIN_BUILD_TESTS)
  add_dependencies(korvelin_shell_webkit_tests korvelin-asset-gen)
  target_compile_definitions(korvelin_shell_webkit_tests PRIVATE
    KORVELIN_ASSET_GEN="$<TARGET_FILE:korvelin-asset-gen>"
    KORVELIN_DEFAULT_ICON="${KORVELIN_DEFAULT_ICON}")
endif()
