# The user card download of 50,000 users to stand-in controllers (File System Mode and SQL mode
# on a private MariaDB server), against the link's pace.
if(TARGET TovrinNet)
  add_executable(download_bench ${CMAKE_CURRENT_LIST_DIR}/download/DownloadBench.cpp)
  target_link_libraries(download_bench PRIVATE doriel_access TovrinNet benchmark::benchmark)
  target_include_directories(download_bench PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(download_bench PRIVATE DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" DORIEL_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                                    DORIEL_PYTHON="${DORIEL_PYTHON}")
endif()
