# The event list's load of a 1,000,000-record day file beside a plain read of the file.
add_executable(monitor_load_bench ${CMAKE_CURRENT_LIST_DIR}/MonitorLoadBench.cpp)
target_link_libraries(monitor_load_bench PRIVATE doriel_monitor_ui benchmark::benchmark)
target_compile_definitions(monitor_load_bench PRIVATE DORIEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
# The user-status list of 50,000 users over a 1,000,000-record day file beside a plain read.
add_executable(user_status_bench ${CMAKE_CURRENT_LIST_DIR}/UserStatusBench.cpp)
target_link_libraries(user_status_bench PRIVATE doriel_monitor benchmark::benchmark)
target_include_directories(user_status_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(user_status_bench PRIVATE DORIEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
# The live list of the whole client while events arrive at a given rate: lag, CPU and memory.
add_executable(live_tail_bench ${CMAKE_CURRENT_LIST_DIR}/monitor/LiveTailBench.cpp)
target_link_libraries(live_tail_bench PRIVATE doriel_app)
target_compile_definitions(live_tail_bench PRIVATE DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  DORIEL_BINARY_DIR="${CMAKE_BINARY_DIR}" DORIEL_PYTHON="${DORIEL_PYTHON}")
add_dependencies(live_tail_bench English)
# A day of events in minutes on an injected clock: list, worker passes, midnight switch, leaks.
add_executable(soak_bench ${CMAKE_CURRENT_LIST_DIR}/monitor/SoakBench.cpp)
target_link_libraries(soak_bench PRIVATE doriel_app)
target_compile_definitions(soak_bench PRIVATE DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  DORIEL_BINARY_DIR="${CMAKE_BINARY_DIR}" DORIEL_PYTHON="${DORIEL_PYTHON}")
add_dependencies(soak_bench English)
