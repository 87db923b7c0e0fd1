// Host code for straight runs of guest code: where the host is x86-64,
// the untraced loop turns a run of frequent integer forms into one routine
// of host instructions that keeps the guest registers in the register
// block, once the run has been entered often enough to pay for it (before
// that its shadow entry counts its entries, aarch64-native-hot.cc).
// Routines live in a code cache keyed by the guest PC they start at, so
// that a PC whose shadow entry is remade gets its routine back without
// compiling again, and go on from one to the next by direct jumps (or a
// shared dispatcher), leaving the host code only for a PC that has neither
// a routine nor a shadow entry.  A routine runs its whole run only when
// the tick batch outlasts it, else the shadow entry's own routine runs; an
// access that misses the memory windows or a store to a page of code
// leaves it at that instruction, with the registers and the count as the
// entries would have left them.  The words it was made from are watched
// like the words of entries: a store to one of them drops the routines
// made from it, any flush of the shadow drops all host code, and a full
// code area makes room by dropping its oldest routines.
#ifndef AARCH64_AARCH64_NATIVE_H
#define AARCH64_AARCH64_NATIVE_H

#include <cstddef>
#include <cstdint>

#include "aarch64/aarch64-native-cache.h"
#include "aarch64/aarch64-predecode.h"

// Host code for the run of words from PC (E is its entry, running the
// routine of its form; the words at LOW .. LOW + SIZE - 1 are in the fetch
// window at HOST), installed as E's routine when the run is long enough.
void aarch64_native_compile(aarch64_decoded &e, uint64_t pc, const uint8_t *host, uint64_t low,
                            uint64_t size);
// E was just made for PC: it gets the routine made for PC earlier, or
// counts its entries when a run may start there.  Every entry of code
// larger than the shadow is made again each time it runs, so the common
// case, an entry that goes on from the one before and that no branch
// targets, is told apart inline.
// (TOOK_SLOT: as for aarch64_native_run_start.)
void aarch64_native_entry_noted(aarch64_decoded &e, uint64_t pc, bool in_sequence,
                                uint8_t marked, bool took_slot = false);
