# The event decoder: code tables, filters, card numbers (English texts from the language library).
doriel_add_test(monitor_decoder_test SUBSYSTEM monitor KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventDecoderTest.cpp
  LIBS doriel_monitor)
add_dependencies(monitor_decoder_test English)
