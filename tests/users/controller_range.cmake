# Ranges of users moved between the store and controllers that keep them themselves.
if(TARGET TovrinNet)
  doriel_add_test(users_controller_range_peer_tests SUBSYSTEM users KIND peer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ControllerRangeTransferPeerTest.cpp
    LIBS doriel_users doriel_test_standin doriel_core TovrinNet)
endif()

if(TARGET TovrinNet)
  doriel_add_test(users_controller_range_sql_tests SUBSYSTEM users KIND sql
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ControllerRangeSqlTest.cpp
    LIBS doriel_users doriel_test_standin doriel_test_mariadb doriel_core TovrinNet
    FIXTURES mariadb)
endif()

# The Tools Box entries from the editor of a started client.
doriel_add_test(users_range_tools_tests SUBSYSTEM users KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RangeToolsTest.cpp
  LIBS doriel_users_ui doriel_test_client)
add_dependencies(users_range_tools_tests English)
