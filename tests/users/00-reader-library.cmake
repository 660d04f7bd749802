# The test reader library (first, since the reader and editor tests load it by its path).
add_library(FakeHIDApi MODULE ${CMAKE_CURRENT_LIST_DIR}/FakeHIDApi.cpp)
set_target_properties(FakeHIDApi PROPERTIES PREFIX "" OUTPUT_NAME HIDApi
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/users/fakehid)
set(DORIEL_FAKE_HIDAPI_PATH ${CMAKE_BINARY_DIR}/tests/users/fakehid/HIDApi.so)
