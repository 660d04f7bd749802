# Pictures and sounds of the widget library: BMP classes, the JPEG bridge and shaded drawing
# (unit), the preview dialog, the splash window and the sound player (gui).
find_package(Qt6 REQUIRED COMPONENTS Test)
doriel_add_test(widgets_media_unit SUBSYSTEM widgets KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/DibTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/media/GraphicsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/media/MediaTestSupport.h
  LIBS doriel_widgets)
doriel_add_test(widgets_media_gui SUBSYSTEM widgets KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/SoundTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/media/PreviewSplashTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/media/MediaTestSupport.h
  LIBS doriel_widgets doriel_test_gui Qt6::Test)
