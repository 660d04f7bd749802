# Shared records and storage primitives of the core.
doriel_add_test(core_records_test SUBSYSTEM core KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store/EventRecordTest.cpp
  LIBS doriel_core)
doriel_add_test(core_store_test SUBSYSTEM core KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store/DataFolderTest.cpp ${CMAKE_CURRENT_LIST_DIR}/store/PlantedLinksTest.cpp
  LIBS doriel_core)
doriel_add_test(core_settings_keys_test SUBSYSTEM core KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store/SettingsKeysTest.cpp
  LIBS doriel_core)

# The whole client on a shared data folder where another account planted links in place of the
# files its writers make: each writer driven through the menus, offscreen against the stand-in.
doriel_add_test(core_planted_links_client_test SUBSYSTEM core KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store/PlantedLinksClientTest.cpp
  LIBS doriel_app doriel_test_client Qt6::Test)
add_dependencies(core_planted_links_client_test English)

# The same client where another account planted a secret store first, hard links in writers'
# places, and swapped a folder the operator chose for a link after its first use.
doriel_add_test(core_shared_folder_client_test SUBSYSTEM core KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store/SharedFolderClientTest.cpp
  LIBS doriel_app doriel_test_client Qt6::Test)
add_dependencies(core_shared_folder_client_test English)
