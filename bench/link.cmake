# Frame round trips of the server link against the stand-in server on loopback, beside a raw
# TCP round trip of the same frame to the same server in the same run.
if(TARGET TovrinNet)
  add_executable(link_bench ${CMAKE_CURRENT_LIST_DIR}/link/LinkBench.cpp)
  target_link_libraries(link_bench PRIVATE doriel_core TovrinNet benchmark::benchmark)
  target_compile_definitions(link_bench PRIVATE DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" DORIEL_PYTHON="${DORIEL_PYTHON}")
endif()
