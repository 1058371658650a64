# Interface targets that the project's own targets link.
#
# zolvane_warnings: the warnings, and -Werror only where ZOLVANE_WERROR is set
# (the presets set it), so that a packager's newer compiler still builds.
add_library(zolvane_warnings INTERFACE)
target_compile_options(zolvane_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  # A switch over an enumeration names every enumerator, a default or not:
  # a kind of failure added without its message does not build.
  -Wswitch-enum
  $<$<BOOL:${ZOLVANE_WERROR}>:-Werror>)

# zolvane_program_options: the options the three programs are built and
# linked with, no program itself. ZOLVANE_STATIC_CXX_RUNTIME links the C++
# runtime in, for programs that run alone: on Windows everything (libstdc++,
# libgcc, winpthreads, the mingw-w64 runtime), with GCC elsewhere libstdc++
# and libgcc, which also saves loading and relocating libstdc++ at every
# start. Off by default: a distribution links its shared runtime.
option(ZOLVANE_STATIC_CXX_RUNTIME "Link the C++ runtime into the programs" OFF)
add_library(zolvane_program_options INTERFACE)
target_link_libraries(zolvane_program_options INTERFACE zolvane_warnings)
if(ZOLVANE_STATIC_CXX_RUNTIME)
  if(WIN32)
    target_link_options(zolvane_program_options INTERFACE -static)
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(zolvane_program_options INTERFACE -static-libstdc++ -static-libgcc)
  endif()
endif()
