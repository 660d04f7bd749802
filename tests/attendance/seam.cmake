# The attendance subsystem at the client's seam (a client start-up against the stand-in).
find_package(Qt6 REQUIRED COMPONENTS Test)
doriel_add_test(attendance_seam_test SUBSYSTEM attendance KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AttendanceSubsystemTest.cpp
  LIBS doriel_core_ui doriel_attendance doriel_test_client Qt6::Test)
add_dependencies(attendance_seam_test English DorielClient)
