# The application's own commands through the main frame, the About box, the project dialog and
# the backup dialog, offscreen against the stand-in server.
doriel_add_test(core_commands_gui_test SUBSYSTEM core KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands/AppCommandsTest.cpp
  LIBS doriel_core_ui doriel_test_client Qt6::Test)
add_dependencies(core_commands_gui_test English)

# Every command of the whole client within the operator's reach (menus, tool bar, tray menu,
# accelerators); the places go to the artifacts folder.
doriel_add_test(core_command_census_test SUBSYSTEM core KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands/CommandCensusTest.cpp
  LIBS doriel_app doriel_test_client Qt6::Test)
add_dependencies(core_command_census_test English)

# What a new operator meets in the demo's client, through the menus: date ranges, commands that
# say what they did, list headings (screenshots in the artifacts folder).
doriel_add_test(core_newcomer_walk_test SUBSYSTEM core KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands/NewcomerWalkTest.cpp
  LIBS doriel_app doriel_test_client Qt6::Test)
add_dependencies(core_newcomer_walk_test English)

# The demo's own downloads and refusals through the menus of the whole client, against the
# stand-in running the demo site (screenshots in the artifacts folder).
doriel_add_test(core_demo_dialogs_test SUBSYSTEM core KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands/DemoDownloadTest.cpp ${CMAKE_CURRENT_LIST_DIR}/commands/RefusalsTest.cpp
  LIBS doriel_app doriel_test_client Qt6::Test)
add_dependencies(core_demo_dialogs_test English)
