# Base64 and quoted-printable of the message library against Python's binascii (C code) and
# coreutils base64 on the same 64 MB in the same run.
add_executable(mime_bench ${CMAKE_CURRENT_LIST_DIR}/mime/MimeCodecBench.cpp)
target_link_libraries(mime_bench PRIVATE tovrinmime_static benchmark::benchmark)
target_include_directories(mime_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(mime_bench PRIVATE DORIEL_PYTHON="${DORIEL_PYTHON}")
# The public text encoders as a command, for whole-process comparisons (compare-codecs.sh).
add_executable(mime_codec_cli ${CMAKE_CURRENT_LIST_DIR}/mime/MimeCodecCli.cpp)
target_link_libraries(mime_codec_cli PRIVATE TovrinMime)
target_include_directories(mime_codec_cli PRIVATE ${CMAKE_SOURCE_DIR}/net/include)
