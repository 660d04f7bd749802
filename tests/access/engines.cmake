# The download engines against the stand-in server.
if(TARGET TovrinNet)
  doriel_add_test(access_rule_download_tests SUBSYSTEM access KIND peer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/AccessRuleDownloadTest.cpp
    LIBS doriel_access doriel_test_standin TovrinNet)
endif()
if(TARGET TovrinNet)
  doriel_add_test(access_card_download_tests SUBSYSTEM access KIND peer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/UserCardDownloadTest.cpp
    LIBS doriel_access doriel_test_standin TovrinNet)
endif()
if(TARGET TovrinNet)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  doriel_add_test(access_download_dialog_tests SUBSYSTEM access KIND gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DownloadDialogTest.cpp
    LIBS doriel_test_access doriel_access_ui doriel_test_client doriel_test_standin TovrinNet Qt6::Test)
  add_dependencies(access_download_dialog_tests English)
endif()
if(TARGET TovrinNet)
  doriel_add_test(access_download_fault_tests SUBSYSTEM access KIND peer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DownloadFaultTest.cpp
    LIBS doriel_access doriel_test_standin TovrinNet)
endif()
if(TARGET TovrinNet)
  doriel_add_test(access_card_download_sql_tests SUBSYSTEM access KIND sql
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CardDownloadSqlTest.cpp
    LIBS doriel_access doriel_test_standin doriel_test_mariadb TovrinNet
    FIXTURES mariadb)
endif()
# The operator's commands over many controllers through the menus of the whole client, against
# a server that never answers or drips.
if(TARGET TovrinNet)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  doriel_add_test(access_command_walk_tests SUBSYSTEM access KIND gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CommandWalkTest.cpp
    LIBS doriel_app doriel_test_client doriel_test_standin TovrinNet Qt6::Test)
  add_dependencies(access_command_walk_tests English)
endif()
