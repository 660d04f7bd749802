# Backup and restore of the stores: the copy logic on Python-built folders, and a run killed
# in a process of its own.
add_executable(backup_child ${CMAKE_CURRENT_LIST_DIR}/backup/BackupChild.cpp)
target_link_libraries(backup_child PRIVATE doriel_core)
doriel_add_test(core_backup_test SUBSYSTEM core KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/backup/DataBackupTest.cpp
  LIBS doriel_core)
target_compile_definitions(core_backup_test PRIVATE BACKUP_CHILD="$<TARGET_FILE:backup_child>")
add_dependencies(core_backup_test backup_child)

# Project files against Python-built fixtures.
doriel_add_test(core_project_test SUBSYSTEM core KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/project/ProjectFileTest.cpp
  LIBS doriel_core)

# Every store's save on a full file system and killed midway, in a process of its own.
add_executable(store_fault_child ${CMAKE_CURRENT_LIST_DIR}/backup/StoreFaultChild.cpp)
target_link_libraries(store_fault_child PRIVATE doriel_users doriel_access doriel_attendance doriel_monitor doriel_plans_ui)
# Only the shared libraries the saves use: each one more is start-up time of every child.
target_link_options(store_fault_child PRIVATE -Wl,--as-needed)
doriel_add_test(core_store_fault_test SUBSYSTEM core KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/backup/StoreFaultTest.cpp ${CMAKE_CURRENT_LIST_DIR}/backup/StoreFaultStores.h
  LIBS doriel_core)
target_compile_definitions(core_store_fault_test PRIVATE STORE_FAULT_CHILD="$<TARGET_FILE:store_fault_child>")
add_dependencies(core_store_fault_test store_fault_child)
