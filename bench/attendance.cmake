# The attendance export command over a month of day files beside Python writing the same lines.
add_executable(attendance_bench ${CMAKE_CURRENT_LIST_DIR}/AttendanceExportBench.cpp)
target_link_libraries(attendance_bench PRIVATE doriel_attendance doriel_monitor benchmark::benchmark)
target_include_directories(attendance_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(attendance_bench PRIVATE DORIEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
