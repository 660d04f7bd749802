# The message core: frame, parts and headers, encodings, character sets and content types.
# mime_core_test uses the shared library as callers do; the engine suite links the
# core statically to reach the encoders, header words and conversions behind the interface.
doriel_add_test(mime_core_test SUBSYSTEM mime KIND peer
  SOURCES MimeHexPeer.h MimeFrameTest.cpp MimeHeaderTest.cpp MimeEncodingTest.cpp MimeCharsetTest.cpp
  LIBS TovrinMime)
target_include_directories(mime_core_test PRIVATE ${CMAKE_SOURCE_DIR}/net/include)

doriel_add_test(mime_engine_test SUBSYSTEM mime KIND peer
  SOURCES MimeEngineTest.cpp
  LIBS tovrinmime_static)

doriel_add_test(mime_fuzz_test SUBSYSTEM mime KIND fuzz
  SOURCES MimeFuzzTest.cpp
  LIBS tovrinmime_static)
