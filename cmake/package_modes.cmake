# Run by cpack after it packs (CPACK_POST_BUILD_SCRIPTS). The members of a
# .deb's ar archive (debian-binary, control.tar.gz, data.tar.gz) carry the
# modes their files had in cpack's work folder, which the umask chose; here
# they become 0644, as dpkg-deb writes them, so that a .deb made under umask
# 002 is the one made under 022. What the archives hold has fixed modes
# already (CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS and install()'s own).
cmake_policy(SET CMP0109 NEW)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  find_program(perl perl)
  if(NOT perl)
    message(FATAL_ERROR "perl not found: it sets the modes of the .deb's members "
                        "(apt-get install perl-base)")
  endif()
  execute_process(COMMAND ${perl} ${CMAKE_CURRENT_LIST_DIR}/deb_member_modes.pl ${package}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot set the modes of the members of ${package}")
  endif()
endforeach()
