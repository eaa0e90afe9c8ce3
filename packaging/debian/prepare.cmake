# SPDX-License-Identifier: MIT
# Run by cpack once every component is installed into its staging folder and
# before the packages are made (CPACK_PRE_BUILD_SCRIPTS). Each package gets
#   /usr/share/doc/<package>/copyright            the licence, in Debian's
#                                                 machine-readable format 1.0
#   /usr/share/doc/<package>/changelog.Debian.gz  CHANGELOG.md's releases
#   /usr/share/lintian/overrides/<package>        lintian-overrides of this
#                                                 folder, and the package's
#                                                 <package>.lintian-overrides
# and its ELF files and archives lose the sections Debian's dh_strip takes
# out. The CPACK_QUORVELATRIX_ variables come from QuorvelatrixPackage.cmake.
cmake_policy(VERSION 3.25)
set(source_dir ${CPACK_QUORVELATRIX_SOURCE_DIR})
set(debian_dir ${source_dir}/packaging/debian)
set(prefix ${CPACK_PACKAGING_INSTALL_PREFIX})
set(work_dir ${CPACK_TOPLEVEL_DIRECTORY}/debian-files)
file(REMOVE_RECURSE ${work_dir})
file(MAKE_DIRECTORY ${work_dir})
find_program(gzip_program gzip REQUIRED)
find_program(date_program date REQUIRED)

# copyright: LICENSE's copyright line and text, each line of the text
# indented by one space and an empty one written " .".
file(READ ${source_dir}/LICENSE licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the licence text")
endif()
set(holders "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" text)
string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
string(REGEX REPLACE "\n" "\n " text "${text}")
file(WRITE ${work_dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Quorvelatrix
Upstream-Contact: ${CPACK_DEBIAN_PACKAGE_MAINTAINER}

Files: *
Copyright: ${holders}
License: Expat

License: Expat
 ${text}
")

# changelog.Debian.gz: one entry per "## <version> (<YYYY-MM-DD>)" section of
# CHANGELOG.md, its "- " items as the entry's "  * " lines, dated the day of
# the release (so the same sources give the same bytes).
file(READ ${source_dir}/CHANGELOG.md news)
# Lines as a CMake list: first the characters that lists treat specially.
string(REPLACE ";" "<semicolon>" news "${news}")
string(REPLACE "[" "<open>" news "${news}")
string(REPLACE "]" "<close>" news "${news}")
string(REPLACE "\n" ";" lines "${news}")
set(changelog "")
set(entry "")
macro(end_entry)
  if(entry)
    string(APPEND changelog "${entry}\n -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${entry_date}\n")
    set(entry "")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9][^ ]*) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
    end_entry()
    set(version "${CMAKE_MATCH_1}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${date_program} -u -R -d "${CMAKE_MATCH_2} 00:00:00 UTC"
      OUTPUT_VARIABLE entry_date OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "CHANGELOG.md: the date of ${version} is not one")
    endif()
    if(changelog)
      string(APPEND changelog "\n")
    endif()
    set(entry "${CPACK_PACKAGE_NAME} (${version}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium\n\n")
  elseif(entry AND line MATCHES "^- (.*)$")
    string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
  elseif(entry AND line MATCHES "^  +([^ ].*)$")
    string(APPEND entry "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
end_entry()
if(NOT changelog MATCHES "^${CPACK_PACKAGE_NAME} \\(${CPACK_PACKAGE_VERSION}-")
  message(FATAL_ERROR "CHANGELOG.md: its newest section is not the one of ${CPACK_PACKAGE_VERSION}, "
                      "the version being packaged")
endif()
string(REPLACE "<semicolon>" ";" changelog "${changelog}")
string(REPLACE "<open>" "[" changelog "${changelog}")
string(REPLACE "<close>" "]" changelog "${changelog}")
file(WRITE ${work_dir}/changelog.Debian "${changelog}")
# -n: no name or time stamp inside the compressed file.
execute_process(COMMAND ${gzip_program} -9 -n -c ${work_dir}/changelog.Debian
  OUTPUT_FILE ${work_dir}/changelog.Debian.gz RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip of the Debian changelog failed (${rc})")
endif()

# strip_debian(<file> <kind>): the sections dh_strip removes from a program,
# a shared object or an archive.
function(strip_debian file kind)
  set(options --remove-section=.comment --remove-section=.note)
  if(kind STREQUAL "shared")
    list(APPEND options --strip-unneeded)
  elseif(kind STREQUAL "archive")
    list(APPEND options --strip-debug --enable-deterministic-archives
      --remove-section=.gnu.lto_* --remove-section=.gnu.debuglto_*)
  endif()
  execute_process(COMMAND ${CPACK_QUORVELATRIX_STRIP} ${options} ${file} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip ${file} failed (${rc}): ${err}")
  endif()
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(root ${CPACK_TEMPORARY_DIRECTORY}/${component})
  set(doc ${root}${prefix}/share/doc/${package})
  # The overrides of every package, then the package's own.
  file(READ ${debian_dir}/lintian-overrides overrides)
  if(EXISTS ${debian_dir}/${package}.lintian-overrides)
    file(READ ${debian_dir}/${package}.lintian-overrides own)
    string(APPEND overrides "\n${own}")
  endif()
  file(WRITE ${work_dir}/${package}.overrides "${overrides}")
  set(copies ${work_dir}/copyright ${doc}/copyright ${work_dir}/changelog.Debian.gz ${doc}/changelog.Debian.gz
    ${work_dir}/${package}.overrides ${root}${prefix}/share/lintian/overrides/${package})
  while(copies)
    list(POP_FRONT copies from to)
    get_filename_component(to_dir ${to} DIRECTORY)
    file(MAKE_DIRECTORY ${to_dir})
    file(COPY_FILE ${from} ${to})
    file(CHMOD ${to} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endwhile()

  file(GLOB_RECURSE files LIST_DIRECTORIES false ${root}/*)
  foreach(file IN LISTS files)
    if(IS_SYMLINK ${file})
      continue()
    endif()
    file(READ ${file} magic LIMIT 8 HEX)
    if(magic MATCHES "^7f454c46")
      if(file MATCHES "\\.so(\\.[0-9]+)*$")
        strip_debian(${file} shared)
      else()
        strip_debian(${file} program)
      endif()
    elseif(magic STREQUAL "213c617263683e0a") # "!<arch>\n"
      strip_debian(${file} archive)
    endif()
  endforeach()
endforeach()
