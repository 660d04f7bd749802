# The access editors offscreen (screenshots in the artifacts folder), and the subsystem
# plugged into a whole client against the stand-in server.
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET TovrinNet)
  doriel_add_test(access_gui_tests SUBSYSTEM access KIND gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/EditorsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/AccessClientTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/core/client/ClientTestSupport.cpp
    LIBS doriel_test_access doriel_access_ui link_standin TovrinNet Qt6::Test)
  target_include_directories(access_gui_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/core/client)
  add_dependencies(access_gui_tests English)
endif()
