// The code cache of the host code (aarch64-native.cc): the code area,
// seen twice (one view writable, the other executable, never both), in
// segments reused oldest first; the routines made in it keyed by the
// guest PC they start at (so that they outlive the shadow entries they
// were first installed in); the jumps by which routines go on to each
// other, repointed when their target comes or goes; a small direct-mapped
// table the shared dispatcher of the area looks PCs up in; and per 1 KiB
// page of guest code the routines made from its words, so that a store
// drops only the routines it hits.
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

// The bits of aarch64_code_pages (aarch64-predecode.h) beside the one
// the shadow sets for pages that hold words of entries.
// The page keeps being written under routines: no more host code there.
inline constexpr uint8_t page_written = 2;
// Routines were made from words of the page.
inline constexpr uint8_t page_known = 4;
// Some PC of the page has a mark (pc_marks below).
inline constexpr uint8_t page_marked = 8;

// Per hash of a PC, whether some PC of that hash has a record in the
// cache (mark_known) or is the target of a branch (mark_wanted): the
// entries made for other PCs, all those of code run once among them,
// look nothing up.
inline constexpr unsigned mark_bits = 16;
inline constexpr uint8_t mark_known = 1, mark_wanted = 2;
extern uint8_t pc_marks[1u << mark_bits];
inline uint32_t mark_index(uint64_t pc) {
  return ((uint32_t)(pc >> 2) * 0x9E3779B1u) >> (32 - mark_bits);
}
inline uint8_t marks(uint64_t pc) { return pc_marks[mark_index(pc)]; }

// False when the area cannot be had on this host.
bool open_area();
// Where a routine of at most BOUND bytes goes.  When the area is full,
// the routines of its oldest segment are dropped to make room.
uint8_t *reserve(size_t bound);
// The routine of N bytes encoded for the place `reserve` gave, installed
// as the routine of PC made from WORDS guest words (the first WORD); the
// jumps of the
// routine that go on to other PCs are given to `link` after this.
void install(uint64_t pc, uint32_t word, unsigned words, const uint8_t *bytes, size_t n);
// The rel32 jump whose field ends at SITE (in the routine just installed)
// goes on at TARGET: it is repointed when TARGET's routine is made or
// dropped.
void link(const uint8_t *site, uint64_t target);
// A PC whose run was refused: it is not tried again.
void refuse(uint64_t pc);
// The shared way on from a routine: PC in rdx, the count in ecx; it runs
// the routine made for the PC, else the shadow entry made for it, else
// goes back to the loop.  `dispatch_back` is that last part alone.
const uint8_t *dispatch();
const uint8_t *dispatch_back();
// True when P points into the code area.
bool in_area(const void *p);

// The routine made for PC, or null; FOUND tells whether PC was tried at
// all (a PC whose run was refused is not tried again).  DROPS is how many
// times a routine of PC was made and dropped to make room.
const uint8_t *find(uint64_t pc, bool &found, unsigned *drops = nullptr);
// Puts a known routine in the dispatcher's table.
void make_fast(uint64_t pc, const uint8_t *code);
// Emits the dispatcher's lookup of the PC in rdx (scratch rax, r8): a jump
// to the routine found, else on past it.
void emit_lookup(aarch64_native_x86::Code &c);
// Marks PC as the target of a branch.
void want(uint64_t pc);
bool wanted(uint64_t pc);
// True when a routine was made from the word at the address.
bool covers(uint64_t word);
// Drops the routines made from any of the SIZE bytes at ADDRESS; a page
// whose routines keep being dropped so is marked `page_written`.
void drop_stored(uint32_t address, unsigned size);
// Drops everything.
void drop_all();

// Told by the cache when the routine CODE of PC (of WORDS words, the
// first WORD) goes (made aarch64-native-
// hot.cc): to make room (RECLAIMED, the DROPS-th time for PC), or because
// its words were written.
void dropped(uint64_t pc, uint32_t word, const uint8_t *code, unsigned words, bool reclaimed,
             unsigned drops);

}  // namespace aarch64_native_cache

#endif
