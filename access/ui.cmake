# The access editors and dialogs (Qt Widgets) and the subsystem's seam, over the logic of
# doriel_access.
file(GLOB ACCESS_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.h)
add_library(doriel_access_ui STATIC ${ACCESS_UI_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_include_directories(doriel_access_ui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(doriel_access_ui PUBLIC doriel_access doriel_core_ui)
doriel_qt(doriel_access_ui WIDGETS)
