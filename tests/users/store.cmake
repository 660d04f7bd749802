# The user record, the users file and the SQL tables of users and departments.
doriel_add_test(users_record_tests SUBSYSTEM users KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UserRecordTest.cpp ${CMAKE_CURRENT_LIST_DIR}/UserStoreFileTest.cpp
  LIBS doriel_users)

doriel_add_test(users_sql_tests SUBSYSTEM users KIND sql
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UserStoreSqlTest.cpp
  LIBS doriel_users doriel_test_mariadb
  FIXTURES mariadb)

doriel_add_test(users_department_tests SUBSYSTEM users KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DepartmentTest.cpp
  LIBS doriel_users)

doriel_add_test(users_department_sql_tests SUBSYSTEM users KIND sql
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DepartmentSqlTest.cpp
  LIBS doriel_users doriel_test_mariadb
  FIXTURES mariadb)

doriel_add_test(users_schema_tests SUBSYSTEM users KIND sql
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UsersSchemaTest.cpp
  LIBS doriel_users_ui doriel_test_mariadb
  FIXTURES mariadb)
