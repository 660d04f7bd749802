# Helpers shared by the folders' CMakeLists.

set(DORIEL_PYTHON /usr/bin/python3 CACHE FILEPATH "Debian's Python (has aiosmtpd, openpyxl, PIL)")
set(DORIEL_PEERS ${CMAKE_SOURCE_DIR}/tests/peers)

# doriel_test(NAME SOURCES... [LIBS libs...] [LABELS labels...] [FIXTURES fixture] [SERIAL])
# One GoogleTest executable; each TEST() becomes its own CTest case so ctest -j spreads them.
# The test main (tests/common/TestMain.cpp) sets the offscreen platform and the artifact folder,
# and peers started by fixtures publish how to reach them in files under the build folder.
function(doriel_test name)
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} doriel_test_main)
  set(props "")
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${props})
  # Labels and fixtures are lists, which do not survive the discovery's argument passing (only the
  # first item would be set, and the rest would swallow the properties after it). A script read
  # after the discovered tests sets them on the list of test names the discovery leaves.
  if(T_LABELS OR T_FIXTURES)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    set(lines "if(DEFINED ${name}_TESTS)\n")
    if(T_LABELS)
      string(APPEND lines "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n")
    endif()
    if(T_FIXTURES)
      string(APPEND lines "  set_tests_properties(\${${name}_TESTS} PROPERTIES FIXTURES_REQUIRED \"${T_FIXTURES}\")\n")
    endif()
    string(APPEND lines "endif()\n")
    file(WRITE ${script} "${lines}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()

# doriel_add_test(NAME SUBSYSTEM <net|mime|smtp|core|monitor|users|access|attendance|widgets|platform>
#                  KIND <unit|gui|sql|peer|fuzz> SOURCES... [LIBS...] [FIXTURES...] [SERIAL])
# The one way to register a test: the subsystem and the kind become its CTest labels, so
# `ctest -L users` or `ctest -L gui` runs one slice of the suite.
set(DORIEL_TEST_SUBSYSTEMS net mime smtp core monitor users access attendance widgets platform)
set(DORIEL_TEST_KINDS unit gui sql peer fuzz)
function(doriel_add_test name)
  cmake_parse_arguments(A "" "SUBSYSTEM;KIND" "" ${ARGN})
  if(NOT A_SUBSYSTEM IN_LIST DORIEL_TEST_SUBSYSTEMS)
    message(FATAL_ERROR "doriel_add_test(${name}): SUBSYSTEM must be one of ${DORIEL_TEST_SUBSYSTEMS}")
  endif()
  if(NOT A_KIND IN_LIST DORIEL_TEST_KINDS)
    message(FATAL_ERROR "doriel_add_test(${name}): KIND must be one of ${DORIEL_TEST_KINDS}")
  endif()
  doriel_test(${name} ${A_UNPARSED_ARGUMENTS} LABELS ${A_SUBSYSTEM} ${A_KIND})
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
  target_include_directories(doriel_${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(doriel_${name} PUBLIC doriel_core)
  file(GLOB _areas CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(_area ${_areas})
    include(${_area})
  endforeach()
endmacro()
