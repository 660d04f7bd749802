doriel_add_test(foundation_tests SUBSYSTEM core KIND unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/foundation/DesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/foundation/CalendarTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/foundation/TextConvertTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/foundation/StdioFileExTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/foundation/AppSettingsTest.cpp
  LIBS doriel_core doriel_attendance)
