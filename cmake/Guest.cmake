# Bare-metal AArch64 guest programs for the tests and benchmarks: the
# cross tools, picolibc, the guest runtime, and the functions
#   add_guest_program(NAME SOURCES <files...> [CFLAGS <flags...>]
#                     [NOLIBC] [GENERAL_REGS_ONLY] [SIM_ONLY [SIM_TREE <file>]])
#   add_guest_qemu_test(NAME GUEST <guest> [ARGS ...]
#                       [EXPECT_STDOUT <file>] [EXPECT_STATUS <n>])
#   add_guest_compare_test(NAME GUEST <guest> [ARGS ...])
# With QEL_LD_RUN_TESTS (on by default) every guest is also linked by
# qel-ld (the test-only ELF link driver) from the same objects and
# archives, and test guest.qel-ld.<NAME> runs both builds under QEMU and
# the simulator (a SIM_ONLY guest with a SIM_TREE in the simulator only)
# and compares every function's disassembly of the two (link-disasm-compare;
# both links get --no-relax for that).
# A guest <NAME> becomes ${CMAKE_BINARY_DIR}/guests/<NAME>.elf and .bin,
# built by the target guest_<NAME>; its property GUEST_ELF holds the path.

find_program(GUEST_CLANG clang-19)
find_program(GUEST_LLD ld.lld-19)
find_program(GUEST_OBJCOPY llvm-objcopy-19)
find_program(GUEST_AR llvm-ar-19)
find_program(GUEST_QEMU qemu-aarch64)

set(GUEST_RUNTIME_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/guest/runtime)
get_filename_component(GUEST_RUNTIME_SOURCE_DIR ${GUEST_RUNTIME_SOURCE_DIR} ABSOLUTE)
set(GUEST_OUTPUT_DIR ${CMAKE_BINARY_DIR}/guests)
set(GUEST_RUN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../tests/guest/run-compare.sh)
get_filename_component(GUEST_RUN_SCRIPT ${GUEST_RUN_SCRIPT} ABSOLUTE)

# picolibc as unpacked by scripts/deps.d/10-picolibc (never installed).
set(_guest_pico_candidates
  ${CMAKE_BINARY_DIR}/deps/picolibc
  ${CMAKE_SOURCE_DIR}/build/deps/picolibc
  /usr)
if(PICOLIBC_ROOT)
  list(PREPEND _guest_pico_candidates ${PICOLIBC_ROOT})
endif()
set(GUEST_PICOLIBC_DIR "")
foreach(root IN LISTS _guest_pico_candidates)
  set(dir ${root}/lib/picolibc/aarch64-linux-gnu)
  if(EXISTS ${dir}/lib/libc.a AND EXISTS ${dir}/include/stdio.h)
    set(GUEST_PICOLIBC_DIR ${dir})
    break()
  endif()
endforeach()

