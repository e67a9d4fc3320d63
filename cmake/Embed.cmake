# quillance_embed_files(OUTPUT <var> TOOL <target> OUT_DIR <dir> [DIR <folder>] [ALWAYS]
#                       [NO_GLOB] [DEPENDS <targets/files>...] [RAW <symbol> <file>]...)
#
# Packs every file under DIR (brotli, at build time, by the embed_files tool) and the RAW files
# (as they are) into one generated assembler file that pulls the bytes in with .incbin, and
# stores its path in <var>; the target <var>_generate produces it. The file list is globbed
# with CONFIGURE_DEPENDS, because the
# interface build names its files after their content; the tool itself walks DIR when it runs,
# so files produced earlier in the same build are taken too.
function(quillance_embed_files)
  cmake_parse_arguments(E "ALWAYS;NO_GLOB" "OUTPUT;TOOL;OUT_DIR;DIR" "DEPENDS;RAW" ${ARGN})
  set(asm "${E_OUT_DIR}/embedded_files.S")
  set(inputs "")
  set(args --out-dir "${E_OUT_DIR}")
  if(E_DIR)
    # A folder that another target rewrites during the build is not globbed: its old names
    # would be stale dependencies. ALWAYS covers it instead.
    if(NOT E_NO_GLOB)
      file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${E_DIR}/*")
    endif()
    list(APPEND args --dir "${E_DIR}")
  endif()
  set(raw_files "")
  list(LENGTH E_RAW raw_len)
  if(raw_len GREATER 0)
    math(EXPR last "${raw_len} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET E_RAW ${i} symbol)
      list(GET E_RAW ${j} file)
      list(APPEND args --raw "${symbol}" "${file}")
      list(APPEND raw_files "${file}")
    endforeach()
  endif()
  # When another target writes DIR during the build (the interface), its file names are not
  # known in advance: the tool then runs on every build and rewrites the assembler file only
  # when a byte changed.
  # The assembler file is then a by-product, which lets Ninja see that it did not change.
  if(E_ALWAYS)
    set(always "${E_OUT_DIR}/embedded_files.always")
    set_source_files_properties("${always}" PROPERTIES SYMBOLIC TRUE)
    set(outputs OUTPUT "${always}" BYPRODUCTS "${asm}")
  else()
    set(outputs OUTPUT "${asm}")
  endif()
  add_custom_command(
    ${outputs}
    COMMAND ${E_TOOL} ${args}
    DEPENDS ${E_TOOL} ${inputs} ${raw_files} ${E_DEPENDS}
    COMMENT "Embedding the interface files"
    VERBATIM)
  set_source_files_properties("${asm}" PROPERTIES GENERATED TRUE OBJECT_DEPENDS "${inputs};${raw_files}")
  # A target of its own runs the command before anything assembles its output: a by-product
  # alone does not order the assembler step after it on a fresh build.
  if(E_ALWAYS)
    add_custom_target(${E_OUTPUT}_generate DEPENDS "${always}")
  else()
    add_custom_target(${E_OUTPUT}_generate DEPENDS "${asm}")
  endif()
  set(${E_OUTPUT} "${asm}" PARENT_SCOPE)
endfunction()
