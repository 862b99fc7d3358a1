# Helpers shared by every subsystem directory.
#
# pellmore_library(<name> [DEPS <targets>...])
#   One static library from every *.cpp of the calling directory and of its
#   subfolders (grouped by concern), leaving out the tests/ folders. Headers
#   are included by their path from the repository root:
#   #include "engine/foundation/text/string_routines.h".
#
# pellmore_tests(<library> [LINK <targets>...])
#   Every tests/*_test.cpp found anywhere below the calling directory becomes
#   one test program linked with <library>, GoogleTest and GoogleMock; its
#   tests are registered with CTest. Shared test helpers (*.cpp without the
#   _test suffix in the same tests/ folder) are linked into every program of
#   that folder; test helpers of a lower layer come in as LINK targets.

function(pellmore_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

function(pellmore_tests library)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(FILTER tests INCLUDE REGEX "/tests/[^/]*_test\\.cpp$")
  foreach(test_source ${tests})
    get_filename_component(stem ${test_source} NAME_WE)
    get_filename_component(test_dir ${test_source} DIRECTORY)
    file(GLOB support CONFIGURE_DEPENDS ${test_dir}/*.cpp)
    list(FILTER support EXCLUDE REGEX "_test\\.cpp$")
    set(target ${library}_${stem})
    add_executable(${target} ${test_source} ${support})
    target_link_libraries(${target} PRIVATE ${library} ${ARG_LINK} GTest::gtest GTest::gmock
                          GTest::gtest_main)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
