# The message core: frame, parts and headers, encodings, character sets and content types.
# mime_core_test uses the shared library as callers do; the engine suite links the
# core statically to reach the encoders, header words and conversions behind the interface.
doriel_test(mime_core_test
  SOURCES MimeHexPeer.h MimeFrameTest.cpp MimeHeaderTest.cpp MimeEncodingTest.cpp MimeCharsetTest.cpp
  LIBS TovrinMime)
target_include_directories(mime_core_test PRIVATE ${CMAKE_SOURCE_DIR}/net/include)

doriel_test(mime_engine_test
  SOURCES MimeEngineTest.cpp MimeFuzzTest.cpp
  LIBS tovrinmime_static)
