# Ranges of users moved between the store and readers or controllers.
if(TARGET TovrinNet)
  doriel_add_test(users_reader_range_peer_tests SUBSYSTEM users KIND peer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReaderRangePeerTest.cpp
    LIBS doriel_users doriel_test_standin doriel_core TovrinNet)
endif()

if(TARGET TovrinNet)
  doriel_add_test(users_reader_range_sql_tests SUBSYSTEM users KIND sql
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReaderRangeSqlTest.cpp
    LIBS doriel_users doriel_test_mariadb doriel_test_standin doriel_core TovrinNet
    FIXTURES mariadb)
endif()
