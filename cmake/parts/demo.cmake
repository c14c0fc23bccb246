# The local demo build: `scripts/run-demo.sh` configures a build folder with
# KORVELIN_DEMO=ON and the demo origin, then runs the API simulator and this
# launcher against it. The production launcher of any build is unaffected.
option(KORVELIN_DEMO "Build the demo launcher that talks to the local API simulator" OFF)
set(KORVELIN_DEMO_PORT 18443 CACHE STRING "Loopback port of the local API simulator")

if(KORVELIN_DEMO)
  set(KORVELIN_DEMO_FOLDER ${CMAKE_BINARY_DIR}/demo)
  add_executable(korvelin-launcher-demo ${CMAKE_SOURCE_DIR}/tools/demo_launcher.cpp)
  target_compile_options(korvelin-launcher-demo PRIVATE ${KORVELIN_WARNINGS})
  target_compile_definitions(korvelin-launcher-demo PRIVATE
    KORVELIN_DEMO_CA_FILE="${KORVELIN_DEMO_FOLDER}/simulator-ca.pem"
    KORVELIN_DEMO_PORT=${KORVELIN_DEMO_PORT})
  target_link_libraries(korvelin-launcher-demo PRIVATE korvelin_app)
endif()
