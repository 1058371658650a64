# Compresses INPUT into OUTPUT with gzip -9n: best compression, no file name
# or time stored, so one input always gives the same bytes. Run as
# cmake -DGZIP=... -DINPUT=... -DOUTPUT=... -P gzip_file.cmake.
execute_process(COMMAND ${GZIP} -9n -c ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${GZIP} -9n -c ${INPUT} failed: ${status}")
endif()