set(GUEST_TOOLS_FOUND FALSE)
if(GUEST_CLANG AND GUEST_LLD AND GUEST_OBJCOPY AND GUEST_AR)
  set(GUEST_TOOLS_FOUND TRUE)
  execute_process(COMMAND ${GUEST_CLANG} -print-resource-dir
    OUTPUT_VARIABLE GUEST_CLANG_RESOURCE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
  message(STATUS "Guest programs: clang-19, ld.lld-19, llvm-objcopy-19 or llvm-ar-19 missing; none are built")
endif()
set(GUEST_LIBC_FOUND FALSE)
if(GUEST_TOOLS_FOUND AND GUEST_PICOLIBC_DIR)
  set(GUEST_LIBC_FOUND TRUE)
elseif(GUEST_TOOLS_FOUND)
  message(STATUS "Guest programs: picolibc not found (run scripts/install-deps); only NOLIBC guests are built")
endif()

set(GUEST_BASE_CFLAGS
  --target=aarch64-none-elf -O2 -g -ffunction-sections -fdata-sections
  -ftls-model=local-exec -fno-stack-protector -nostdinc
  -I${GUEST_RUNTIME_SOURCE_DIR})
set(GUEST_LIBC_INCLUDES -isystem ${GUEST_PICOLIBC_DIR}/include
  -isystem ${GUEST_CLANG_RESOURCE_DIR}/include)
set(GUEST_BARE_INCLUDES -ffreestanding -isystem ${GUEST_CLANG_RESOURCE_DIR}/include)

# One guest object: compile a C or assembly source with its dependency file.
function(_guest_compile out src obj)
  cmake_parse_arguments(GC "" "" "FLAGS" ${ARGN})
  get_filename_component(src ${src} ABSOLUTE)
  add_custom_command(OUTPUT ${obj}
    COMMAND ${GUEST_CLANG} ${GC_FLAGS} -MD -MF ${obj}.d -c ${src} -o ${obj}
    DEPENDS ${src}
    DEPFILE ${obj}.d
    COMMENT "Guest compile ${src}"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  set(${out} ${obj} PARENT_SCOPE)
endfunction()

# The runtime: start-up objects and small archives, built once in the top
# directory so that guests of every folder can depend on them.
set(GUEST_RUNTIME_DIR ${GUEST_OUTPUT_DIR}/runtime)
set(GUEST_LINKER_SCRIPT ${GUEST_RUNTIME_SOURCE_DIR}/guest.ld)
set(GUEST_RT_ZERO ${GUEST_RUNTIME_DIR}/zero.o)
set(GUEST_RT_LIB ${GUEST_RUNTIME_DIR}/libguestrt.a)
set(GUEST_RT_BARE_LIB ${GUEST_RUNTIME_DIR}/libguestbare.a)
set(GUEST_RT_SH_LIB ${GUEST_RUNTIME_DIR}/libguestsh.a)
set(GUEST_RT_IPRINTF_LIB ${GUEST_RUNTIME_DIR}/libguestiprintf.a)

# qel-ld reads no linker script.  Instead of guest.ld a guest linked by it
# gets: the runtime's start-up object first (so that _start opens the
# text, as the script places it), the return stub at address 0, the TLS
# block moved to 0x10 (the thread pointer stays 0 in both runners),
# `end` defined for the simulator's heap, and the runtime's last object
# last (it ends .bss on a page, as the script does); picolibc's own TLS
# and heap symbols are not reached.
option(QEL_LD_RUN_TESTS "Link every guest with qel-ld too and compare the runs" ON)
set(QEL_LD_GUEST_PLACEMENT "--section-start=.text.zero=0 --section-start=.tdata=0x10 -u end")
set(QEL_LD_GUEST_OPTIONS "${QEL_LD_GUEST_PLACEMENT} ${GUEST_RUNTIME_DIR}/crt0.o")
set(QEL_LD_GUEST_LAST "${GUEST_RUNTIME_DIR}/last.o")
set(GUEST_LINK_COMPARE ${CMAKE_CURRENT_LIST_DIR}/../tests/link/link-compare.sh)
get_filename_component(GUEST_LINK_COMPARE ${GUEST_LINK_COMPARE} ABSOLUTE)

function(_guest_archive lib)
  add_custom_command(OUTPUT ${lib}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${lib}
    COMMAND ${GUEST_AR} rcs ${lib} ${ARGN}
    DEPENDS ${ARGN}
    COMMENT "Guest archive ${lib}"
    VERBATIM)
endfunction()

if(GUEST_TOOLS_FOUND)
  file(MAKE_DIRECTORY ${GUEST_RUNTIME_DIR})
  # The runtime never touches FP/SIMD registers, so one build serves every
  # guest, general-registers-only or not.
  set(_rt_flags ${GUEST_BASE_CFLAGS} -mgeneral-regs-only -Wall -Wextra)
  set(_rt ${GUEST_RUNTIME_SOURCE_DIR})
  _guest_compile(_zero ${_rt}/zero.S ${GUEST_RT_ZERO} FLAGS ${_rt_flags} ${GUEST_BARE_INCLUDES})
  _guest_compile(_crt0 ${_rt}/crt0.S ${GUEST_RUNTIME_DIR}/crt0.o FLAGS ${_rt_flags} ${GUEST_BARE_INCLUDES})
  _guest_compile(_sh ${_rt}/semihost.c ${GUEST_RUNTIME_DIR}/semihost.o FLAGS ${_rt_flags} ${GUEST_BARE_INCLUDES})
  _guest_compile(_ti ${_rt}/int128.c ${GUEST_RUNTIME_DIR}/int128.o FLAGS ${_rt_flags} ${GUEST_BARE_INCLUDES})
  _guest_compile(_bare ${_rt}/bare.c ${GUEST_RUNTIME_DIR}/bare.o FLAGS ${_rt_flags} ${GUEST_BARE_INCLUDES})
  _guest_compile(_last ${_rt}/last.S ${GUEST_RUNTIME_DIR}/last.o FLAGS ${_rt_flags} ${GUEST_BARE_INCLUDES})
  _guest_archive(${GUEST_RT_SH_LIB} ${_sh} ${_ti})
  _guest_archive(${GUEST_RT_BARE_LIB} ${_crt0} ${_bare})
  set(_rt_outputs ${GUEST_RT_ZERO} ${GUEST_RT_SH_LIB} ${GUEST_RT_BARE_LIB} ${_last})
  if(GUEST_LIBC_FOUND)
    _guest_compile(_start ${_rt}/start.c ${GUEST_RUNTIME_DIR}/start.o FLAGS ${_rt_flags} ${GUEST_LIBC_INCLUDES})
    _guest_compile(_ipf ${_rt}/iprintf.c ${GUEST_RUNTIME_DIR}/iprintf.o FLAGS ${_rt_flags} ${GUEST_LIBC_INCLUDES})
    _guest_compile(_sys ${_rt}/syscalls.c ${GUEST_RUNTIME_DIR}/syscalls.o FLAGS ${_rt_flags} ${GUEST_LIBC_INCLUDES})
    _guest_archive(${GUEST_RT_LIB} ${_crt0} ${_start} ${_sys})
    _guest_archive(${GUEST_RT_IPRINTF_LIB} ${_ipf})
    list(APPEND _rt_outputs ${GUEST_RT_LIB} ${GUEST_RT_IPRINTF_LIB})
  endif()
  add_custom_target(guest_runtime ALL DEPENDS ${_rt_outputs})
endif()

function(add_guest_program NAME)
  cmake_parse_arguments(GP "NOLIBC;GENERAL_REGS_ONLY;SIM_ONLY" "SIM_TREE" "SOURCES;CFLAGS" ${ARGN})
  if(NOT GP_SOURCES)
    message(FATAL_ERROR "add_guest_program(${NAME}): no SOURCES")
  endif()
  if(NOT GUEST_TOOLS_FOUND OR (NOT GP_NOLIBC AND NOT GUEST_LIBC_FOUND))
    return()
  endif()
  set(objdir ${GUEST_OUTPUT_DIR}/obj/${NAME})
  file(MAKE_DIRECTORY ${objdir})
  set(flags ${GUEST_BASE_CFLAGS})
  if(GP_NOLIBC)
    list(APPEND flags ${GUEST_BARE_INCLUDES})
  else()
    list(APPEND flags ${GUEST_LIBC_INCLUDES})
  endif()
  if(GP_GENERAL_REGS_ONLY)
    list(APPEND flags -mgeneral-regs-only)
  endif()
  list(APPEND flags ${GP_CFLAGS})
  set(objs "")
  foreach(src IN LISTS GP_SOURCES)
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    # Sources of the same name in different folders get distinct objects.
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
    string(MAKE_C_IDENTIFIER "${rel}" base)
    _guest_compile(obj ${path} ${objdir}/${base}.o FLAGS ${flags})
    list(APPEND objs ${obj})
  endforeach()

  set(elf ${GUEST_OUTPUT_DIR}/${NAME}.elf)
  set(bin ${GUEST_OUTPUT_DIR}/${NAME}.bin)
  if(GP_NOLIBC)
    set(libs ${GUEST_RT_BARE_LIB} ${GUEST_RT_SH_LIB})
  else()
    set(libs "")
    if(GP_GENERAL_REGS_ONLY)
      list(APPEND libs ${GUEST_RT_IPRINTF_LIB})
    endif()
    list(APPEND libs ${GUEST_RT_LIB} ${GUEST_RT_SH_LIB}
      ${GUEST_PICOLIBC_DIR}/lib/libc.a ${GUEST_PICOLIBC_DIR}/lib/libm.a)
  endif()
  add_custom_command(OUTPUT ${elf} ${bin}
    COMMAND ${GUEST_LLD} -T ${GUEST_LINKER_SCRIPT} --gc-sections --build-id=none
            -Map=${GUEST_OUTPUT_DIR}/${NAME}.map -o ${elf}
            ${GUEST_RT_ZERO} ${objs} --start-group ${libs} --end-group
    COMMAND ${GUEST_OBJCOPY} -O binary ${elf} ${bin}
    DEPENDS ${objs} ${libs} ${GUEST_RT_ZERO} ${GUEST_LINKER_SCRIPT}
    COMMENT "Guest link ${NAME}.elf"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(guest_${NAME} ALL DEPENDS ${elf} ${bin})
  add_dependencies(guest_${NAME} guest_runtime)
  set_target_properties(guest_${NAME} PROPERTIES GUEST_ELF ${elf} GUEST_BIN ${bin})
  # SIM_ONLY: a guest that needs the simulator's devices, which QEMU lacks;
  # with SIM_TREE (the device tree, one specifier a line) both builds run
  # in the simulator only.
  set(runners "")
  if(GP_SIM_ONLY AND GP_SIM_TREE)
    get_filename_component(tree ${GP_SIM_TREE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(runners --no-qemu --sim-args "--hw-file ${tree}")
  endif()
  if(QEL_LD_RUN_TESTS AND ((GUEST_QEMU AND NOT GP_SIM_ONLY) OR runners))
    # Programs in assembly bring their own entry point.
    set(qel_only ${QEL_LD_GUEST_PLACEMENT})
    foreach(src IN LISTS GP_SOURCES)
      if(src MATCHES "\\.c$")
        set(qel_only ${QEL_LD_GUEST_OPTIONS})
      endif()
    endforeach()
    add_test(NAME guest.qel-ld.${NAME}
      COMMAND bash ${GUEST_LINK_COMPARE} --qel-ld $<TARGET_FILE:qel-ld>
              --sim $<TARGET_FILE:aarch64-sim> ${runners}
              --lld-only "-T ${GUEST_LINKER_SCRIPT}"
              --qel-only "${qel_only}" --qel-last "${QEL_LD_GUEST_LAST}"
              --disasm $<TARGET_FILE:link-disasm-compare>
              -- --gc-sections --build-id=none --no-relax
              ${GUEST_RT_ZERO} ${objs} --start-group ${libs} --end-group
      COMMAND_EXPAND_LISTS)
    set_tests_properties(guest.qel-ld.${NAME} PROPERTIES LABELS "guest;qel-ld")
  endif()
endfunction()

# A test that runs a guest under QEMU and checks its stdout and status.
function(add_guest_qemu_test NAME)
  cmake_parse_arguments(GT "" "GUEST;EXPECT_STDOUT;EXPECT_STATUS" "ARGS" ${ARGN})
  if(NOT TARGET guest_${GT_GUEST} OR NOT GUEST_QEMU)
    return()
  endif()
  if(NOT DEFINED GT_EXPECT_STATUS)
    set(GT_EXPECT_STATUS 0)
  endif()
  set(expect_args --status ${GT_EXPECT_STATUS})
  if(GT_EXPECT_STDOUT)
    get_filename_component(out ${GT_EXPECT_STDOUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND expect_args --stdout ${out})
  endif()
  add_test(NAME ${NAME}
    COMMAND bash ${GUEST_RUN_SCRIPT} check ${expect_args}
            -- ${GUEST_QEMU} -R 0x8000000 ${GUEST_OUTPUT_DIR}/${GT_GUEST}.elf ${GT_ARGS})
  set_tests_properties(${NAME} PROPERTIES LABELS guest)
endfunction()

# A test that runs a guest under QEMU and under the simulator and requires
# the same stdout and exit status.  Registers nothing until the simulator
# target exists.
function(add_guest_compare_test NAME)
  cmake_parse_arguments(GT "" "GUEST" "ARGS" ${ARGN})
  if(NOT TARGET aarch64-sim OR NOT TARGET guest_${GT_GUEST} OR NOT GUEST_QEMU)
    return()
  endif()
  add_test(NAME ${NAME}
    COMMAND bash ${GUEST_RUN_SCRIPT} compare
            --reference "${GUEST_QEMU} -R 0x8000000"
            --subject $<TARGET_FILE:aarch64-sim>
            -- ${GUEST_OUTPUT_DIR}/${GT_GUEST}.elf ${GT_ARGS})
  set_tests_properties(${NAME} PROPERTIES LABELS "guest;compare")
endfunction()