// PC is the target of a branch: a run may start there, and its entry, if
// made, counts from now on.
void aarch64_native_watch(uint64_t pc);
// True when the entry of the word before PC (E's, for PC) is made and the
// walk can go on from it to PC: it is neither a branch that always goes
// elsewhere nor a call (whose return lands on PC from elsewhere), nor a
// form host code is not made of.  (A conditional branch's next word is
// reached in sequence as well: a routine that ends there marks it when it
// is made.)  The words of a 64 KiB block take consecutive slots; at a
// block's first word the slot before is another block's, and the answer
// is false.
inline bool aarch64_native_in_sequence(const aarch64_decoded &e, uint64_t pc) {
  if (&e == aarch64_shadow)
    return false;
  const aarch64_decoded &prev = (&e)[-1];
  uint32_t w = prev.word;
  if (prev.tag != pc - 4)
    return false;
  if (((w >> 26) & 7) == 5 &&  // branches and system forms
      ((w & 0x7C000000) == 0x14000000 || (w & 0xFF9FFC1F) == 0xD61F0000))  // B, BL; BR, BLR, RET
    return false;
  return prev.run != aarch64_run_generic && prev.run != aarch64_run_generic_settled;
}
// Per top byte of a word: for the branches to an immediate target (B,
// BL, B.cond, CB(N)Z, TB(N)Z) the bit of the offset's sign, else 0 (a
// test of every run of entries made: one load and one test).
struct aarch64_native_sign_table {
  uint32_t bit[256] = {};
  constexpr aarch64_native_sign_table() {
    for (uint32_t t = 0; t < 256; t++) {
      uint32_t w = t << 24;
      if ((w & 0x7C000000) == 0x14000000)  // B, BL
        bit[t] = 1u << 25;
      else if ((w & 0xFF000000) == 0x54000000 || (w & 0x7E000000) == 0x34000000)
        bit[t] = 1u << 23;  // B.cond, CB(N)Z
      else if ((w & 0x7E000000) == 0x36000000)  // TB(N)Z
        bit[t] = 1u << 18;
    }
  }
};
inline constexpr aarch64_native_sign_table aarch64_native_signs{};
// True for a branch to an immediate target at or before itself.  (B.cond
// is the top byte 0x54 with bit 4 clear.)
inline bool aarch64_native_backward(uint32_t w) {
  return (w & aarch64_native_signs.bit[w >> 24]) != 0 && (w & 0xFF000010) != 0x54000010;
}
// The entries of the N words from PC were just made, FIRST the first and
// LAST the last; all but the last go on to the next word, so those after
// the first are reached in sequence.  What makes an entry more than an
// entry: a run may start there (the first, when not reached in sequence),
// a mark of its PC (a record in the cache, a branch target: looked at only
// in pages that hold marks), a branch back (the last).  Code larger than
// the shadow makes its entries again every time it runs; on 3,000 cold
// functions of straight integer code a test of each entry made cost a
// tenth of the time, these tests per run of entries made a hundredth.
void aarch64_native_marked_entries(uint64_t pc, unsigned n);
// aarch64_native_entry_noted for an entry not reached in sequence, in a
// page with no marks and not written under routines; TOOK_SLOT when it
// was made over an entry of another PC (then counted for the run starts
// of its kind passed over, aarch64_native_sampled).
void aarch64_native_run_start(aarch64_decoded &e, uint64_t pc, bool took_slot);
// Code larger than the shadow makes its entries again each time it runs,
// over those of other PCs, and counting every run start of it cost more
// than the routines saved where it never turned hot (300 functions of
// 300 words run 50 times: 10% more host instructions than the routines
// alone, 4% now).  So while the counters of first entries are mostly
// taken from runs that never came back (aarch64_native_thrash positive),
// one such start in aarch64_native_sample_every is counted, for all of
// them, picked by a sequence of the simulator's own so that no run is
// always passed over.  Not otherwise: a function written into a buffer
// and then called in a loop, made once over another's entry, must be
// counted (the code-buffer benchmark took 21% more host instructions).
// A start made in an empty slot is always counted.
extern int32_t aarch64_native_thrash;
inline constexpr unsigned aarch64_native_sample_bits = 3;
inline constexpr uint32_t aarch64_native_sample_every = 1u << aarch64_native_sample_bits;
extern uint32_t aarch64_native_sample_state;
inline bool aarch64_native_sampled() {
  aarch64_native_sample_state = aarch64_native_sample_state * 1664525u + 1013904223u;
  return (aarch64_native_sample_state >> (32 - aarch64_native_sample_bits)) == 0;
}
// True when the entries after PC's may be made before they run: its page
// holds no marks, so no routine of the cache starts there that would run
// those words instead.  (On the large-code workload, hot code reused from
// the cache as the shadow drops it, making them in every page cost 5%
// more host instructions; in unmarked pages alone, none.)
inline bool aarch64_native_batch_page(uint64_t pc) {
  return (aarch64_code_pages[(uint32_t)pc >> AARCH64_CODE_PAGE_BITS] &
          aarch64_native_cache::page_marked) == 0;
}
// The entry of PC was just made, in a page holding marks (TOOK_SLOT: as
// for aarch64_native_run_start).
inline void aarch64_native_entry_made(aarch64_decoded &e, uint64_t pc, bool took_slot = false) {
  extern bool aarch64_native_enabled;
  if (!aarch64_native_enabled)
    return;
  bool in_sequence = aarch64_native_in_sequence(e, pc);
  uint8_t marked = aarch64_native_cache::marks(pc);
  if (in_sequence && marked == 0 &&
      (((e.word >> 26) & 7) != 5 || !aarch64_native_backward(e.word)))
    return;
  aarch64_native_entry_noted(e, pc, in_sequence, marked, took_slot);
}
// (TOOK_SLOT: FIRST was made over an entry of another PC.)  Inlined in
// its one caller: as a call it cost 0.5% more host instructions on code
// larger than the shadow.
[[gnu::always_inline]] inline void aarch64_native_entries_made(aarch64_decoded &first,
                                                               uint64_t pc, aarch64_decoded &last,
                                                               unsigned n, bool took_slot) {
  extern bool aarch64_native_enabled;
  if (!aarch64_native_enabled)
    return;
  // (where a run start is passed over, whether FIRST starts one is not
  // even looked at)
  bool passed = took_slot && aarch64_native_thrash > 0 && !aarch64_native_sampled();
  if (passed && !aarch64_native_backward(last.word))
    return;
  uint64_t end = pc + 4 * (n - 1);
  if ((aarch64_code_pages[(uint32_t)pc >> AARCH64_CODE_PAGE_BITS] |
       aarch64_code_pages[(uint32_t)end >> AARCH64_CODE_PAGE_BITS]) &
      (aarch64_native_cache::page_marked | aarch64_native_cache::page_written)) [[unlikely]] {
    // (no host code is made of words in pages written under routines)
    if (!(aarch64_code_pages[(uint32_t)pc >> AARCH64_CODE_PAGE_BITS] &
          aarch64_code_pages[(uint32_t)end >> AARCH64_CODE_PAGE_BITS] &
          aarch64_native_cache::page_written))
      aarch64_native_marked_entries(pc, n);
    return;
  }
  bool back = aarch64_native_backward(last.word);
  bool starts = !aarch64_native_in_sequence(first, pc);
  if (starts)
    aarch64_native_run_start(first, pc, took_slot && !passed);
  if (back && (n > 1 || !starts))
    aarch64_native_entry_noted(last, end, true, 0);
}
// The fetch window the loop runs the shadow in (words LOW .. LOW + SIZE -
// 1 at HOST): where a run that turns hot is read from.
struct aarch64_native_window {
  const uint8_t *host = nullptr;
  uint64_t low = 0, size = 0;
};
extern aarch64_native_window aarch64_native_fetch;
// True when host code was made from the word at the address.
bool aarch64_native_covers(uint64_t word);
// Drops the host code made from any of the SIZE bytes at ADDRESS.
void aarch64_native_store(uint32_t address, unsigned size);
// Drops all host code (the shadow is dropped with it).
void aarch64_native_flush();
// Off: the entries' routines alone, as on a host without host code.
extern bool aarch64_native_enabled;
// The entries a run counts, weighted by its length in words, before host
// code is made for it (1: at its first entry, for tests).
extern uint32_t aarch64_native_threshold;

// What the host code did, for the benchmarks and the tests.
struct aarch64_native_statistics {
  uint64_t compiled = 0;  // runs made into routines
  uint64_t refused = 0;   // runs too short or of forms not made
  uint64_t reused = 0;    // shadow entries given a routine made earlier
  uint64_t reclaims = 0;  // code area segments emptied to make room
  uint64_t store_drops = 0; // stores that dropped routines made from their words
  uint64_t flushes = 0;   // drops of all host code
  size_t area_bytes = 0;  // bytes of the code area in use
  size_t area_peak = 0;   // the most ever in use
  size_t table_bytes = 0; // host memory of the cache's tables
};
extern aarch64_native_statistics aarch64_native_stats;
// The bytes of the code area routines may use (32 MiB, less in tests).
extern size_t aarch64_native_area_limit;

#endif
