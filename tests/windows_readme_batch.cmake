# The batch file of the .zip's README.txt, run as written by cmd under Wine,
# cuts the images it is given and nothing else: run in a folder whose images
# folder holds two images, then again after zv2tovrik.exe has put an image
# beside a block file, it leaves exactly one block file for each image and
# never cuts zv2tovrik.exe's image. Run as
# cmake -DWINE=... -DREADME=<README-windows.txt> -DTOVRIK2ZV=<exe>
#       -DZV2TOVRIK=<exe> -DSCRATCH=<folder> -P windows_readme_batch.cmake.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/images)
string(REPEAT "A" 8192 block)
file(WRITE ${SCRATCH}/images/One.fls "${block}")
file(WRITE ${SCRATCH}/images/Two.fls "${block}${block}")
# cmd runs a program of the current folder by its name.
file(COPY ${TOVRIK2ZV} DESTINATION ${SCRATCH})

# The lines after "the percent sign is doubled:", without their indent, up
# to the first empty line after them.
file(STRINGS ${README} lines)
set(state before)
set(batch "")
foreach(line IN LISTS lines)
  if(state STREQUAL before AND line MATCHES "the percent sign is doubled:$")
    set(state start)
  elseif(state STREQUAL start AND line MATCHES "^  (.*)$")
    set(state inside)
  endif()
  if(state STREQUAL inside)
    if(NOT line MATCHES "^  (.*)$")
      break()
    endif()
    string(APPEND batch "${CMAKE_MATCH_1}\r\n")
  endif()
endforeach()
if(batch STREQUAL "")
  message(FATAL_ERROR "${README} holds no batch file")
endif()
file(WRITE ${SCRATCH}/cut.bat "${batch}")

function(run_batch)
  execute_process(COMMAND ${WINE} cmd /c cut.bat WORKING_DIRECTORY ${SCRATCH}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0 OR out MATCHES "not converted")
    message(FATAL_ERROR "the batch file failed (${status}):\n${batch}\n${out}")
  endif()
endfunction()

run_batch()
execute_process(COMMAND ${WINE} ${ZV2TOVRIK} One.zv WORKING_DIRECTORY ${SCRATCH}/blocks
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zv2tovrik.exe One.zv in blocks failed (${status}):\n${out}")
endif()
run_batch()

file(GLOB made RELATIVE ${SCRATCH} ${SCRATCH}/blocks/* ${SCRATCH}/images/*)
list(SORT made)
set(expected blocks/One.zv blocks/One_MCU_00270000.fls blocks/Two.zv images/One.fls
             images/Two.fls)
if(NOT made STREQUAL expected)
  message(FATAL_ERROR "the batch file left ${made}, not ${expected}:\n${batch}")
endif()
file(SIZE ${SCRATCH}/blocks/Two.zv size)
if(NOT size EQUAL 16402)
  message(FATAL_ERROR "blocks/Two.zv holds ${size} bytes, not the 2 blocks of Two.fls")
endif()
file(REMOVE_RECURSE ${SCRATCH})
