# The .zip holds what its README.txt says it holds, where it says: packs the
# build with cpack into a scratch folder and fails unless every path of
# README.txt's "What is in the .zip" lies at the top of the package (no folder
# of the package's own above them), and the PATH line names the bin folder of
# the folder it says to unpack into. Run as
# cmake -DCPACK=... -DCONFIG=<CPackConfig.cmake> -DREADME=<README-windows.txt>
#       -DSCRATCH=<folder> -P windows_package.cmake.
file(REMOVE_RECURSE ${SCRATCH})
set(ENV{SOURCE_DATE_EPOCH} 1700000000)
execute_process(COMMAND ${CPACK} -G ZIP --config ${CONFIG} -B ${SCRATCH}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB zips ${SCRATCH}/*.zip)
list(LENGTH zips count)
if(NOT status EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made no .zip (${status}):\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zips}
                RESULT_VARIABLE status OUTPUT_VARIABLE listing)
string(REPLACE "\n" ";" entries "${listing}")

file(STRINGS ${README} lines)
set(inside OFF)
set(paths)
set(previous "")
foreach(line IN LISTS lines)
  if(line MATCHES "^---")
    set(inside OFF)
    if(previous STREQUAL "What is in the .zip")
      set(inside ON)
    endif()
  elseif(inside AND line MATCHES "^  ([^ ]+)")
    string(REPLACE "\\" "/" path "${CMAKE_MATCH_1}")
    list(APPEND paths ${path})
  endif()
  if(line MATCHES "^  set PATH=%PATH%;(.+)\\\\bin$")
    set(path_folder ${CMAKE_MATCH_1})
  endif()
  if(line MATCHES "^Unpack the .zip into a new folder, for example ([^ ]+)")
    set(unpack_folder ${CMAKE_MATCH_1})
  endif()
  set(previous "${line}")
endforeach()
if(NOT paths)
  message(FATAL_ERROR "${README} lists nothing under \"What is in the .zip\"")
endif()
foreach(path IN LISTS paths)
  set(found OFF)
  foreach(entry IN LISTS entries)
    string(FIND "${entry}" "${path}" at)
    if(entry STREQUAL path OR (path MATCHES "/$" AND at EQUAL 0))
      set(found ON)
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "${README} lists ${path} at the top of the .zip, which holds:\n${listing}")
  endif()
endforeach()
if(NOT DEFINED path_folder OR NOT DEFINED unpack_folder OR
   NOT path_folder STREQUAL unpack_folder)
  message(FATAL_ERROR "${README}: the PATH line (${path_folder}\\bin) is not the bin folder of "
                      "the folder it says to unpack into (${unpack_folder})")
endif()
file(REMOVE_RECURSE ${SCRATCH})
