# cmake -DBINARY_DIR=<build> -DPROFILES=<prefix> -DSTEP=prepare|finish -P coverage_profiles.cmake
#
# prepare makes the tree the coverage build's counters go to: PROFILES
# followed by the build folder's path, every folder in it writable by every
# user, each notes file (.gcno) of the project copied in and an empty
# counters file (.gcda) beside it, which every user may write. An empty
# counters file is taken as one with no counts yet, so each run starts from
# nothing. finish removes the counters files that no run wrote, which gcov
# would not read.
set(profiles ${PROFILES}${BINARY_DIR})
if(STEP STREQUAL "finish")
  file(GLOB_RECURSE counters ${profiles}/*.gcda)
  foreach(file IN LISTS counters)
    file(SIZE ${file} size)
    if(size EQUAL 0)
      file(REMOVE ${file})
    endif()
  endforeach()
  return()
endif()
file(REMOVE_RECURSE ${profiles})
file(GLOB_RECURSE notes RELATIVE ${BINARY_DIR} ${BINARY_DIR}/*.gcno)
# CMake's own probes of the compiler are no part of the project.
list(FILTER notes EXCLUDE REGEX "^CMakeFiles/")
set(open_folder OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE GROUP_EXECUTE
                WORLD_READ WORLD_WRITE WORLD_EXECUTE)
foreach(note IN LISTS notes)
  get_filename_component(folder ${profiles}/${note} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${BINARY_DIR}/${note} ${profiles}/${note})
  string(REGEX REPLACE "\\.gcno$" ".gcda" counters ${profiles}/${note})
  file(TOUCH ${counters})
  file(CHMOD ${counters} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ GROUP_WRITE WORLD_READ
                                     WORLD_WRITE)
endforeach()
# Every folder from PROFILES down, those made before this run too.
set(folder ${profiles})
while(NOT folder STREQUAL PROFILES AND NOT folder STREQUAL "/")
  file(CHMOD ${folder} PERMISSIONS ${open_folder})
  get_filename_component(folder ${folder} DIRECTORY)
endwhile()
file(CHMOD ${PROFILES} PERMISSIONS ${open_folder})
file(GLOB_RECURSE folders LIST_DIRECTORIES true ${profiles}/*)
foreach(entry IN LISTS folders)
  if(IS_DIRECTORY ${entry})
    file(CHMOD ${entry} PERMISSIONS ${open_folder})
  endif()
endforeach()
