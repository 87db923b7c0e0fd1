// The AArch64 model's face toward the framework: run entry, register
// preparation, the processor hooks and the symbol look-up of the branch
// trace.  sim_instance_open and sim_program_setup are declared by the
// framework (common/sim-main.h).
#ifndef AARCH64_AARCH64_INTERP_H
#define AARCH64_AARCH64_INTERP_H

#include <cstdint>

#include "aarch64/aarch64-glue.h"

struct asymbol;

// The run loop; ends only through sim_halt.
void aarch64_run_until_halt(sim_state *sd);
void aarch64_prepare_registers(sim_processor *cpu, uint64_t entry);
void aarch64_decode_and_execute(sim_processor *cpu);

inline sim_processor *aarch64_first_processor(sim_state *sd) { return sd->processor; }

// Name of the kept symbol with the greatest address not above the given
// one, "" when there is none.
const char *aarch64_function_name_at(sim_state *sd, uint64_t address);
int aarch64_compare_symbol_address(const void *a, const void *b);

uint64_t aarch64_pc_fetch(sim_processor *cpu);
void aarch64_pc_store(sim_processor *cpu, sim_address address);
int aarch64_register_fetch(sim_processor *cpu, int regno, unsigned char *buffer, int length);
int aarch64_register_store(sim_processor *cpu, int regno, const unsigned char *buffer,
                           int length);

// Depth of the call tree written by the branch trace.
extern int aarch64_branch_trace_depth;
// Handle given by the next semihosting open.
extern unsigned aarch64_semihosting_open_count;

#endif
