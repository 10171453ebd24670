# Build step of a native-equivalence variant (run with cmake -P): an
# interpreter-only run of the ROM writes a miss log of every ROM instruction
# start it executed, the entries the test translator makes the module from.
# Variables: RUNTIME ROM FRAMES OPTS (comma-separated) MISS
string(REPLACE "," ";" OPTS "${OPTS}")
file(REMOVE ${MISS})
execute_process(COMMAND ${RUNTIME} ${ROM} --frames ${FRAMES} ${OPTS} --interp-only --miss-log ${MISS}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
# The run's exit code is not judged (a driver reports unfinished tests through
# it); the miss log must exist.
if(NOT EXISTS ${MISS})
  message(FATAL_ERROR "interpreter run of ${ROM} wrote no miss log (status ${rc})\n${out}${err}")
endif()
