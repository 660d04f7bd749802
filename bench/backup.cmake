# Backing up a large site's stores, beside coreutils cp of the same files in the same run.
add_executable(backup_bench ${CMAKE_CURRENT_LIST_DIR}/BackupBench.cpp)
target_link_libraries(backup_bench PRIVATE doriel_core benchmark::benchmark)
target_include_directories(backup_bench PRIVATE ${CMAKE_SOURCE_DIR})
