# The event list's windows: the view, its frame, the abnormal-event dialog, the subsystem's seam.
file(GLOB MONITOR_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.h)
add_library(doriel_monitor_ui STATIC ${MONITOR_UI_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
# The user frame the list sends on an event is the user frames' own 0x33. The live reactions
# reach the user editor, the pop-up table and the bitmap buttons; the camera window reads its
# sources through the picture module.
find_package(Qt6 REQUIRED COMPONENTS PrintSupport)
target_link_libraries(doriel_monitor_ui PUBLIC doriel_monitor doriel_users doriel_core_ui doriel_users_ui doriel_plans
  doriel_widgets doriel_attendance_reportui platform_sound platform_vision Qt6::Widgets Qt6::PrintSupport)
doriel_qt(doriel_monitor_ui WIDGETS)
