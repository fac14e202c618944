# Unity (jumbo) builds. Every target's C++ sources are compiled in batches: a batch is up to
# KESTROVE_UNITY_BATCH_SIZE files of one folder, included one after another into one generated
# translation unit. A batch never mixes folders, so a file only shares a unit with files of its own
# folder, and a file added to one folder changes no other folder's batches. A folder's lone file is
# compiled as it is.
#
# What a .cpp file declares at file scope is seen by the files after it in its batch. So, within
# one folder of a target:
#   - names a file keeps to itself (in an anonymous namespace, static, or const at namespace scope:
#     helpers, constants, fixtures, enumerators) are used by no other file of the folder; before
#     anything compiles the build checks this for the whole folder (cmake/check-unity-names.py),
#     whichever batches the files are in today, and names both files when it fails;
#   - a macro a .cpp file defines for itself is #undef'd at the end of that file, or no other file
#     of the folder uses its name (checked too);
#   - a file-scope using-directive ("using namespace x;") reaches the files after it: the names
#     it brings in must not be names another file of the folder declares (the check cannot see
#     that; a using-declaration of the names a file needs is safer).
# Fix a clash by renaming the helper in one of the files, or compile a file on its own, in the
# CMakeLists.txt that adds it to its target:
#   set_source_files_properties(File.cpp TARGET_DIRECTORY <target> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# Configuring with -DKESTROVE_UNITY_BUILD=OFF compiles every file on its own.

option(KESTROVE_UNITY_BUILD "Compile each folder's C++ sources in batches (unity build)" ON)
set(KESTROVE_UNITY_BATCH_SIZE 16 CACHE STRING "Most C++ files of one folder compiled as one translation unit")
if(NOT KESTROVE_UNITY_BATCH_SIZE MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "KESTROVE_UNITY_BATCH_SIZE must be a whole number of at least 1")
endif()

