# The time-zone frame and its download against the stand-in server.
if(TARGET TovrinNet)
  doriel_add_test(access_download_tests SUBSYSTEM access KIND peer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TimeZoneDownloadTest.cpp
    LIBS doriel_access link_standin TovrinNet)
endif()
