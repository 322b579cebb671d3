# Kernel export table, generated at configure time.
#
# runtime/kernel/kernel-exports.tsv is the project's one list of the Xbox
# kernel's export ordinals (ordinal, name, kind, argument dwords). This module
# turns it into ${KERNEL_EXPORTS_INC_DIR}/kernel_exports.inc, one initialiser
# row per ordinal 0..378:
#
#     /* 8 */ { "DbgPrint", 3, 1 },
#
# kinds: 0 none (empty ordinal, null name), 1 stdcall, 2 fastcall, 3 cdecl,
# 4 data. Include it inside a brace list of a struct {name, kind, arg_dwords}.
# The folder is added to the include path of every target defined after this
# module and is also the usage requirement of the interface target
# `kernel_exports`.

set(KERNEL_EXPORTS_TSV ${CMAKE_CURRENT_LIST_DIR}/../runtime/kernel/kernel-exports.tsv)
get_filename_component(KERNEL_EXPORTS_TSV ${KERNEL_EXPORTS_TSV} ABSOLUTE)
set(KERNEL_EXPORTS_INC_DIR ${CMAKE_BINARY_DIR}/generated/kernel)
set(KERNEL_EXPORTS_INC ${KERNEL_EXPORTS_INC_DIR}/kernel_exports.inc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KERNEL_EXPORTS_TSV})

function(_kernel_exports_generate)
  file(STRINGS ${KERNEL_EXPORTS_TSV} lines)
  set(out "/* Generated from runtime/kernel/kernel-exports.tsv by cmake/KernelExports.cmake. */\n")
  string(APPEND out "/* { name, kind (0 none, 1 stdcall, 2 fastcall, 3 cdecl, 4 data), argument dwords } */\n")
  set(next 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^#" OR line MATCHES "^ordinal\t" OR line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^([0-9]+)\t([^\t]+)\t([a-z]+)\t([0-9]+)$")
      message(FATAL_ERROR "kernel-exports.tsv: malformed line '${line}'")
    endif()
    set(ord ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    set(kind ${CMAKE_MATCH_3})
    set(args ${CMAKE_MATCH_4})
    if(NOT ord EQUAL next)
      message(FATAL_ERROR "kernel-exports.tsv: ordinal ${ord} where ${next} was expected")
    endif()
    if(kind STREQUAL "none")
      set(k 0)
    elseif(kind STREQUAL "stdcall")
      set(k 1)
    elseif(kind STREQUAL "fastcall")
      set(k 2)
    elseif(kind STREQUAL "cdecl")
      set(k 3)
    elseif(kind STREQUAL "data")
      set(k 4)
    else()
      message(FATAL_ERROR "kernel-exports.tsv: ordinal ${ord}: unknown kind '${kind}'")
    endif()
    if(k EQUAL 0)
      string(APPEND out "/* ${ord} */ { 0, 0, 0 },\n")
    else()
      if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        message(FATAL_ERROR "kernel-exports.tsv: ordinal ${ord}: bad name '${name}'")
      endif()
      string(APPEND out "/* ${ord} */ { \"${name}\", ${k}, ${args} },\n")
    endif()
    math(EXPR next "${next} + 1")
  endforeach()
  if(NOT next EQUAL 379)
    message(FATAL_ERROR "kernel-exports.tsv: ${next} ordinals, 379 expected")
  endif()
  # Rewritten only when the text changes, so a reconfigure rebuilds nothing.
  file(WRITE ${KERNEL_EXPORTS_INC}.tmp "${out}")
  configure_file(${KERNEL_EXPORTS_INC}.tmp ${KERNEL_EXPORTS_INC} COPYONLY)
  file(REMOVE ${KERNEL_EXPORTS_INC}.tmp)
endfunction()

_kernel_exports_generate()

include_directories(${KERNEL_EXPORTS_INC_DIR})
if(NOT TARGET kernel_exports)
  add_library(kernel_exports INTERFACE)
  target_include_directories(kernel_exports INTERFACE ${KERNEL_EXPORTS_INC_DIR})
endif()
