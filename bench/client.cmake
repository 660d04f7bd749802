# Start-up of the client with its subsystems to its shown main frame (stand-in server, demo data folder), beside
# the bare cost of showing an empty main window with the same toolkit in the same run.
add_executable(client_bench ${CMAKE_CURRENT_LIST_DIR}/client/StartupBench.cpp)
target_link_libraries(client_bench PRIVATE doriel_app benchmark::benchmark)
target_compile_definitions(client_bench PRIVATE DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  DORIEL_BINARY_DIR="${CMAKE_BINARY_DIR}" DORIEL_PYTHON="${DORIEL_PYTHON}")
add_dependencies(client_bench English)
