# The report dialogs and commands (Qt Widgets) over doriel_attendance: list and day-file
# exports, the report title settings, the access report and the report choosers.
file(GLOB ATTENDANCE_REPORT_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/reportui/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/reportui/*.h)
add_library(doriel_attendance_reportui STATIC ${ATTENDANCE_REPORT_UI_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_include_directories(doriel_attendance_reportui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(doriel_attendance_reportui PUBLIC doriel_attendance doriel_core_ui doriel_widgets)
doriel_qt(doriel_attendance_reportui WIDGETS)
