# Installs the container library from a build tree into a scratch prefix,
# builds examples/ against the installed package, runs the example and checks
# its exit status and some of its lines; also resolves the pkg-config file.
# Run with cmake -P, given BUILD_DIR, EXAMPLE_DIR, WORK_DIR, GENERATOR,
# CXX_COMPILER, BUILD_TYPE and PKG_CONFIG.

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component Quorvelatrix_Development)
foreach(header container/vector_container.h digest/sha256_minimal.h)
  if(NOT EXISTS ${prefix}/include/quorvelatrix/${header})
    message(FATAL_ERROR "installed header missing: include/quorvelatrix/${header}")
  endif()
endforeach()

run("configure of the example" ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
run("build of the example" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run("the example" ${WORK_DIR}/build/container_example)

foreach(line
    "[FrameworkContainer] Initialized: example\n"
    "[VectorContext] Compression: 2304 bytes → 768 bytes (3.0×)\n"
    "Checkpoint 1 verified (DNA digest matches)\n"
    " Breathing iterations: 10\n"
    " Checkpoints: 1\n"
    " DNA length: 21\n"
    "[FrameworkContainer] Destroyed: example\n")
  string(FIND "${run_output}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the example's output lacks \"${line}\":\n${run_output}")
  endif()
endforeach()

# The pkg-config file locates itself, whatever prefix it was installed under.
file(GLOB pc_dirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "${pc_dirs}")
run("pkg-config" ${PKG_CONFIG} --variable=includedir quorvelatrix)
string(STRIP "${run_output}" includedir)
if(NOT EXISTS ${includedir}/container/vector_container.h)
  message(FATAL_ERROR "pkg-config's includedir '${includedir}' does not hold the headers")
endif()
run("pkg-config" ${PKG_CONFIG} --libs quorvelatrix)
if(NOT run_output MATCHES "-lvector_container -ldet_math -lsha256_minimal -lm" OR NOT run_output MATCHES "-lsleef")
  message(FATAL_ERROR "pkg-config --libs gave '${run_output}'")
endif()
