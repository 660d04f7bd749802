# The ODBC session's block reads beside the mariadb command-line client on a private server.
add_executable(odbc_bench ${CMAKE_CURRENT_LIST_DIR}/OdbcBench.cpp)
target_link_libraries(odbc_bench PRIVATE doriel_odbc benchmark::benchmark)
target_include_directories(odbc_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(odbc_bench PRIVATE DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" DORIEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
