# The report outputs: list export (text against Python's formatting and codecs, xlsx read by
# openpyxl).
doriel_add_test(attendance_list_export_tests SUBSYSTEM attendance KIND peer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ListExportTest.cpp
  LIBS doriel_attendance_reportui doriel_test_gui)
