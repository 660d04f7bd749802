# "Download This Card To Controllers" to 254 stand-in controllers of mixed families, beside the
# same number of plain frame round trips to the same stand-in server in the same run.
if(TARGET TovrinNet)
  add_executable(card_download_bench ${CMAKE_CURRENT_LIST_DIR}/usersdownload/CardDownloadBench.cpp)
  target_link_libraries(card_download_bench PRIVATE doriel_users TovrinNet benchmark::benchmark)
  target_include_directories(card_download_bench PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(card_download_bench PRIVATE DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" DORIEL_PYTHON="${DORIEL_PYTHON}")
endif()
