/* Atomics of 64 and 128 bits for the compiled-code differential: built with
   the 128-bit atomics and the later acquire/release extensions, clang-19
   emits their pair loads, stores, swaps and bit operations. */
#include <stdatomic.h>

_Atomic __int128 quad;
_Atomic long word;

__int128 quad_and(__int128 v) { return atomic_fetch_and(&quad, v); }
__int128 quad_or(__int128 v) { return atomic_fetch_or(&quad, v); }
__int128 quad_swap(__int128 v) { return atomic_exchange(&quad, v); }
__int128 quad_acquire(void) { return atomic_load_explicit(&quad, memory_order_acquire); }
void quad_release(__int128 v) { atomic_store_explicit(&quad, v, memory_order_release); }
int quad_cas(__int128 *expected, __int128 v) {
  return atomic_compare_exchange_strong(&quad, expected, v);
}
long word_acquire(void) { return atomic_load_explicit(&word, memory_order_acquire); }
void word_release(long v) { atomic_store_explicit(&word, v, memory_order_release); }
long word_add(long v) { return atomic_fetch_add(&word, v); }
long word_clear(long v) { return atomic_fetch_and(&word, ~v); }
