# The event and report document: dates, attendance days, similar marks, salary.
doriel_add_test(monitor_document_test SUBSYSTEM monitor KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CMsgDocTest.cpp
  LIBS doriel_monitor)
add_dependencies(monitor_document_test English)
