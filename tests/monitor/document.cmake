# The event and report document: dates, attendance days, similar marks, salary.
doriel_add_test(monitor_document_test SUBSYSTEM monitor KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CMsgDocTest.cpp
  LIBS doriel_monitor)
add_dependencies(monitor_document_test English)
# The report rows of the attendance, search and insurance modes.
doriel_add_test(monitor_report_rows_test SUBSYSTEM monitor KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReportRowsTest.cpp
  LIBS doriel_monitor)
add_dependencies(monitor_report_rows_test English)
# The user-status list over day files.
doriel_add_test(monitor_user_status_test SUBSYSTEM monitor KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UserStatusTest.cpp
  LIBS doriel_monitor)
