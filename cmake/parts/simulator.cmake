# The local API simulator: the API double and its stateful models served on
# loopback, for running the launcher for real on one machine.
add_executable(korvelin-api-simulator ${CMAKE_SOURCE_DIR}/tools/api_simulator.cpp)
target_compile_options(korvelin-api-simulator PRIVATE ${KORVELIN_WARNINGS})
target_link_libraries(korvelin-api-simulator PRIVATE korvelin_sim)
