# Test titles: small freestanding guest programs packed into XBE files.
#
#   add_test_title(NAME SOURCES src.c ... [KEY retail|debug|sega|none]
#                  [TITLE text] [TITLE_ID hex] [BASE addr] [CODE_AT addr]
#                  [PLANT file] [MKXBE_ARGS args...])
#
# compiles the sources with the guest flags below, links them with the guest
# support library (tests/guest) by tests/guest/xbe.ld and packs the result with
# mkxbe. Outputs, in ${CMAKE_BINARY_DIR}/titles/NAME/ (build/titles/NAME/):
#   NAME.elf      the linked guest program
#   NAME.xbe      the XBE
#   NAME.sym      its symbol file, for --symbols (lines "name = hexaddress")
#   default.xbe   a copy of NAME.xbe, so the folder can be given as a game folder
# and sets, in the caller's scope, NAME_DIR, NAME_ELF, NAME_XBE and NAME_SYM to
# those paths. The build target is title_NAME (built by default).
#
# BASE links the title at another XBE base (0x10000); CODE_AT moves its first
# section (base + 0x2000). PLANT is a file of "ADDR HEXBYTES" lines (hex
# address with or without 0x, then hex bytes, blanks allowed, # comments)
# whose bytes mkxbe places at those guest addresses in sections named
# ".plant"; they must not fall inside the title's own sections, so a title
# that plants bytes in the game's code range (0x11000-0x35CFFF) links its own
# code above it, for example CODE_AT 0x400000. MKXBE_ARGS are passed to mkxbe
# as they are (for example the malformed variants, see `mkxbe --help`).
#
# A title runs to its end with:
#   TheVantrels build/titles/NAME/default.xbe build/titles/NAME \
#       --symbols build/titles/NAME/NAME.sym --hook test_done
# which exits with 0 when every check of the title passed.

set(MOVRA_GUEST_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/guest)
get_filename_component(MOVRA_GUEST_DIR ${MOVRA_GUEST_DIR} ABSOLUTE)
set(MOVRA_TITLES_DIR ${CMAKE_BINARY_DIR}/titles)

# Freestanding 32-bit guest code: no libc, fixed addresses, no stack
# protector, no assumption that the runtime aligned the stack, and no
# compiler-made calls of memcpy from inside memcpy.
function(movra_guest_flags target)
  target_compile_options(${target} PRIVATE
    -m32 -ffreestanding -fno-pic -fno-pie -fno-stack-protector
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fcf-protection=none
    -mincoming-stack-boundary=2
    $<$<COMPILE_LANGUAGE:C>:-O2 -std=gnu11 -Wall -Wextra -fno-tree-loop-distribute-patterns -fno-builtin>)
  target_include_directories(${target} PRIVATE ${MOVRA_GUEST_DIR})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endfunction()

