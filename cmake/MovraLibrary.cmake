# One library per runtime folder (see runtime/CMakeLists.txt for the layering).
#
#   movra_library(NAME [USES lib...] [FACES_OF lib...] [OPTIONS flag...])
#
# in runtime/FOLDER/CMakeLists.txt makes the object library NAME of every
# .cpp and .S file in FOLDER, compiled with the project's warnings and the
# runtime's flags plus OPTIONS (the folder's own, for example -O3 for an
# interpreter). FOLDER may be nested (render/present): a nested folder is a
# library of its own, not part of the folder around it. USES names the folder
# libraries this one may use, FACES_OF those it may reach only through their
# face header FOLDER/LEAF.h (LEAF the folder's last name: kernel/kernel.h,
# render/present/present.h). Both
# give their headers and, where the library is linked, their objects; both
# must point down the layering, which tools/check_includes.py holds every
# include line to (the ctest case runtime.includes.unit). A single source
# that must not get the project's warnings (a vendored library):
#   set_source_files_properties(stb.cpp PROPERTIES COMPILE_OPTIONS -w)
#
#   movra_link(TARGET lib...)
#
# links the objects of each library and of everything it uses into TARGET (a
# test or the runtime itself); linking an object library alone would leave
# out the objects of the libraries below it.

set(MOVRA_RUNTIME_DIR ${CMAKE_SOURCE_DIR}/runtime)
set(MOVRA_LAYERS_FILE ${CMAKE_BINARY_DIR}/runtime-layers.txt)

function(movra_library name)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "USES;FACES_OF;OPTIONS")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  add_library(${name} OBJECT ${sources})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name} PUBLIC ${MOVRA_RUNTIME_DIR})
  target_compile_options(${name} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${MOVRA_WARNINGS} -fno-exceptions -fvisibility=hidden -fno-strict-aliasing>
    ${L_OPTIONS})
  target_compile_definitions(${name} PUBLIC MOVRA_VERSION="${PROJECT_VERSION}")
  target_link_libraries(${name} PUBLIC ${L_USES} ${L_FACES_OF} pthread dl)

  set_property(GLOBAL PROPERTY MOVRA_USES_${name} ${L_USES} ${L_FACES_OF})
  set_property(GLOBAL APPEND PROPERTY MOVRA_LIBRARIES ${name})

  # One line of the layering for the include check: folder, uses, faces.
  file(RELATIVE_PATH folder ${MOVRA_RUNTIME_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE ";" "," uses "${L_USES}")
  string(REPLACE ";" "," faces "${L_FACES_OF}")
  set_property(GLOBAL APPEND PROPERTY MOVRA_LAYERS "${folder}:${name}:${uses}:${faces}")
endfunction()

# The libraries below lib, found through their USES and FACES_OF.
function(_movra_below lib out)
  set(found)
  set(todo ${lib})
  while(todo)
    list(POP_FRONT todo next)
    get_property(uses GLOBAL PROPERTY MOVRA_USES_${next})
    foreach(u IN LISTS uses)
      if(NOT u IN_LIST found)
        list(APPEND found ${u})
        list(APPEND todo ${u})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(movra_link target)
  set(all)
  foreach(lib IN LISTS ARGN)
    _movra_below(${lib} below)
    list(APPEND all ${lib} ${below})
  endforeach()
  list(REMOVE_DUPLICATES all)
  target_link_libraries(${target} PRIVATE ${all})
endfunction()

# Called once all folders are in: the layering as the include check reads it.
function(movra_write_layers)
  get_property(layers GLOBAL PROPERTY MOVRA_LAYERS)
  string(REPLACE ";" "\n" text "${layers}")
  file(WRITE ${MOVRA_LAYERS_FILE}.tmp "${text}\n")
  configure_file(${MOVRA_LAYERS_FILE}.tmp ${MOVRA_LAYERS_FILE} COPYONLY)
  file(REMOVE ${MOVRA_LAYERS_FILE}.tmp)
endfunction()
