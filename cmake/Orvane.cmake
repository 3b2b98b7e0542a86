# Designated initialisers that leave fields at their defaults are the usual way to make
# records, so -Wextra's missing-initialiser warning is off.
set(ORVANE_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# CI's build keeps the code free of warnings; a user's newer compiler only warns.
option(ORVANE_WARNINGS_AS_ERRORS "Fail the build on a compiler warning" OFF)
if(ORVANE_WARNINGS_AS_ERRORS)
  list(APPEND ORVANE_WARNINGS -Werror)
endif()

# One precompiled header for every library and test: each copy weighs about 150 MB, and
# a header built once for Qt Core stays valid for targets that add other Qt modules.
# libpulse's flags define _REENTRANT; defined everywhere, the header fits every target.
add_compile_definitions(_REENTRANT)
add_library(orvane_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
target_link_libraries(orvane_pch PRIVATE Qt6::Core)
target_compile_options(orvane_pch PRIVATE ${ORVANE_WARNINGS})
target_precompile_headers(orvane_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch.h)

# Unity builds: a target's files compile a few at a time as one unit, which saves the headers
# and template instantiations they share (about 40% of their compile time). Rule: a name at file
# scope, also in an anonymous namespace, a static function or a macro, must not clash with one
# of another file of the same target. Where one must, give the file
# set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON) beside the
# target. A clash shows as a redefinition or an ambiguous name in a build's Unity/unity_*.cxx.
# A file's group comes from a hash of its name, and a growing target only splits groups, so
# adding a file never brings two other files together (removing files can). Files that
# include the X headers (whose macros None, Status, Bool... break other code) stay out.
# -DORVANE_UNITY_BUILD=OFF builds every file on its own.
option(ORVANE_UNITY_BUILD "Compile each target's files in a few groups" ON)
set(ORVANE_UNITY_GROUP_SIZE 8)
function(orvane_unity_groups target)
  if(NOT ORVANE_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  set(grouped)
  foreach(source IN LISTS sources)
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE)
    file(STRINGS ${path} xlib REGEX "^#include [<\"]X11/" LIMIT_COUNT 1)
    if(NOT xlib)
      list(APPEND grouped ${source})
    endif()
  endforeach()
  # Counted over all files, so that taking a file out leaves the other groups as they are.
  list(LENGTH sources count)
  set(groups 1)
  math(EXPR limit "${groups} * ${ORVANE_UNITY_GROUP_SIZE}")
  while(count GREATER limit)
    math(EXPR groups "${groups} * 2")
    math(EXPR limit "${groups} * ${ORVANE_UNITY_GROUP_SIZE}")
  endwhile()
  foreach(source IN LISTS grouped)
    string(MD5 hash "${source}")
    string(SUBSTRING "${hash}" 0 6 hash)
    math(EXPR group "0x${hash} % ${groups}")
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP "${target}_${group}")
  endforeach()
  # In a unit made of .cpp files every file but the first counts as a header to GCC, which
  # then warns about test fixtures in anonymous namespaces.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP
    UNITY_BUILD_CODE_BEFORE_INCLUDE "// Unity build, see orvane_unity_groups in cmake/Orvane.cmake")
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# orvane_library(<role> SOURCES ... DEPS ...)
# One static library per Sources/<role> folder, named orvane_<role>.
function(orvane_library role)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target orvane_${role})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/Sources)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  target_compile_options(${target} PRIVATE ${ORVANE_WARNINGS})
  target_precompile_headers(${target} REUSE_FROM orvane_pch)
  orvane_unity_groups(${target})
endfunction()

# orvane_test(<role> SOURCES ... DEPS ...)
# One test executable per tests/<role> folder, each test discovered by CTest.
function(orvane_test role)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target test_${role})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE orvane_test_support ${ARG_DEPS} GTest::gtest)
  target_compile_options(${target} PRIVATE ${ORVANE_WARNINGS})
  target_precompile_headers(${target} REUSE_FROM orvane_pch)
  orvane_unity_groups(${target})
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
