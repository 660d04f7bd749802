# The application object, operators, access levels and the command table (logic, no display).
doriel_test(client_logic_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/client/OperatorTableTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/client/AccessAndCommandsTest.cpp
  LIBS doriel_core)
