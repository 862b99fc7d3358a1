# Helpers shared by every subsystem directory.
#
# pellmore_library(<name> [DEPS <targets>...] [ALONE <files>...] [EXCLUDE <folders>...])
#   One static library from every *.cpp of the calling directory and of its
#   subfolders (grouped by concern), leaving out the tests/ folders. ALONE
#   names files kept out of the library's batches (see below); EXCLUDE names
#   subfolders that build libraries of their own. Headers
#   are included by their path from the repository root:
#   #include "engine/foundation/text/string_routines.h".
#
# pellmore_tests(<library> [LINK <targets>...] [EXCLUDE <folders>...])
#   Every tests/ folder found below the calling directory (outside the
#   EXCLUDE subfolders) becomes one test
#   program, <library>_<folder>_tests, built from all the folder's *.cpp
#   (its *_test.cpp files and the shared test helpers beside them) and linked
#   with <library>, GoogleTest and GoogleMock; test helpers of a lower layer
#   come in as LINK targets. Linking one sanitized program per folder, not
#   one per file, is what keeps the test build short.
#
#   Each *_test.cpp keeps a CTest entry of its own, <library>_<file stem>
#   (ctest -R server_socket_test), which runs the folder's program on the
#   test suites that file declares; the entry <program>_unlisted runs any case
#   no file's entry has claimed, so every case runs exactly once. A failing
#   case is named in the entry's output ([  FAILED  ] or the last [ RUN ]).
#
#   A test program is a unity build (PELLMORE_UNITY_TESTS): its files compile
#   in batches of eight as one translation unit each, so GoogleTest,
#   GoogleMock and the engine's headers are read, and their templates
#   compiled, once per batch rather than once per file; that halves the
#   compile time of a folder. Names at file scope, in anonymous namespaces
#   too, must therefore differ between the files of one tests/ folder
#   (a clash shows as "redefinition of" naming both files). A report still
#   names the test file and line, since each file keeps its own name.

# Test sources are compiled without optimisation in a test build: they
# compile several times faster so and spend their time in the engine, whose
# libraries keep the build type's level. (A precompiled header of GoogleTest
# and GoogleMock was measured too: with the debug information and the
# sanitizers it is over 100 MB, and reading it costs what it saves.)
function(pellmore_test_defaults target)
  if(PELLMORE_QUICK_BUILD)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# The engine's libraries compile at -O1 in a test build: that takes a
# third less compile time than the build type's -O2, while the tests, which
# spend their time in the engine, run about as fast (both were measured on
# the whole suite). Any other build keeps the build type's level.
#
# In a test build a library's files also compile in batches of eight
# (PELLMORE_UNITY_LIBRARIES), as the test programs do: most of a file's
# compile time goes to reading the headers, which a batch reads once. Names
# at file scope, in anonymous namespaces too, must therefore differ between
# the files of one library. A Release build, which the benchmarks' figures
# come from, compiles each file on its own. The fuzz
# build (clang, sanitizers of its own) compiles the libraries the same way.
function(pellmore_library_defaults target)
  if(PELLMORE_USE_LTO)
    target_compile_options(${target} PRIVATE -flto=auto -ffat-lto-objects)
  endif()
  if(PELLMORE_QUICK_BUILD OR PELLMORE_FUZZ)
    target_compile_options(${target} PRIVATE -O1)
    if(PELLMORE_UNITY_LIBRARIES)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
  endif()
endfunction()

# A program or benchmark of a Release build is optimised whole at link time
# (PELLMORE_USE_LTO, see the top CMakeLists.txt). GCC's optimiser form is read
# by the GNU linker's plugin; ld.lld would drop it without a word, so these
# links use the GNU linker. Each file was already checked for writes past a
# buffer when it compiled; GCC 12 repeats that check on the whole program and
# then reports growth paths of std::vector and of buffers it cannot follow
# (a destination "of size 0" that the size test before it rules out).
function(pellmore_program_defaults target)
  if(PELLMORE_USE_LTO)
    target_compile_options(${target} PRIVATE -flto=auto)
    target_link_options(${target} PRIVATE -flto=auto -fuse-ld=bfd -Wno-stringop-overflow)
  endif()
endfunction()

