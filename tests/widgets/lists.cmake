# Report lists with in-place editing, the grid list, and the binary difference files.
find_package(Qt6 REQUIRED COMPONENTS Test)
doriel_add_test(widgets_bindiff_test SUBSYSTEM widgets KIND peer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BinDiffTest.cpp
  LIBS doriel_widgets)
