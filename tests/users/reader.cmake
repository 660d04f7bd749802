# The desk reader thread against a test reader library whose reading handle is a socket pair.
doriel_add_test(users_reader_tests SUBSYSTEM users KIND peer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CardReaderTest.cpp
  LIBS doriel_users ${CMAKE_DL_LIBS})
target_compile_definitions(users_reader_tests PRIVATE DORIEL_FAKE_HIDAPI="${DORIEL_FAKE_HIDAPI_PATH}")
target_include_directories(users_reader_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(users_reader_tests FakeHIDApi HIDApi)
