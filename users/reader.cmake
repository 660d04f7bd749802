# The desk reader library HIDApi.so, beside the client (it loads the library from its own
# folder), over the system's hidraw HID library.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DORIEL_HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
add_library(HIDApi MODULE ${CMAKE_CURRENT_SOURCE_DIR}/hidapi/HIDApi.cpp)
target_link_libraries(HIDApi PRIVATE PkgConfig::DORIEL_HIDAPI)
set_target_properties(HIDApi PROPERTIES PREFIX "" OUTPUT_NAME HIDApi
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
