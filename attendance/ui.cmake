# The attendance editors and dialogs (Qt Widgets) and the subsystem as the client composes it,
# over the logic of doriel_attendance.
file(GLOB ATTENDANCE_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.h)
add_library(doriel_attendance_ui STATIC ${ATTENDANCE_UI_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_include_directories(doriel_attendance_ui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(doriel_attendance_ui PUBLIC doriel_attendance doriel_users doriel_core_ui)
doriel_qt(doriel_attendance_ui WIDGETS)
# These two name their hour fields and helpers as their neighbours do: each compiles alone.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/ui/CEditOnduty.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/ui/CWorkTime.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
