# Reading messages back: parsing, import and the message store, checked against Python's email
# and mailbox packages (tests/mime/mimepeer.py). Linked statically to reach the clipboard hook
# and the part records behind the interface.
doriel_add_test(mime_read_tests SUBSYSTEM mime KIND peer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MimeReadPeer.h
    ${CMAKE_CURRENT_LIST_DIR}/ParseTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StoreTest.cpp
  LIBS tovrinmime_static)
# GMime reads the same bytes beside Python (tests/mime/gmime.cmake).
target_sources(mime_read_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ReadBesidePeersTest.cpp)
target_compile_definitions(mime_read_tests PRIVATE DORIEL_GMIME_PEER="$<TARGET_FILE:mime_gmime_peer>")
add_dependencies(mime_read_tests mime_gmime_peer)
