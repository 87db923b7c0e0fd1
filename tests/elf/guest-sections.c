/* Guest program whose output depends on every kind of loadable section
   being copied from its ELF file: initialised data of several sizes and
   alignments, read-only tables, a function-pointer table, data placed in
   a section of its own, and zero-filled memory that must stay zero. */
#include <stdint.h>
#include <stdio.h>

static uint8_t bytes[37] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
static uint64_t words[4] __attribute__((aligned(64))) = {
    0x0123456789abcdefull, 0xfedcba9876543210ull, 42, 0x8000000000000000ull};
static const char *const names[] = {"alpha", "beta", "gamma"};
static const uint32_t table[1024] = {[0] = 7, [511] = 0x55aa, [1023] = 9};
static uint32_t own_section[3] __attribute__((section(".data.own"))) = {11, 22, 33};
static uint32_t zeros[4096];

static int twice(int x) { return 2 * x; }
static int thrice(int x) { return 3 * x; }
static int (*const ops[])(int) = {twice, thrice};

static uint32_t checksum(const void *p, unsigned n) {
  const uint8_t *b = p;
  uint32_t sum = 0;
  for (unsigned i = 0; i < n; i++) sum = sum * 31 + b[i];
  return sum;
}

int main(void) {
  printf("bytes %08lx\n", (unsigned long)checksum(bytes, sizeof bytes));
  printf("words %016llx %016llx %llu %016llx\n", (unsigned long long)words[0],
         (unsigned long long)words[1], (unsigned long long)words[2],
         (unsigned long long)words[3]);
  printf("names %s %s %s\n", names[0], names[1], names[2]);
  printf("table %08lx\n", (unsigned long)checksum(table, sizeof table));
  printf("own %u %u %u\n", (unsigned)own_section[0], (unsigned)own_section[1],
         (unsigned)own_section[2]);
  uint32_t nonzero = 0;
  for (unsigned i = 0; i < 4096; i++) nonzero |= zeros[i];
  printf("zeros %u\n", (unsigned)nonzero);
  printf("ops %d %d\n", ops[0](5), ops[1](5));
  return (int)(words[2] - 40);
}
