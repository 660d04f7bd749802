# The report outputs: list export (text against Python's formatting and codecs, xlsx read by
# openpyxl).
doriel_add_test(attendance_list_export_tests SUBSYSTEM attendance KIND peer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ListExportTest.cpp
  LIBS doriel_attendance_reportui doriel_test_gui)
# The report dialogs (offscreen, screenshots).
find_package(Qt6 REQUIRED COMPONENTS Test)
doriel_add_test(attendance_report_dialogs_test SUBSYSTEM attendance KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReportDialogsTest.cpp
  LIBS doriel_attendance_reportui doriel_test_gui Qt6::Test)
add_dependencies(attendance_report_dialogs_test English)
# The access report over struct-built day files (offscreen).
doriel_add_test(attendance_access_report_test SUBSYSTEM attendance KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AccessReportTest.cpp
  LIBS doriel_attendance_reportui doriel_test_gui)
add_dependencies(attendance_access_report_test English)
# Day files to text: the walk, the lines against Python, the list's command (offscreen).
doriel_add_test(attendance_day_text_test SUBSYSTEM attendance KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DayFileTextTest.cpp
  LIBS doriel_monitor_ui doriel_test_gui)
add_dependencies(attendance_day_text_test English)
# The Month Report in a whole client against the stand-in (offscreen, workbooks read by openpyxl).
doriel_add_test(attendance_month_report_test SUBSYSTEM attendance KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MonthReportTest.cpp
  LIBS doriel_app doriel_test_client)
add_dependencies(attendance_month_report_test English DorielClient)
# The reports of the demo's own days in a whole client through the menus (offscreen, workbooks
# read by openpyxl, screenshots).
doriel_add_test(attendance_demo_reports_test SUBSYSTEM attendance KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoReportsTest.cpp
  LIBS doriel_app doriel_test_client)
add_dependencies(attendance_demo_reports_test English DorielClient)
