# The card text file: export and import against a users file, checked by the Python peer.
doriel_add_test(users_cardtext_tests SUBSYSTEM users KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CardTextTest.cpp ${CMAKE_CURRENT_LIST_DIR}/UserDoorReportTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CardToolsLogicTest.cpp
  LIBS doriel_users)

# The card tools of the editor in a started client against the stand-in.
doriel_add_test(users_tools_tests SUBSYSTEM users KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CardToolsTest.cpp
  LIBS doriel_users_ui doriel_test_client Qt6::Test)
add_dependencies(users_tools_tests English)

# QR payloads and pictures, read back by identify and zbarimg.
doriel_add_test(users_qr_tests SUBSYSTEM users KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QrCodeTest.cpp
  LIBS doriel_users)

doriel_add_test(users_cardtools_sql_tests SUBSYSTEM users KIND sql
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CardToolsSqlTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CardTextSqlTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UserSaveConflictSqlTest.cpp
  LIBS doriel_users doriel_test_mariadb
  FIXTURES mariadb)

# The transfer worker's scheduled card jobs in a client started in SQL mode, beside a live list;
# operator stations on one database, and a client whose database server is killed and restarted.
doriel_add_test(users_cardjobs_sql_tests SUBSYSTEM users KIND sql
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CardTextWorkerSqlTest.cpp ${CMAKE_CURRENT_LIST_DIR}/StationsSqlTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StationsGuardsTest.cpp
  LIBS doriel_app doriel_test_client doriel_test_mariadb
  FIXTURES mariadb)
add_dependencies(users_cardjobs_sql_tests English)

# Two client processes (those of users_cardjobs_sql_tests) on a three-node Galera cluster behind
# HAProxy, one node killed and brought back. The cases share the one cluster, and one kills a
# node: they run one at a time, so no case writes through a node another has just killed.
doriel_add_test(users_cluster_tests SUBSYSTEM users KIND cluster SERIAL
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ClusterSqlTest.cpp
  LIBS doriel_test_client doriel_test_mariadb
  FIXTURES "mariadb;galera")
add_dependencies(users_cluster_tests users_cardjobs_sql_tests)
