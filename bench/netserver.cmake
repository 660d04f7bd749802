# Echo round trips through the server engine against a plain epoll echo server, same run.
add_executable(net_server_bench ${CMAKE_CURRENT_LIST_DIR}/netserver/ServerBench.cpp)
target_link_libraries(net_server_bench PRIVATE TovrinNet benchmark::benchmark)
target_include_directories(net_server_bench PRIVATE ${CMAKE_SOURCE_DIR}/net/include)
