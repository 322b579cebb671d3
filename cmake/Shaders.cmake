# GLSL shaders compiled to SPIR-V at build time and carried as constant data.
#
# movra_add_shaders(TARGET SOURCE_DIR file.vert file.frag ...) compiles each
# file with glslangValidator for Vulkan 1.0 into
# ${MOVRA_SHADER_INC_DIR}/render/shaders/<name>_<stage>.h, which holds
#
#     const uint32_t renderer_spv_<name>_<stage>[] = { ... };
#
# The header is rewritten only when its text changes (a stamp file is the
# rule's output), so touching a shader without changing its code rebuilds
# nothing that includes it. TARGET is a custom target the users depend on.

find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
set(MOVRA_SHADER_INC_DIR ${CMAKE_BINARY_DIR}/generated)

function(movra_add_shaders target source_dir)
  set(out_dir ${MOVRA_SHADER_INC_DIR}/render/shaders)
  file(MAKE_DIRECTORY ${out_dir})
  set(stamps)
  foreach(file IN LISTS ARGN)
    string(REPLACE "." "_" base ${file})
    set(src ${source_dir}/${file})
    set(header ${out_dir}/${base}.h)
    set(stamp ${out_dir}/${base}.stamp)
    add_custom_command(
      OUTPUT ${stamp}
      BYPRODUCTS ${header}
      COMMAND ${GLSLANG_VALIDATOR} -V --target-env vulkan1.0 --vn renderer_spv_${base} -o ${header}.tmp ${src}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${header}.tmp ${header}
      COMMAND ${CMAKE_COMMAND} -E remove ${header}.tmp
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${src}
      COMMENT "SPIR-V ${file}"
      VERBATIM)
    list(APPEND stamps ${stamp})
  endforeach()
  add_custom_target(${target} DEPENDS ${stamps})
endfunction()
