# The time-zone frame and its download against the stand-in server.
doriel_add_test(access_download_tests SUBSYSTEM access KIND peer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TimeZoneDownloadTest.cpp
  LIBS doriel_access doriel_test_standin TovrinNet)
