// Disassembler front end: the disassembler context `disassemble_info`,
// the styles of styled output, printer selection and the default
// callbacks.  The instruction printers themselves live beside this file.
#pragma once

#include <cstdint>
#include <cstdio>

typedef uint64_t qel_vma;
typedef uint8_t qel_byte;
struct qel;
struct asection;
struct asymbol;

enum disassembler_style : int {
  style_text = 0,
  style_mnemonic = 1,
  style_sub_mnemonic = 2,
  style_directive = 3,
  style_register = 4,
  style_immediate = 5,
  style_address = 6,
  style_address_offset = 7,
  style_symbol = 8,
  style_comment_start = 9,
};

enum disassembler_insn_kind : uint32_t {
  insn_kind_none = 0,
  insn_kind_branch = 2,
  insn_kind_cond_branch = 3,
  insn_kind_call = 4,
};

inline constexpr uint32_t ARCH_UNKNOWN_NUMBER = 0;
inline constexpr uint32_t ARCH_ARM_NUMBER = 30;
inline constexpr uint32_t ARCH_AARCH64_NUMBER = 79;

inline constexpr uint64_t DISASM_MACHINE_GIVEN = 0x20000000;
inline constexpr uint64_t DISASM_DATA_AS_CODE = 0x40000000;
inline constexpr uint64_t DISASM_INSN_HAS_RELOC = 0x80000000;

// Status of a read the default reader cannot serve.
inline constexpr int DISASM_READ_OUT_OF_BOUNDS = 5;

struct disassemble_info;

typedef int (*disassembler_text_printer)(void* stream, const char* format, ...);
typedef int (*disassembler_styled_printer)(void* stream, disassembler_style style,
                                           const char* format, ...);
typedef int (*disassembler_read_fn)(qel_vma address, qel_byte* buffer, uint32_t length,
                                    disassemble_info* info);
typedef void (*disassembler_read_error_fn)(int status, qel_vma address,
                                           disassemble_info* info);
typedef void (*disassembler_address_fn)(qel_vma address, disassemble_info* info);
typedef asymbol* (*disassembler_find_symbol_fn)(qel_vma address, disassemble_info* info);
typedef bool (*disassembler_accept_symbol_fn)(asymbol* symbol, disassemble_info* info);

// Prints one unit at the address; returns the bytes consumed or -1.
typedef int (*disassembler_printer)(qel_vma address, disassemble_info* info);

struct disassemble_info {
  disassembler_text_printer text_printer;
  disassembler_styled_printer styled_text_printer;
  void* stream;
  void* caller_data;
  uint32_t file_flavour;
  uint32_t architecture;
  uint64_t machine;
  uint32_t byte_order;
  uint32_t code_byte_order;
  asection* section;
  asymbol** symbols;
  int32_t symbol_count;
  asymbol** sorted_symbols;
  int32_t sorted_symbol_position;
  int32_t sorted_symbol_count;
  uint64_t flags;
  void* printer_state;
  disassembler_read_fn read_target_bytes;
  disassembler_read_error_fn report_read_error;
  disassembler_address_fn print_target_address;
  disassembler_find_symbol_fn find_symbol_at;
  disassembler_accept_symbol_fn accept_symbol;
  qel_byte* buffer;
  qel_vma buffer_address;
  uint64_t buffer_length;
  int32_t line_bytes_hint;
  int32_t unit_size;
  uint32_t display_byte_order;
  uint32_t octets_per_unit;
  bool needs_relocations;
  bool insn_facts_valid;
  uint8_t delay_slot_count;
  uint8_t data_ref_size;
  uint32_t insn_kind;
  qel_vma target;
  qel_vma second_target;
  const char* options;
  qel_vma stop_address;
  uint64_t stop_offset;
  bool styled_output;
};

// The printer for an architecture, or NULL when none is built in.
disassembler_printer disassembler_select(uint32_t architecture, bool big_endian,
                                         uint64_t machine, qel* file);

void disassemble_info_init(disassemble_info* info, void* stream,
                           disassembler_text_printer text_printer,
                           disassembler_styled_printer styled_printer);
void disassemble_info_set_printers(disassemble_info* info, void* stream,
                                   disassembler_text_printer text_printer,
                                   disassembler_styled_printer styled_printer);
void disassembler_target_setup(disassemble_info* info);
void disassembler_target_release(disassemble_info* info);

int default_read_target_bytes(qel_vma address, qel_byte* buffer, uint32_t length,
                              disassemble_info* info);
void default_report_read_error(int status, qel_vma address, disassemble_info* info);
void default_print_target_address(qel_vma address, disassemble_info* info);
asymbol* default_find_symbol_at(qel_vma address, disassemble_info* info);
bool default_accept_symbol(asymbol* symbol, disassemble_info* info);

// Canonicalises an option text in place (commas between options, no
// empty ones); NULL for an empty or missing text.
char* disassembler_options_normalise(char* text);
// Calls `handler` for each comma-separated option of info->options, in
// order, until one returns false; returns the last result (true without
// options).  The option text itself is never modified.
bool disassembler_options_each(disassemble_info* info,
                               bool (*handler)(const char* option, void* data), void* data);
void disassembler_usage(FILE* stream);
[[noreturn]] void disassembler_assert_fail(const char* file, int line);
