# The sound service over Qt Multimedia (PlaySound, wave output, MessageBeep, Beep).
find_package(Qt6 REQUIRED COMPONENTS Multimedia)
add_library(platform_sound STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Sound.cpp ${CMAKE_CURRENT_LIST_DIR}/Sound.h
  ${CMAKE_CURRENT_LIST_DIR}/QtSoundService.cpp ${CMAKE_CURRENT_LIST_DIR}/QtSoundService.h
  ${CMAKE_CURRENT_LIST_DIR}/WaveFile.cpp ${CMAKE_CURRENT_LIST_DIR}/WaveFile.h)
target_link_libraries(platform_sound PUBLIC platform_core Qt6::Multimedia)
doriel_qt(platform_sound CORE)
