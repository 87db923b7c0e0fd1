// Trace value buffer and trace prefix: one traced operation printed as
// its inputs, " ::" and its results, and the prefix text (instruction
// address, optionally source line and function) of every trace line.
#ifndef COMMON_SIM_TRACE_BUFFER_H
#define COMMON_SIM_TRACE_BUFFER_H

#include <cstdint>

#include "common/sim-trace.h"

struct sim_fpu;

void sim_trace_store_value(sim_state* sd, sim_processor* cpu, int kind, int size,
                           const void* data);

// Inputs: record the category of the operation, then append.
void sim_trace_begin_inputs(sim_state* sd, sim_processor* cpu, int category);
void sim_trace_push_input_words(sim_state* sd, sim_processor* cpu, int category, int n,
                                const uint32_t* words);
void sim_trace_push_input_bool(sim_state* sd, sim_processor* cpu, int category, int value);
void sim_trace_push_input_address(sim_state* sd, sim_processor* cpu, int category,
                                  uint32_t address);
void sim_trace_push_input_fp_bits(sim_state* sd, sim_processor* cpu, int category, int n,
                                  const uint64_t* bits);
// Software floating-point values, each stored as the bits of its double.
void sim_trace_push_input_fpu(sim_state* sd, sim_processor* cpu, int category, int n,
                              const sim_fpu* values);

// Results: append, then print the line with the results starting at the
// count before the append.
void sim_trace_emit_result(sim_state* sd, sim_processor* cpu);
void sim_trace_emit_result_words(sim_state* sd, sim_processor* cpu, int n,
                                 const uint32_t* words);
void sim_trace_emit_result_bool(sim_state* sd, sim_processor* cpu, int value);
void sim_trace_emit_result_address(sim_state* sd, sim_processor* cpu, uint32_t address);
void sim_trace_emit_result_fp_bits(sim_state* sd, sim_processor* cpu, int n,
                                   const uint64_t* bits);
void sim_trace_emit_result_fpu(sim_state* sd, sim_processor* cpu, const sim_fpu* value);
void sim_trace_emit_result_string(sim_state* sd, sim_processor* cpu, const char* text);
void sim_trace_emit_result_word_string(sim_state* sd, sim_processor* cpu, uint32_t word,
                                       const char* text);

void sim_trace_print_values(sim_state* sd, sim_processor* cpu, int first_result);

// Builds the processor's prefix text.  The text is bounded by the buffer;
// one that does not fit ends the process with a clear error.
void sim_trace_prefix(sim_state* sd, sim_processor* cpu, uint64_t cia, uint64_t address,
                      int line_p, const char* file_name, int line_nr, const char* fmt, ...)
    SIM_TRACE_PRINTF_ATTR(8, 9);

#endif
