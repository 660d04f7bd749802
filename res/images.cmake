# Icons, cursors and animations (drawn by res/images/make_images.py), compiled into the GUI
# platform library as Qt resources: :/icons/<id>.png, :/cursors/<id>.png, :/bitmaps/<id>.png,
# :/avi/<name>.gif.
file(GLOB DORIEL_IMAGE_FILES CONFIGURE_DEPENDS
  RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/images
  ${CMAKE_CURRENT_SOURCE_DIR}/images/icons/*.png
  ${CMAKE_CURRENT_SOURCE_DIR}/images/cursors/*.png
  ${CMAKE_CURRENT_SOURCE_DIR}/images/bitmaps/*.png
  ${CMAKE_CURRENT_SOURCE_DIR}/images/avi/*.gif)
set(DORIEL_IMAGE_ABS "")
foreach(f ${DORIEL_IMAGE_FILES})
  list(APPEND DORIEL_IMAGE_ABS ${CMAKE_CURRENT_SOURCE_DIR}/images/${f})
endforeach()
add_library(doriel_images STATIC ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_link_libraries(doriel_images PUBLIC Qt6::Core)
qt_add_resources(doriel_images doriel_images
  PREFIX /
  BASE ${CMAKE_CURRENT_SOURCE_DIR}/images
  FILES ${DORIEL_IMAGE_ABS})
