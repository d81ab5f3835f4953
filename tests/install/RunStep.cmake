# SPDX-License-Identifier: MIT
# run_step(WHAT COMMAND...): runs the command of one step of an install test; stops the test,
# naming the step and showing both outputs, when it fails, and leaves its standard output in
# step_output.
function(run_step what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
    endif()
    set(step_output "${out}" PARENT_SCOPE)
endfunction()
