# Interface targets that the project's own targets link.
#
# zolvane_warnings: the warnings, and -Werror only where ZOLVANE_WERROR is set
# (the presets set it), so that a packager's newer compiler still builds.
add_library(zolvane_warnings INTERFACE)
target_compile_options(zolvane_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  $<$<BOOL:${ZOLVANE_WERROR}>:-Werror>)

# zolvane_program: how the three programs link. With GCC on Linux the C++
# runtime is linked in: loading and relocating libstdc++ at every start
# costs about as much as converting a megabyte. The Windows build links
# everything statically anyway (see the toolchain file).
option(ZOLVANE_STATIC_CXX_RUNTIME "Link libstdc++ and libgcc into the programs" ON)
add_library(zolvane_program INTERFACE)
target_link_libraries(zolvane_program INTERFACE zolvane_warnings)
if(ZOLVANE_STATIC_CXX_RUNTIME AND NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_link_options(zolvane_program INTERFACE -static-libstdc++ -static-libgcc)
endif()