function(add_test_title name)
  cmake_parse_arguments(PARSE_ARGV 1 T "" "KEY;TITLE;TITLE_ID;BASE;CODE_AT;PLANT" "SOURCES;MKXBE_ARGS")
  if(NOT T_SOURCES)
    message(FATAL_ERROR "add_test_title(${name}): no SOURCES")
  endif()
  set(dir ${MOVRA_TITLES_DIR}/${name})
  set(elf_target title_${name}_elf)

  add_executable(${elf_target} ${T_SOURCES})
  movra_guest_flags(${elf_target})
  set_target_properties(${elf_target} PROPERTIES
    OUTPUT_NAME ${name}.elf
    RUNTIME_OUTPUT_DIRECTORY ${dir}
    LINK_DEPENDS ${MOVRA_GUEST_DIR}/xbe.ld)
  # ld reads its options in order: the symbols the script tests with
  # DEFINED() must come before the script.
  set(link -m32 -nostdlib -static -no-pie)
  if(T_BASE)
    list(APPEND link -Wl,--defsym=XBE_BASE=${T_BASE})
  endif()
  if(T_CODE_AT)
    list(APPEND link -Wl,--defsym=XBE_CODE=${T_CODE_AT})
  endif()
  list(APPEND link -Wl,-T,${MOVRA_GUEST_DIR}/xbe.ld -Wl,--build-id=none -Wl,-z,noexecstack -Wl,-z,norelro)
  target_link_options(${elf_target} PRIVATE ${link})
  target_link_libraries(${elf_target} PRIVATE movra-guest gcc)

  set(args)
  if(T_KEY)
    list(APPEND args --key ${T_KEY})
  endif()
  if(T_TITLE)
    list(APPEND args --title ${T_TITLE})
  else()
    list(APPEND args --title ${name})
  endif()
  if(T_TITLE_ID)
    list(APPEND args --title-id ${T_TITLE_ID})
  endif()
  set(deps)
  set(plant_target)
  if(T_PLANT)
    get_filename_component(plant ${T_PLANT} ABSOLUTE)
    list(APPEND args --plant ${plant})
    list(APPEND deps ${plant})
    # One target brings each plant list up to date before the titles that
    # share it are packed; without it each of them runs the list's command
    # and, in a parallel build, one reads the list while another rewrites it.
    string(MD5 plant_key ${plant})
    set(plant_target title_plant_${plant_key})
    if(NOT TARGET ${plant_target})
      add_custom_target(${plant_target} DEPENDS ${plant})
    endif()
  endif()
  list(APPEND args ${T_MKXBE_ARGS})

  add_custom_command(
    OUTPUT ${dir}/${name}.xbe ${dir}/${name}.sym ${dir}/default.xbe
    COMMAND $<TARGET_FILE:mkxbe> ${args} --symbols ${dir}/${name}.sym
            $<TARGET_FILE:${elf_target}> ${dir}/${name}.xbe
    COMMAND ${CMAKE_COMMAND} -E copy ${dir}/${name}.xbe ${dir}/default.xbe
    DEPENDS ${elf_target} mkxbe ${deps}
    COMMENT "Packing test title ${name}"
    VERBATIM)
  add_custom_target(title_${name} ALL DEPENDS ${dir}/${name}.xbe ${dir}/${name}.sym ${dir}/default.xbe)
  if(plant_target)
    add_dependencies(title_${name} ${plant_target})
  endif()

  set(${name}_DIR ${dir} PARENT_SCOPE)
  set(${name}_ELF ${dir}/${name}.elf PARENT_SCOPE)
  set(${name}_XBE ${dir}/${name}.xbe PARENT_SCOPE)
  set(${name}_SYM ${dir}/${name}.sym PARENT_SCOPE)
endfunction()

# add_title_test(NAME test SCRIPT file.py [ARGS args...])
#
# registers a /usr/bin/python3 test script that runs titles through
# tests/lib/movra_run.py: PYTHONPATH holds tests/lib, MOVRA_BIN_DIR the game
# program's folder and MOVRA_TITLES_DIR the built titles' folder.
set(MOVRA_TEST_LIB_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/lib)
get_filename_component(MOVRA_TEST_LIB_DIR ${MOVRA_TEST_LIB_DIR} ABSOLUTE)
function(add_title_test)
  cmake_parse_arguments(PARSE_ARGV 0 T "" "NAME;SCRIPT" "ARGS")
  if(NOT T_NAME OR NOT T_SCRIPT)
    message(FATAL_ERROR "add_title_test: NAME and SCRIPT are needed")
  endif()
  get_filename_component(script ${T_SCRIPT} ABSOLUTE)
  add_test(NAME ${T_NAME} COMMAND /usr/bin/python3 ${script} ${T_ARGS})
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT
    "PYTHONPATH=${MOVRA_TEST_LIB_DIR};MOVRA_BIN_DIR=${MOVRA_BIN_DIR};MOVRA_TITLES_DIR=${MOVRA_TITLES_DIR}")
endfunction()
