// The predecoded shadow of the code run by the untraced loop: per slot of
// PCs, the PC and the word an entry was decoded from, a routine
// specialised for its form and the fields that routine needs, already
// extracted.  Routines run one after another without fetching: each ends
// by going on to the entry of the next PC when that entry was made for
// it.  An entry stays valid until something may have written its word:
// stores of the fast paths look up a map of the pages that hold entries
// and drop the entries they hit, every other writer drops them all.
// Words without a specialised routine, and words any check of their
// executor would reject, keep the generic routine, which runs the table's
// executor on the word.
#ifndef AARCH64_AARCH64_PREDECODE_H
#define AARCH64_AARCH64_PREDECODE_H

#include <cstdint>

#include "aarch64/aarch64-glue.h"

struct aarch64_decoded;

// Executes the instruction at PC and the ones after it while their
// entries are there and the tick batch lasts; returns the PC to go on
// from.  LEFT is the batch's count, kept in a host register along the
// walk: the count in aarch64_ticks is stale meanwhile, so a routine that
// calls anything that may settle or look at it stores the count first
// and takes it back after (aarch64_ticks_out, aarch64_ticks_in).
using aarch64_fast_routine = uint64_t (*)(sim_processor *cpu, const aarch64_decoded &e,
                                          uint64_t pc, uint32_t left);

// The tag of an entry that holds nothing.  A register branch can make
// the PC any value, this one too, so an empty entry is never without a
// routine: it runs aarch64_run_empty, which hands the PC back to the
// loop.  The tag is not a word address, so the loop never runs the
// shadow at it and takes the slow fetch, which reports the fault.
inline constexpr uint64_t AARCH64_NO_TAG = ~0ull;
static_assert((AARCH64_NO_TAG & 3) != 0);

struct alignas(32) aarch64_decoded {
  uint64_t tag;        // the PC the entry was made for, or AARCH64_NO_TAG
  uint32_t word;
  uint8_t d, n, m, a;  // register slots (32 is the zero register)
  uint64_t imm;        // immediate, offset, shift amount or precomputed result
  aarch64_fast_routine run;
};

// Stores the entry's word (still the word in memory: entries are dropped
// when it may have changed) in `instr` and runs the table's executor on
// it; the second form first settles the tick batch, for the groups that
// may look at the time.
uint64_t aarch64_run_generic(sim_processor *cpu, const aarch64_decoded &e, uint64_t pc,
                             uint32_t left);
uint64_t aarch64_run_generic_settled(sim_processor *cpu, const aarch64_decoded &e,
                                     uint64_t pc, uint32_t left);

// Fills the entry for a word.
void aarch64_predecode(aarch64_decoded &e, uint32_t word);

// The routine of an entry that holds nothing: the walk ends there.
uint64_t aarch64_run_empty(sim_processor *cpu, const aarch64_decoded &e, uint64_t pc,
                           uint32_t left);
// Makes E an entry that holds nothing.
inline void aarch64_shadow_clear(aarch64_decoded &e) {
  e.tag = AARCH64_NO_TAG;
  e.run = aarch64_run_empty;
}

// 64 KiB of code.  Measured: a shadow of 256 KiB ran the 290 KiB
// benchmark 6% faster and the small integer one 10% slower.
inline constexpr unsigned AARCH64_SHADOW_BITS = 14;
inline constexpr uint32_t AARCH64_SHADOW_MASK = (1u << AARCH64_SHADOW_BITS) - 1;

// The shadow, direct-mapped by word address, and one more entry that is
// never made, where the walk from the last slot stops.
extern aarch64_decoded aarch64_shadow[AARCH64_SHADOW_MASK + 2];

