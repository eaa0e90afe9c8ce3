# SPDX-License-Identifier: MIT
# The build BUILD_DIR compiles and links as Debian builds its packages: every
# flag that DEB_BUILD_MAINT_OPTIONS=hardening=+all adds to dpkg-buildflags'
# CPPFLAGS and CXXFLAGS is in each of the project's compile commands, and
# every one it adds to LDFLAGS in the link of each program and shared
# object; and the floating-point options and -O2 are still there, with no
# -ffast-math or its parts. Run with cmake -P, given BUILD_DIR, SOURCE_DIR
# and DPKG_BUILDFLAGS.
cmake_policy(VERSION 3.25)

# hardening_flags(<variable> <dpkg-buildflags variable>): the flags that
# hardening=+all adds to it over hardening=-all.
function(hardening_flags out name)
  foreach(setting all -all)
    string(REGEX REPLACE "^all" "+all" setting ${setting})
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=${setting}
        ${DPKG_BUILDFLAGS} --get ${name}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${name} failed (${rc})")
    endif()
    separate_arguments(flags_${setting} UNIX_COMMAND "${flags}")
  endforeach()
  list(REMOVE_ITEM flags_+all ${flags_-all})
  set(${out} ${flags_+all} PARENT_SCOPE)
endfunction()
hardening_flags(cppflags CPPFLAGS)
hardening_flags(cxxflags CXXFLAGS)
hardening_flags(ldflags LDFLAGS)
set(compile_flags ${cppflags} ${cxxflags})
if(NOT compile_flags OR NOT ldflags)
  message(FATAL_ERROR "dpkg-buildflags names no hardening flags: '${compile_flags}' '${ldflags}'")
endif()

set(failures "")
file(READ ${BUILD_DIR}/compile_commands.json commands)
string(REGEX MATCHALL "\"command\": \"[^\n]*\"" commands "${commands}")
set(checked 0)
foreach(command IN LISTS commands)
  if(NOT command MATCHES " -c ${SOURCE_DIR}/(digest|detmath|container|platform|analog|engine|gpu)/")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  string(REGEX MATCH " -c ([^ \"]+)" source "${command}")
  set(source "${CMAKE_MATCH_1}")
  foreach(flag IN LISTS compile_flags ITEMS -O2 -ffp-contract=off)
    string(FIND "${command} " " ${flag} " at)
    if(at EQUAL -1)
      string(APPEND failures "${source}: compiled without ${flag}\n")
    endif()
  endforeach()
  if(command MATCHES " -f(fast-math|associative-math|reciprocal-math|unsafe-math-optimizations|finite-math-only)")
    string(APPEND failures "${source}: compiled with -f${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(checked EQUAL 0)
  string(APPEND failures "no compile command of the project's sources in ${BUILD_DIR}/compile_commands.json\n")
endif()

file(GLOB_RECURSE links ${BUILD_DIR}/engine/*/link.txt ${BUILD_DIR}/gpu/*/link.txt
  ${BUILD_DIR}/digest/*/link.txt ${BUILD_DIR}/container/*/link.txt)
set(linked 0)
foreach(link IN LISTS links)
  file(READ ${link} line)
  # Archives are put together by ar, not linked.
  if(line MATCHES "^[^ ]*ar ")
    continue()
  endif()
  math(EXPR linked "${linked} + 1")
  foreach(flag IN LISTS ldflags)
    string(FIND "${line} " " ${flag} " at)
    if(at EQUAL -1)
      string(APPEND failures "${link}: linked without ${flag}\n")
    endif()
  endforeach()
endforeach()
if(linked LESS 3)
  string(APPEND failures "only ${linked} links found: ${links}\n")
endif()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${checked} compilations with ${compile_flags}, ${linked} links with ${ldflags}")
