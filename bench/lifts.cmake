# A lift Write Range through the server link beside the same number of plain frame round trips
# to the stand-in server in the same run.
if(TARGET TovrinNet)
  add_executable(lift_bench ${CMAKE_CURRENT_LIST_DIR}/lifts/LiftBench.cpp)
  target_link_libraries(lift_bench PRIVATE doriel_access TovrinNet benchmark::benchmark)
  target_include_directories(lift_bench PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(lift_bench PRIVATE DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" DORIEL_PYTHON="${DORIEL_PYTHON}")
endif()
