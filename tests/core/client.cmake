# The application object, operators, access levels and the command table (logic, no display).
doriel_add_test(client_logic_tests SUBSYSTEM core KIND unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/client/OperatorTableTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/client/AccessAndCommandsTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/client/WorkerTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/client/LanguageTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/client/ResourcesTest.cpp
  LIBS doriel_core)
add_dependencies(client_logic_tests English)

# Start-ups, the main frame and the dialogs, offscreen, against the stand-in server.
doriel_add_test(client_gui_tests SUBSYSTEM core KIND gui
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/client/StartupTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/client/MainFrameTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/client/DialogsTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/client/SecondCopyTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/client/TrayTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/client/SeamTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/client/FakeSubsystem.h
  LIBS doriel_core_ui doriel_test_client Qt6::Test)
add_dependencies(client_gui_tests English DorielClient)

# The ways back to the main window through a real tray: a private Xvfb with the trayer tray
# host (started by the test itself), real pointer events by xdotool, a real second process.
doriel_add_test(client_tray_x_tests SUBSYSTEM core KIND gui
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/client/TrayXTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/common/XTrayDisplay.cpp ${CMAKE_SOURCE_DIR}/tests/common/XTrayDisplay.h
  LIBS doriel_core_ui doriel_monitor_ui doriel_test_client Qt6::Test)
add_dependencies(client_tray_x_tests English DorielClient)

# Two whole clients as two processes on one data folder or one database: the editors of the
# duties, operators, access levels with the alarm e-mail account, leave settings, grades,
# control labels, pop-up table and holidays, and each other writer of a shared store
# (StoreWritersStationsTest.cpp).
doriel_add_test(client_stations_tests SUBSYSTEM core KIND sql
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/client/SeveralStationsTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/client/StoreWritersStationsTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/client/TwoStations.h
  LIBS doriel_app doriel_test_client doriel_test_mariadb Qt6::Test
  FIXTURES mariadb)
add_dependencies(client_stations_tests English)
