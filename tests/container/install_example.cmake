# SPDX-License-Identifier: MIT
# Installs the library into a scratch prefix and builds its callers against
# the installed package, runs them and checks their exit status and some of
# their lines: examples/ (C++) through find_package and through pkg-config,
# and the C11 caller in examples/c through find_package and through
# pkg-config's flags (--libs and --static --libs) with the C compiler alone.
# LIBRARIES=static installs the archives of the build BUILD_DIR;
# LIBRARIES=shared first builds the libraries alone as shared objects from
# SOURCE_DIR (no programs, so no GMP or MPFR), installs them with their
# archives, and checks that the callers load them by their SONAME and that
# they export the public functions alone.
# Run with cmake -P, given LIBRARIES, VERSION (the project's), BUILD_DIR,
# SOURCE_DIR, WORK_DIR, GENERATOR, C_COMPILER, CXX_COMPILER, BUILD_TYPE and
# PKG_CONFIG, and in a cross build TOOLCHAIN_FILE, EMULATOR (a list) and,
# where the target's libraries come from a sysroot, SYSROOT.

cmake_policy(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_step.cmake)

# Checks that the output of the last run holds every given line.
function(expect_lines what)
  foreach(line IN LISTS ARGN)
    string(FIND "${run_output}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${what}'s output lacks \"${line}\":\n${run_output}")
    endif()
  endforeach()
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(examples ${SOURCE_DIR}/examples)
file(REMOVE_RECURSE ${WORK_DIR})

if(LIBRARIES STREQUAL "shared")
  set(BUILD_DIR ${WORK_DIR}/shared-build)
  run("configure of the shared libraries" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
      -DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DQUORVELATRIX_WERROR=ON
      -DQUORVELATRIX_BUILD_PROGRAMS=OFF -DQUORVELATRIX_BUILD_TOOLS=OFF -DQUORVELATRIX_BUILD_MAN_PAGES=OFF
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
  run("build of the shared libraries" ${CMAKE_COMMAND} --build ${BUILD_DIR} --parallel 2)
  foreach(library IN ITEMS sha256_minimal vector_container)
    run("install of the run-time component of ${library}" ${CMAKE_COMMAND} --install ${BUILD_DIR}
        --prefix ${prefix} --component Quorvelatrix_Runtime_${library})
  endforeach()
elseif(NOT LIBRARIES STREQUAL "static")
  message(FATAL_ERROR "LIBRARIES must be static or shared (got '${LIBRARIES}')")
endif()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component Quorvelatrix_Development)
foreach(header quorvelatrix/container/vector_container.h quorvelatrix/digest/sha256_minimal.h quorvelatrix/version.h)
  if(NOT EXISTS ${prefix}/include/${header})
    message(FATAL_ERROR "installed header missing: include/${header}")
  endif()
endforeach()