# Puts the C++ sources of <target> into batches of one folder each. A batch is a generated file,
# build/<preset>/unity/<target>/<folder>_<n>.cpp, that includes its sources by their path in the
# source tree ("platform/fs/FileRef.cpp"), never by an absolute path, so that the same batch is the
# same text in every clone and ccache finds what another clone compiled (CMake's own UNITY_BUILD
# writes absolute paths, which also reach __FILE__ in every test assertion).
function(kestrove_unity_build target)
  get_target_property(_type ${target} TYPE)
  if(NOT _type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    return()
  endif()
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_target_dir ${target} SOURCE_DIR)
  # Files an earlier target of the same folder put into its batches: marked header-only there (the
  # mark is the folder's, not the target's), yet still to be batched for this target.
  get_property(_marked GLOBAL PROPERTY KESTROVE_UNITY_MARKED)

  set(_folders "")
  foreach(_src IN LISTS _sources)
    if(_src MATCHES "\\$<" OR NOT _src MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH _src BASE_DIRECTORY "${_target_dir}" NORMALIZE OUTPUT_VARIABLE _abs)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${_abs}" NORMALIZE _in_tree)
    if(NOT _in_tree)
      continue()
    endif()
    # A file kept out of batches, or compiled with settings of its own, is compiled as it is.
    set(_own "")
    foreach(_property SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY GENERATED COMPILE_OPTIONS
                      COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(_value "${_abs}" TARGET_DIRECTORY ${target} ${_property})
      if(_value AND _property STREQUAL "HEADER_FILE_ONLY" AND "${_target_dir}|${_abs}" IN_LIST _marked)
        continue()
      endif()
      if(_value)
        set(_own ON)
      endif()
    endforeach()
    if(_own)
      continue()
    endif()
    cmake_path(GET _abs PARENT_PATH _folder)
    file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${_folder}")
    string(MAKE_C_IDENTIFIER "${_rel}" _key)
    list(APPEND _folders ${_key})
    list(APPEND _files_${_key} "${_abs}")
  endforeach()
  list(REMOVE_DUPLICATES _folders)

  set(_batched OFF)
  foreach(_key IN LISTS _folders)
    list(LENGTH _files_${_key} _count)
    # A lone file is compiled as it is, unless the folder's mark keeps it out of the build: then it
    # is a batch of its own.
    list(GET _files_${_key} 0 _first)
    if(_count LESS 2 AND NOT "${_target_dir}|${_first}" IN_LIST _marked)
      continue()
    endif()
    # Batches of nearly equal size, in the folder's file order.
    math(EXPR _batches "(${_count} + ${KESTROVE_UNITY_BATCH_SIZE} - 1) / ${KESTROVE_UNITY_BATCH_SIZE}")
    set(_index 0)
    foreach(_file IN LISTS _files_${_key})
      math(EXPR _batch "${_index} * ${_batches} / ${_count}")
      file(RELATIVE_PATH _include "${PROJECT_SOURCE_DIR}" "${_file}")
      string(APPEND _text_${_batch} "#include \"${_include}\"\n")
      set_source_files_properties("${_file}" TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
      set_property(GLOBAL APPEND PROPERTY KESTROVE_UNITY_MARKED "${_target_dir}|${_file}")
      set_property(GLOBAL APPEND PROPERTY KESTROVE_UNITY_SOURCES "${target}/${_key}\t${_file}")
      math(EXPR _index "${_index} + 1")
    endforeach()
    math(EXPR _last "${_batches} - 1")
    foreach(_batch RANGE ${_last})
      set(_unity "${PROJECT_BINARY_DIR}/unity/${target}/${_key}_${_batch}.cpp")
      # Written only when its text changes, so that configuring again rebuilds nothing.
      file(CONFIGURE OUTPUT "${_unity}" CONTENT "// Generated by cmake/KestroveUnity.cmake.\n${_text_${_batch}}" @ONLY)
      target_sources(${target} PRIVATE "${_unity}")
      unset(_text_${_batch})
    endforeach()
    set(_batched ON)
  endforeach()

  if(_batched)
    # The batches include their sources from the top of the source tree.
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
    # GCC warns of a class with a base in an anonymous namespace (a test's fixture) when the class
    # is not in the main file; in a batch no file is.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    set_property(GLOBAL APPEND PROPERTY KESTROVE_UNITY_TARGETS ${target})
  endif()
endfunction()

function(_kestrove_unity_build_dir dir)
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    kestrove_unity_build(${_target})
  endforeach()
  get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_subdir IN LISTS _subdirs)
    _kestrove_unity_build_dir("${_subdir}")
  endforeach()
endfunction()

# Applies kestrove_unity_build() to every target of the tree; called once at the end of the
# top-level CMakeLists.txt, when every target has its sources. Before anything compiles, the
# build checks that no two files of a folder give a file-local name twice
# (cmake/check-unity-names.py), whichever batches they are in today.
function(kestrove_unity_build_all)
  if(NOT KESTROVE_UNITY_BUILD)
    return()
  endif()
  _kestrove_unity_build_dir("${PROJECT_SOURCE_DIR}")

  find_program(KESTROVE_PYTHON3 python3)
  get_property(_targets GLOBAL PROPERTY KESTROVE_UNITY_TARGETS)
  if(NOT KESTROVE_PYTHON3 OR NOT _targets)
    return()
  endif()
  get_property(_rows GLOBAL PROPERTY KESTROVE_UNITY_SOURCES)
  set(_list "")
  set(_files "")
  foreach(_row IN LISTS _rows)
    string(APPEND _list "${_row}\n")
    string(REGEX REPLACE "^[^\t]*\t" "" _file "${_row}")
    list(APPEND _files "${_file}")
  endforeach()
  set(_list_file "${PROJECT_BINARY_DIR}/unity-sources.txt")
  set(_stamp "${PROJECT_BINARY_DIR}/unity-names.stamp")
  file(GENERATE OUTPUT "${_list_file}" CONTENT "${_list}")
  add_custom_command(OUTPUT "${_stamp}"
    COMMAND "${KESTROVE_PYTHON3}" "${PROJECT_SOURCE_DIR}/cmake/check-unity-names.py" "${_list_file}" "${_stamp}"
    DEPENDS "${PROJECT_SOURCE_DIR}/cmake/check-unity-names.py" "${_list_file}" ${_files}
    COMMENT "Checking the file-local names of the unity batches"
    VERBATIM)
  add_custom_target(kestrove_unity_names DEPENDS "${_stamp}")
  foreach(_target IN LISTS _targets)
    add_dependencies(${_target} kestrove_unity_names)
  endforeach()
endfunction()
