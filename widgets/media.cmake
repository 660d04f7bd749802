# Pictures and sounds of the widget library: the sound service and libjpeg for the graphic files.
find_package(JPEG REQUIRED)
target_link_libraries(doriel_widgets PUBLIC platform_sound JPEG::JPEG)
