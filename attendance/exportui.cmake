# The attendance export's dialogs (Qt Widgets) over doriel_attendance: the parameters dialog,
# the lunch-time dialog and the event view's export command.
file(GLOB ATTENDANCE_EXPORT_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/exportui/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/exportui/*.h)
add_library(doriel_attendance_exportui STATIC ${ATTENDANCE_EXPORT_UI_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_include_directories(doriel_attendance_exportui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(doriel_attendance_exportui PUBLIC doriel_attendance doriel_core_ui doriel_widgets)
doriel_qt(doriel_attendance_exportui WIDGETS)
