# Floor plans: the plan file and the pop-up table against Python-built bytes; the symbols
# against the stand-in server; the view, editors and the plans in a whole client offscreen.
doriel_add_test(plans_file_tests SUBSYSTEM monitor KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plans/PlanFileTest.cpp ${CMAKE_CURRENT_LIST_DIR}/plans/PopupTableTest.cpp
  LIBS doriel_plans)
doriel_add_test(plans_symbol_tests SUBSYSTEM monitor KIND peer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plans/SymbolTest.cpp
  LIBS doriel_plans doriel_test_standin platform_sound TovrinNet)
find_package(Qt6 REQUIRED COMPONENTS Test)
doriel_add_test(plans_gui_tests SUBSYSTEM monitor KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plans/PlanViewTest.cpp
  LIBS doriel_plans_ui doriel_test_client TovrinNet Qt6::Test)
doriel_add_test(plans_client_tests SUBSYSTEM monitor KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plans/PlansClientTest.cpp
  LIBS doriel_plans_ui doriel_test_client TovrinNet Qt6::Test)
add_dependencies(plans_client_tests English)
