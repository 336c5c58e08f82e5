# Script mode: lists the test suites of one GoogleTest program and writes a CTest
# file with one entry per suite, so a suite's cases share one process while every
# case still prints its own line. Called after each build of a test program.
#   -D TEST_PROGRAM=... -D CTEST_FILE=... -D LABEL=...
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen "${TEST_PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_PROGRAM} --gtest_list_tests failed (${result})")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(out "")
foreach(line IN LISTS lines)
  # Suite lines start in column one and end in a dot, before any comment.
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND out
      "add_test([=[${LABEL}.${suite}]=] [=[${TEST_PROGRAM}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${LABEL}.${suite}]=] PROPERTIES LABELS ${LABEL}"
      " ENVIRONMENT [=[QT_QPA_PLATFORM=offscreen]=] TIMEOUT 600)\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${out}")
