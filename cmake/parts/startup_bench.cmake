# Start-up and memory of the launcher against a bare WebKitGTK window (run by
# hand: bench/startup_bench.py build). The preloaded probe records each
# program's first script-message reply.
if(KORVELIN_BUILD_BENCH)
  add_executable(korvelin_bare_webview ${CMAKE_SOURCE_DIR}/bench/bare_webview.cpp)
  target_compile_options(korvelin_bare_webview PRIVATE ${KORVELIN_WARNINGS})
  target_link_libraries(korvelin_bare_webview PRIVATE PkgConfig::WEBKIT)

  add_executable(korvelin_launcher_with_policy ${CMAKE_SOURCE_DIR}/bench/launcher_with_policy.cpp)
  target_compile_options(korvelin_launcher_with_policy PRIVATE ${KORVELIN_WARNINGS})
  korvelin_window_libraries_first(korvelin_launcher_with_policy)
  target_link_libraries(korvelin_launcher_with_policy PRIVATE korvelin_app)

  add_library(korvelin_first_reply_probe SHARED ${CMAKE_SOURCE_DIR}/bench/first_reply_probe.c)
  target_compile_options(korvelin_first_reply_probe PRIVATE ${KORVELIN_WARNINGS})
  target_link_libraries(korvelin_first_reply_probe PRIVATE ${CMAKE_DL_LIBS})
endif()

# Scrolling a long list on the launcher's page under either acceleration policy
# (run by hand under a display: build/korvelin_scroll_bench always|never). It
# borrows the window tests' page helper.
if(KORVELIN_BUILD_BENCH)
  add_executable(korvelin_scroll_bench ${CMAKE_SOURCE_DIR}/bench/scroll_bench.cpp ${CMAKE_SOURCE_DIR}/tests/gui/page_probe.cpp)
  target_compile_options(korvelin_scroll_bench PRIVATE ${KORVELIN_WARNINGS})
  target_include_directories(korvelin_scroll_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(korvelin_scroll_bench PRIVATE korvelin_shell_webkit korvelin_config PkgConfig::WEBKIT)
endif()
