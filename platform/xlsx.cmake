# The spreadsheet layer: xlsx workbooks of string cells over libxlsxwriter.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DORIEL_XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
add_library(platform_xlsx STATIC
  ${CMAKE_CURRENT_LIST_DIR}/XlsxWorkbook.cpp ${CMAKE_CURRENT_LIST_DIR}/XlsxWorkbook.h)
target_link_libraries(platform_xlsx PUBLIC platform_core PRIVATE PkgConfig::DORIEL_XLSXWRITER)
doriel_qt(platform_xlsx CORE)
