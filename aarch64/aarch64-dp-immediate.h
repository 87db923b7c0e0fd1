// The decoded bit-mask immediates of the A64 logical instructions.
#ifndef AARCH64_AARCH64_DP_IMMEDIATE_H
#define AARCH64_AARCH64_DP_IMMEDIATE_H

#include <cstdint>

// Indexed by N:immr:imms; 0 marks a reserved encoding.
extern uint64_t aarch64_logical_immediate_table[8192];

void aarch64_build_logical_immediate_table();

#endif
