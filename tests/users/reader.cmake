# The desk reader thread against a test reader library whose reading handle is a socket pair.
add_library(FakeHIDApi MODULE ${CMAKE_CURRENT_LIST_DIR}/FakeHIDApi.cpp)
set_target_properties(FakeHIDApi PROPERTIES PREFIX "" OUTPUT_NAME HIDApi
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/users/fakehid)
set(DORIEL_FAKE_HIDAPI_PATH ${CMAKE_BINARY_DIR}/tests/users/fakehid/HIDApi.so)

doriel_add_test(users_reader_tests SUBSYSTEM users KIND peer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CardReaderTest.cpp
  LIBS doriel_users ${CMAKE_DL_LIBS})
target_compile_definitions(users_reader_tests PRIVATE DORIEL_FAKE_HIDAPI="${DORIEL_FAKE_HIDAPI_PATH}")
target_include_directories(users_reader_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(users_reader_tests FakeHIDApi HIDApi)
