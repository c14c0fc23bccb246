# The page side of a large catalog: the launcher's page against the API double
# with 32 and 100,000 packages, and a bare WebKitGTK program handed the same
# text (run by hand under a display:
# tests/gui/with-xvfb.sh build/korvelin_page_catalog_bench [pairs]). It borrows
# the window tests' page helper and their sign-in.
if(KORVELIN_BUILD_BENCH AND KORVELIN_BUILD_TESTS)
  add_executable(korvelin_page_catalog_bench ${CMAKE_SOURCE_DIR}/bench/page_catalog_bench.cpp ${CMAKE_SOURCE_DIR}/tests/gui/page_probe.cpp
    ${CMAKE_SOURCE_DIR}/tests/gui/launcher_window.cpp)
  target_compile_options(korvelin_page_catalog_bench PRIVATE ${KORVELIN_WARNINGS})
  target_include_directories(korvelin_page_catalog_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(korvelin_page_catalog_bench PRIVATE korvelin_test_support korvelin_commands korvelin_shell_webkit korvelin_config PkgConfig::WEBKIT)

  # The web engine's floor for the same hand-over, run by the bench beside the launcher.
  add_executable(korvelin_bare_catalog_page ${CMAKE_SOURCE_DIR}/bench/bare_catalog_page.cpp)
  target_compile_options(korvelin_bare_catalog_page PRIVATE ${KORVELIN_WARNINGS})
  target_link_libraries(korvelin_bare_catalog_page PRIVATE PkgConfig::WEBKIT)
  add_dependencies(korvelin_page_catalog_bench korvelin_bare_catalog_page)
endif()
