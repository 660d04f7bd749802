# Card look-up of the user store: the users file beside a plain Python read of the same file,
# and SQL mode beside the mariadb client running the equivalent SELECT.
add_executable(users_bench ${CMAKE_CURRENT_LIST_DIR}/UsersBench.cpp)
target_link_libraries(users_bench PRIVATE doriel_users benchmark::benchmark)
target_compile_definitions(users_bench PRIVATE DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" DORIEL_BINARY_DIR="${CMAKE_BINARY_DIR}")

# The card text file's export and import of 50,000 users beside a Python peer (struct, codecs).
add_executable(users_cardtext_bench ${CMAKE_CURRENT_LIST_DIR}/CardTextBench.cpp)
target_link_libraries(users_cardtext_bench PRIVATE doriel_users benchmark::benchmark)
target_include_directories(users_cardtext_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(users_cardtext_bench PRIVATE DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# The user editor's save of one user: a record patched in place in the users file, flushed.
add_executable(users_save_bench ${CMAKE_CURRENT_LIST_DIR}/UserSaveBench.cpp)
target_link_libraries(users_save_bench PRIVATE doriel_users benchmark::benchmark)
target_compile_definitions(users_save_bench PRIVATE DORIEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
