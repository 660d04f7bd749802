# GMime (Debian libgmime-3.0-dev) as a second reader beside Python's email: a small command the
# read tests run on the bytes they give our parser. Built without the sanitizers: GLib keeps
# its type system for the life of the process, which the leak checker would report.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
add_executable(mime_gmime_peer ${CMAKE_CURRENT_LIST_DIR}/gmimepeer.cpp)
target_link_libraries(mime_gmime_peer PRIVATE PkgConfig::GMIME)
target_compile_options(mime_gmime_peer PRIVATE -fno-sanitize=all)
target_link_options(mime_gmime_peer PRIVATE -fno-sanitize=all)
