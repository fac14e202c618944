# Test registration: every component's tests/ folder calls kestrove_add_test().
if(NOT KESTROVE_BUILD_TESTS)
  function(kestrove_add_test)
  endfunction()
  return()
endif()

enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# Environment every test runs in: no display, a fixed time zone, sanitizer options. Test programs
# made by kestrove_add_test() set it themselves (testsupport/TestEnvironment.cpp, which must agree);
# a test added with add_test() gets it as its ENVIRONMENT property.
set(KESTROVE_TEST_ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen"
    "TZ=Europe/Paris"
    "LC_ALL=C.UTF-8"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=${PROJECT_SOURCE_DIR}/testsupport/tsan.supp")

# Two groups of tests. The code under some tests runs threads at the lowest priority (the daemon's
# scan, transfer, watcher and monitor threads): beside a test process that keeps a core busy at the
# normal priority, such a thread gets almost no time and its test waits out its bounds. Those tests
# run first, beside one another only; most of them wait on a daemon, a bus or a timer rather than
# compute, so several share a core. Every other test runs once the last of them ended (after the
# test below, which does nothing), beside any other test; a test added with add_test() joins the
# second group with the property DEPENDS ${KESTROVE_LOWEST_PRIORITY_END}. CTest keeps that order
# however many tests run at a time (ctest -j), and only between the tests it was asked to run.
set(KESTROVE_LOWEST_PRIORITY_FIXTURE kestrove_lowest_priority_tests)
set(KESTROVE_LOWEST_PRIORITY_END kestrove_lowest_priority_tests_ended)
add_test(NAME ${KESTROVE_LOWEST_PRIORITY_END} COMMAND ${CMAKE_COMMAND} -E true)
set_tests_properties(${KESTROVE_LOWEST_PRIORITY_END} PROPERTIES FIXTURES_CLEANUP ${KESTROVE_LOWEST_PRIORITY_FIXTURE})

# Options of the test programs' own code (their precompiled headers are compiled with them too).
# In the address-sanitizer build it is compiled without optimisation, whatever the build's level:
# they are the heaviest units of a cold build, and their run time goes to the libraries and programs
# under test. (The asan preset compiles everything with -O0; a build configured with -O1 keeps
# the tests at -O0.) The test code also goes without UndefinedBehaviorSanitizer's null-pointer and
# alignment checks, which are put on every member access and take about a quarter of a test unit's
# compile time; AddressSanitizer still reports a null dereference there, and the libraries and
# programs under test keep every check. It carries no debug information either (a tenth of its
# compile time, and less for the links to read): a report names the test's functions, and a failed
# expectation its file and line, without it; the code under test keeps its file and line.
set(KESTROVE_TEST_COMPILE_OPTIONS "")
if(CMAKE_BUILD_TYPE STREQUAL "Debug" AND KESTROVE_SANITIZERS MATCHES "address")
  set(KESTROVE_TEST_COMPILE_OPTIONS -O0 -g0)
  if(KESTROVE_SANITIZERS MATCHES "undefined")
    list(APPEND KESTROVE_TEST_COMPILE_OPTIONS -fno-sanitize=alignment,null)
  endif()
endif()

# kestrove_add_test(NAME <target> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [LOWEST_PRIORITY]
#                   [PER_SUITE] [PROCESSORS <n>] [COST <seconds>] [RESOURCE_LOCK <name>] [ENVIRONMENT <VAR=value...>])
# Each GoogleTest suite is one CTest test, "<target>.<Suite>", whose tests run in one process
# (cmake/KestroveSuiteTests.cmake): starting and ending a process under the sanitizers costs more
# than most tests. A LOWEST_PRIORITY program's tests are long and run one a process, as
# "<target>.<Suite>.<Test>", so that they spread over the places of ctest -j; PER_SUITE runs
# such a program's suites as the others. A test of a suite shares its process with the suite's
# other tests: what one test changes of the process (a singleton, an environment variable) it
# puts back.
# LOWEST_PRIORITY: the code under test runs threads at the lowest priority; its tests run in the
# first group (above).
# PROCESSORS: how many of the places of ctest -j each test takes (a test that runs other programs
# that compute beside it, such as the daemon).
# COST: about how long each test takes (a suite: that times its tests), for a run with no times of an earlier one (a fresh clone):
# CTest starts the longest first, so that no long test is left to run alone at the end of its group.
# RESOURCE_LOCK: a name; no two tests holding it run at once (tests sharing a machine-wide
# resource, such as the same simulated device names).
# RUN_SERIAL: each test runs with no other test beside it (one that watches a whole file system and
# counts on what other tests do there not disturbing it).
# ENVIRONMENT: variables CTest sets for each test, over the program's own (for what must be set
# before the program starts, such as a sanitizer option).
function(kestrove_add_test)
  cmake_parse_arguments(T "LOWEST_PRIORITY;PER_SUITE;RUN_SERIAL" "NAME;PROCESSORS;COST;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # Each program sets its own environment (no display, time zone, locale, sanitizer options): the
  # objects of testsupport/TestEnvironment.cpp, compiled once (testsupport/CMakeLists.txt).
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} kestrove_test_environment kestrove_testsupport GTest::gmock GTest::gtest_main)
  target_compile_options(${T_NAME} PRIVATE ${KESTROVE_TEST_COMPILE_OPTIONS})
  # Every unit sees the printers: through the tests' precompiled headers (cmake/KestrovePrecompiled.cmake),
  # which include them, or else included before its first line.
  if(KESTROVE_PRECOMPILED_HEADERS)
    kestrove_precompiled_headers(${T_NAME} TEST)
  else()
    target_compile_options(${T_NAME} PRIVATE -include ${PROJECT_SOURCE_DIR}/testsupport/QtPrinters.h)
  endif()
  if(T_LOWEST_PRIORITY)
    set(_order FIXTURES_REQUIRED ${KESTROVE_LOWEST_PRIORITY_FIXTURE})
  else()
    set(_order DEPENDS ${KESTROVE_LOWEST_PRIORITY_END})
  endif()
  if(T_PROCESSORS)
    list(APPEND _order PROCESSORS ${T_PROCESSORS})
  endif()
  if(T_RUN_SERIAL)
    list(APPEND _order RUN_SERIAL TRUE)
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND _order RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  # The labels and the environment only when given: an empty value would drop out of the list of
  # properties and the next name would become its value. Each is one value, its items joined by
  # "@SEMI@" on the way (a list would spread over the next names).
  set(_properties "")
  foreach(_property LABELS ENVIRONMENT)
    if(T_${_property})
      string(REPLACE ";" "@SEMI@" _value "${T_${_property}}")
      list(APPEND _properties ${_property} "${_value}")
    endif()
  endforeach()
  if(T_LOWEST_PRIORITY AND NOT T_PER_SUITE)
    if(T_COST)
      list(APPEND _order COST ${T_COST})
    endif()
    # Here a list would still spread: such a program takes one label at most.
    string(REPLACE "@SEMI@" ";" _properties "${_properties}")
    gtest_discover_tests(${T_NAME}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${_properties} ${_order}
      TEST_PREFIX "${T_NAME}.")
  else()
    kestrove_suite_tests(${T_NAME} "${T_COST}" ${_properties} ${_order})
  endif()
