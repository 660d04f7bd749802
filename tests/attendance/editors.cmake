# The attendance editors: their logic without widgets, then the windows offscreen (screenshots
# in the artifacts folder) over a File System Mode site.
find_package(Qt6 REQUIRED COMPONENTS Test)
doriel_add_test(attendance_editing_tests SUBSYSTEM attendance KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DutyEditingTest.cpp
  LIBS doriel_attendance)

doriel_add_test(attendance_editors_gui_tests SUBSYSTEM attendance KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DutyEditorsTest.cpp
  LIBS doriel_attendance_ui doriel_test_client Qt6::Test)
add_dependencies(attendance_editors_gui_tests English)

doriel_add_test(attendance_payroll_gui_tests SUBSYSTEM attendance KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PayrollDialogsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/DutyRecordTest.cpp
  LIBS doriel_attendance_ui doriel_test_client Qt6::Test)
add_dependencies(attendance_payroll_gui_tests English)

doriel_add_test(attendance_guest_gui_tests SUBSYSTEM attendance KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestTest.cpp
  LIBS doriel_attendance_ui doriel_test_client Qt6::Test)
add_dependencies(attendance_guest_gui_tests English)

doriel_add_test(attendance_carpark_tests SUBSYSTEM attendance KIND peer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CarStayTest.cpp
  LIBS doriel_attendance_ui doriel_test_client doriel_test_standin TovrinNet Qt6::Test)
add_dependencies(attendance_carpark_tests English)

doriel_add_test(attendance_windows_test SUBSYSTEM attendance KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AttendanceWindowsTest.cpp
  LIBS doriel_attendance_ui doriel_users_ui doriel_test_client Qt6::Test)
add_dependencies(attendance_windows_test English DorielClient)

doriel_add_test(attendance_editors_sql_tests SUBSYSTEM attendance KIND sql
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EditorsSqlTest.cpp
  LIBS doriel_attendance_ui doriel_test_client doriel_test_mariadb Qt6::Test
  FIXTURES mariadb)
add_dependencies(attendance_editors_sql_tests English)
