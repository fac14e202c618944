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

# kestrove_add_test(NAME <target> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [RUN_SERIAL]
#                   [ENVIRONMENT <VAR=value...>])
# RUN_SERIAL: each test runs with no other test beside it (the daemon's scan and transfer threads
# run at the lowest priority and would wait behind every other test process).
# ENVIRONMENT: variables CTest sets for each test, over the program's own (for what must be set
# before the program starts, such as a sanitizer option).
function(kestrove_add_test)
  cmake_parse_arguments(T "RUN_SERIAL" "NAME" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  # Each program sets its own environment (no display, time zone, locale, sanitizer options).
  add_executable(${T_NAME} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/testsupport/TestEnvironment.cpp)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/testsupport/TestEnvironment.cpp TARGET_DIRECTORY ${T_NAME}
                              PROPERTIES COMPILE_DEFINITIONS KESTROVE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                         SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} kestrove_testsupport GTest::gmock GTest::gtest_main)
  target_compile_options(${T_NAME} PRIVATE -include ${PROJECT_SOURCE_DIR}/testsupport/QtPrinters.h)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" RUN_SERIAL "${T_RUN_SERIAL}" ENVIRONMENT "${T_ENVIRONMENT}"
    TEST_PREFIX "${T_NAME}.")
endfunction()
