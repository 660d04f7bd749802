# Lift floors, door and reader control, anti-passback and 160E I/O: the files against Python-built
# bytes, the transfers against the stand-in server, and the dialogs offscreen.
doriel_add_test(access_lift_file_tests SUBSYSTEM access KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FloorFilesTest.cpp
  LIBS doriel_access doriel_test_main)
doriel_add_test(access_lift_peer_tests SUBSYSTEM access KIND peer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LiftTransferPeerTest.cpp
  LIBS doriel_access doriel_test_standin TovrinNet)
find_package(Qt6 REQUIRED COMPONENTS Test)
doriel_add_test(access_lift_gui_tests SUBSYSTEM access KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LiftDialogsTest.cpp
  LIBS doriel_test_access doriel_access_ui doriel_test_client doriel_test_standin TovrinNet Qt6::Test)
add_dependencies(access_lift_gui_tests English)
doriel_add_test(access_lift_client_tests SUBSYSTEM access KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LiftClientTest.cpp
  LIBS doriel_access_ui doriel_test_client TovrinNet Qt6::Test)
add_dependencies(access_lift_client_tests English)
