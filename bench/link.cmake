# Frame round trips of the server link against the stand-in server on loopback, beside a raw
# TCP round trip of the same frame to the same server in the same run.
if(TARGET TovrinNet)
  add_executable(link_bench ${CMAKE_CURRENT_LIST_DIR}/link/LinkBench.cpp)
  target_link_libraries(link_bench PRIVATE doriel_core TovrinNet benchmark::benchmark)
  target_compile_definitions(link_bench PRIVATE DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" DORIEL_PYTHON="${DORIEL_PYTHON}")
endif()
# The window thread of the whole client beside a communication server that stalls or drips,
# with events arriving at 10 a second: its longest pause and the live list's.
add_executable(link_stall_bench ${CMAKE_CURRENT_LIST_DIR}/link/LinkStallBench.cpp)
target_link_libraries(link_stall_bench PRIVATE doriel_app)
target_compile_definitions(link_stall_bench PRIVATE DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  DORIEL_BINARY_DIR="${CMAKE_BINARY_DIR}" DORIEL_PYTHON="${DORIEL_PYTHON}")
add_dependencies(link_stall_bench English)
