# SPDX-License-Identifier: MIT
# Configures a parent project that adds this one with add_subdirectory, once
# without and once with it, and checks that the parent keeps its own build
# type and Release flags and gets no tests of ours. Run with cmake -P, given
# SOURCE_DIR, WORK_DIR, GENERATOR, C_COMPILER and CXX_COMPILER.
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
foreach(variant alone with)
  set(parent ${WORK_DIR}/${variant})
  set(add "")
  if(variant STREQUAL "with")
    set(add "add_subdirectory(\"${SOURCE_DIR}\" quorvelatrix)")
  endif()
  file(WRITE ${parent}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(Parent LANGUAGES CXX)
enable_testing()
${add}
")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${parent} -B ${parent}/build -G ${GENERATOR}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the parent (${variant}) failed:\n${out}\n${err}")
  endif()
  file(STRINGS ${parent}/build/CMakeCache.txt cache REGEX "^CMAKE_(BUILD_TYPE|C_FLAGS_RELEASE|CXX_FLAGS_RELEASE):")
  list(FILTER cache EXCLUDE REGEX "^CMAKE_C_FLAGS_RELEASE:")  # the parent enables no C
  set(cache_${variant} "${cache}")
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N --test-dir ${parent}/build OUTPUT_VARIABLE tests)
  set(tests_${variant} "${tests}")
endforeach()
if(NOT cache_with STREQUAL cache_alone)
  message(FATAL_ERROR "the parent's settings changed:\n  alone: ${cache_alone}\n  with:  ${cache_with}")
endif()
if(NOT tests_with MATCHES "Total Tests: 0")
  message(FATAL_ERROR "tests added to the parent:\n${tests_with}")
endif()
