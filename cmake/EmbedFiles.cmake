# embed_text_files(<output.cpp> <namespace> NAME1 file1 NAME2 file2 ...)
# Generates a source file holding each file's text as `extern const std::string_view NAME`.
function(embed_text_files out ns)
  set(args ${ARGN})
  set(deps "")
  set(pairs "")
  while(args)
    list(POP_FRONT args name file)
    list(APPEND deps ${file})
    list(APPEND pairs "${name}=${file}")
  endwhile()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNS=${ns} "-DPAIRS=${pairs}" -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFilesRun.cmake
    DEPENDS ${deps} ${PROJECT_SOURCE_DIR}/cmake/EmbedFilesRun.cmake
    VERBATIM)
endfunction()

# embed_binary_files(<output.cpp> <namespace> NAME1 file1 NAME2 file2 ...)
# The same interface (`extern const std::string_view NAME`) for large or binary files:
# the bytes are pulled in by the assembler's .incbin instead of a char-array literal, so
# files of several megabytes with NUL bytes compile quickly. The generated source names
# each file's SHA-256, so changing a file recompiles it.
function(embed_binary_files out ns)
  set(args ${ARGN})
  set(deps "")
  set(pairs "")
  while(args)
    list(POP_FRONT args name file)
    list(APPEND deps ${file})
    list(APPEND pairs "${name}=${file}")
  endwhile()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNS=${ns} "-DPAIRS=${pairs}" -DMODE=bytes -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFilesRun.cmake
    DEPENDS ${deps} ${PROJECT_SOURCE_DIR}/cmake/EmbedFilesRun.cmake
    VERBATIM)
endfunction()
