# The salary dialog's list of 50,000 user names: the users file beside Python reading the same
# names, and SQL mode beside the mariadb client selecting them in one query.
add_executable(attendance_bench ${CMAKE_CURRENT_LIST_DIR}/AttendanceBench.cpp)
target_link_libraries(attendance_bench PRIVATE doriel_attendance_ui benchmark::benchmark)
target_include_directories(attendance_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(attendance_bench PRIVATE DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" DORIEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
# The attendance export command over a month of day files beside Python writing the same lines.
add_executable(attendance_export_bench ${CMAKE_CURRENT_LIST_DIR}/AttendanceExportBench.cpp)
target_link_libraries(attendance_export_bench PRIVATE doriel_attendance doriel_monitor benchmark::benchmark)
target_include_directories(attendance_export_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(attendance_export_bench PRIVATE DORIEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
# The Month Report over a month of daily attendance files beside Python reading the same records
# and openpyxl (write-only) writing the same cells.
add_executable(month_report_bench ${CMAKE_CURRENT_LIST_DIR}/MonthReportBench.cpp)
target_link_libraries(month_report_bench PRIVATE doriel_monitor_ui benchmark::benchmark)
target_include_directories(month_report_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(month_report_bench PRIVATE DORIEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
