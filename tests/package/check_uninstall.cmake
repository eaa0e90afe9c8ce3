# SPDX-License-Identifier: MIT
# Installs the build BUILD_DIR into PREFIX, checks that the programs, tools,
# manual pages and library are there, runs the uninstall target and checks
# that no file is left. Run with cmake -P, given BUILD_DIR and PREFIX.
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/run_step.cmake)

file(REMOVE_RECURSE ${PREFIX})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
foreach(file bin/quorvelatrix_v42 bin/qv-check bin/qv-plot bin/qv-watch share/quorvelatrix/cpu_text_digests.txt share/quorvelatrix/cpu_text_line_digests.txt
             include/quorvelatrix/version.h)
  if(NOT file IN_LIST installed)
    message(FATAL_ERROR "${file} not installed; installed: ${installed}")
  endif()
endforeach()
if(NOT installed MATCHES "share/man/man1/quorvelatrix_v42\\.1")
  message(FATAL_ERROR "no manual page installed: ${installed}")
endif()

run("the uninstall target" ${CMAKE_COMMAND} --build ${BUILD_DIR} --target uninstall)
file(GLOB_RECURSE left RELATIVE ${PREFIX} ${PREFIX}/*)
if(left)
  message(FATAL_ERROR "left after uninstall: ${left}")
endif()
if(EXISTS ${BUILD_DIR}/install_manifest.txt)
  message(FATAL_ERROR "the manifest outlived the uninstall")
endif()
