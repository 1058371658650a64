# The warnings of the project's own targets, linked as zolvane_warnings.
# -Werror only where ZOLVANE_WERROR is set (the presets set it), so that a
# packager's newer compiler with new warnings still builds.
add_library(zolvane_warnings INTERFACE)
if(MSVC)
  target_compile_options(zolvane_warnings INTERFACE /W4 $<$<BOOL:${ZOLVANE_WERROR}>:/WX>)
else()
  target_compile_options(zolvane_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    $<$<BOOL:${ZOLVANE_WERROR}>:-Werror>)
endif()
