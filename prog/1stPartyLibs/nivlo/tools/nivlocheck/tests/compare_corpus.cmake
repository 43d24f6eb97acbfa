# Runs nivlocheck on DIR/NAME.nut from DIR and compares its standard output with NAME.out byte for byte and
# its exit status with the one the expected output implies (1 with reports, 0 without).
execute_process(COMMAND ${NIVLOCHECK} ${NAME}.nut WORKING_DIRECTORY ${DIR}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
file(READ ${DIR}/${NAME}.out expected)
if(expected STREQUAL "")
  set(expected_status 0)
else()
  set(expected_status 1)
endif()
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "${NAME}.nut: the output differs from ${NAME}.out\n--- expected\n${expected}--- got\n${out}--- stderr\n${err}")
endif()
if(NOT status EQUAL expected_status)
  message(FATAL_ERROR "${NAME}.nut: exit status ${status}, expected ${expected_status}\n${err}")
endif()
