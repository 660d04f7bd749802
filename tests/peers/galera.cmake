# A private three-node Galera cluster with HAProxy in front, for the tests labelled "cluster":
# doriel_add_test(... KIND cluster FIXTURES "mariadb;galera") and read
# ${CMAKE_BINARY_DIR}/peers/galera.env.
set(DORIEL_GALERA_ENV ${CMAKE_BINARY_DIR}/peers/galera.env)
add_test(NAME peer_galera_start
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/galera.sh start ${DORIEL_GALERA_ENV})
set_tests_properties(peer_galera_start PROPERTIES FIXTURES_SETUP galera TIMEOUT 300 LABELS cluster
  ENVIRONMENT DORIEL_PYTHON=${DORIEL_PYTHON})
add_test(NAME peer_galera_stop
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/galera.sh stop ${DORIEL_GALERA_ENV})
set_tests_properties(peer_galera_stop PROPERTIES FIXTURES_CLEANUP galera TIMEOUT 120 LABELS cluster)
