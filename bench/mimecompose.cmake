# Message composition and export with a 10 MB attachment, against Python's email package.
add_executable(mimecompose_bench ${CMAKE_CURRENT_LIST_DIR}/MimeComposeBench.cpp)
target_link_libraries(mimecompose_bench PRIVATE TovrinMime benchmark::benchmark)
target_include_directories(mimecompose_bench PRIVATE ${CMAKE_SOURCE_DIR}/net/include)
target_compile_definitions(mimecompose_bench PRIVATE DORIEL_PYTHON="${DORIEL_PYTHON}")
