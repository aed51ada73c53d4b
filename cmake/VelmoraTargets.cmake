# Shared settings for every target built from our own sources.

# Designated initializers that leave members at their defaults are intended, hence the one
# exception to -Wextra. Warnings stop the build only where asked (CI and scripts/test), so a
# user's plain build never breaks on a new compiler's new warning.
function(velmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(VELMORA_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# velmora_library(<name> SOURCES ... [DEPENDS ...])
# One library per src/ folder; DEPENDS states exactly which subsystems it builds on.
function(velmora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  velmora_warnings(${name})
endfunction()

# velmora_test(<name> SOURCES ... DEPENDS ... [PROPERTIES <ctest property> <value> ...])
function(velmora_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} velmora_testsupport
    GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  velmora_warnings(${name})
  # A partial package one test leaves in the user's cache must not be resumed by another: the
  # cache is off unless a test turns it on, with a cache folder of its own.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "VELMORA_PARTIAL_CACHE=0" ${ARG_PROPERTIES})
endfunction()
