// ARM disassembler: the Advanced SIMD, MVE and CDE printers.  Their
// tables are not built in yet, so every search reports "not printed" and
// the words fall through to the generic coprocessor and base tables.
#include "disasm/arm-format.h"

const arm_opcode_row neon_opcode_table[] = {
    {{0, 0, 0, 0}, 0, 0, nullptr},
};

const cde_opcode_row cde_opcode_table[] = {
    {{0, 0, 0, 0}, 0, 0, 0, 0, nullptr},
};

bool arm_print_neon(qel_vma address, disassemble_info* info, uint64_t word, bool thumb) {
  (void)address;
  (void)info;
  (void)word;
  (void)thumb;
  return false;
}

bool arm_print_mve(qel_vma address, disassemble_info* info, uint64_t word) {
  (void)address;
  (void)info;
  (void)word;
  return false;
}

bool arm_print_cde(qel_vma address, disassemble_info* info, uint64_t word) {
  (void)address;
  (void)info;
  (void)word;
  return false;
}
