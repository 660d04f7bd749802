# SQL-mode tests: all run against the private MariaDB server of the "mariadb" fixture.
add_library(doriel_test_mariadb STATIC ${CMAKE_CURRENT_LIST_DIR}/MariaDbPeer.cpp ${CMAKE_CURRENT_LIST_DIR}/MariaDbPeer.h)
target_include_directories(doriel_test_mariadb PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(doriel_test_mariadb PUBLIC doriel_test_main)

doriel_test(odbc_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OdbcSessionTest.cpp
  LIBS doriel_odbc doriel_test_mariadb
  FIXTURES mariadb)

doriel_test(odbc_schema_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StorageSetupTest.cpp ${CMAKE_CURRENT_LIST_DIR}/EventLogInsertTest.cpp
  LIBS doriel_core doriel_test_mariadb
  FIXTURES mariadb)

find_package(Qt6 REQUIRED COMPONENTS Test)
doriel_test(odbc_dialog_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OdbcConnectorDialogTest.cpp
  LIBS doriel_odbc_ui Qt6::Test)

doriel_add_test(core_sql_statement_test SUBSYSTEM core KIND sql
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SqlStatementTest.cpp
  LIBS doriel_odbc doriel_test_mariadb
  FIXTURES mariadb)
