# The access stores in File System Mode against Python-built files, and in SQL mode against
# the private MariaDB server read back with its own client.
add_library(doriel_test_access STATIC ${CMAKE_CURRENT_LIST_DIR}/AccessTestSupport.h ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_link_libraries(doriel_test_access PUBLIC doriel_access doriel_test_main)

doriel_add_test(access_store_tests SUBSYSTEM access KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StoreFileTest.cpp ${CMAKE_CURRENT_LIST_DIR}/AccessTextTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SharedFolderStoresTest.cpp
  LIBS doriel_test_access)

doriel_add_test(access_sql_tests SUBSYSTEM access KIND sql
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StoreSqlTest.cpp
  LIBS doriel_test_access doriel_access_ui doriel_test_mariadb doriel_test_gui
  FIXTURES mariadb)
