# Lints one manual page: mandoc's lint at style level and groff with all
# warnings on must both stay silent. Run as cmake -DPAGE=... -DMANDOC=...
# -DGROFF=... -P lint_man.cmake; a tool not found is skipped, both missing
# is a failure.
if(NOT MANDOC AND NOT GROFF)
  message(FATAL_ERROR "Neither mandoc nor groff found: install mandoc or groff-base")
endif()
if(MANDOC)
  execute_process(COMMAND ${MANDOC} -T lint -W style ${PAGE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "mandoc -T lint -W style ${PAGE}:\n${out}")
  endif()
endif()
if(GROFF)
  execute_process(COMMAND ${GROFF} -ww -z -man ${PAGE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "groff -ww -z -man ${PAGE}:\n${out}")
  endif()
endif()
