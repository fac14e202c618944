# Run by CTest (cmake -P) before the tests: lists a test program's GoogleTest suites and writes
# one CTest test a suite, which runs the suite's tests in one process. Starting and ending a test
# program under the sanitizers costs a fifth of a second of processor time or more; a process a
# suite rather than a test saves most of it.
#
# Variables: PROGRAM (the test program), WORKING_DIR, PREFIX (put before each suite's name), COST
# (seconds a test takes, or empty), TIMEOUT (seconds the listing may take), OUTPUT (the CTest file
# written), LIST_VARIABLE (set in that file to the names of the tests, which the file that
# includes it gives their other properties).
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  TIMEOUT ${TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${PROGRAM} failed (${listed}):\n${listing}\n${listing_errors}")
endif()

# The listing: a suite's name at the start of a line ("Suite." or "Prefix/Suite.", with a comment
# after it for typed suites), then its tests, indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(current "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(current "${CMAKE_MATCH_1}")
    if(current MATCHES "^DISABLED_" OR current MATCHES "/DISABLED_")
      set(current "")
    else()
      list(APPEND suites "${current}")
      set(count_${current} 0)
    endif()
  elseif(current AND line MATCHES "^  ([^ #]+)")
    if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      math(EXPR count_${current} "${count_${current}} + 1")
    endif()
  endif()
endforeach()

# Bracket arguments keep every character of a name or a value as it is.
function(bracket out value)
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

set(content "")
set(names "")
bracket(program "${PROGRAM}")
bracket(directory "${WORKING_DIR}")
foreach(suite IN LISTS suites)
  if(count_${suite} EQUAL 0)
    continue()
  endif()
  list(APPEND names "${PREFIX}${suite}")
  bracket(name "${PREFIX}${suite}")
  bracket(filter "--gtest_filter=${suite}.*")
  string(APPEND content "add_test(${name} ${program} ${filter})\n")
  set(properties WORKING_DIRECTORY ${directory})
  if(COST)
    math(EXPR suite_cost "${COST} * ${count_${suite}}")
    list(APPEND properties COST ${suite_cost})
  endif()
  list(JOIN properties " " properties)
  string(APPEND content "set_tests_properties(${name} PROPERTIES ${properties})\n")
endforeach()
bracket(names "${names}")
string(APPEND content "set(${LIST_VARIABLE} ${names})\n")
file(WRITE "${OUTPUT}" "${content}")
