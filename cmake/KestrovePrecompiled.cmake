# Precompiled headers. Nearly every unit of the tree includes the same standard, POSIX, Qt Core and
# Qt D-Bus headers (and every test unit GoogleTest and GoogleMock): each set below is compiled once
# per build folder, by a target of its own (kestrove_pch_<kind>), and every target of that kind
# reuses it (target_precompile_headers(... REUSE_FROM ...)) instead of parsing the headers again in
# each of its units.
#
# A new target gets them with one line, after it is added:
#   kestrove_precompiled_headers(<target> CORE)   library, plug-in module or program
#   kestrove_precompiled_headers(<target> UI)     one that draws with Qt Widgets
# Test programs made by kestrove_add_test() get the TEST set themselves. The libraries, modules and
# programs of platform/, engine/, daemon/, drive-service/, helper-tool/, logkit/, uikit/ and
# plugins/ use it, and so do the coming app/, companions/, plugins/setup/ and installer/ (UI for
# their windows, CORE for the rest).
#
# A precompiled header is only used by a unit compiled with the same options as the header: the
# same -fPIC/-fPIE (Qt adds -fPIC to every target that links it, after CMake's -fPIE for programs,
# so libraries, modules and programs agree), optimisation (the test programs are compiled with -O0
# in the address-sanitizer build, see cmake/KestroveTesting.cmake, so they have a set of their
# own), sanitizers (the same for the whole build) and macros: GCC wants every macro the header was compiled
# with in the unit too (so a set is compiled with the macros all its targets have, QT_CORE_LIB and
# the build's own), and takes a macro of the unit's own only when the header does not look at it
# (a target's own definitions, Qt's QT_*_LIB, which QtTest alone looks at and no set includes). A unit that cannot use its set would fail to build (GCC:
# -Werror=invalid-pch; clang refuses such a header by itself) rather than silently parse the
# headers again.
#
# The unity batches (cmake/KestroveUnity.cmake) are units like any other: the set is included
# before the batch's first file, and the files' own #include of the same headers then does
# nothing. Nothing in the sets depends on the tree but testsupport/QtPrinters.h.
#
# ccache (cmake/KestroveCompiler.cmake): a unit that uses a precompiled header is cached only with
# the sloppiness pch_defines,time_macros (the header's macros are not seen in the unit's text;
# __TIME__ and __DATE__ may be in the header), beside include_file_mtime,include_file_ctime (a
# header written a moment ago is still cached); GCC's header is found through -include, which
# ccache follows, so no -fpch-preprocess is needed. Clang writes the time into its .pch and checks
# it against the header's: -Xclang -fno-pch-timestamp leaves it out, so that a .pch ccache gives
# back from another build folder is accepted. Clang also writes the build folder's paths into the
# .pch, so that each clone's .pch differs: ccache hashes the .pch.sum beside it instead
# (pch_external_checksum), which cmake/pch-checksum.py writes from the headers ninja recorded for it.
#
# Configuring with -DKESTROVE_PRECOMPILED_HEADERS=OFF compiles every unit without them.

option(KESTROVE_PRECOMPILED_HEADERS "Reuse one precompiled header per kind of target" ON)

# clang: a unit names its set with -include alone, as with GCC, and the driver takes the .pch beside
# the header. ccache writes that path relative to the source tree, where it cannot with CMake's
# -Xclang form, so that a clone in another folder gives the same command.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include <PCH_HEADER>)
endif()

# What nearly every unit includes. Headers a few units only include stay out: a larger header costs
# every unit that loads it.
set(KESTROVE_PCH_CORE_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring>
  <deque> <functional> <limits> <map> <memory> <mutex> <optional> <set> <string> <thread> <utility>
  <vector>
  <cerrno> <fcntl.h> <unistd.h> <sys/stat.h> <sys/types.h>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QMap>
  <QMetaType> <QObject> <QSet> <QString> <QStringList> <QThread> <QTimer> <QVariant> <QVariantList>
  <QVariantMap>
  <QDBusArgument> <QDBusConnection> <QDBusMessage>)
