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
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
