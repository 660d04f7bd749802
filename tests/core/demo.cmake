# The README's demo script, run twice: the second run must leave the running demo alone.
doriel_add_test(demo_script_test SUBSYSTEM core KIND peer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo/DemoScriptTest.cpp)
add_dependencies(demo_script_test DorielClient English)
