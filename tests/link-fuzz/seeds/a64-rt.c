/* The compiler-runtime routines the static C library calls, for which the
   cross tools carry no library: the outline atomics (built inline here),
   two quad-precision comparisons and the unwinder's entry points (the
   seed programs never throw through C). */
#define CAS(n, type, order)                                                      \
  type __aarch64_cas##n##_##order(type expected, type desired, type *p) {        \
    __atomic_compare_exchange_n(p, &expected, desired, 0, __ATOMIC_SEQ_CST,      \
                                __ATOMIC_SEQ_CST);                               \
    return expected;                                                             \
  }
/* Gives back the value *p held before the operation. The operand comes first and the pointer last,
   the reverse of the builtin's order. */
#define RMW(op, builtin, n, type, order)                                         \
  type __aarch64_##op##n##_##order(type v, type *p) {                            \
    return builtin(p, v, __ATOMIC_SEQ_CST);                                      \
  }
#define ALL(order)                                                               \
  CAS(4, unsigned, order) CAS(8, unsigned long, order)                           \
  RMW(ldadd, __atomic_fetch_add, 4, unsigned, order)                             \
  RMW(ldadd, __atomic_fetch_add, 8, unsigned long, order)                        \
  RMW(ldset, __atomic_fetch_or, 4, unsigned, order)                              \
  RMW(ldclr, __atomic_fetch_and, 4, unsigned, order)                             \
  RMW(swp, __atomic_exchange_n, 4, unsigned, order)                              \
  RMW(swp, __atomic_exchange_n, 8, unsigned long, order)
/* The order only ends up in the function's name: each body is sequentially consistent, at least as
   strong as any name asks for. */
ALL(relax)
ALL(acq)
ALL(rel)
ALL(acq_rel)

typedef struct { unsigned long lo, hi; } quad;
static int quad_nan(quad q) {
  /* An infinity also has an all-ones exponent, but its 112 fraction bits are zero, so it gives 0. */
  return ((q.hi >> 48) & 0x7fff) == 0x7fff && ((q.hi & 0xffffffffffffUL) | q.lo);
}
int __unordtf2(long double a, long double b) {
  quad x, y;
  __builtin_memcpy(&x, &a, sizeof x);
  __builtin_memcpy(&y, &b, sizeof y);
  return quad_nan(x) || quad_nan(y);
}
int __letf2(long double a, long double b) {
  quad x, y;
  __builtin_memcpy(&x, &a, sizeof x);
  __builtin_memcpy(&y, &b, sizeof y);
  /* Callers test the result with <= 0, so 1 makes a <= b false for a NaN. */
  if (quad_nan(x) || quad_nan(y)) return 1;
  const int sx = x.hi >> 63, sy = y.hi >> 63;
  /* The shift drops both sign bits, so -0 and +0 compare equal. */
  if (sx != sy) return ((x.hi | y.hi) << 1 | x.lo | y.lo) ? (sx ? -1 : 1) : 0;
  /* With equal signs the bits order like unsigned integers, high word first, since the exponent
     lies above the fraction. Negatives reverse that: -2 against -1 gives c = 1 and returns -1. */
  int c = x.hi != y.hi ? (x.hi < y.hi ? -1 : 1) : x.lo != y.lo ? (x.lo < y.lo ? -1 : 1) : 0;
  return sx ? -c : c;
}
int __gcc_personality_v0(void) { return 8; /* continue unwinding */ }
/* Must not return: compiled code has nothing valid to run after this call. */
void _Unwind_Resume(void *exception) { __builtin_trap(); }
