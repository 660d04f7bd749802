# Video capture and picture files: the OpenCV calls live in the module DorielVision.so beside the
# program, loaded at the first use, so that OpenCV's many libraries load only when needed.
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs videoio)
add_library(DorielVision MODULE ${CMAKE_CURRENT_LIST_DIR}/vision/VisionModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vision/VisionApi.h)
target_include_directories(DorielVision PRIVATE ${CMAKE_SOURCE_DIR})
target_include_directories(DorielVision SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(DorielVision PRIVATE opencv_core opencv_imgproc opencv_imgcodecs opencv_videoio)
set_target_properties(DorielVision PROPERTIES PREFIX "" OUTPUT_NAME DorielVision
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

add_library(platform_vision STATIC ${CMAKE_CURRENT_LIST_DIR}/Vision.cpp ${CMAKE_CURRENT_LIST_DIR}/Vision.h)
target_link_libraries(platform_vision PUBLIC platform_core PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(platform_vision DorielVision)
