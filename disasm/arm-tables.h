// ARM and Thumb disassembler: the feature set, the row records of the
// instruction tables, the shared name tables and the process-wide state
// that the driver and the instruction printers share.
#pragma once

#include <cstdint>

#include "disasm/disassemble.h"

struct arm_isa_features {
  uint64_t core1_bits;
  uint64_t core2_bits;
  uint64_t core3_bits;
  uint64_t coproc_bits;
};

// A row applies when any of the four words shares a bit with the allowed set.
inline bool arm_features_allow(const arm_isa_features &row, const arm_isa_features &allowed) {
  return (row.core1_bits & allowed.core1_bits) || (row.core2_bits & allowed.core2_bits) ||
         (row.core3_bits & allowed.core3_bits) || (row.coproc_bits & allowed.coproc_bits);
}

// Feature-set shorthands for the table rows.
constexpr arm_isa_features arm_core1(uint64_t bits) { return {bits, 0, 0, 0}; }
constexpr arm_isa_features arm_core2(uint64_t bits) { return {0, bits, 0, 0}; }
constexpr arm_isa_features arm_core3(uint64_t bits) { return {0, 0, bits, 0}; }
constexpr arm_isa_features arm_coproc(uint64_t bits) { return {0, 0, 0, bits}; }

struct arm_opcode_row {
  arm_isa_features features;
  uint64_t value;
  uint64_t mask;
  const char* format;  // none ends the table
};

struct thumb16_opcode_row {
  arm_isa_features features;
  uint16_t value;
  uint16_t mask;
  const char* format;
};

enum arm_coproc_restriction : uint32_t {
  arm_coproc_any_state = 0,
  arm_coproc_thumb_only = 1,
  arm_coproc_a32_only = 2,
};

// Marker kinds of coprocessor rows whose features are all zero.
enum arm_coproc_marker : uint32_t {
  arm_marker_iwmmxt_start = 1,
  arm_marker_iwmmxt_end = 2,
  arm_marker_generic_start = 3,
};

struct coproc_opcode_row {
  uint32_t restriction;
  arm_isa_features features;
  uint64_t value;
  uint64_t mask;
  const char* format;
};

struct mve_opcode_row {
  arm_isa_features features;
  uint32_t mve_op;
  uint64_t value;
  uint64_t mask;
  const char* format;
};

struct cde_opcode_row {
  arm_isa_features features;
  uint8_t coproc_shift;
  uint16_t coproc_mask;
  uint64_t value;
  uint64_t mask;
  const char* format;
};

extern const arm_opcode_row a32_opcode_table[];
extern const coproc_opcode_row coproc_opcode_table[];
extern const coproc_opcode_row generic_coproc_opcode_table[];
extern const arm_opcode_row neon_opcode_table[];
extern const thumb16_opcode_row thumb16_opcode_table[];
extern const arm_opcode_row thumb32_opcode_table[];
extern const cde_opcode_row cde_opcode_table[];

// ---- shared name tables ----
extern const char* const arm_condition_names[17];  // 16: unconditional, ""
extern const char* const arm_shift_names[4];
extern const char* const mve_size_names[4];
const char* arm_barrier_option_name(uint32_t option);  // none for reserved values
const char* arm_banked_register_name(uint32_t sysm);   // none for unnamed values

// ---- process-wide settings and state (owned by the driver) ----
enum arm_mapping_type : uint32_t { MAPPING_A32 = 0, MAPPING_THUMB = 1, MAPPING_DATA = 2 };

struct arm_disassembler_state {
  arm_isa_features features;
  uint32_t last_mapping_type;
  int32_t last_mapping_symbol;
  uint64_t last_stop_offset;
};

struct arm_register_name_set {
  const char* option;
  const char* description;
  const char* names[16];  // all none for the entries that only name options
};

extern const arm_register_name_set arm_register_name_sets[9];
extern bool arm_force_thumb;
extern uint32_t arm_register_name_set_index;  // `arm_register_name_set`
extern uint16_t arm_cde_coprocessors;
extern uint32_t it_state;
extern uint32_t it_next_state;
extern uint64_t it_state_address;

inline const char* arm_register_name(uint64_t reg) {
  return arm_register_name_sets[arm_register_name_set_index].names[reg & 15];
}

// Features of the context's state record (attached by the driver).
inline const arm_isa_features& arm_features_of(const disassemble_info* info) {
  return static_cast<const arm_disassembler_state*>(info->printer_state)->features;
}

// Armv8.1-M Mainline without being the allow-everything set.
bool arm_is_mve_machine(const arm_isa_features& features);

// ---- the printers ----
void arm_print_a32(qel_vma address, disassemble_info* info, uint64_t word);
void arm_print_thumb16(qel_vma address, disassemble_info* info, uint64_t halfword);
void arm_print_thumb32(qel_vma address, disassemble_info* info, uint64_t word);
bool arm_print_coprocessor(const coproc_opcode_row* table, qel_vma address,
                           disassemble_info* info, uint64_t word, bool thumb);
bool arm_print_neon(qel_vma address, disassemble_info* info, uint64_t word, bool thumb);
bool arm_print_mve(qel_vma address, disassemble_info* info, uint64_t word);
bool arm_print_cde(qel_vma address, disassemble_info* info, uint64_t word);
const char* arm_special_register_name(uint32_t sysm);

// ---- driver entry points ----
int arm_disassemble_one_big(qel_vma address, disassemble_info* info);
int arm_disassemble_one_little(qel_vma address, disassemble_info* info);
int arm_disassemble_one(qel_vma address, disassemble_info* info, bool little);
bool arm_accept_symbol(asymbol* symbol, disassemble_info* info);
bool arm_parse_option(const char* option, void* data);
void arm_print_option_help(FILE* stream);
void arm_print_data_unit(qel_vma address, disassemble_info* info, uint64_t value);

struct disasm_option_list {
  const char** names;
  const char** descriptions;
  void* arguments;
  void* argument_descriptions;
};
const disasm_option_list* arm_option_list();

// Resets the process-wide settings and state to their start values (tests).
void arm_disassembler_reset();
