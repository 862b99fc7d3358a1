# Helpers shared by every subsystem directory.
#
# pellmore_library(<name> [DEPS <targets>...])
#   One static library from every *.cpp of the calling directory. Headers are
#   included from the repository root: #include "engine/foundation/text.h".
#
# pellmore_tests(<library>)
#   Every tests/*_test.cpp of the calling directory becomes one test program
#   linked with <library>, GoogleTest and GoogleMock; its tests are registered
#   with CTest. Shared test helpers (tests/*.cpp without the _test suffix) are
#   linked into every program of the directory.

function(pellmore_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

function(pellmore_tests library)
  if(NOT BUILD_TESTING)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  list(REMOVE_ITEM support ${tests} "")
  foreach(test_source ${tests})
    get_filename_component(stem ${test_source} NAME_WE)
    set(target ${library}_${stem})
    add_executable(${target} ${test_source} ${support})
    target_link_libraries(${target} PRIVATE ${library} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
