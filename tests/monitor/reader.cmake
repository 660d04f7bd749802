# The event-log reader: day files (unit) and `Eventlog` rows (sql), written by the stand-in's
# event writer.
doriel_add_test(monitor_reader_file_test SUBSYSTEM monitor KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventLogReaderFileTest.cpp
  LIBS doriel_monitor)
doriel_add_test(monitor_reader_sql_test SUBSYSTEM monitor KIND sql
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventLogReaderTest.cpp
  LIBS doriel_monitor doriel_test_mariadb
  FIXTURES mariadb)
