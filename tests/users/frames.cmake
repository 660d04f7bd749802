# Controller frames of one user.
doriel_add_test(users_frames_tests SUBSYSTEM users KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UserFramesTest.cpp
  LIBS doriel_users)