endfunction()

# kestrove_suite_tests(<target> <cost> <property> <value> ...): when CTest starts, the program's
# suites become tests with those properties (the listing is made again once the program changed).
function(kestrove_suite_tests target cost)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(properties "")
  set(is_name TRUE)
  foreach(item IN LISTS ARGN)
    if(is_name)
      string(APPEND properties " ${item}")
      set(is_name FALSE)
    else()
      string(REPLACE "@SEMI@" ";" item "${item}")
      string(APPEND properties " [==[${item}]==]")
      set(is_name TRUE)
    endif()
  endforeach()
  set(program "$<TARGET_FILE:${target}>")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS [==[${program}]==])
  if(NOT EXISTS [==[${tests_file}]==] OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${program}]==] OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN \${CMAKE_CURRENT_LIST_FILE})
    execute_process(
      COMMAND [==[${CMAKE_COMMAND}]==] [==[-DPROGRAM=${program}]==] [==[-DWORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}]==]
              [==[-DPREFIX=${target}.]==] [==[-DCOST=${cost}]==] -DTIMEOUT=60 [==[-DOUTPUT=${tests_file}]==]
              -DLIST_VARIABLE=kestrove_suites
              -P [==[${PROJECT_SOURCE_DIR}/cmake/KestroveSuiteTests.cmake]==]
      RESULT_VARIABLE listed)
    if(NOT listed EQUAL 0)
      message(FATAL_ERROR [==[The suites of ${target} could not be listed]==])
    endif()
  endif()
  include([==[${tests_file}]==])
  foreach(kestrove_suite IN LISTS kestrove_suites)
    set_tests_properties(\${kestrove_suite} PROPERTIES${properties})
  endforeach()
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
