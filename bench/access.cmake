# Copying 50,000 users' door sets from the DoorMap file into Tbl_DoorGroupSet, beside the
# mariadb command-line client loading the same rows, on a private server.
add_executable(access_bench ${CMAKE_CURRENT_LIST_DIR}/AccessBench.cpp)
target_link_libraries(access_bench PRIVATE doriel_access benchmark::benchmark)
target_compile_definitions(access_bench PRIVATE DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" DORIEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
