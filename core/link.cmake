# The server link: TovrinNet for the connection, jsoncpp for the JSON requests.
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
target_link_libraries(doriel_core PUBLIC PkgConfig::JSONCPP TovrinNet)
