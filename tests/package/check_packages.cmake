# SPDX-License-Identifier: MIT
# Makes the Debian packages of the build BUILD_DIR with cpack into WORK_DIR
# and checks them: one package per part, named and versioned from the
# project, everything under /usr, each program in bin with its manual page,
# the dependencies dpkg-shlibdeps found and those the -dev package needs.
# Run with cmake -P, given BUILD_DIR, SOURCE_DIR, WORK_DIR, VERSION, LIBDIR
# (relative to the prefix), CPACK, DPKG_DEB, WITH_GPU (1 or 0) and SHARED
# (the build's BUILD_SHARED_LIBS), and LINTIAN where it is installed.
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc}):\n${out}\n${err}")
endif()
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)

set(failures "")
macro(fail text)
  string(APPEND failures "${text}\n")
endmacro()

# What each package must hold (besides manual pages) and depend on.
set(packages quorvelatrix libquorvelatrix-dev)
set(quorvelatrix_files
  ./usr/bin/quorvelatrix_v42 ./usr/bin/qv-plot ./usr/bin/qv-check ./usr/bin/qv-watch
  ./usr/share/quorvelatrix/cpu_text_digests.txt ./usr/share/quorvelatrix/cpu_text_line_digests.txt)
set(quorvelatrix_depends "libgmp10" "libmpfr6" "libsleef3" "python3")
set(libquorvelatrix-dev_files
  ./usr/include/quorvelatrix/container/vector_container.h
  ./usr/include/quorvelatrix/digest/sha256_minimal.h
  ./usr/include/quorvelatrix/quorvelatrix/version.h
  ./usr/${LIBDIR}/cmake/Quorvelatrix/QuorvelatrixConfig.cmake
  ./usr/${LIBDIR}/cmake/Quorvelatrix/QuorvelatrixConfigVersion.cmake
  ./usr/${LIBDIR}/cmake/Quorvelatrix/QuorvelatrixTargets.cmake
  ./usr/${LIBDIR}/cmake/Quorvelatrix/FindSLEEF.cmake
  ./usr/${LIBDIR}/pkgconfig/quorvelatrix.pc
  ./usr/${LIBDIR}/libvector_container.a ./usr/${LIBDIR}/libsha256_minimal.a ./usr/${LIBDIR}/libdet_math.a)
set(libquorvelatrix-dev_depends "libgmp-dev" "libmpfr-dev" "libsleef-dev")
if(WITH_GPU)
  list(APPEND packages quorvelatrix-gpu)
  set(quorvelatrix-gpu_files ./usr/bin/quorvelatrix_v42_gpu)
  set(quorvelatrix-gpu_depends "libgmp10" "libglfw3" "libglew")
endif()
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
if(SHARED)
  set(runtime libquorvelatrix${major})
  list(APPEND packages ${runtime})
  set(${runtime}_files
    ./usr/${LIBDIR}/libvector_container.so.${major} ./usr/${LIBDIR}/libsha256_minimal.so.${major})
  set(${runtime}_depends "libc6")
  list(APPEND libquorvelatrix-dev_files ./usr/${LIBDIR}/libvector_container.so ./usr/${LIBDIR}/libsha256_minimal.so)
  list(APPEND libquorvelatrix-dev_depends "${runtime} (= ${VERSION}-1)")
endif()

# Every manual page of docs/man goes with the program it describes.
file(GLOB pages RELATIVE ${SOURCE_DIR}/docs/man ${SOURCE_DIR}/docs/man/*.1)
set(all_pages "")
foreach(page IN LISTS pages)
  if(page STREQUAL "quorvelatrix_v42_gpu.1")
    if(WITH_GPU)
      list(APPEND quorvelatrix-gpu_files ./usr/share/man/man1/${page}.gz)
    endif()
  else()
    list(APPEND quorvelatrix_files ./usr/share/man/man1/${page}.gz)
  endif()
endforeach()

file(GLOB debs RELATIVE ${WORK_DIR} ${WORK_DIR}/*.deb)
set(expected_debs "")
foreach(package IN LISTS packages)
  list(APPEND expected_debs ${package}_${VERSION}-1_${arch}.deb)
endforeach()
list(SORT debs)
list(SORT expected_debs)
if(NOT debs STREQUAL expected_debs)
  fail("packages made: ${debs}; expected: ${expected_debs}")
endif()

foreach(package IN LISTS packages)
  set(deb ${WORK_DIR}/${package}_${VERSION}-1_${arch}.deb)
  if(NOT EXISTS ${deb})
    continue()
  endif()
  foreach(field Package Version Architecture Maintainer Section Depends Description)
    execute_process(COMMAND ${DPKG_DEB} -f ${deb} ${field} OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(${field} "${value}")
    if(value STREQUAL "")
      fail("${package}: no ${field} field")
    endif()
  endforeach()
  if(NOT Package STREQUAL package OR NOT Version STREQUAL "${VERSION}-1" OR NOT Architecture STREQUAL arch)
    fail("${package}: control says ${Package} ${Version} ${Architecture}")
  endif()
  foreach(dependency IN LISTS ${package}_depends)
    string(FIND "${Depends}" "${dependency}" at)
    if(at EQUAL -1)
      fail("${package}: Depends '${Depends}' lacks ${dependency}")
    endif()
  endforeach()

  # The programs and shared objects are stripped.
  file(REMOVE_RECURSE ${WORK_DIR}/unpacked)
  execute_process(COMMAND ${DPKG_DEB} -x ${deb} ${WORK_DIR}/unpacked)
  file(GLOB_RECURSE binaries ${WORK_DIR}/unpacked/usr/bin/* ${WORK_DIR}/unpacked/usr/*.so.*)
  foreach(binary IN LISTS binaries)
    execute_process(COMMAND file -b ${binary} OUTPUT_VARIABLE kind)
    if(kind MATCHES "ELF" AND NOT kind MATCHES ", stripped")
      fail("${package}: ${binary} is not stripped (${kind})")
    endif()
  endforeach()

  execute_process(COMMAND ${DPKG_DEB} --contents ${deb} OUTPUT_VARIABLE listing)
  string(REGEX MATCHALL "\\./[^ \n]*" entries "${listing}")
  foreach(file IN LISTS ${package}_files)
    if(NOT file IN_LIST entries)
      fail("${package}: ${file} missing")
    endif()
  endforeach()
  foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^\\./(usr/.*)?$")
      fail("${package}: ${entry} lies outside /usr")
    endif()
    # Debian wants a manual page for every program in /usr/bin.
    if(entry MATCHES "^\\./usr/bin/(.+)$")
      if(NOT "./usr/share/man/man1/${CMAKE_MATCH_1}.1.gz" IN_LIST entries)
        fail("${package}: ${entry} has no manual page")
      endif()
    endif()
  endforeach()
endforeach()

# Debian's own checks, where lintian is installed. The packages carry no
# copyright file or Debian changelog yet, and the library folder is the
# configured one, so those three tags are let through.
if(LINTIAN)
  execute_process(COMMAND ${LINTIAN} --fail-on error,warning
      --suppress-tags no-copyright-file,no-changelog,pkg-config-unavailable-for-cross-compilation
      ${debs}
    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    fail("lintian (${rc}):\n${out}${err}")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
