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
