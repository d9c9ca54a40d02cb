# Runs COMMAND with ARGS (arguments separated by |) and fails unless it exits with EXPECTED.
string(REPLACE "|" ";" ARGS "${ARGS}")
execute_process(COMMAND ${COMMAND} ${ARGS} RESULT_VARIABLE code OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT code STREQUAL EXPECTED)
  message(FATAL_ERROR "exit ${code}, expected ${EXPECTED}\nstdout:\n${out}\nstderr:\n${err}")
endif()
message(STATUS "exit ${code}\n${err}")
