# The event list view and the live tail (offscreen), against day files the stand-in writes.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
doriel_add_test(monitor_view_test SUBSYSTEM monitor KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CMsgViewTest.cpp ${CMAKE_CURRENT_LIST_DIR}/WorkedMonthTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MonitorTestSupport.h
  LIBS doriel_monitor_ui doriel_test_gui)
add_dependencies(monitor_view_test English)
doriel_add_test(monitor_view_sql_test SUBSYSTEM monitor KIND sql
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CMsgViewSqlTest.cpp ${CMAKE_CURRENT_LIST_DIR}/MonitorTestSupport.h
  LIBS doriel_monitor_ui doriel_test_gui doriel_test_mariadb
  FIXTURES mariadb)
add_dependencies(monitor_view_sql_test English)
doriel_add_test(monitor_dialog_test SUBSYSTEM monitor KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CDlgAbnormalTest.cpp ${CMAKE_CURRENT_LIST_DIR}/MonitorTestSupport.h
  LIBS doriel_monitor_ui doriel_test_gui)
add_dependencies(monitor_dialog_test English)
doriel_add_test(monitor_frame_test SUBSYSTEM monitor KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CMsgFrameTest.cpp ${CMAKE_CURRENT_LIST_DIR}/MonitorTestSupport.h
  LIBS doriel_monitor_ui doriel_test_gui)
add_dependencies(monitor_frame_test English)
# The list's commands, double-clicks and the user frame (stand-in controllers).
doriel_add_test(monitor_commands_test SUBSYSTEM monitor KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ListCommandsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/MonitorTestSupport.h
  LIBS doriel_monitor_ui doriel_test_gui doriel_test_standin TovrinNet)
add_dependencies(monitor_commands_test English)
# The filter and door monitor dialogs (offscreen, screenshots).
doriel_add_test(monitor_filter_dialogs_test SUBSYSTEM monitor KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FilterDialogsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/MonitorTestSupport.h
  LIBS doriel_monitor_ui doriel_test_gui)
add_dependencies(monitor_filter_dialogs_test English)
# Printing to PDF (pdftotext, pdfinfo) and the preview.
doriel_add_test(monitor_print_test SUBSYSTEM monitor KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PrintTest.cpp ${CMAKE_CURRENT_LIST_DIR}/MonitorTestSupport.h
  LIBS doriel_monitor_ui doriel_test_gui)
add_dependencies(monitor_print_test English)
