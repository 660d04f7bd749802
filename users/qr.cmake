# QR Code symbols (qrcodegen, C edition) and their JPEG pictures (OpenCV) for the logic library.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DORIEL_QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegen)
find_package(OpenCV REQUIRED COMPONENTS core imgcodecs)
target_link_libraries(doriel_users PRIVATE PkgConfig::DORIEL_QRCODEGEN opencv_core opencv_imgcodecs)
target_include_directories(doriel_users SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
