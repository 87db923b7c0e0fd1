// Host code for straight runs of guest code: where the host is x86-64,
// the untraced loop turns a run of frequent integer forms into one routine
// of host instructions that keeps the guest registers in the register
// block.  Routines live in a code cache keyed by the guest PC they start
// at, so that a PC whose shadow entry is remade gets its routine back
// without compiling again, and go on from one to the next by a shared
// dispatcher (or a direct jump to a routine made earlier), leaving the
// host code only for a PC that has neither a routine nor a shadow entry.
// A routine runs its whole run only when the tick batch outlasts it, else
// the shadow entry's own routine runs; an access that misses the memory
// windows or a store to a page of code leaves it at that instruction, with
// the registers and the count as the entries would have left them.  The
// words it was made from are watched like the words of entries: a store
// to one of them, or any flush of the shadow, drops all host code, and so
// does a full code area (the cache is reclaimed as a whole).
#ifndef AARCH64_AARCH64_NATIVE_H
#define AARCH64_AARCH64_NATIVE_H

#include <cstddef>
#include <cstdint>

#include "aarch64/aarch64-predecode.h"

// Host code for the run of words from PC (E, just made for PC, is its
// entry; the words at LOW .. LOW + SIZE - 1 are in the fetch window at
// HOST), installed as E's routine when the run is long enough.
void aarch64_native_compile(aarch64_decoded &e, uint64_t pc, const uint8_t *host, uint64_t low,
                            uint64_t size);
// True when host code was made from the word at the address.
bool aarch64_native_covers(uint64_t word);
// Drops all host code (the shadow is dropped with it).
void aarch64_native_flush();
// Off: the entries' routines alone, as on a host without host code.
extern bool aarch64_native_enabled;

// What the host code did, for the benchmarks and the tests.
struct aarch64_native_statistics {
  uint64_t compiled = 0;  // runs made into routines
  uint64_t refused = 0;   // runs too short or of forms not made
  uint64_t reused = 0;    // shadow entries given a routine made earlier
  uint64_t reclaims = 0;  // code area found full and emptied
  uint64_t flushes = 0;   // drops of the host code for any other reason
  size_t area_bytes = 0;  // bytes of the code area in use
  size_t area_peak = 0;   // the most ever in use
  size_t table_bytes = 0; // host memory of the cache's tables
};
extern aarch64_native_statistics aarch64_native_stats;
// The bytes of the code area routines may use (32 MiB, less in tests).
extern size_t aarch64_native_area_limit;

#endif
