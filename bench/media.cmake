# One frame of 1,000 transparent floor-plan symbols against PIL composing the same frame.
add_executable(media_bench ${CMAKE_CURRENT_LIST_DIR}/media/SymbolFrameBench.cpp)
target_compile_definitions(media_bench PRIVATE DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(media_bench PRIVATE doriel_widgets benchmark::benchmark)
