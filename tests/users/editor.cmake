find_package(Qt6 REQUIRED COMPONENTS Test)
# The save rules (no display) and the user editor in a started client against the stand-in.
doriel_add_test(users_rules_tests SUBSYSTEM users KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UserSaveRulesTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SideFilesTest.cpp
  LIBS doriel_users)

doriel_add_test(users_editor_tests SUBSYSTEM users KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CardEditTest.cpp
  LIBS doriel_users_ui doriel_access_ui doriel_test_client Qt6::Test ${CMAKE_DL_LIBS})
target_compile_definitions(users_editor_tests PRIVATE DORIEL_FAKE_HIDAPI="${DORIEL_FAKE_HIDAPI_PATH}")
add_dependencies(users_editor_tests English FakeHIDApi)
