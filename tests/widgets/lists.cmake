# Report lists with in-place editing, the grid list, and the binary difference files.
find_package(Qt6 REQUIRED COMPONENTS Test)
doriel_add_test(widgets_bindiff_test SUBSYSTEM widgets KIND peer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BinDiffTest.cpp
  LIBS doriel_widgets)
doriel_add_test(widgets_lists_test SUBSYSTEM widgets KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ListEditTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GridListTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/WidgetTestSupport.h
  LIBS doriel_widgets doriel_test_gui Qt6::Test)
