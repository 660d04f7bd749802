# A floor plan's scan pass through the server link beside a Python client sending the same
# point-range requests to the same stand-in server in the same run.
if(TARGET TovrinNet)
  add_executable(plan_scan_bench ${CMAKE_CURRENT_LIST_DIR}/plans/PlanScanBench.cpp)
  target_link_libraries(plan_scan_bench PRIVATE doriel_plans TovrinNet benchmark::benchmark)
  target_include_directories(plan_scan_bench PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(plan_scan_bench PRIVATE DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" DORIEL_PYTHON="${DORIEL_PYTHON}")
endif()