set(configure_args -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
if(TOOLCHAIN_FILE)
  list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
# A sysroot's toolchain looks for packages in the sysroot alone: the
# scratch prefix is named outright. The compilers called directly take the
# sysroot, where SLEEF and the C library are.
set(sysroot_flags "")
if(SYSROOT)
  file(GLOB config_dir ${prefix}/lib*/cmake/Quorvelatrix ${prefix}/lib/*/cmake/Quorvelatrix)
  list(APPEND configure_args -DQuorvelatrix_DIR=${config_dir})
  set(sysroot_flags --sysroot=${SYSROOT})
endif()
file(GLOB pc_dirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "${pc_dirs}")
if(LIBRARIES STREQUAL "shared")
  set(ENV{LD_LIBRARY_PATH} "${pc_dirs}/..")
endif()

set(example_lines
  "[FrameworkContainer] Initialized: example\n"
  "[VectorContext] Compression: 2304 bytes → 768 bytes (3.0×)\n"
  "Checkpoint 1 verified (DNA digest matches)\n"
  " Breathing iterations: 10\n"
  " Checkpoints: 1\n"
  " DNA length: 21\n"
  "[FrameworkContainer] Destroyed: example\n")
# The version macros name the version the package was configured with,
# FIPS 180-4's one-block example, and the container's own check.
set(c_caller_lines
  "Quorvelatrix ${VERSION} (${VERSION})\n"
  "SHA-256(abc): ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
  "checkpoint verified\n"
  "[FrameworkContainer] Destroyed: c-caller\n")

# examples/ calls the digest as well as the container: the CMake target
# and the pkg-config flags must both bring it.
run("configure of the example" ${CMAKE_COMMAND} -S ${examples} -B ${WORK_DIR}/build ${configure_args}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
run("build of the example" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run("the example" ${EMULATOR} ${WORK_DIR}/build/container_example)
expect_lines("the example" ${example_lines})

run("pkg-config" ${PKG_CONFIG} --modversion quorvelatrix)
if(NOT run_output STREQUAL "${VERSION}\n")
  message(FATAL_ERROR "pkg-config --modversion gave '${run_output}', not ${VERSION}")
endif()
# The pkg-config file locates itself, whatever prefix it was installed under.
run("pkg-config" ${PKG_CONFIG} --variable=includedir quorvelatrix)
string(STRIP "${run_output}" includedir)
if(NOT EXISTS ${includedir}/container/vector_container.h)
  message(FATAL_ERROR "pkg-config's includedir '${includedir}' does not hold the headers")
endif()
run("pkg-config" ${PKG_CONFIG} --cflags --libs quorvelatrix)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
run("pkg-config" ${PKG_CONFIG} --static --cflags --libs quorvelatrix)
separate_arguments(pc_static_flags UNIX_COMMAND "${run_output}")
string(FIND "${run_output}" "-lvector_container -lsha256_minimal -ldet_math -lm -lstdc++" at)
if(at EQUAL -1 OR NOT run_output MATCHES "-lsleef")
  message(FATAL_ERROR "pkg-config --static --libs gave '${run_output}'")
endif()

run("the C++ compiler with pkg-config's flags" ${CXX_COMPILER} ${sysroot_flags} -std=c++17 -Wall -Wextra -Werror
    ${examples}/container_example.cpp ${pc_flags} -o ${WORK_DIR}/example_pkg_config)
run("the example built through pkg-config" ${EMULATOR} ${WORK_DIR}/example_pkg_config)
expect_lines("the example built through pkg-config" ${example_lines})

run("configure of the C caller" ${CMAKE_COMMAND} -S ${examples}/c -B ${WORK_DIR}/build-c ${configure_args}
    -DCMAKE_C_COMPILER=${C_COMPILER})
run("build of the C caller" ${CMAKE_COMMAND} --build ${WORK_DIR}/build-c)
run("the C caller built through find_package" ${EMULATOR} ${WORK_DIR}/build-c/c_caller)
expect_lines("the C caller built through find_package" ${c_caller_lines})

foreach(kind "" static)
  set(flags ${pc_flags})
  if(kind)
    set(flags ${pc_static_flags})
  endif()
  run("the C compiler with pkg-config's ${kind} flags" ${C_COMPILER} ${sysroot_flags} -std=c11 -Wall -Wextra -Werror -pedantic
      ${examples}/c/caller.c ${flags} -o ${WORK_DIR}/c_caller_pkg_config${kind})
  run("the C caller built through pkg-config ${kind}" ${EMULATOR} ${WORK_DIR}/c_caller_pkg_config${kind})
  expect_lines("the C caller built through pkg-config ${kind}" ${c_caller_lines})
endforeach()

if(LIBRARIES STREQUAL "shared")
  # The callers load the shared objects by their SONAME, and these export
  # the public functions alone.
  string(REGEX MATCH "^[0-9]+" major "${VERSION}")
  foreach(caller ${WORK_DIR}/build/container_example ${WORK_DIR}/example_pkg_config
                 ${WORK_DIR}/build-c/c_caller ${WORK_DIR}/c_caller_pkg_config)
    run("objdump" objdump -p ${caller})
    expect_lines(${caller} "NEEDED               libvector_container.so.${major}\n"
                           "NEEDED               libsha256_minimal.so.${major}\n")
  endforeach()
  file(STRINGS ${SOURCE_DIR}/container/include/container/vector_container.h declared
       REGEX "^[A-Za-z].* \\**[a-z_0-9]+\\(")
  set(api sha256_hash)
  foreach(line IN LISTS declared)
    string(REGEX MATCH "([a-z_0-9]+)\\(" name "${line}")
    list(APPEND api ${CMAKE_MATCH_1})
  endforeach()
  foreach(library vector_container sha256_minimal)
    file(GLOB object ${pc_dirs}/../lib${library}.so.${major})
    run("nm" nm -D --defined-only ${object})
    string(REGEX MATCHALL "[^ \n]+\n" exported "${run_output}")
    foreach(symbol IN LISTS exported)
      string(STRIP "${symbol}" symbol)
      if(NOT symbol IN_LIST api)
        message(FATAL_ERROR "lib${library}.so exports ${symbol}, which no public header declares")
      endif()
    endforeach()
  endforeach()
endif()
