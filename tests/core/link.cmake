# The server link: JSON requests and tables (no peer), the link against the stand-in server,
# and the server address dialog.
doriel_test(link_json_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/link/LinkJsonTest.cpp LIBS doriel_core)
if(TARGET TovrinNet)
  add_library(link_standin STATIC ${CMAKE_CURRENT_SOURCE_DIR}/link/Standin.cpp ${CMAKE_CURRENT_SOURCE_DIR}/link/Standin.h)
  target_include_directories(link_standin PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/link)
  target_link_libraries(link_standin PUBLIC doriel_test_main doriel_core)
  doriel_test(link_client_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/link/CJsonClientTest.cpp
    LIBS link_standin doriel_core TovrinNet FIXTURES standin)
endif()
if(TARGET TovrinNet)
  doriel_test(link_ui_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/link/CDorielServerIPTest.cpp
    LIBS link_standin doriel_core_ui TovrinNet)
  add_dependencies(link_ui_test English)
endif()
