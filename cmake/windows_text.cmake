# Renders the manual page PAGE to plain text in OUTPUT: UTF-8, no bold or
# underline by overstriking or escape sequences, line ends as groff makes
# them. A warning fails the rendering. Run as
# cmake -DGROFF=... -DPAGE=... -DOUTPUT=... -P render_man.cmake.
execute_process(COMMAND ${GROFF} -man -Tutf8 -P-c -P-b -P-u ${PAGE}
                OUTPUT_FILE ${OUTPUT} ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${GROFF} -man -Tutf8 ${PAGE} failed (${status}):\n${errors}")
endif()