function(pellmore_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;ALONE;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  foreach(folder ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  add_library(${name} STATIC ${sources})
  # Files that share a file-scope name with a neighbour compile on their own.
  foreach(file ${ARG_ALONE})
    set_source_files_properties(${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  pellmore_library_defaults(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# PROGRAM names one test program for every tests/ folder of the library
# (its subfolders' tests run in one binary); without it each folder gets
# a program of its own.
function(pellmore_tests library)
  cmake_parse_arguments(ARG "" "PROGRAM" "LINK;EXCLUDE" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(FILTER tests INCLUDE REGEX "/tests/[^/]*_test\\.cpp$")
  foreach(folder ${ARG_EXCLUDE})
    list(FILTER tests EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  set(test_dirs "")
  foreach(test_source ${tests})
    get_filename_component(test_dir ${test_source} DIRECTORY)
    list(APPEND test_dirs ${test_dir})
  endforeach()
  list(REMOVE_DUPLICATES test_dirs)
  list(SORT test_dirs)

  if(ARG_PROGRAM AND test_dirs)
    # One program: the folders' sources together, their tests listed by file.
    set(program_sources "")
    foreach(test_dir ${test_dirs})
      file(GLOB sources CONFIGURE_DEPENDS ${test_dir}/*.cpp)
      list(APPEND program_sources ${sources})
    endforeach()
    set(test_dirs ALL)
  endif()

  foreach(test_dir ${test_dirs})
    if(ARG_PROGRAM)
      set(program ${ARG_PROGRAM})
      set(sources ${program_sources})
    else()
      # engine/storage/remote/tests -> diridi_storage_remote_tests
      file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${test_dir})
      string(REGEX REPLACE "/?tests$" "" relative "${relative}")
      string(REPLACE "/" "_" relative "${relative}")
      if(relative STREQUAL "")
        set(program ${library}_tests)
      else()
        set(program ${library}_${relative}_tests)
      endif()
      file(GLOB sources CONFIGURE_DEPENDS ${test_dir}/*.cpp)
    endif()

    add_executable(${program} ${sources})
    target_link_libraries(${program} PRIVATE ${library} ${ARG_LINK} GTest::gtest_main)
    target_link_libraries(${program} PRIVATE GTest::gtest GTest::gmock)
    pellmore_test_defaults(${program})
    if(PELLMORE_UNITY_TESTS)
      set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()

    # One entry per test file, running the suites it declares.
    if(ARG_PROGRAM)
      set(folder_tests ${tests})
    else()
      file(GLOB folder_tests CONFIGURE_DEPENDS ${test_dir}/*_test.cpp)
    endif()
    list(SORT folder_tests)
    set(claimed "")
    set(unlisted "")
    foreach(test_source ${folder_tests})
      get_filename_component(stem ${test_source} NAME_WE)
      file(STRINGS ${test_source} lines
           REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\([ \t]*[A-Za-z_][A-Za-z0-9_]*")
      set(suites "")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*[A-Z_]+[ \t]*\\([ \t]*([A-Za-z_][A-Za-z0-9_]*).*$" "\\1" suite "${line}")
        list(FIND claimed ${suite} seen)
        if(seen EQUAL -1)
          list(APPEND suites ${suite})
          list(APPEND claimed ${suite})
        endif()
      endforeach()
      set(filter "")
      foreach(suite ${suites})
        # Plain and fixture suites, typed suites (Suite/0) and instantiated
        # value- or type-parameterised suites (Prefix/Suite).
        string(APPEND filter ":${suite}.*:${suite}/*:*/${suite}.*:*/${suite}/*")
      endforeach()
      if(filter STREQUAL "")
        continue()
      endif()
      string(SUBSTRING "${filter}" 1 -1 filter)
      add_test(NAME ${library}_${stem} COMMAND ${program} --gtest_filter=${filter}
               WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${library}_${stem} PROPERTIES TIMEOUT 900 LABELS ${program})
      string(APPEND unlisted "${filter}:")
    endforeach()
    add_test(NAME ${program}_unlisted COMMAND ${program} --gtest_filter=-${unlisted}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${program}_unlisted PROPERTIES TIMEOUT 900 LABELS ${program})
  endforeach()
endfunction()
