# Controller frames of one user.
doriel_add_test(users_frames_tests SUBSYSTEM users KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UserFramesTest.cpp
  LIBS doriel_users)

if(TARGET TovrinNet)
  doriel_add_test(users_frames_peer_tests SUBSYSTEM users KIND peer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/UserFramesPeerTest.cpp
    LIBS doriel_users doriel_test_standin doriel_core TovrinNet)
endif()

if(TARGET TovrinNet)
  doriel_add_test(users_download_peer_tests SUBSYSTEM users KIND peer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/UserDownloadPeerTest.cpp
    LIBS doriel_users doriel_test_standin doriel_core TovrinNet)
endif()
