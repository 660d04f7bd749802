# SQL-mode tests: all run against the private MariaDB server of the "mariadb" fixture.
doriel_add_test(odbc_tests SUBSYSTEM core KIND sql
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OdbcSessionTest.cpp
  LIBS doriel_odbc doriel_test_mariadb
  FIXTURES mariadb)

doriel_add_test(odbc_schema_tests SUBSYSTEM core KIND sql
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StorageSetupTest.cpp ${CMAKE_CURRENT_LIST_DIR}/EventLogInsertTest.cpp
  LIBS doriel_core doriel_test_mariadb
  FIXTURES mariadb)

find_package(Qt6 REQUIRED COMPONENTS Test)
doriel_add_test(odbc_dialog_tests SUBSYSTEM core KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OdbcConnectorDialogTest.cpp
  LIBS doriel_odbc_ui doriel_test_gui Qt6::Test)

doriel_add_test(core_sql_statement_test SUBSYSTEM core KIND sql
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SqlStatementTest.cpp
  LIBS doriel_odbc doriel_test_mariadb
  FIXTURES mariadb)
