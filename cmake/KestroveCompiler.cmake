# Compiler settings shared by every target.

# ccache, with the base folder set so that a clone in another folder hits the same cache. The
# sloppiness: include_file_mtime,include_file_ctime cache a unit whose header was written a moment
# ago; pch_defines,time_macros cache the units that use a precompiled header, and the header itself
# (cmake/KestrovePrecompiled.cmake, which tells why); CCACHE_PCH_EXTSUM hashes clang's .pch.sum
# in place of its .pch (same file).
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_PCH_EXTSUM=1
                CCACHE_SLOPPINESS=include_file_ctime,include_file_mtime,pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

# lld links the test programs and libraries several times faster than the default linker.
find_program(KESTROVE_LLD ld.lld)
if(KESTROVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

add_compile_options(-Wall -Wextra)
# Qt's private headers are not used; keep QString conversions explicit.
add_compile_definitions(QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
                        QT_NO_CAST_FROM_BYTEARRAY QT_USE_QSTRINGBUILDER)

if(KESTROVE_SANITIZERS)
  add_compile_options(-fsanitize=${KESTROVE_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KESTROVE_SANITIZERS})
endif()
