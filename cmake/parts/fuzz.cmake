# libFuzzer targets: every fuzz/<name>_fuzz.cpp becomes the program
# korvelin_<name>_fuzz, linked against the project's libraries. They build
# only in a fuzz build folder of their own, configured with Clang and the
# sanitizers by the initial cache in cmake/fuzz-build.cmake:
#   cmake -S . -B build-fuzz -G Ninja -C cmake/fuzz-build.cmake
option(KORVELIN_FUZZ "Build the libFuzzer targets in fuzz/ (Clang, with the sanitizers)" OFF)

if(KORVELIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KORVELIN_FUZZ needs Clang (libFuzzer); configure with -C cmake/fuzz-build.cmake")
  endif()
  # Every target links the project's libraries (all but the window shell)
  # and the API double's library, whose pure writers of TPM structures give
  # well-formed inputs. Shared helpers of the targets go in fuzz/support/.
  set(KORVELIN_FUZZ_LIBRARIES korvelin_commands korvelin_windows_rules korvelin_sim)
  file(GLOB KORVELIN_FUZZ_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/support/*.cpp)
  if(KORVELIN_FUZZ_SUPPORT_SOURCES)
    add_library(korvelin_fuzz_support STATIC ${KORVELIN_FUZZ_SUPPORT_SOURCES})
    target_compile_options(korvelin_fuzz_support PRIVATE ${KORVELIN_WARNINGS})
    target_link_libraries(korvelin_fuzz_support PUBLIC ${KORVELIN_FUZZ_LIBRARIES})
    set(visibility PUBLIC)
  else()
    add_library(korvelin_fuzz_support INTERFACE)
    target_link_libraries(korvelin_fuzz_support INTERFACE ${KORVELIN_FUZZ_LIBRARIES})
    set(visibility INTERFACE)
  endif()
  # fuzz/ for shared helpers, tests/ for the header-only reference readers of
  # the tests' support folder.
  target_include_directories(korvelin_fuzz_support ${visibility} ${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_SOURCE_DIR}/tests)

  file(GLOB KORVELIN_FUZZ_TARGETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  set(KORVELIN_FUZZ_PROGRAMS "")
  foreach(source IN LISTS KORVELIN_FUZZ_TARGETS)
    get_filename_component(name ${source} NAME_WE)
    add_executable(korvelin_${name} ${source})
    target_compile_options(korvelin_${name} PRIVATE ${KORVELIN_WARNINGS} -fsanitize=fuzzer)
    target_link_options(korvelin_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(korvelin_${name} PRIVATE korvelin_fuzz_support)
    list(APPEND KORVELIN_FUZZ_PROGRAMS korvelin_${name})
  endforeach()
  add_custom_target(korvelin_fuzz_all DEPENDS ${KORVELIN_FUZZ_PROGRAMS})
endif()
