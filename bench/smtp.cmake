# 100 messages of 1 MB on one connection to one aiosmtpd sink process: TovrinMail, Python's smtplib
# and a plain send of the same bytes, interleaved in the same run.
add_executable(smtp_bench ${CMAKE_CURRENT_LIST_DIR}/smtp/SmtpBench.cpp)
target_link_libraries(smtp_bench PRIVATE TovrinMail benchmark::benchmark)
target_include_directories(smtp_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(smtp_bench PRIVATE DORIEL_PYTHON="${DORIEL_PYTHON}" DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
