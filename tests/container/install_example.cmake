# SPDX-License-Identifier: MIT
# Installs the library from a build tree into a scratch prefix and builds a
# caller against the installed package, then runs it and checks its exit
# status and some of its lines. CALLER=cxx builds examples/ through
# find_package and resolves the pkg-config file; CALLER=c builds the C11
# caller in examples/c twice, through find_package and through pkg-config's
# flags with the C compiler alone, so it links without the C++ runtime.
# Run with cmake -P, given CALLER, VERSION (the project's), BUILD_DIR,
# EXAMPLE_DIR, WORK_DIR, GENERATOR, C_COMPILER, CXX_COMPILER, BUILD_TYPE and
# PKG_CONFIG, and in a cross build TOOLCHAIN_FILE and EMULATOR (a list).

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
file(REMOVE_RECURSE ${WORK_DIR})

# CALLER=c-shared: the C caller against the shared objects, from a build of
# the libraries alone with BUILD_SHARED_LIBS, made here from SOURCE_DIR.
set(shared FALSE)
if(CALLER STREQUAL "c-shared")
  set(CALLER c)
  set(shared TRUE)
  set(BUILD_DIR ${WORK_DIR}/shared-build)
  run("configure of the shared libraries" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
      -DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DQUORVELATRIX_WERROR=ON
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
  run("build of the shared libraries" ${CMAKE_COMMAND} --build ${BUILD_DIR} --parallel 2 --target
      vector_container_shared sha256_minimal_shared vector_container sha256_minimal det_math)
  foreach(library IN ITEMS sha256_minimal vector_container)
    run("install of the run-time component of ${library}" ${CMAKE_COMMAND} --install ${BUILD_DIR}
        --prefix ${prefix} --component Quorvelatrix_Runtime_${library})
  endforeach()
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
file(GLOB pc_dirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "${pc_dirs}")

if(CALLER STREQUAL "cxx")
  run("configure of the example" ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/build ${configure_args}
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
  run("build of the example" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
  run("the example" ${EMULATOR} ${WORK_DIR}/build/container_example)
  expect_lines("the example"
    "[FrameworkContainer] Initialized: example\n"
    "[VectorContext] Compression: 2304 bytes → 768 bytes (3.0×)\n"
    "Checkpoint 1 verified (DNA digest matches)\n"
    " Breathing iterations: 10\n"
    " Checkpoints: 1\n"
    " DNA length: 21\n"
    "[FrameworkContainer] Destroyed: example\n")

  # The pkg-config file locates itself, whatever prefix it was installed under.
  run("pkg-config" ${PKG_CONFIG} --variable=includedir quorvelatrix)
  string(STRIP "${run_output}" includedir)
  if(NOT EXISTS ${includedir}/container/vector_container.h)
    message(FATAL_ERROR "pkg-config's includedir '${includedir}' does not hold the headers")
  endif()
  run("pkg-config" ${PKG_CONFIG} --libs quorvelatrix)
  if(NOT run_output MATCHES "-lvector_container -ldet_math -lsha256_minimal -lm" OR NOT run_output MATCHES "-lsleef")
    message(FATAL_ERROR "pkg-config --libs gave '${run_output}'")
  endif()
elseif(CALLER STREQUAL "c")
  # The version macros name the version the package was configured with,
  # FIPS 180-4's one-block example, and the container's own check.
  set(c_caller_lines
    "Quorvelatrix ${VERSION} (${VERSION})\n"
    "SHA-256(abc): ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
    "checkpoint verified\n"
    "[FrameworkContainer] Destroyed: c-caller\n")

  run("configure of the C caller" ${CMAKE_COMMAND} -S ${EXAMPLE_DIR}/c -B ${WORK_DIR}/build-c ${configure_args}
      -DCMAKE_C_COMPILER=${C_COMPILER})
  run("build of the C caller" ${CMAKE_COMMAND} --build ${WORK_DIR}/build-c)
  run("the C caller built through find_package" ${EMULATOR} ${WORK_DIR}/build-c/c_caller)
  expect_lines("the C caller built through find_package" ${c_caller_lines})

  run("pkg-config" ${PKG_CONFIG} --modversion quorvelatrix)
  if(NOT run_output STREQUAL "${VERSION}\n")
    message(FATAL_ERROR "pkg-config --modversion gave '${run_output}', not ${VERSION}")
  endif()
  run("pkg-config" ${PKG_CONFIG} --cflags --libs quorvelatrix)
  separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
  run("the C compiler with pkg-config's flags" ${C_COMPILER} -std=c11 -Wall -Wextra -Werror -pedantic
      ${EXAMPLE_DIR}/c/caller.c ${pc_flags} -o ${WORK_DIR}/c_caller_pkg_config)
  if(shared)
    set(ENV{LD_LIBRARY_PATH} "${pc_dirs}/..")
  endif()
  run("the C caller built through pkg-config" ${EMULATOR} ${WORK_DIR}/c_caller_pkg_config)
  expect_lines("the C caller built through pkg-config" ${c_caller_lines})

  if(shared)
    # Both callers load the shared objects by their SONAME, and these export
    # the public functions alone.
    string(REGEX MATCH "^[0-9]+" major "${VERSION}")
    foreach(caller ${WORK_DIR}/build-c/c_caller ${WORK_DIR}/c_caller_pkg_config)
      run("objdump" objdump -p ${caller})
      expect_lines(${caller} "NEEDED               libvector_container.so.${major}\n"
                             "NEEDED               libsha256_minimal.so.${major}\n")
    endforeach()
    file(STRINGS ${EXAMPLE_DIR}/../container/include/container/vector_container.h declared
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
else()
  message(FATAL_ERROR "CALLER must be cxx, c or c-shared (got '${CALLER}')")
endif()
