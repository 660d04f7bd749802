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
