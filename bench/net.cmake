# Bulk transfer and small request/reply round trips over loopback through InetRead/InetWrite,
# against a plain POSIX send/recv loop in the same run.
add_executable(net_bench ${CMAKE_CURRENT_LIST_DIR}/net/NetBench.cpp)
target_link_libraries(net_bench PRIVATE TovrinNet benchmark::benchmark)
target_include_directories(net_bench PRIVATE ${CMAKE_SOURCE_DIR}/net/include ${CMAKE_CURRENT_LIST_DIR})
