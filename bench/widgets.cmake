# A grid list of a large site's users filled and sorted by a header click, beside Python's
# sorted() with casefold over the same texts in the same run.
add_executable(grid_sort_bench ${CMAKE_CURRENT_LIST_DIR}/widgets/GridSortBench.cpp)
target_link_libraries(grid_sort_bench PRIVATE doriel_widgets benchmark::benchmark)
target_compile_definitions(grid_sort_bench PRIVATE DORIEL_PYTHON="${DORIEL_PYTHON}")
