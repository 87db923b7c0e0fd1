// The predecoded shadow of the code run by the untraced loop: per slot of
// PCs, the word an entry was decoded from, a routine specialised for its
// form and the fields that routine needs, already extracted.  An entry is
// used only while the word fetched at the PC is the word it was made
// from, so stores to code, semihosting and debugger writes need no
// invalidation.  Words without a specialised routine, and words any
// check of their executor would reject, keep the generic routine, which
// runs the table's executor on the live word.
#ifndef AARCH64_AARCH64_PREDECODE_H
#define AARCH64_AARCH64_PREDECODE_H

#include <cstdint>

#include "aarch64/aarch64-glue.h"

struct aarch64_decoded;

// Executes the instruction at PC and returns the next PC.
using aarch64_fast_routine = uint64_t (*)(sim_processor *cpu, const aarch64_decoded &e,
                                          uint64_t pc);

// An entry depends on its word alone (PC-relative forms keep offsets), so
// one entry serves every PC of its slot that holds the same word.
struct alignas(32) aarch64_decoded {
  uint32_t word;
  uint8_t d, n, m, a;  // register slots (32 is the zero register)
  uint64_t imm;        // immediate, offset, shift amount or precomputed result
  aarch64_fast_routine run;
  uint64_t spare;      // pads the entry to 32 bytes: one shift finds it
};

// Stores the entry's word (the word just fetched) in `instr` and runs the
// table's executor on it; the second form
// first settles the tick batch, for the groups that may look at the time.
uint64_t aarch64_run_generic(sim_processor *cpu, const aarch64_decoded &e, uint64_t pc);
uint64_t aarch64_run_generic_settled(sim_processor *cpu, const aarch64_decoded &e,
                                     uint64_t pc);

// Fills the entry for a word.
void aarch64_predecode(aarch64_decoded &e, uint32_t word);

inline constexpr unsigned AARCH64_SHADOW_BITS = 14;
inline constexpr uint32_t AARCH64_SHADOW_MASK = (1u << AARCH64_SHADOW_BITS) - 1;

// The shadow, direct-mapped by word address.  Entries depend only on
// their word, so they stay valid across runs and instances; the
// clear makes every entry generic and runs once, before the first run.
extern aarch64_decoded aarch64_shadow[AARCH64_SHADOW_MASK + 1];
void aarch64_clear_shadow();

#endif
