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

find_package(Qt6 REQUIRED COMPONENTS Test)
doriel_add_test(attendance_export_gui_tests SUBSYSTEM attendance KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ParamDialogTest.cpp
  LIBS doriel_attendance_exportui doriel_test_gui Qt6::Test)
add_dependencies(attendance_export_gui_tests English)

doriel_add_test(attendance_export_seam_test SUBSYSTEM attendance KIND peer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExportSeamTest.cpp
  LIBS doriel_app doriel_test_client Qt6::Test)
add_dependencies(attendance_export_seam_test English DorielClient)

doriel_add_test(attendance_export_sql_tests SUBSYSTEM attendance KIND sql
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExportCommandSqlTest.cpp
  LIBS doriel_attendance doriel_monitor doriel_test_mariadb
  FIXTURES mariadb)
