# SPDX-License-Identifier: MIT
# Runs Doxygen over the public headers and fails on any warning it prints.
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${DOXYGEN} ${DOXYFILE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR err MATCHES "warning|error")
  message(FATAL_ERROR "Doxygen (status ${rc}):\n${err}")
endif()
if(NOT EXISTS ${OUT}/html/index.html)
  message(FATAL_ERROR "Doxygen wrote no ${OUT}/html/index.html")
endif()
