# Warnings for the project's own targets. PLOTVANE_WERROR turns every warning into an
# error (CI builds with it on, so a new warning fails the build).
option(PLOTVANE_WERROR "Treat compiler warnings as errors" OFF)

function(plotvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(PLOTVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # GCC 12 at -O3 reports string concatenation inside libstdc++ as an overlapping memcpy
    # (a known false -Wrestrict); keep it a warning so Release builds stay possible.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-error=restrict)
    endif()
  endif()
endfunction()
