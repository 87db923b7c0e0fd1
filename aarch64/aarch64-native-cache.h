// The code cache of the host code (aarch64-native.cc): the code area,
// the routines made in it keyed by the guest PC they start at (so that
// they outlive the shadow entries they were first installed in), a small
// direct-mapped table the shared dispatcher of the area looks PCs up in,
// and the guest words some host code was made from.  Everything is
// dropped at once: on a flush of the shadow, and when the area is full.
#ifndef AARCH64_AARCH64_NATIVE_CACHE_H
#define AARCH64_AARCH64_NATIVE_CACHE_H

#include <cstddef>
#include <cstdint>

#include "aarch64/aarch64-native-x86.h"

#if defined(__x86_64__) && defined(__linux__)
#define AARCH64_NATIVE_HOST 1
#endif

namespace aarch64_native_cache {

// One slot of the dispatcher's table: a PC and its routine (`pc` is
// AARCH64_NO_TAG when empty).
struct FastSlot {
  uint64_t pc;
  const uint8_t *code;
};
inline constexpr unsigned fast_bits = 15;
extern FastSlot fast_table[1u << fast_bits];
// The slot of PC; the dispatcher computes the same.
inline constexpr uint32_t fast_multiplier = 0x9E3779B1u;
inline uint32_t fast_index(uint64_t pc) { return ((uint32_t)pc * fast_multiplier) >> (32 - fast_bits); }

// False when the area cannot be had on this host.
bool open_area();
// Where a routine of at most BOUND bytes would be placed, or null when
// the area has no room for it (the caller reclaims and asks again).
uint8_t *reserve(size_t bound);
// Copies the N bytes of a routine to the place `reserve` gave.
void install(const uint8_t *bytes, size_t n);
// The shared way on from a routine: PC in rdx, the count in ecx; it runs
// the routine made for the PC, else the shadow entry made for it, else
// goes back to the loop.  `dispatch_back` is that last part alone.
const uint8_t *dispatch();
const uint8_t *dispatch_back();

// The routine made for PC, or null; FOUND tells whether PC was tried at
// all (a PC whose run was refused is not tried again).
const uint8_t *find(uint64_t pc, bool &found);
// Records the routine of PC (null: refused) and, when there is one, puts
// it in the dispatcher's table.
void record(uint64_t pc, const uint8_t *code);
// Puts a known routine in the dispatcher's table.
void make_fast(uint64_t pc, const uint8_t *code);
// A word a routine jumps through to go on at TARGET: the routine made
// for it, else the dispatcher until one is made; null when every such
// word is taken (the caller jumps to the dispatcher).
const uint8_t *const *link_cell(uint64_t target);
// Emits the dispatcher's lookup of the PC in rdx (scratch rax, r8): a jump
// to the routine found, else on past it.
void emit_lookup(aarch64_native_x86::Code &c);
// Marks PC as the target of a branch some routine leaves by.
void want(uint64_t pc);
bool wanted(uint64_t pc);
// Marks the WORDS words from PC as made into host code.
void cover(uint64_t pc, unsigned words);
// Drops everything; RECLAIM tells that the area was full.
void drop_all(bool reclaim);

}  // namespace aarch64_native_cache

#endif
