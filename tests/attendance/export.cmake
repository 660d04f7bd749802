# The attendance text export: lines and files against Python's struct, formatting and codecs.
doriel_add_test(attendance_export_tests SUBSYSTEM attendance KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExportLineTest.cpp
  LIBS doriel_attendance)

doriel_add_test(attendance_export_worker_tests SUBSYSTEM attendance KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExportWorkerTest.cpp
  LIBS doriel_attendance doriel_monitor)

doriel_add_test(attendance_export_command_tests SUBSYSTEM attendance KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExportCommandTest.cpp
  LIBS doriel_attendance doriel_monitor)

doriel_add_test(attendance_paramfile_tests SUBSYSTEM attendance KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ParamFileTest.cpp
  LIBS doriel_attendance)