// The slot of PC: its word index within its 64 KiB block, moved by a
// step per block, so that the words of a block stay in consecutive
// slots (a routine goes on to the entry after its own) while code a
// multiple of 64 KiB apart lands in different slots.  The step is the
// shadow's size over the golden ratio, which spreads consecutive blocks
// evenly.  Measured on 16 functions 64 KiB apart called in turn: with
// the plain word index every one of them shared its slots with the
// others, and the entries walked where a tick batch ends or starts (every
// 4096 ticks, the interrupt poll) were all made again; the run took 0.82 s
// against 0.39 s with the step (QEMU: 0.19 s).
inline constexpr uint32_t AARCH64_SHADOW_BLOCK_STEP = 10125;
inline uint32_t aarch64_shadow_slot(uint64_t pc) {
  return (((uint32_t)pc >> 2) + ((uint32_t)pc >> 16) * AARCH64_SHADOW_BLOCK_STEP) &
         AARCH64_SHADOW_MASK;
}
inline aarch64_decoded &aarch64_shadow_entry(uint64_t pc) {
  static_assert(sizeof(aarch64_decoded) == 32);
  return aarch64_shadow[aarch64_shadow_slot(pc)];
}

// Pages of guest addresses (1 KiB) that hold, or held, the word of an
// entry, or lie just below one: a store that starts in an unmarked page
// cannot reach an entry's word.
inline constexpr unsigned AARCH64_CODE_PAGE_BITS = 10;
extern uint8_t aarch64_code_pages[1u << (32 - AARCH64_CODE_PAGE_BITS)];

// Makes the entry of PC for the word fetched there.
void aarch64_shadow_make(aarch64_decoded &e, uint64_t pc, uint32_t word);
// Drops the entries whose words the store of `size` bytes at the address
// overlaps.
[[gnu::cold]] void aarch64_shadow_store(uint32_t address, unsigned size);
// Drops every entry: for the writers that do not say where they write.
void aarch64_shadow_flush();
// After a data access through the core (`size` bytes written, 0 for a
// read; WRITES the count of sim_core_byte_writes before it): the entries
// its bytes overlap are dropped, all of them when a device wrote memory
// meanwhile or the bytes lie in a region that wraps.
void aarch64_shadow_after_core_access(sim_processor *cpu, unsigned map, uint32_t address,
                                      unsigned size, uint64_t writes);

// The test of every fast store path, before the store.
inline void aarch64_shadow_check_store(uint32_t address, unsigned size) {
  if (aarch64_code_pages[address >> AARCH64_CODE_PAGE_BITS]) [[unlikely]]
    aarch64_shadow_store(address, size);
}

// The end of every routine: the zero register read as zero again, the
// tick counted, and, while the batch lasts, the entry made for the next
// PC run at once.  NEXT is the entry after E when the PC goes on in
// sequence, else the entry of the new PC's slot; an entry of another PC
// (or none) ends the walk, which stores the count, and the loop looks.
[[gnu::always_inline]] inline uint64_t aarch64_go_on(sim_processor *cpu,
                                                     const aarch64_decoded &next,
                                                     uint64_t pc, uint32_t left) {
  cpu->registers.gr[AARCH64_ZERO_SLOT] = 0;
  if (--left == 0 || next.tag != pc) [[unlikely]] {
    aarch64_ticks.left = left;
    return pc;
  }
  return next.run(cpu, next, pc, left);
}
[[gnu::always_inline]] inline uint64_t aarch64_next(sim_processor *cpu, const aarch64_decoded &e,
                                                    uint64_t pc, uint32_t left) {
  return aarch64_go_on(cpu, (&e)[1], pc, left);
}
[[gnu::always_inline]] inline uint64_t aarch64_jump(sim_processor *cpu, uint64_t pc,
                                                    uint32_t left) {
  return aarch64_go_on(cpu, aarch64_shadow_entry(pc), pc, left);
}
inline void aarch64_ticks_out(uint32_t left) { aarch64_ticks.left = left; }
inline uint32_t aarch64_ticks_in() { return aarch64_ticks.left; }

#endif
