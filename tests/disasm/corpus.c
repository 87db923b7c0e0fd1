/* Code for the compiled-code differential test of the disassembler: a mix
   of integer, floating-point, vectorisable, atomic and bit-twiddling work
   that clang-19 turns into a broad set of A64 instructions. */
#include <stdint.h>

typedef __SIZE_TYPE__ size_t;

int64_t sum_i64(const int64_t *a, size_t n) {
  int64_t s = 0;
  for (size_t i = 0; i < n; i++) s += a[i] * 3 + (a[i] >> 2);
  return s;
}

void saxpy(float *y, const float *x, float a, size_t n) {
  for (size_t i = 0; i < n; i++) y[i] = a * x[i] + y[i];
}

void daxpy(double *y, const double *x, double a, size_t n) {
  for (size_t i = 0; i < n; i++) y[i] = a * x[i] + y[i];
}

void add_u8(uint8_t *d, const uint8_t *a, const uint8_t *b, size_t n) {
  /* The sum wraps to 8 bits before the XOR: a = 200, b = 100 gives 44 ^ 100 = 72. */
  for (size_t i = 0; i < n; i++) d[i] = (uint8_t)(a[i] + b[i]) ^ (uint8_t)(a[i] >> 1);
}

void widen(int32_t *d, const int16_t *s, size_t n) {
  for (size_t i = 0; i < n; i++) d[i] = s[i] * 7;
}

void narrow(int8_t *d, const int32_t *s, size_t n) {
  /* Keeps the low 8 bits without saturating: 1024 >> 3 = 128 becomes -128. */
  for (size_t i = 0; i < n; i++) d[i] = (int8_t)(s[i] >> 3);
}

uint32_t popcount_all(const uint64_t *a, size_t n) {
  uint32_t c = 0;
  for (size_t i = 0; i < n; i++) c += (uint32_t)__builtin_popcountll(a[i]);
  return c;
}

int16_t max_i16(const int16_t *a, size_t n) {
  /* Reads a[0] unconditionally, so n must be at least 1. */
  int16_t m = a[0];
  for (size_t i = 1; i < n; i++) m = a[i] > m ? a[i] : m;
  return m;
}

float dot(const float *a, const float *b, size_t n) {
  float s = 0;
  for (size_t i = 0; i < n; i++) s += a[i] * b[i];
  return s;
}

double mixed(double x, float y, int z, unsigned long w) {
  double r = x / (y + 1.5f) - (double)z * 0.25 + (double)w;
  /* Keeps the square root's argument from being negative, which would give NaN. */
  if (r < 0) r = -r;
  return __builtin_sqrt(r) + __builtin_floor(x) + __builtin_fma(x, y, 2.0);
}

/* Each conversion truncates toward zero: d = 2.75, f = -1.5 gives 2 - 1 + 5 = 6. */
int64_t conv(double d, float f) { return (int64_t)d + (int32_t)f + (uint32_t)(d * 2); }

uint64_t bits(uint64_t x, uint32_t y) {
  /* The OR with 1 or 2 keeps the counts defined when x is 0, since both builtins are undefined for
     zero. */
  uint64_t r = __builtin_bswap64(x) ^ __builtin_clzll(x | 1) ^ __builtin_ctzll(x | 2);
  r += (x >> 13) & 0x1fff;
  r |= (uint64_t)(y & 0xff) << 40;
  /* XORs r with itself rotated left by 7. */
  r ^= (r << 7) | (r >> 57);
  return r + (uint64_t)((int64_t)(int16_t)y) + __builtin_bitreverse32(y);
}

/* For a = b = 2 and c = 6, r goes 2, 3, 4 and the result is 12. */
int select(int a, int b, long c) {
  int r = a < b ? a : b;
  r += c > 5 ? 1 : 0;
  r -= (a == b) ? -1 : 0;
  return r * (c != 0 ? 3 : -3);
}

long counter;
/* Three separate atomic steps, not one transaction. From counter 0 with v = 5, the add gives 5,
   the compare with 0 fails, and the exchange stores 6 and returns 5. */
long bump(long v) {
  __atomic_fetch_add(&counter, v, __ATOMIC_SEQ_CST);
  long expected = 0;
  __atomic_compare_exchange_n(&counter, &expected, v, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  return __atomic_exchange_n(&counter, v + 1, __ATOMIC_RELEASE);
}

/* At 64 bytes it is too large for registers, so A64 calls pass and return it through memory. */
struct big { int64_t a, b, c, d; double e[4]; };
struct big copy_big(struct big x) {
  x.a += x.d;
  x.e[1] *= x.e[2];
  return x;
}

__int128 mul128(__int128 a, __int128 b) { return a * b + (a >> 3); }

void matmul4(float *c, const float *a, const float *b) {
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      float s = 0;
      for (int k = 0; k < 4; k++) s += a[i * 4 + k] * b[k * 4 + j];
      /* c must not overlap a or b, which later iterations still read. */
      c[i * 4 + j] = s;
    }
}

uint64_t table_lookup(const uint8_t *idx, size_t n) {
  static const uint64_t t[16] = {1, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53};
  uint64_t s = 0;
  /* The mask keeps the index within the 16 entries: 0x23 selects t[3] = 7. */
  for (size_t i = 0; i < n; i++) s += t[idx[i] & 15];
  return s;
}

int switcher(int k, int v) {
  switch (k) {
    case 0: return v + 1;
    case 1: return v * 5;
    case 2: return v - 9;
    case 3: return v << 2;
    case 4: return v / 7;
    case 5: return v % 11;
    default: return -v;
  }
}
