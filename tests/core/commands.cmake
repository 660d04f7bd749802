# The application's own commands through the main frame, the About box, the project dialog and
# the backup dialog, offscreen against the stand-in server.
doriel_add_test(core_commands_gui_test SUBSYSTEM core KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands/AppCommandsTest.cpp
  LIBS doriel_core_ui doriel_test_client Qt6::Test)
add_dependencies(core_commands_gui_test English)

# Every command of the whole client within the operator's reach (menus, tool bar, tray menu,
# accelerators), and what each main-menu command shows in File System Mode and in SQL mode; the
# places and effects go to the artifacts folder. The SQL-mode walk is an sql case on the private
# MariaDB server (its labels and fixture are set after the program's own).
doriel_add_test(core_command_census_test SUBSYSTEM core KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands/CommandCensusTest.cpp
  LIBS doriel_app doriel_test_client doriel_test_mariadb Qt6::Test)
add_dependencies(core_command_census_test English)
set(census_sql ${CMAKE_CURRENT_BINARY_DIR}/core_command_census_sql.cmake)
file(WRITE ${census_sql} "set_tests_properties(\"CommandCensus.EveryMenuCommandShowsWhatItDidInSqlMode\" PROPERTIES\n"
  "  LABELS \"core;sql\" FIXTURES_REQUIRED mariadb)\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${census_sql})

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
