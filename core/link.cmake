# The server link: TovrinNet for the connection, jsoncpp for the JSON requests.
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
target_link_libraries(doriel_core PUBLIC PkgConfig::JSONCPP)
if(TARGET TovrinNet)
  target_link_libraries(doriel_core PUBLIC TovrinNet)
else()
  # Until the sockets library is in the build the link compiles against its header only.
  target_include_directories(doriel_core PUBLIC ${CMAKE_SOURCE_DIR}/net/include)
endif()
if(NOT TARGET TovrinNet)
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/CJsonClient.cpp ${CMAKE_CURRENT_SOURCE_DIR}/OpenServer.cpp
    PROPERTIES HEADER_FILE_ONLY ON)
endif()
