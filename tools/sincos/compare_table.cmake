# SPDX-License-Identifier: MIT
# cmake -DPYTHON=... -DGENERATOR=... -DTABLE=... -P compare_table.cmake
# Fails when the committed table differs from what the generator writes.
execute_process(COMMAND ${PYTHON} ${GENERATOR} OUTPUT_VARIABLE generated RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${result}")
endif()
file(READ ${TABLE} committed)
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR "${TABLE} differs from what ${GENERATOR} writes")
endif()
message(STATUS "reduction table: as generated")
