# Parse throughput of 20,000 Python-built messages from memory, against Python's BytesParser and
# GMime (Debian libgmime-3.0-dev, used by this benchmark only) in the same run.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GMIME IMPORTED_TARGET gmime-3.0)
if(GMIME_FOUND)
  add_executable(mimeparse_bench ${CMAKE_CURRENT_LIST_DIR}/mime/MimeParseBench.cpp)
  target_link_libraries(mimeparse_bench PRIVATE TovrinMime PkgConfig::GMIME benchmark::benchmark)
  target_include_directories(mimeparse_bench PRIVATE ${CMAKE_SOURCE_DIR}/net/include)
  target_compile_definitions(mimeparse_bench PRIVATE DORIEL_PYTHON="${DORIEL_PYTHON}"
    DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" DORIEL_BENCH_DATA="${CMAKE_BINARY_DIR}/bench-data")
else()
  message(STATUS "mimeparse_bench skipped: gmime-3.0 not found (apt-get install libgmime-3.0-dev)")
endif()
