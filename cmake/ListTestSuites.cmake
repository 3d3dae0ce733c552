# Run by a test program's build (cmake -P): lists the program's test suites
# and writes them to CTEST_FILE as one CTest test per suite, which runs that
# suite's tests in one process. Disabled tests (the bodies that tests start
# in a child process of their own) are registered with no suite.
# A clean build has no timings of earlier runs, and CTest would start the
# suites in their order: each suite's cost is its number of tests, weighed
# higher for suites that need a fixture (the database), so the long suites
# start first and none is left running alone at the end.
#   TEST_EXECUTABLE  the test program
#   CTEST_FILE       the file to write
#   TIMEOUT          seconds a suite may take
#   FIXTURES         CTest fixtures the suites need, separated by "|"
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
                TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} could not list its tests (${result}):\n${errors}")
endif()
# The comments GoogleTest adds (a parameter or type) are not names.
string(REGEX REPLACE "[ \t]+#[^\n]*" "" listing "${listing}")
string(REGEX REPLACE "[][;]" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(suites "")
set(suite "")
set(weight 1)
if(NOT FIXTURES STREQUAL "")
  set(weight 4)
endif()
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
    set(test "${CMAKE_MATCH_1}")
    if(NOT test MATCHES "^DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
      list(APPEND suites "${suite}")
      string(MAKE_C_IDENTIFIER "${suite}" key)
      if(NOT DEFINED count_${key})
        set(count_${key} 0)
      endif()
      math(EXPR count_${key} "${count_${key}} + ${weight}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)

string(REPLACE "|" ";" fixtures "${FIXTURES}")
set(content "")
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" key)
  string(APPEND content
    "add_test([=[${suite}]=] [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${suite}.*]=])\n"
    "set_tests_properties([=[${suite}]=] PROPERTIES TIMEOUT ${TIMEOUT} COST ${count_${key}}")
  if(fixtures)
    string(APPEND content " FIXTURES_REQUIRED [=[${fixtures}]=]")
  endif()
  string(APPEND content ")\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