set(KESTROVE_PCH_UI_HEADERS ${KESTROVE_PCH_CORE_HEADERS}
  <QApplication> <QColor> <QFont> <QImage> <QPainter> <QPixmap> <QWidget>)
set(KESTROVE_PCH_TEST_HEADERS ${KESTROVE_PCH_CORE_HEADERS}
  <gtest/gtest.h> <gmock/gmock.h> [["testsupport/QtPrinters.h"]])

# Creates kestrove_pch_<kind>, the target that compiles a set: an object library with no source
# of its own, linked to what the set's headers need, with the options of the targets that reuse it.
# They are made here, in the top folder, so that they have no folder's settings but the whole build's.
function(_kestrove_pch_target kind)
  set(_target kestrove_pch_${kind})
  set(_stub "${PROJECT_BINARY_DIR}/pch/${kind}.cpp")
  file(CONFIGURE OUTPUT "${_stub}" CONTENT "// Generated by cmake/KestrovePrecompiled.cmake: the precompiled headers' own unit.\n")
  add_library(${_target} OBJECT "${_stub}")
  target_precompile_headers(${_target} PRIVATE ${KESTROVE_PCH_${kind}_HEADERS})
  # Qt Core only is linked: GCC refuses the header in a unit that lacks a macro the header was
  # compiled with, and every target has QT_CORE_LIB, not every one QT_DBUS_LIB or QT_WIDGETS_LIB
  # (the other modules' headers are found through their folders alone).
  target_link_libraries(${_target} PRIVATE Qt6::Core)
  target_include_directories(${_target} SYSTEM PRIVATE $<TARGET_PROPERTY:Qt6::DBus,INTERFACE_INCLUDE_DIRECTORIES>)
  if(kind STREQUAL "UI")
    target_include_directories(${_target} SYSTEM PRIVATE $<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>)
  elseif(kind STREQUAL "TEST")
    # Every test program links kestrove_testsupport, and with it these.
    target_link_libraries(${_target} PRIVATE Qt6::Gui Qt6::Widgets GTest::gmock GTest::gtest)
    target_include_directories(${_target} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_compile_options(${_target} PRIVATE ${KESTROVE_TEST_COMPILE_OPTIONS})
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${_target} PRIVATE -Xclang -fno-pch-timestamp)
    # What ccache hashes instead of the .pch, which holds this build folder's paths.
    set(_pch "CMakeFiles/${_target}.dir/cmake_pch.hxx.pch")
    add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/${_pch}.sum"
      COMMAND python3 "${PROJECT_SOURCE_DIR}/cmake/pch-checksum.py" "${_pch}" "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}"
      DEPENDS "${PROJECT_BINARY_DIR}/${_pch}" "${PROJECT_SOURCE_DIR}/cmake/pch-checksum.py"
      COMMENT "Summing what the ${kind} precompiled headers were made from")
    add_custom_target(${_target}_sum DEPENDS "${PROJECT_BINARY_DIR}/${_pch}.sum")
    add_dependencies(${_target}_sum ${_target})
  endif()
endfunction()

# kestrove_precompiled_headers(<target> CORE|UI|TEST): <target> reuses the set of its kind.
function(kestrove_precompiled_headers target kind)
  if(NOT KESTROVE_PRECOMPILED_HEADERS)
    return()
  endif()
  if(NOT kind MATCHES "^(CORE|UI|TEST)$")
    message(FATAL_ERROR "kestrove_precompiled_headers(${target} ${kind}): the kind is CORE, UI or TEST")
  endif()
  if(NOT TARGET kestrove_pch_${kind})
    message(FATAL_ERROR "kestrove_precompiled_headers(${target} ${kind}): this build has no ${kind} set")
  endif()
  target_precompile_headers(${target} REUSE_FROM kestrove_pch_${kind})
  if(TARGET kestrove_pch_${kind}_sum)
    add_dependencies(${target} kestrove_pch_${kind}_sum)
  endif()
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Werror=invalid-pch>)
endfunction()

if(KESTROVE_PRECOMPILED_HEADERS)
  _kestrove_pch_target(CORE)
  _kestrove_pch_target(UI)
  if(KESTROVE_BUILD_TESTS)
    _kestrove_pch_target(TEST)
  endif()
endif()
