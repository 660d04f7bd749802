# Notices to outside programs' windows over X11 (libxcb).
find_package(PkgConfig REQUIRED)
pkg_check_modules(DORIEL_XCB REQUIRED IMPORTED_TARGET xcb)
add_library(platform_notice STATIC
  ${CMAKE_CURRENT_LIST_DIR}/WindowNotice.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowNotice.h)
target_link_libraries(platform_notice PUBLIC platform_core PRIVATE PkgConfig::DORIEL_XCB)
doriel_qt(platform_notice CORE)
