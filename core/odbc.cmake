# SQL storage (ODBC session, BLOB buffers, storage mode and schema, event-log insert) is its
# own library under doriel_core, so that it and its tests build over the platform layer alone.
# Included first by core/CMakeLists.txt, which leaves these files out of doriel_core and
# doriel_core_ui.
find_library(DORIEL_ODBC_LIB odbc REQUIRED)
find_library(DORIEL_ODBCINST_LIB odbcinst REQUIRED)

set(DORIEL_ODBC_FILES OdbcSession CBlobBuffer OdbcAccountFile StorageSetup DatabaseSchema EventLogInsert OleDate)
set(DORIEL_ODBC_SOURCES "")
foreach(f ${DORIEL_ODBC_FILES})
  foreach(ext cpp h)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${f}.${ext})
      list(APPEND DORIEL_ODBC_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${f}.${ext})
    endif()
  endforeach()
endforeach()
doriel_embed_text(DORIEL_EVENTLOG_SQL kEventlogTableSql ${CMAKE_CURRENT_SOURCE_DIR}/Eventlog.sql)

add_library(doriel_odbc STATIC ${DORIEL_ODBC_SOURCES} ${DORIEL_EVENTLOG_SQL})
target_include_directories(doriel_odbc PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(doriel_odbc PUBLIC platform_core doriel_res Qt6::Core ${DORIEL_ODBC_LIB} ${DORIEL_ODBCINST_LIB})
doriel_qt(doriel_odbc CORE)

# The database account dialog.
set(DORIEL_ODBC_UI_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ui/CDlgOdbcConnector.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ui/CDlgOdbcConnector.h)
add_library(doriel_odbc_ui STATIC ${DORIEL_ODBC_UI_SOURCES})
target_link_libraries(doriel_odbc_ui PUBLIC doriel_odbc doriel_widgets Qt6::Widgets)
doriel_qt(doriel_odbc_ui WIDGETS)
