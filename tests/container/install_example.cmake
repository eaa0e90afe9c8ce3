# Installs the library from a build tree into a scratch prefix and builds a
# caller against the installed package, then runs it and checks its exit
# status and some of its lines. CALLER=cxx builds examples/ through
# find_package and resolves the pkg-config file; CALLER=c builds the C11
# caller in examples/c twice, through find_package and through pkg-config's
# flags with the C compiler alone, so it links without the C++ runtime.
# Run with cmake -P, given CALLER, VERSION (the project's), BUILD_DIR,
# EXAMPLE_DIR, WORK_DIR, GENERATOR, C_COMPILER, CXX_COMPILER, BUILD_TYPE and
# PKG_CONFIG, and in a cross build TOOLCHAIN_FILE and EMULATOR (a list).

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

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

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component Quorvelatrix_Development)
foreach(header container/vector_container.h digest/sha256_minimal.h quorvelatrix/version.h)
  if(NOT EXISTS ${prefix}/include/quorvelatrix/${header})
    message(FATAL_ERROR "installed header missing: include/quorvelatrix/${header}")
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
  run("the C caller built through pkg-config" ${EMULATOR} ${WORK_DIR}/c_caller_pkg_config)
  expect_lines("the C caller built through pkg-config" ${c_caller_lines})
else()
  message(FATAL_ERROR "CALLER must be cxx or c (got '${CALLER}')")
endif()
