# The SMTP library: its protocol pieces (static build, stepped tick), its exported frame, and its
# conversations with aiosmtpd and the scripted server (tests/peers/smtp).
doriel_add_test(smtp_protocol_tests SUBSYSTEM smtp KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SmtpProtocolTest.cpp
  LIBS tovrinmail_static)
doriel_add_test(smtp_frame_tests SUBSYSTEM smtp KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SmtpFrameTest.cpp
  LIBS TovrinMail)
target_compile_definitions(smtp_frame_tests PRIVATE TOVRINMAIL_FILE="$<TARGET_FILE:TovrinMail>")
doriel_add_test(smtp_peer_tests SUBSYSTEM smtp KIND peer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SmtpPeer.h
    ${CMAKE_CURRENT_LIST_DIR}/SmtpScriptedTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SmtpAiosmtpdTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SmtpTlsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SmtpEventTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SmtpTaskTest.cpp
  LIBS TovrinMail TovrinMime)
target_include_directories(smtp_peer_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/net ${CMAKE_SOURCE_DIR}/platform/window)
