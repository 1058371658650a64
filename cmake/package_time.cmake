# Run by cpack before it packs (CPACK_PROJECT_CONFIG_FILE): what makes two
# packages from one commit the same bytes, and what a .deb needs.
#
# Every time stored in a package is SOURCE_DATE_EPOCH. When it is unset, it
# is the date of the commit the source tree is at, which the git program
# tells; a tree without git history, or a machine without git, needs it set.
cmake_policy(SET CMP0109 NEW)  # a program found is one that may be run

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_program(git git)
  if(NOT git)
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is unset and the git program, which takes the date "
                        "of the source's last commit, is not installed: install git (apt-get "
                        "install git), or set SOURCE_DATE_EPOCH to the source's date in seconds "
                        "since 1970")
  endif()
  execute_process(COMMAND ${git} -C ${CPACK_ZOLVANE_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is unset and ${CPACK_ZOLVANE_SOURCE_DIR} has no git "
                        "commit to take the date from: set SOURCE_DATE_EPOCH to the source's "
                        "date in seconds since 1970")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()

# The .deb's Depends come from dpkg-shlibdeps, which needs file: without them
# CPack would make the package with an empty Depends.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(shlibdeps dpkg-shlibdeps)
  find_program(file file)
  if(NOT shlibdeps OR NOT file)
    message(FATAL_ERROR "the .deb's Depends need dpkg-shlibdeps and file: install them "
                        "(apt-get install dpkg-dev file)")
  endif()
endif()
