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
