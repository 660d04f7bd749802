# Text-file reader and code-page conversion against iconv on the same input.
add_executable(foundation_bench ${CMAKE_CURRENT_LIST_DIR}/foundation/TextBench.cpp)
target_link_libraries(foundation_bench PRIVATE doriel_core benchmark::benchmark)
