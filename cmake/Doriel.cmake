# Helpers shared by the folders' CMakeLists.

set(DORIEL_PYTHON /usr/bin/python3 CACHE FILEPATH "Debian's Python (has aiosmtpd, openpyxl, PIL)")
set(DORIEL_PEERS ${CMAKE_SOURCE_DIR}/tests/peers)

# doriel_qt(TARGET CORE|WIDGETS): a library that uses Qt (CORE: QtCore at most; WIDGETS: Qt
# Widgets). moc runs on its QObject classes, and it reuses the precompiled Qt headers of its kind,
# built once in platform_core (CORE) or platform_gui (WIDGETS), whose flags every library shares.
# A subsystem's ui/ library in its <area>.cmake calls doriel_qt(<target> WIDGETS).
set(DORIEL_PCH_QT_CORE <cstdint> <functional> <memory> <mutex> <string> <vector>
  <QtCore/QByteArray> <QtCore/QDateTime> <QtCore/QDir> <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QList>
  <QtCore/QObject> <QtCore/QPointer> <QtCore/QString> <QtCore/QStringList> <QtCore/QTimer>)
set(DORIEL_PCH_QT_WIDGETS ${DORIEL_PCH_QT_CORE}
  <QtGui/QImage> <QtGui/QMouseEvent> <QtGui/QPainter>
  <QtWidgets/QApplication> <QtWidgets/QBoxLayout> <QtWidgets/QCheckBox> <QtWidgets/QComboBox>
  <QtWidgets/QDialog> <QtWidgets/QGridLayout> <QtWidgets/QLabel> <QtWidgets/QLineEdit>
  <QtWidgets/QMainWindow> <QtWidgets/QMdiArea> <QtWidgets/QPushButton> <QtWidgets/QWidget>)
set(DORIEL_PCH_GTEST <gtest/gtest.h> <filesystem>)
function(doriel_qt target kind)
  if(kind STREQUAL "CORE")
    set(anchor platform_core)
  elseif(kind STREQUAL "WIDGETS")
    set(anchor platform_gui)
  else()
    message(FATAL_ERROR "doriel_qt(${target}): CORE or WIDGETS")
  endif()
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  if(target STREQUAL anchor)
    target_precompile_headers(${target} PRIVATE ${DORIEL_PCH_QT_${kind}})
  else()
    target_precompile_headers(${target} REUSE_FROM ${anchor})
  endif()
endfunction()

# doriel_add_test(NAME SUBSYSTEM <net|mime|smtp|core|monitor|users|access|attendance|widgets|platform>
#                  KIND <unit|gui|sql|peer|fuzz> SOURCES... [LIBS...] [FIXTURES...] [SERIAL] [WILL_FAIL] [MOC])
# The one way to register a test: one GoogleTest executable whose suites each become a CTest
# test (so ctest -j spreads them; `ctest -R Suite` runs one), labelled with the subsystem and the
# kind, so `ctest -L users` or `ctest -L gui` runs one slice of the suite. FIXTURES names the
# peers it needs (CTest starts them even when a label selects only this test). The test main
# (tests/common/TestMain.cpp) sets the offscreen platform, the artifact folder and each case's
# own home (HOME, XDG_*) in <build>/test-homes/<suite>.<case>; every case runs with the leak
# checker's one suppression file
# (tests/lsan.supp). A test linked with Qt (a doriel_*, platform_* or Qt6::
# library) reuses the precompiled gtest and Qt headers of doriel_test_pch_qt, the others those of
# doriel_test_pch (tests/common). MOC: the test declares QObject classes of its own.
set(DORIEL_TEST_SUBSYSTEMS net mime smtp core monitor users access attendance widgets platform)
set(DORIEL_TEST_KINDS unit gui sql peer fuzz cluster)
set(DORIEL_TEST_HOMES ${CMAKE_BINARY_DIR}/test-homes)
set(DORIEL_TEST_LAUNCHER "" CACHE STRING "A command the test programs run under (a list: command and arguments)")
set(DORIEL_TEST_ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
function(doriel_add_test name)
  cmake_parse_arguments(A "SERIAL;WILL_FAIL;MOC" "SUBSYSTEM;KIND" "SOURCES;LIBS;FIXTURES" ${ARGN})
  if(NOT A_SUBSYSTEM IN_LIST DORIEL_TEST_SUBSYSTEMS)
    message(FATAL_ERROR "doriel_add_test(${name}): SUBSYSTEM must be one of ${DORIEL_TEST_SUBSYSTEMS}")
  endif()
  if(NOT A_KIND IN_LIST DORIEL_TEST_KINDS)
    message(FATAL_ERROR "doriel_add_test(${name}): KIND must be one of ${DORIEL_TEST_KINDS}")
  endif()
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} doriel_test_main)
  if(A_MOC)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  # The test main and the MariaDB peer are built without Qt: a test of theirs alone takes gtest's.
  set(qt_libs ${A_LIBS})
  list(REMOVE_ITEM qt_libs doriel_test_main doriel_test_mariadb)
  if("${qt_libs}" MATCHES "(^|;)(doriel_|platform_|Qt6::)")
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>)
    target_precompile_headers(${name} REUSE_FROM doriel_test_pch_qt)
  else()
    target_precompile_headers(${name} REUSE_FROM doriel_test_pch)
  endif()
  # CTest runs each suite of the program as one test (cmake/TestSuites.cmake), labelled with the
  # subsystem and the kind; the test main gives each case an empty home of its own in
  # <build>/test-homes/<suite>.<case> (DORIEL_TEST_HOMES): no case reads what another or an
  # earlier run wrote, and none writes the user's settings.
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  file(GENERATE OUTPUT ${include} CONTENT "set(DORIEL_NAME [==[${name}]==])
set(DORIEL_PROGRAM [==[$<TARGET_FILE:${name}>]==])
set(DORIEL_LAUNCHER [==[${DORIEL_TEST_LAUNCHER}]==])
set(DORIEL_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.txt]==])
set(DORIEL_LABELS [==[${A_SUBSYSTEM};${A_KIND}]==])
set(DORIEL_FIXTURES [==[${A_FIXTURES}]==])
set(DORIEL_ENVIRONMENT [==[${DORIEL_TEST_ENVIRONMENT};DORIEL_TEST_HOMES=${DORIEL_TEST_HOMES}]==])
set(DORIEL_SERIAL ${A_SERIAL})
set(DORIEL_WILL_FAIL ${A_WILL_FAIL})
include([==[${CMAKE_SOURCE_DIR}/cmake/TestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# doriel_embed_text(OUT_VAR SYMBOL files...): a generated source holding the files' text.
function(doriel_embed_text out_var symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DSYMBOL=${symbol} "-DINPUTS=${ARGN}" -P ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
    COMMENT "Embedding ${symbol}" VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# doriel_subsystem(NAME): a subsystem folder's logic library doriel_NAME from its *.cpp files,
# plus the folder's own <area>.cmake files (extra libraries, ui/ targets).
macro(doriel_subsystem name)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(doriel_${name} STATIC ${_sources} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_include_directories(doriel_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(doriel_${name} PUBLIC doriel_core)
  doriel_qt(doriel_${name} CORE)
  file(GLOB _areas CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(_area ${_areas})
    include(${_area})
  endforeach()
endmacro()
