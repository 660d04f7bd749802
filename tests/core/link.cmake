# The server link: JSON requests and tables (no peer), the link against the stand-in server,
# and the server address dialog.
doriel_add_test(link_json_test SUBSYSTEM core KIND unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/link/LinkJsonTest.cpp
  LIBS doriel_core)

doriel_add_test(link_client_test SUBSYSTEM core KIND peer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/link/CJsonClientTest.cpp
  LIBS doriel_test_standin doriel_core TovrinNet
  FIXTURES standin)

doriel_add_test(link_ui_test SUBSYSTEM core KIND gui
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/link/CDorielServerIPTest.cpp
  LIBS doriel_test_standin doriel_test_gui doriel_core_ui TovrinNet)
add_dependencies(link_ui_test English)
