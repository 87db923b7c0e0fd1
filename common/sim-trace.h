// Tracing: the trace categories and their labels, the per-instance and
// per-processor trace settings, the trace option module, the line
// printers every traced component calls, the disassembly trace and the
// program symbol table kept for symbol look-ups.
#ifndef COMMON_SIM_TRACE_H
#define COMMON_SIM_TRACE_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "common/sim-basics.h"
#include "disasm/disassemble.h"

struct qel;
struct asymbol;

// Bit numbers in the flag arrays.
enum sim_trace_category : int {
  SIM_TRACE_INSN = 1,
  SIM_TRACE_DISASM = 2,
  SIM_TRACE_DECODE = 3,
  SIM_TRACE_EXTRACT = 4,
  SIM_TRACE_LINENUM = 5,
  SIM_TRACE_MEMORY = 6,
  SIM_TRACE_MODEL = 7,
  SIM_TRACE_ALU = 8,
  SIM_TRACE_CORE = 9,
  SIM_TRACE_EVENTS = 10,
  SIM_TRACE_FPU = 11,
  SIM_TRACE_VPU = 12,
  SIM_TRACE_BRANCH = 13,
  SIM_TRACE_SYSCALL = 14,
  SIM_TRACE_REGISTER = 15,
};

inline constexpr int SIM_TRACE_FLAG_COUNT = 32;
inline constexpr int SIM_TRACE_PREFIX_SIZE = 256;
inline constexpr int SIM_TRACE_VALUE_SLOTS = 16;

// Kinds of the values held by the trace value buffer.
enum sim_trace_value_kind : uint8_t {
  SIM_TRACE_VALUE_WORD = 1,
  SIM_TRACE_VALUE_FP = 2,
  SIM_TRACE_VALUE_DOUBLE = 3,
  SIM_TRACE_VALUE_STRING = 4,
  SIM_TRACE_VALUE_BOOL = 5,
  SIM_TRACE_VALUE_ADDRESS = 6,
  SIM_TRACE_VALUE_INCOMPLETE = 7,
};

// Inputs and results of one traced operation; a string takes as many
// 8-byte slots as it needs.
struct sim_trace_value_buffer {
  uint8_t values[SIM_TRACE_VALUE_SLOTS][8];
  uint8_t kinds[SIM_TRACE_VALUE_SLOTS];
  uint8_t sizes[SIM_TRACE_VALUE_SLOTS];
  int32_t count;
  uint32_t input_category;  // 0: no inputs pending
};

// One copy in the instance (read by the event queue), one in the
// processor (read by the processor model); options write both.
struct sim_trace_settings {
  uint8_t any;  // set while at least one category is on
  uint8_t flags[SIM_TRACE_FLAG_COUNT];
  FILE* file;   // NULL: the error printer
  char prefix[SIM_TRACE_PREFIX_SIZE];
  sim_trace_value_buffer values;
};

// Disassembler state of a processor: the program file the printer was
// chosen for, the printer (NULL when none exists) and its context.
struct sim_trace_disasm_state {
  qel* file;
  disassembler_printer printer;
  disassemble_info info;
};

// The program's symbol table, read at most once for look-ups.
struct sim_trace_symbol_table {
  asymbol** symbols;
  int64_t count;
};

// Flag tests for trace sites: one load and one test, no call.
inline bool sim_trace_any_p(const sim_trace_settings& t) { return t.any != 0; }
inline bool sim_trace_p(const sim_trace_settings& t, int category) {
  return t.flags[category] != 0;
}

#define SIM_TRACE_PRINTF_ATTR(f, a) __attribute__((format(printf, f, a)))

// Label of a category ("insn:    "), or "?%d?" for a category without one.
const char* sim_trace_category_label(int category);

sim_outcome sim_trace_install_module(sim_state* sd);
sim_outcome sim_trace_parse_option(sim_state* sd, sim_processor* cpu, int opt,
                                   const char* arg, int is_command);
sim_outcome sim_trace_set_mask(sim_state* sd, const char* suffix, uint32_t mask,
                               const char* arg);

// One line: label, prefix, message, newline.  The processor is required.
void sim_trace_category_printf(sim_state* sd, sim_processor* cpu, int category,
                               const char* fmt, ...) SIM_TRACE_PRINTF_ATTR(4, 5);
// Text without label or newline; the processor may be NULL.
void sim_trace_raw_printf(sim_state* sd, sim_processor* cpu, const char* fmt, ...)
    SIM_TRACE_PRINTF_ATTR(3, 4);
void sim_trace_vprintf(sim_state* sd, sim_processor* cpu, const char* fmt, va_list ap);

// One "disasm:  " line for the instruction at the address.
void sim_trace_disassembly(sim_state* sd, sim_processor* cpu, uint64_t address);

void sim_debug_printf(sim_processor* cpu, const char* fmt, ...) SIM_TRACE_PRINTF_ATTR(2, 3);

// 1 when the table is kept (read now if needed), 0 on failure.
int sim_trace_read_symbols(sim_state* sd);
// Address of the first symbol named exactly so, or -1.
int64_t sim_trace_symbol_address(sim_state* sd, const char* name);

// Callbacks handed to the disassembler (stream = the processor).
int sim_trace_disasm_printf(void* stream, const char* fmt, ...) SIM_TRACE_PRINTF_ATTR(2, 3);
int sim_trace_disasm_styled_printf(void* stream, disassembler_style style, const char* fmt,
                                   ...) SIM_TRACE_PRINTF_ATTR(3, 4);
// 0 when every byte was copied; a short copy is a read failure.
int sim_trace_disasm_read_memory(qel_vma address, qel_byte* buffer, uint32_t length,
                                 disassemble_info* info);

#endif
