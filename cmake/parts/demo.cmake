# The local demo build: `scripts/run-demo.sh` configures a build folder with
# KORVELIN_DEMO=ON and the demo origin, then runs the API simulator and this
# launcher against it. The production launcher of any build is unaffected.
option(KORVELIN_DEMO "Build the demo launcher that talks to the local API simulator" OFF)
set(KORVELIN_DEMO_PORT 18443 CACHE STRING "Loopback port of the local API simulator")

if(KORVELIN_DEMO)
  set(KORVELIN_DEMO_FOLDER ${CMAKE_BINARY_DIR}/demo)
  add_executable(korvelin-launcher-demo ${CMAKE_SOURCE_DIR}/tools/demo_launcher.cpp)
  # The demo's release: the same demo launcher at the next version, packed by
  # the korvelin-installer-next target (package.cmake).
  korvelin_version_source(${KORVELIN_NEXT_VERSION} KORVELIN_DEMO_NEXT_VERSION_SOURCE)
  add_executable(korvelin-launcher-demo-next EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tools/demo_launcher.cpp
    ${KORVELIN_DEMO_NEXT_VERSION_SOURCE})
  # The demo's own update key, made once for this build folder: the simulator
  # signs its release with the secret key, and only the demo launcher trusts
  # the public key. The production key stays the build setting.
  set(KORVELIN_DEMO_UPDATE_KEY ${KORVELIN_DEMO_FOLDER}/update-key/demo)
  if(NOT EXISTS ${KORVELIN_DEMO_UPDATE_KEY}.pub)
    find_program(KORVELIN_MINISIGN_TOOL minisign REQUIRED)
    file(MAKE_DIRECTORY ${KORVELIN_DEMO_FOLDER}/update-key)
    execute_process(COMMAND ${KORVELIN_MINISIGN_TOOL} -G -f -W -p ${KORVELIN_DEMO_UPDATE_KEY}.pub
                            -s ${KORVELIN_DEMO_UPDATE_KEY}.key
                    RESULT_VARIABLE KORVELIN_DEMO_KEY_RESULT OUTPUT_QUIET ERROR_QUIET)
    if(NOT KORVELIN_DEMO_KEY_RESULT EQUAL 0)
      message(FATAL_ERROR "could not make the demo update key with minisign")
    endif()
  endif()
  file(STRINGS ${KORVELIN_DEMO_UPDATE_KEY}.pub KORVELIN_DEMO_UPDATE_KEY_LINES)
  list(GET KORVELIN_DEMO_UPDATE_KEY_LINES 0 KORVELIN_DEMO_UPDATE_KEY_COMMENT)
  list(GET KORVELIN_DEMO_UPDATE_KEY_LINES 1 KORVELIN_DEMO_UPDATE_KEY_LINE)
  # The two versions, for scripts/run-demo.sh.
  file(CONFIGURE OUTPUT ${KORVELIN_DEMO_FOLDER}/versions CONTENT "@KORVELIN_VERSION@ @KORVELIN_NEXT_VERSION@\n" @ONLY)
  foreach(demo_launcher korvelin-launcher-demo korvelin-launcher-demo-next)
    target_compile_options(${demo_launcher} PRIVATE ${KORVELIN_WARNINGS})
    korvelin_window_libraries_first(${demo_launcher})
    target_compile_definitions(${demo_launcher} PRIVATE
      KORVELIN_DEMO_CA_FILE="${KORVELIN_DEMO_FOLDER}/simulator-ca.pem"
      KORVELIN_DEMO_PORT=${KORVELIN_DEMO_PORT}
      KORVELIN_DEMO_UPDATE_KEY_COMMENT="${KORVELIN_DEMO_UPDATE_KEY_COMMENT}"
      KORVELIN_DEMO_UPDATE_KEY_LINE="${KORVELIN_DEMO_UPDATE_KEY_LINE}")
    target_link_libraries(${demo_launcher} PRIVATE korvelin_app)
  endforeach()
endif()
