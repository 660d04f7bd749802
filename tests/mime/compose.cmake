# Composition, export, attachments, dates and addresses of the message library, read back by
# Python's email package (tests/mime/mimepeer.py).
doriel_add_test(mime_compose_tests SUBSYSTEM mime KIND peer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MimePeer.h
    ${CMAKE_CURRENT_LIST_DIR}/DateTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AddressTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ComposeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ExportTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AttachTest.cpp
  LIBS TovrinMime)
target_include_directories(mime_compose_tests PRIVATE ${CMAKE_SOURCE_DIR}/net/include)
