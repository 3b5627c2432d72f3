# Warnings for the project's own targets. PLOTVANE_WERROR turns every warning into an
# error (CI builds with it on, so a new warning fails the build).
option(PLOTVANE_WERROR "Treat compiler warnings as errors" OFF)

function(plotvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(PLOTVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
