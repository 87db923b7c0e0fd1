// Host code for straight runs of guest code: where the host is x86-64,
// the untraced loop turns a run of frequent integer forms (no branches)
// into one routine of host instructions that keeps the guest registers in
// the register block, and installs it as the routine of the run's first
// entry.  The routine runs the whole run only when the tick batch outlasts
// it, else the entry's own routine runs; an access that misses the memory
// windows or a store to a page of code leaves it at that instruction, with
// the registers and the count as the entries would have left them.  The
// words it was made from are watched like the words of entries: a store
// to one of them, or any flush of the shadow, drops all host code.
#ifndef AARCH64_AARCH64_NATIVE_H
#define AARCH64_AARCH64_NATIVE_H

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

#endif
