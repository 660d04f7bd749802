# Read by CTest (a test include file of doriel_add_test): one test per suite of a test program,
# which runs that suite's cases in one process (each case with a home of its own and its own
# time bound, set by the test main). Starting the program once per case cost more than most
# cases: loading it with the sanitizers, a QApplication, the leak check at exit.
# The program's list of cases is read again only when the program is newer than the list.
# Set by the includer: DORIEL_NAME, DORIEL_PROGRAM, DORIEL_LAUNCHER, DORIEL_LIST, DORIEL_LABELS,
# DORIEL_FIXTURES, DORIEL_ENVIRONMENT, DORIEL_SERIAL, DORIEL_WILL_FAIL.
if(NOT EXISTS "${DORIEL_PROGRAM}")
  add_test("${DORIEL_NAME}_NOT_BUILT" "${DORIEL_PROGRAM}")
  return()
endif()
if(NOT EXISTS "${DORIEL_LIST}" OR "${DORIEL_PROGRAM}" IS_NEWER_THAN "${DORIEL_LIST}")
  execute_process(COMMAND ${DORIEL_LAUNCHER} "${DORIEL_PROGRAM}" --gtest_list_tests
    OUTPUT_VARIABLE listed ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${DORIEL_PROGRAM} --gtest_list_tests: ${rc}\n${listed}${err}")
  endif()
  file(WRITE "${DORIEL_LIST}.new" "${listed}")
  file(RENAME "${DORIEL_LIST}.new" "${DORIEL_LIST}")
endif()
file(STRINGS "${DORIEL_LIST}" lines)
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set("cases_${suite}" 0)
  elseif(line MATCHES "^  ([^ ]+)" AND suite)
    # A disabled case (or a case of a disabled suite) is run only by name, by the test that
    # starts it; the suite's run leaves it out.
    if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
      math(EXPR "cases_${suite}" "${cases_${suite}} + 1")
    endif()
  endif()
endforeach()
foreach(suite IN LISTS suites)
  add_test("${suite}" ${DORIEL_LAUNCHER} "${DORIEL_PROGRAM}" "--gtest_filter=${suite}.*")
  set(count ${cases_${suite}})
  # One property at a time: a list value (labels, environment) is one argument only so.
  set_tests_properties("${suite}" PROPERTIES LABELS "${DORIEL_LABELS}")
  set_tests_properties("${suite}" PROPERTIES ENVIRONMENT "${DORIEL_ENVIRONMENT}")
  if(count EQUAL 0)
    set_tests_properties("${suite}" PROPERTIES DISABLED TRUE)
  else()
    # Each case keeps its own bound (the test main's); this one only backs it up.
    math(EXPR bound "600 * ${count} + 60")
    set_tests_properties("${suite}" PROPERTIES TIMEOUT ${bound})
  endif()
  if(DORIEL_FIXTURES)
    set_tests_properties("${suite}" PROPERTIES FIXTURES_REQUIRED "${DORIEL_FIXTURES}")
  endif()
  if(DORIEL_SERIAL)
    set_tests_properties("${suite}" PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(DORIEL_WILL_FAIL)
    set_tests_properties("${suite}" PROPERTIES WILL_FAIL TRUE)
  endif()
endforeach()
