# The stand-in communication server in model mode (tests/peers/standin/test-site.json), shared by
# the tests that say doriel_add_test(... FIXTURES standin). Its port is in
# ${CMAKE_BINARY_DIR}/peers/standin.port and its log of decoded traffic in peers/standin.log.
set(DORIEL_STANDIN_DIR ${CMAKE_BINARY_DIR}/peers)
add_test(NAME peer_standin_start
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/standin/standin.sh start ${DORIEL_STANDIN_DIR}
          ${CMAKE_CURRENT_SOURCE_DIR}/standin/test-site.json)
set_tests_properties(peer_standin_start PROPERTIES FIXTURES_SETUP standin TIMEOUT 30 LABELS peer
  ENVIRONMENT DORIEL_PYTHON=${DORIEL_PYTHON})
add_test(NAME peer_standin_stop
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/standin/standin.sh stop ${DORIEL_STANDIN_DIR})
set_tests_properties(peer_standin_stop PROPERTIES FIXTURES_CLEANUP standin TIMEOUT 30 LABELS peer)
