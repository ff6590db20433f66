# Registers the suites of one test program as CTest tests, one test per
# GoogleTest suite, which runs that suite's cases in one process.
#
# A process per case started every test program some 1,700 times; under the
# sanitizers a start and its leak check at the end cost more than most cases
# do. Cases of one suite share a fixture and a subject, and each case still
# makes what it needs afresh, so running a suite in one process keeps the
# cases apart while starting a tenth as many processes.
#
# ctest reads this file through the include file zel_tests writes for each
# program (TEST_INCLUDE_FILES), with these set:
#   ZEL_SUITES_PROGRAM  the test program
#   ZEL_SUITES_FOLDER   the folder it tests; each test is "<folder>/<suite>"
#   ZEL_SUITES_DIR      the directory the cases run in
#   ZEL_SUITES_ENV      the environment they run with
#   ZEL_SUITES_LIST     the file the registrations are kept in
#   ZEL_SUITES_CROWDS   a pattern of suites that crowd a server (may be empty)
# The program is asked for its cases only when it or this file is newer
# than that file.

if(NOT EXISTS "${ZEL_SUITES_PROGRAM}")
  # Not built yet: a test that fails, so the gap is seen and not skipped.
  add_test("${ZEL_SUITES_FOLDER}/NOT_BUILT" "${ZEL_SUITES_PROGRAM}")
  return()
endif()

# The list's first line names the crowd pattern it was written with.
set(listed_crowds "")
if(EXISTS "${ZEL_SUITES_LIST}")
  file(STRINGS "${ZEL_SUITES_LIST}" listed_crowds LIMIT_COUNT 1)
endif()

if(NOT EXISTS "${ZEL_SUITES_LIST}" OR "${ZEL_SUITES_PROGRAM}" IS_NEWER_THAN "${ZEL_SUITES_LIST}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${ZEL_SUITES_LIST}"
   OR NOT "# crowds: ${ZEL_SUITES_CROWDS}" STREQUAL "${listed_crowds}")
  execute_process(COMMAND "${ZEL_SUITES_PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${ZEL_SUITES_DIR}" TIMEOUT 60
                  OUTPUT_VARIABLE listing ERROR_VARIABLE listing_err RESULT_VARIABLE listed)
  if(NOT listed EQUAL 0)
    # The listing failed: the program run again with it is a failing test
    # whose output says why.
    add_test("${ZEL_SUITES_FOLDER}/LISTING_FAILED" "${ZEL_SUITES_PROGRAM}" --gtest_list_tests)
    set_tests_properties("${ZEL_SUITES_FOLDER}/LISTING_FAILED" PROPERTIES
                         WORKING_DIRECTORY "${ZEL_SUITES_DIR}" ENVIRONMENT "${ZEL_SUITES_ENV}")
    return()
  endif()

  # The listing names each suite on a line of its own ("Suite." or, for a
  # parameterised one, "Prefix/Suite.", perhaps followed by a comment) and
  # each of its cases on an indented line under it. A ';' appears only in a
  # parameter's text, which is not kept.
  string(REPLACE ";" "," listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.(  #.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(cases_${suite} 0)
    elseif(line MATCHES "^  [^ ]" AND DEFINED suite)
      math(EXPR cases_${suite} "${cases_${suite}} + 1")
    endif()
  endforeach()

  set(text "# crowds: ${ZEL_SUITES_CROWDS}\n")
  foreach(suite IN LISTS suites)
    set(test "${ZEL_SUITES_FOLDER}/${suite}")
    # Five minutes for a suite's first case, one more for each further case:
    # a case that hangs still ends its suite in bounded time. Until ctest has
    # timed a run, larger suites start first, so they do not end it alone.
    math(EXPR timeout "300 + 60 * (${cases_${suite}} - 1)")
    # Two crowds side by side on a small machine starve each other's servers
    # past their watchdogs, so they hold one lock and run in turn; other
    # tests still run beside them.
    set(crowd "")
    if(NOT "${ZEL_SUITES_CROWDS}" STREQUAL "" AND suite MATCHES "^(${ZEL_SUITES_CROWDS})$")
      set(crowd " RESOURCE_LOCK zel_crowd")
    endif()
    string(APPEND text
           "add_test([==[${test}]==] [==[${ZEL_SUITES_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
           "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${ZEL_SUITES_DIR}]==] "
           "ENVIRONMENT [==[${ZEL_SUITES_ENV}]==] SKIP_RETURN_CODE 77 TIMEOUT ${timeout} "
           "COST ${cases_${suite}}${crowd})\n")
  endforeach()
  file(WRITE "${ZEL_SUITES_LIST}" "${text}")
endif()

include("${ZEL_SUITES_LIST}")
