# QR Code symbols (qrcodegen, C edition) and their JPEG pictures (the picture module) for the logic library.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DORIEL_QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegen)
target_link_libraries(doriel_users PRIVATE PkgConfig::DORIEL_QRCODEGEN platform_vision)
