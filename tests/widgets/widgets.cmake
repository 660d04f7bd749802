# Tests of the dialog controls and the GUI platform services.
find_package(Qt6 REQUIRED COMPONENTS Test)
doriel_add_test(widgets_test SUBSYSTEM widgets KIND gui
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ButtonLayoutTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BitmapButtonTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SearchDlgTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GuiServicesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StaticTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HookItemTipTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DirTabTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WidgetTestSupport.h
  LIBS doriel_widgets doriel_test_gui Qt6::Test)
