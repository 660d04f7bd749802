# Floor plans: the plan file and the pop-up table against Python-built bytes; the symbols
# against the stand-in server; the view and editors offscreen.
doriel_add_test(plans_file_tests SUBSYSTEM monitor KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plans/PlanFileTest.cpp ${CMAKE_CURRENT_LIST_DIR}/plans/PopupTableTest.cpp
  LIBS doriel_plans)
if(TARGET TovrinNet)
  doriel_add_test(plans_symbol_tests SUBSYSTEM monitor KIND peer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/plans/SymbolTest.cpp
    LIBS doriel_plans link_standin platform_sound TovrinNet)
endif()
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET TovrinNet)
  doriel_add_test(plans_gui_tests SUBSYSTEM monitor KIND gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/plans/PlanViewTest.cpp ${CMAKE_SOURCE_DIR}/tests/core/client/ClientTestSupport.cpp
    LIBS doriel_plans_ui link_standin TovrinNet Qt6::Test)
  target_include_directories(plans_gui_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/core/client)
endif()
if(TARGET TovrinNet)
  doriel_add_test(plans_client_tests SUBSYSTEM monitor KIND gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/plans/PlansClientTest.cpp ${CMAKE_SOURCE_DIR}/tests/core/client/ClientTestSupport.cpp
    LIBS doriel_plans_ui TovrinNet Qt6::Test)
  target_include_directories(plans_client_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/core/client)
  add_dependencies(plans_client_tests English)
endif()
