# The monitor at the client's seam: the client started as the demo runs it.
find_package(Qt6 REQUIRED COMPONENTS Test)
doriel_add_test(monitor_seam_test SUBSYSTEM monitor KIND peer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MonitorSeamTest.cpp
  LIBS doriel_app doriel_test_client Qt6::Test)
add_dependencies(monitor_seam_test English DorielClient)
# The client in SQL mode against the private MariaDB server: today's list and its live tail.
doriel_add_test(monitor_seam_sql_test SUBSYSTEM monitor KIND sql
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MonitorSqlSeamTest.cpp
  LIBS doriel_app doriel_test_client doriel_test_mariadb
  FIXTURES mariadb)
add_dependencies(monitor_seam_sql_test English)
