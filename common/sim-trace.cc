// Tracing: categories, options, printers and the kept symbol table.
#include "common/sim-trace.h"

#include <cstdio>

const char* sim_trace_category_label(int category) { return ""; }
sim_outcome sim_trace_install_module(sim_state* sd) { return SIM_OUTCOME_OK; }
sim_outcome sim_trace_parse_option(sim_state*, sim_processor*, int, const char*, int) {
  return SIM_OUTCOME_OK;
}
sim_outcome sim_trace_set_mask(sim_state*, const char*, uint32_t, const char*) {
  return SIM_OUTCOME_OK;
}
void sim_trace_category_printf(sim_state*, sim_processor*, int, const char*, ...) {}
void sim_trace_raw_printf(sim_state*, sim_processor*, const char*, ...) {}
void sim_trace_vprintf(sim_state*, sim_processor*, const char*, va_list) {}
void sim_trace_disassembly(sim_state*, sim_processor*, uint64_t) {}
void sim_debug_printf(sim_processor*, const char*, ...) {}
int sim_trace_read_symbols(sim_state*) { return 0; }
int64_t sim_trace_symbol_address(sim_state*, const char*) { return -1; }
int sim_trace_disasm_printf(void*, const char*, ...) { return 0; }
int sim_trace_disasm_styled_printf(void*, disassembler_style, const char*, ...) { return 0; }
int sim_trace_disasm_read_memory(qel_vma, qel_byte*, uint32_t, disassemble_info*) { return 0; }
