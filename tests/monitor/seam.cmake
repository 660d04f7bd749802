# The monitor at the client's seam: the client started as the demo runs it.
find_package(Qt6 REQUIRED COMPONENTS Test)
doriel_add_test(monitor_seam_test SUBSYSTEM monitor KIND peer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MonitorSeamTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/core/client/ClientTestSupport.cpp
  LIBS doriel_app Qt6::Test)
target_include_directories(monitor_seam_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/core/client)
add_dependencies(monitor_seam_test English DorielClient)
