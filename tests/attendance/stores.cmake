# The duty, leave, salary and insurance stores, on files and on the SQL tables.
doriel_add_test(attendance_store_tests SUBSYSTEM attendance KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DutyStoreFileTest.cpp
  LIBS doriel_attendance)

doriel_add_test(attendance_store_sql_tests SUBSYSTEM attendance KIND sql
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DutyStoreSqlTest.cpp ${CMAKE_CURRENT_LIST_DIR}/PayrollStoreSqlTest.cpp
  LIBS doriel_attendance doriel_test_mariadb
  FIXTURES mariadb)

doriel_add_test(attendance_payroll_tests SUBSYSTEM attendance KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PayrollStoreFileTest.cpp
  LIBS doriel_attendance)
add_dependencies(attendance_payroll_tests English)
