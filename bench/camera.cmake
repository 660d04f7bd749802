# The camera window's capture pass beside a bare OpenCV read of the same MJPEG file.
add_executable(camera_bench ${CMAKE_CURRENT_LIST_DIR}/camera/CameraCaptureBench.cpp)
find_package(OpenCV REQUIRED COMPONENTS core imgproc videoio)
target_link_libraries(camera_bench PRIVATE doriel_monitor_ui benchmark::benchmark opencv_core opencv_imgproc opencv_videoio)
target_include_directories(camera_bench SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_include_directories(camera_bench PRIVATE ${CMAKE_SOURCE_DIR})
