// The environment every test program runs in, set inside the program so that it holds however the
// program is started (CTest, a debugger, by hand) and reaches the processes a test starts: no
// display, a fixed time zone and locale, and the sanitizers' options (with the suppressions of
// testsupport/tsan.supp and testsupport/lsan.supp, each limited to what uninstrumented libraries do). A variable already set by
// the caller wins. Compiled once and linked into each test program as objects (see testsupport/CMakeLists.txt).

#include <cstdlib>
#include <ctime>

#ifndef KESTROVE_SOURCE_DIR
#error "KESTROVE_SOURCE_DIR must name the source tree"
#endif

#define KESTROVE_ASAN_OPTIONS "detect_leaks=1:abort_on_error=0:strict_string_checks=1"
#define KESTROVE_LSAN_OPTIONS "suppressions=" KESTROVE_SOURCE_DIR "/testsupport/lsan.supp"
#define KESTROVE_UBSAN_OPTIONS "print_stacktrace=1:halt_on_error=1"
#define KESTROVE_TSAN_OPTIONS                                                                      \
    "halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=" KESTROVE_SOURCE_DIR "/testsupport/tsan.supp"

// The sanitizers read these before any constructor runs; child processes get the variables below.
// Tests start processes (a bus, the daemon) from a process that already runs threads, so a
// ThreadSanitizer build must not end a forked child before it runs its program.
extern "C" const char *__asan_default_options() { return KESTROVE_ASAN_OPTIONS; }
extern "C" const char *__lsan_default_options() { return KESTROVE_LSAN_OPTIONS; }
extern "C" const char *__ubsan_default_options() { return KESTROVE_UBSAN_OPTIONS; }
extern "C" const char *__tsan_default_options() { return KESTROVE_TSAN_OPTIONS; }

namespace {

const bool kTestEnvironmentSet = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("TZ", "Europe/Paris", 0);
    ::setenv("LC_ALL", "C.UTF-8", 0);
    ::setenv("ASAN_OPTIONS", KESTROVE_ASAN_OPTIONS, 0);
    ::setenv("LSAN_OPTIONS", KESTROVE_LSAN_OPTIONS, 0);
    ::setenv("UBSAN_OPTIONS", KESTROVE_UBSAN_OPTIONS, 0);
    ::setenv("TSAN_OPTIONS", KESTROVE_TSAN_OPTIONS, 0);
    ::tzset();
    return true;
}();

} // namespace

#undef KESTROVE_ASAN_OPTIONS
#undef KESTROVE_LSAN_OPTIONS
#undef KESTROVE_UBSAN_OPTIONS
#undef KESTROVE_TSAN_OPTIONS
