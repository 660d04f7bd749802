# Fuzz targets of the message library: the parser in input-chosen blocks, the header line, and a
# store file read read-only (index, every message, a search).
doriel_fuzz_target(mime_parse SOURCES ${CMAKE_CURRENT_LIST_DIR}/mime_parse.cpp LIBS tovrinmime_static)
doriel_fuzz_target(mime_header SOURCES ${CMAKE_CURRENT_LIST_DIR}/mime_header.cpp LIBS tovrinmime_static)
doriel_fuzz_target(mime_store SOURCES ${CMAKE_CURRENT_LIST_DIR}/mime_store.cpp LIBS tovrinmime_static)
