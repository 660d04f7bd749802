# The card text file: export and import against a users file, checked by the Python peer.
doriel_add_test(users_cardtext_tests SUBSYSTEM users KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CardTextTest.cpp
  LIBS doriel_users)
