# SPDX-License-Identifier: MIT
# Makes the Debian packages of the build BUILD_DIR with cpack into WORK_DIR
# and checks them: one package per part and per shared object, named and
# versioned from the project, everything under /usr, each program in bin
# with its manual page, each package with its copyright file and Debian
# changelog, the dependencies dpkg-shlibdeps found and those that the -dev
# package's archives need, and lintian's verdict.
# Run with cmake -P, given BUILD_DIR, SOURCE_DIR, WORK_DIR, VERSION, LIBDIR
# (relative to the prefix), CPACK, DPKG_DEB, NM, READELF, WITH_GPU (1 or 0),
# SHARED (the build's BUILD_SHARED_LIBS) and HARDENED (its
# QUORVELATRIX_HARDENING), and LINTIAN where it is installed.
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

# What each package must hold (besides manual pages and its documents) and
# depend on, and what it must not pull in.
set(packages quorvelatrix libquorvelatrix-dev)
set(quorvelatrix_files
  ./usr/bin/quorvelatrix_v42 ./usr/bin/qv-plot ./usr/bin/qv-check ./usr/bin/qv-watch
  ./usr/share/quorvelatrix/cpu_text_digests.txt ./usr/share/quorvelatrix/cpu_text_line_digests.txt)
set(quorvelatrix_depends "libgmp10" "libmpfr6" "libsleef3" "python3")
# The plot tool's matplotlib is only suggested: recommended, it brings a
# graphical stack (Mesa among it) to every install of the console program.
set(quorvelatrix_suggests "python3-matplotlib")
set(quorvelatrix_not_pulled "matplotlib" "mesa" "libgl")
set(libquorvelatrix-dev_files
  ./usr/include/quorvelatrix/container/vector_container.h
  ./usr/include/quorvelatrix/digest/sha256_minimal.h
  ./usr/include/quorvelatrix/version.h
  ./usr/${LIBDIR}/cmake/Quorvelatrix/QuorvelatrixConfig.cmake
  ./usr/${LIBDIR}/cmake/Quorvelatrix/QuorvelatrixConfigVersion.cmake
  ./usr/${LIBDIR}/cmake/Quorvelatrix/QuorvelatrixTargets.cmake
  ./usr/${LIBDIR}/cmake/Quorvelatrix/FindSLEEF.cmake
  ./usr/${LIBDIR}/pkgconfig/quorvelatrix.pc
  ./usr/${LIBDIR}/libvector_container.a ./usr/${LIBDIR}/libsha256_minimal.a ./usr/${LIBDIR}/libdet_math.a)
set(libquorvelatrix-dev_depends "")
set(libquorvelatrix-dev_not_pulled "")
if(WITH_GPU)
  list(APPEND packages quorvelatrix-gpu)
  set(quorvelatrix-gpu_files ./usr/bin/quorvelatrix_v42_gpu)
  set(quorvelatrix-gpu_depends "libgmp10" "libglfw3" "libglew")
endif()
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(runtimes "")
if(SHARED)
  foreach(library IN ITEMS sha256_minimal vector_container)
    # Debian's name for the package of lib<name>.so.<major>.
    string(REPLACE "_" "-" runtime lib${library}${major})
    list(APPEND packages ${runtime})
    list(APPEND runtimes ${runtime})
    set(${runtime}_library lib${library})
    set(${runtime}_files ./usr/${LIBDIR}/lib${library}.so.${major} ./usr/${LIBDIR}/lib${library}.so.${VERSION})
    set(${runtime}_depends "libc6")
    list(APPEND libquorvelatrix-dev_files ./usr/${LIBDIR}/lib${library}.so)
    list(APPEND libquorvelatrix-dev_depends "${runtime} (= ${VERSION}-1)")
  endforeach()
  list(APPEND libvector-container${major}_depends "libsha256-minimal${major} (>= ${VERSION})" "libsleef3")
endif()

