# Writes INPUT to OUTPUT as text for Windows readers: CR LF line ends. With
# GROFF set, INPUT is a manual page, rendered to plain text first: UTF-8, no
# bold or underline by overstriking or escape sequences, no word broken by a
# hyphen at a line's end (-rHY=0), so that a word searched for is found; a
# warning fails the rendering. Run as
# cmake [-DGROFF=...] -DINPUT=... -DOUTPUT=... -P windows_text.cmake.
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tutf8 -rHY=0 -P-c -P-b -P-u ${INPUT}
                  OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "${GROFF} -man -Tutf8 -rHY=0 ${INPUT} failed (${status}):\n${errors}")
  endif()
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
