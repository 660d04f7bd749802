# The user editor and the subsystem's place in the client (widgets over doriel_users).
file(GLOB USERS_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.h)
add_library(doriel_users_ui STATIC ${USERS_UI_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
find_package(Qt6 REQUIRED COMPONENTS PrintSupport)
target_link_libraries(doriel_users_ui PUBLIC doriel_users doriel_core_ui platform_sound Qt6::Widgets Qt6::PrintSupport)
doriel_qt(doriel_users_ui WIDGETS)