# The library's pages (section 3) go with its headers.
file(GLOB library_pages RELATIVE ${SOURCE_DIR}/docs/man ${SOURCE_DIR}/docs/man/*.3)
foreach(page IN LISTS library_pages)
  list(APPEND libquorvelatrix-dev_files ./usr/share/man/man3/${page}.gz)
endforeach()

# Every manual page of docs/man goes with the program it describes.
file(GLOB pages RELATIVE ${SOURCE_DIR}/docs/man ${SOURCE_DIR}/docs/man/*.1)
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

# The licence text of LICENSE, for the copyright files.
file(READ ${SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^.*\n\n(Permission is hereby granted)" "\\1" licence_text "${licence}")
string(STRIP "${licence_text}" licence_text)

# control_file_must_match(<name> <regex> <what it must do>): the package's
# control file <name>, which must exist, matches <regex>.
function(control_file_must_match name regex what)
  set(content "")
  if(EXISTS ${WORK_DIR}/control/${name})
    file(READ ${WORK_DIR}/control/${name} content)
  endif()
  if(NOT content MATCHES "${regex}")
    set(failures "${failures}${package}: its ${name} '${content}' does not ${what}\n" PARENT_SCOPE)
  endif()
endfunction()

foreach(package IN LISTS packages)
  set(deb ${WORK_DIR}/${package}_${VERSION}-1_${arch}.deb)
  if(NOT EXISTS ${deb})
    continue()
  endif()
  foreach(field Package Version Architecture Maintainer Section Depends Recommends Suggests Description)
    execute_process(COMMAND ${DPKG_DEB} -f ${deb} ${field} OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(${field} "${value}")
    if(value STREQUAL "" AND NOT field MATCHES "^(Recommends|Suggests)$")
      fail("${package}: no ${field} field")
    endif()
  endforeach()
  if(NOT Package STREQUAL package OR NOT Version STREQUAL "${VERSION}-1" OR NOT Architecture STREQUAL arch)
    fail("${package}: control says ${Package} ${Version} ${Architecture}")
  endif()
  foreach(field IN ITEMS Depends Suggests)
    string(TOLOWER ${field} list)
    foreach(item IN LISTS ${package}_${list})
      string(FIND "${${field}}" "${item}" at)
      if(at EQUAL -1)
        fail("${package}: ${field} '${${field}}' lacks ${item}")
      endif()
    endforeach()
  endforeach()
  foreach(pulled IN LISTS ${package}_not_pulled)
    if("${Depends}, ${Recommends}" MATCHES "${pulled}")
      fail("${package}: Depends '${Depends}' or Recommends '${Recommends}' pull ${pulled}")
    endif()
  endforeach()

  file(REMOVE_RECURSE ${WORK_DIR}/unpacked ${WORK_DIR}/control)
  execute_process(COMMAND ${DPKG_DEB} -x ${deb} ${WORK_DIR}/unpacked)
  execute_process(COMMAND ${DPKG_DEB} -e ${deb} ${WORK_DIR}/control)
  set(root ${WORK_DIR}/unpacked)

  # The programs and shared objects are stripped.
  file(GLOB_RECURSE binaries ${root}/usr/bin/* ${root}/usr/*.so.*)
  foreach(binary IN LISTS binaries)
    execute_process(COMMAND file -b ${binary} OUTPUT_VARIABLE kind)
    if(kind MATCHES "ELF" AND NOT kind MATCHES ", stripped")
      fail("${package}: ${binary} is not stripped (${kind})")
    endif()
  endforeach()

  execute_process(COMMAND ${DPKG_DEB} --contents ${deb} OUTPUT_VARIABLE listing)
  string(REGEX MATCHALL "\\./[^ \n]*" entries "${listing}")
  list(APPEND ${package}_files
    ./usr/share/doc/${package}/copyright ./usr/share/doc/${package}/changelog.Debian.gz
    ./usr/share/lintian/overrides/${package})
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

  # copyright: Debian's format 1.0, the project's files under the Expat
  # licence, whose text is LICENSE's.
  set(copyright ${root}/usr/share/doc/${package}/copyright)
  if(EXISTS ${copyright})
    file(READ ${copyright} text)
    if(NOT text MATCHES "^Format: https://www\\.debian\\.org/doc/packaging-manuals/copyright-format/1\\.0/\n"
       OR NOT text MATCHES "\n\nFiles: \\*\nCopyright: 2026 The Quorvelatrix authors\nLicense: Expat\n")
      fail("${package}: the copyright file is not Debian's format 1.0 for Files: * under Expat:\n${text}")
    endif()
    if(text MATCHES "\n\nLicense: Expat\n(( [^\n]*\n)+)")
      string(REGEX REPLACE "(^|\n) \\.(\n|$)" "\\1\\2" body "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "(^|\n) " "\\1" body "${body}")
      string(STRIP "${body}" body)
      if(NOT body STREQUAL licence_text)
        fail("${package}: the copyright file's Expat text is not LICENSE's:\n${body}")
      endif()
    else()
      fail("${package}: the copyright file has no License: Expat paragraph with its text")
    endif()
  endif()

  # changelog.Debian.gz: compressed without a name or time stamp (gzip -n),
  # and its newest entry, as dpkg reads it, the package's version.
  set(changelog ${root}/usr/share/doc/${package}/changelog.Debian.gz)
  if(EXISTS ${changelog})
    file(READ ${changelog} head LIMIT 8 HEX)
    # ID1 ID2 CM FLG MTIME: FLG without FNAME (0x08), MTIME zero.
    if(NOT head MATCHES "^1f8b08(00|01|02|04|05|06)00000000$")
      fail("${package}: changelog.Debian.gz carries a name or a time stamp (header ${head})")
    endif()
    execute_process(COMMAND gzip -dc ${changelog} OUTPUT_FILE ${WORK_DIR}/changelog.Debian)
    execute_process(COMMAND dpkg-parsechangelog -l ${WORK_DIR}/changelog.Debian -S Version
      OUTPUT_VARIABLE logged OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE err)
    if(NOT logged STREQUAL "${VERSION}-1")
      fail("${package}: the Debian changelog's newest version is '${logged}', not ${VERSION}-1 ${err}")
    endif()
  endif()

  # A shared object's package: named after its SONAME, which a shlibs file
  # gives, ldconfig run by dpkg's trigger and by no maintainer script, and
  # the object linked against the libraries it calls, the C library at least.
  if(package IN_LIST runtimes)
    set(object ${root}/usr/${LIBDIR}/${${package}_library}.so.${VERSION})
    execute_process(COMMAND ${READELF} -d ${object} OUTPUT_VARIABLE dynamic)
    if(NOT dynamic MATCHES "\\(SONAME\\) +Library soname: \\[${${package}_library}\\.so\\.${major}\\]")
      fail("${package}: ${object} has not the SONAME ${${package}_library}.so.${major}:\n${dynamic}")
    endif()
    if(NOT dynamic MATCHES "\\(NEEDED\\) +Shared library: \\[libc\\.so\\.6\\]")
      fail("${package}: ${object} does not name the C library:\n${dynamic}")
    endif()
    control_file_must_match(shlibs "(^|\n)${${package}_library} ${major} ${package} \\(>= ${VERSION}"
      "give ${${package}_library} ${major}")
    control_file_must_match(triggers "(^|\n)activate-noawait ldconfig\n" "run ldconfig")
  endif()
  foreach(script preinst postinst prerm postrm)
    if(EXISTS ${WORK_DIR}/control/${script})
      fail("${package}: has a ${script}, where none is needed")
    endif()
  endforeach()

  # The -dev package depends on the -dev packages of what the archives call
  # (nm -u), and on no other library's.
  if(package STREQUAL "libquorvelatrix-dev")
    file(GLOB archives ${root}/usr/${LIBDIR}/*.a)
    execute_process(COMMAND ${NM} -u ${archives} OUTPUT_VARIABLE undefined)
    foreach(pair "__gmp|libgmp-dev" "mpfr_|libmpfr-dev" "Sleef_|libsleef-dev")
      string(REPLACE "|" ";" pair "${pair}")
      list(GET pair 0 prefix)
      list(GET pair 1 dev)
      string(FIND "${Depends}" "${dev}" at)
      if(undefined MATCHES "U ${prefix}" AND at EQUAL -1)
        fail("${package}: the archives call ${prefix}* but Depends '${Depends}' lacks ${dev}")
      elseif(NOT undefined MATCHES "U ${prefix}" AND NOT at EQUAL -1)
        fail("${package}: the archives call no ${prefix}* but Depends '${Depends}' has ${dev}")
      endif()
    endforeach()
  endif()
endforeach()

# Debian's own checks, where lintian is installed, shown with the tags the
# packages override (whose reasons lintian prints with them): no error or
# warning, and in a hardened build no information either (the hardening
# tags among them). lintian's exit status counts overridden tags as well
# once they are shown, so the verdict comes from the tags it prints.
if(LINTIAN)
  execute_process(COMMAND ${LINTIAN} --display-info --show-overrides ${debs}
    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "lintian --display-info --show-overrides (exit status ${rc}):\n${out}${err}")
  set(failing "[EW]")
  if(HARDENED)
    set(failing "[EWI]")
  endif()
  if(NOT rc MATCHES "^[02]$" OR out MATCHES "(^|\n)${failing}: ")
    fail("lintian (${rc}) reports tags of the kinds ${failing}, or failed:\n${out}${err}")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
