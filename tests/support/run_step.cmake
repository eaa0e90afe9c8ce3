# SPDX-License-Identifier: MIT
# run(WHAT COMMAND...): runs the command and stops the script with its
# output when it fails; its standard output is left in run_output.
# Included by the test scripts run with cmake -P.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()
