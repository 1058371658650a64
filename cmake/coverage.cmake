# The coverage build (ZOLVANE_COVERAGE, the coverage preset): the programs and
# tests are built with --coverage, and the target `coverage` runs the whole
# suite and prints the line and branch coverage of the product code.
#
# The counters go to a tree of their own (GCOV_PREFIX) that every user can
# write, since the tests run the programs as an unprivileged user too and the
# build folder may be closed to it (under /root). The tree is emptied before
# each run and the notes files (.gcno) are copied beside the counters, where
# gcov looks for both.
if(WIN32)
  message(FATAL_ERROR "ZOLVANE_COVERAGE is for the POSIX builds")
endif()
find_program(GCOVR gcovr REQUIRED)

set(ZOLVANE_COVERAGE_PROFILES "/tmp/zolvane-coverage-profiles" CACHE PATH
    "Where the coverage build's runs write their counters, under the build folder's own path")

# A run under a file-size limit writes its counters whole.
foreach(program tovrik2zv zv2tovrik zvinfo)
  target_sources(${program} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/coverage_exit.cpp)
endforeach()

set(profiles ${ZOLVANE_COVERAGE_PROFILES}${CMAKE_BINARY_DIR})
set(product "${PROJECT_SOURCE_DIR}/(block|blockfile|cli|failure|names|platform|tovrik2zv|zv2tovrik|zvinfo)/")
set(gcovr_options --root ${PROJECT_SOURCE_DIR} --object-directory ${profiles}
                  --exclude-throw-branches --exclude-unreachable-branches)
add_custom_target(coverage
  COMMAND ${CMAKE_COMMAND} -DBINARY_DIR=${CMAKE_BINARY_DIR} -DPROFILES=${ZOLVANE_COVERAGE_PROFILES}
          -DSTEP=prepare -P ${PROJECT_SOURCE_DIR}/cmake/coverage_profiles.cmake
  COMMAND ${CMAKE_COMMAND} -E env GCOV_PREFIX=${ZOLVANE_COVERAGE_PROFILES} GCOV_PREFIX_STRIP=0
          ${CMAKE_CTEST_COMMAND} --test-dir ${CMAKE_BINARY_DIR} --output-on-failure -j 8
  COMMAND ${CMAKE_COMMAND} -DBINARY_DIR=${CMAKE_BINARY_DIR} -DPROFILES=${ZOLVANE_COVERAGE_PROFILES}
          -DSTEP=finish -P ${PROJECT_SOURCE_DIR}/cmake/coverage_profiles.cmake
  # The product code's branches file by file, then its line and branch
  # figures, then those of platform/ alone. Throw branches and those the
  # compiler proves unreachable are not the code's own decisions.
  COMMAND ${GCOVR} ${gcovr_options} --filter ${product} --branches --print-summary ${profiles}
  COMMAND ${CMAKE_COMMAND} -E echo "platform/:"
  COMMAND ${GCOVR} ${gcovr_options} --filter ${PROJECT_SOURCE_DIR}/platform/
          --output ${CMAKE_BINARY_DIR}/coverage-platform.txt --print-summary ${profiles}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  VERBATIM
  USES_TERMINAL)
# Everything the suite runs is built first.
foreach(target tovrik2zv zv2tovrik zvinfo unit_tests file_writer_tests e2e_tests docs_tests fail_call)
  if(TARGET ${target})
    add_dependencies(coverage ${target})
  endif()
endforeach()
