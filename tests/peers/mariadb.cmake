# The private MariaDB server shared by every SQL test of a run: tests that need it say
# doriel_add_test(... FIXTURES mariadb) and read ${CMAKE_BINARY_DIR}/peers/mariadb.env.
set(DORIEL_MARIADB_ENV ${CMAKE_BINARY_DIR}/peers/mariadb.env)
add_test(NAME peer_mariadb_start
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/mariadb.sh start ${DORIEL_MARIADB_ENV})
set_tests_properties(peer_mariadb_start PROPERTIES FIXTURES_SETUP mariadb TIMEOUT 120 LABELS sql
  ENVIRONMENT DORIEL_PYTHON=${DORIEL_PYTHON})
add_test(NAME peer_mariadb_stop
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/mariadb.sh stop ${DORIEL_MARIADB_ENV})
set_tests_properties(peer_mariadb_stop PROPERTIES FIXTURES_CLEANUP mariadb TIMEOUT 60 LABELS sql)
