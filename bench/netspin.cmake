# CPU of the server engine's threads when a socket stays ready: a client's data nobody reads, a
# caller nobody can accept for want of descriptors.
add_executable(net_spin_bench ${CMAKE_CURRENT_LIST_DIR}/netspin/SpinBench.cpp)
target_link_libraries(net_spin_bench PRIVATE TovrinNet benchmark::benchmark)
target_include_directories(net_spin_bench PRIVATE ${CMAKE_SOURCE_DIR}/net/include)
