# Floor plans: the plan file, the pop-up table and the symbols' link logic (QtCore at most),
# and their view, editors and the subsystem's seam (Qt Widgets).
file(GLOB PLANS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/plan/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/plan/*.h)
add_library(doriel_plans STATIC ${PLANS_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_include_directories(doriel_plans PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(doriel_plans PUBLIC doriel_core)
doriel_qt(doriel_plans CORE)

file(GLOB PLANS_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/plan/ui/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/plan/ui/*.h)
add_library(doriel_plans_ui STATIC ${PLANS_UI_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_include_directories(doriel_plans_ui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(doriel_plans_ui PUBLIC doriel_plans doriel_core_ui doriel_widgets doriel_monitor_ui platform_sound)
doriel_qt(doriel_plans_ui WIDGETS)
# The pop-up table dialog shares its symbol-kind names and control helper with the plan editor's
# file under the same names: it compiles alone.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/plan/ui/CDlgPopTbl.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
