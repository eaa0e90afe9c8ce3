# SPDX-License-Identifier: MIT
# Configures a parent project at C++14 once without and once with this one
# taken in by add_subdirectory, and checks that the parent keeps its own
# build type and Release flags and gets no tests of ours. The parent with us
# is then built and installed: its program, which includes both public
# headers and links Quorvelatrix::vector_container alone, builds and runs;
# the parent's build makes only that and the libraries it links (no program,
# engine or manual page of ours), and its install holds only its own
# program. Run with cmake -P, given SOURCE_DIR, WORK_DIR, GENERATOR,
# C_COMPILER and CXX_COMPILER, and in a cross build TOOLCHAIN_FILE and
# EMULATOR (a list), which runs the parent's program.
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/run_step.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(toolchain "")
if(TOOLCHAIN_FILE)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
foreach(variant alone with)
  set(parent ${WORK_DIR}/${variant})
  set(add "")
  if(variant STREQUAL "with")
    set(add "add_subdirectory(\"${SOURCE_DIR}\" quorvelatrix)
add_executable(parent main.cpp)
target_link_libraries(parent PRIVATE Quorvelatrix::vector_container)
install(TARGETS parent)")
  endif()
  file(WRITE ${parent}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(Parent LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 14)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
enable_testing()
${add}
")
  file(WRITE ${parent}/main.cpp "#include <cstdio>
#include \"container/vector_container.h\"
#include \"digest/sha256_minimal.h\"
int main()
{
    uint8_t digest[32];
    sha256_hash(reinterpret_cast<const uint8_t *>(\"abc\"), 3, digest);
    FrameworkContainer *container = container_create(\"parent\");
    if (container == nullptr) return 1;
    container_destroy(container);
    std::printf(\"digest %02x%02x\\n\", digest[0], digest[1]);
    return 0;
}
")
  run("configuring the parent (${variant})" ${CMAKE_COMMAND} -S ${parent} -B ${parent}/build -G ${GENERATOR}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${toolchain})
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

set(build ${WORK_DIR}/with/build)
run("building the parent" ${CMAKE_COMMAND} --build ${build} --parallel 2)
run("the parent's program" ${EMULATOR} ${build}/parent)
if(NOT run_output MATCHES "Created: parent \\(ID: 0x0\\)\n.*Destroyed: parent\ndigest ba78\n$")
  message(FATAL_ERROR "the parent's program printed:\n${run_output}")
endif()
file(GLOB_RECURSE built RELATIVE ${build}/quorvelatrix ${build}/quorvelatrix/*.a ${build}/quorvelatrix/*.so*
     ${build}/quorvelatrix/*.gz ${build}/quorvelatrix/*quorvelatrix_v42*)
list(SORT built)
set(expected container/libvector_container.a detmath/libdet_math.a digest/libsha256_minimal.a)
if(NOT built STREQUAL expected)
  message(FATAL_ERROR "the parent's build made ${built}; expected only ${expected}")
endif()
run("installing the parent" ${CMAKE_COMMAND} --install ${build} --prefix ${WORK_DIR}/prefix)
file(GLOB_RECURSE installed RELATIVE ${WORK_DIR}/prefix ${WORK_DIR}/prefix/*)
if(NOT installed STREQUAL "bin/parent")
  message(FATAL_ERROR "the parent's install holds ${installed}; expected only bin/parent")
endif()
