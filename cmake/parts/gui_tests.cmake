# The window shell in a real window under a private Xvfb server. The screenshot of each run is
# kept in the build folder under artifacts/gui/.
if(KORVELIN_BUILD_TESTS)
  find_program(KORVELIN_XVFB Xvfb REQUIRED)
  file(GLOB KORVELIN_GUI_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/gui/*.cpp)
  add_executable(korvelin_gui_tests ${KORVELIN_GUI_TEST_SOURCES})
  target_compile_options(korvelin_gui_tests PRIVATE ${KORVELIN_WARNINGS})
  # XTest moves the real pointer for the resize test.
  pkg_check_modules(XTEST REQUIRED IMPORTED_TARGET xtst x11)
  target_link_libraries(korvelin_gui_tests PRIVATE korvelin_test_support korvelin_commands korvelin_shell_webkit PkgConfig::WEBKIT PkgConfig::XTEST GTest::gtest korvelin_test_main)

  set(KORVELIN_GUI_ARTIFACTS ${CMAKE_BINARY_DIR}/artifacts/gui)
  # The page tests that drive the front end against the API double (sign-in, catalog, live events,
  # downloads, update) run apart from the shell's own window tests: in the sanitizer build the
  # leak check's full stacks (below) make their in-process HTTPS server too slow for the pages'
  # time limits.
  set(KORVELIN_GUI_PAGE_TESTS SignInWindow.*:LiveWindow.*:DownloadWindow.*:UpdateWindow.*:OfflineWindow.*:DownloadFolderWindow.*:SignInRules.*:UpdatesWindow.*:CatalogWindow.*)
  # The folder chooser driven by typed keys: GTK 3's chooser drops the error of the folder listing
  # it cancels as the dialog closes without freeing it (120 bytes in 6 allocations, no frame of
  # ours, none named), so in the sanitizer build this one test runs without the leak check.
  set(KORVELIN_GUI_TYPED_PICKER_TEST GtkFolderPicker.OpensInItsStartFolderWhereATypedPathAndEnterChooseIt)
  add_test(NAME gui.window
    COMMAND ${CMAKE_SOURCE_DIR}/tests/gui/with-xvfb.sh $<TARGET_FILE:korvelin_gui_tests> --gtest_filter=-SmallScreen.*:WindowResize.*:${KORVELIN_GUI_TYPED_PICKER_TEST}:${KORVELIN_GUI_PAGE_TESTS})
  add_test(NAME gui.typed_picker
    COMMAND ${CMAKE_SOURCE_DIR}/tests/gui/with-xvfb.sh $<TARGET_FILE:korvelin_gui_tests> --gtest_filter=${KORVELIN_GUI_TYPED_PICKER_TEST})
  add_test(NAME gui.pages
    COMMAND ${CMAKE_SOURCE_DIR}/tests/gui/with-xvfb.sh $<TARGET_FILE:korvelin_gui_tests> --gtest_filter=${KORVELIN_GUI_PAGE_TESTS})
  set_tests_properties(gui.pages PROPERTIES
    ENVIRONMENT "GSETTINGS_BACKEND=memory;NO_AT_BRIDGE=1;KORVELIN_GUI_ARTIFACTS=${KORVELIN_GUI_ARTIFACTS};XDG_DATA_HOME=${CMAKE_BINARY_DIR}/gui-user-pages/data;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/gui-user-pages/config"
    TIMEOUT 120)
  # Resize drags and maximize, with openbox as the window manager.
  add_test(NAME gui.window_manager
    COMMAND ${CMAKE_SOURCE_DIR}/tests/gui/with-xvfb.sh $<TARGET_FILE:korvelin_gui_tests> --gtest_filter=WindowResize.*)
  set_tests_properties(gui.window_manager PROPERTIES
    ENVIRONMENT "KORVELIN_XVFB_WM=openbox;GSETTINGS_BACKEND=memory;NO_AT_BRIDGE=1;KORVELIN_GUI_ARTIFACTS=${KORVELIN_GUI_ARTIFACTS};XDG_DATA_HOME=${CMAKE_BINARY_DIR}/gui-user-wm/data;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/gui-user-wm/config"
    TIMEOUT 120)
  # The window on a screen smaller than its configured size.
  add_test(NAME gui.small_screen
    COMMAND ${CMAKE_SOURCE_DIR}/tests/gui/with-xvfb.sh $<TARGET_FILE:korvelin_gui_tests> --gtest_filter=SmallScreen.*)
  set_tests_properties(gui.small_screen PROPERTIES
    ENVIRONMENT "KORVELIN_XVFB_SCREEN=1280x800x24;GSETTINGS_BACKEND=memory;NO_AT_BRIDGE=1;KORVELIN_GUI_ARTIFACTS=${KORVELIN_GUI_ARTIFACTS};XDG_DATA_HOME=${CMAKE_BINARY_DIR}/gui-user-small/data;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/gui-user-small/config"
    TIMEOUT 120)
  set_tests_properties(gui.window gui.typed_picker PROPERTIES
    # The launcher's data and configuration folders stay inside the build folder, so a test run
    # never reads or writes the files of whoever runs it.
    ENVIRONMENT "GSETTINGS_BACKEND=memory;NO_AT_BRIDGE=1;KORVELIN_GUI_ARTIFACTS=${KORVELIN_GUI_ARTIFACTS};XDG_DATA_HOME=${CMAKE_BINARY_DIR}/gui-user/data;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/gui-user/config"
    TIMEOUT 120)

  # GLib, the font libraries and the JavaScript engine have no frame pointers: the quick stacks
  # of what they allocate end in their allocator, where a leak of ours through GLib (a GVariant
  # never released) looks the same as what a library keeps for good. The window tests record
  # full stacks instead, which the library functions in tests/lsan.supp are matched against.
  # The page tests are left without the leak check, which could not tell the two apart there.
  if(KORVELIN_SANITIZE STREQUAL "address")
    set_property(TEST gui.window gui.small_screen gui.window_manager APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "ASAN_OPTIONS=string_prepend:fast_unwind_on_malloc=0:malloc_context_size=20:")
    # Full stacks make every allocation slow, and the sanitizers slow the API double: the window
    # tests run alone, so that their page-side time limits hold.
    set_tests_properties(gui.window gui.pages gui.small_screen gui.window_manager gui.typed_picker PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)
    set_property(TEST gui.pages gui.typed_picker APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "ASAN_OPTIONS=string_append::detect_leaks=0")
  endif()
endif()
