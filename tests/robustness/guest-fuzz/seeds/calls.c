/* A seed program for the guest fuzzer: calls through a table of function
   pointers in data (damage to it sends the branch anywhere), a switch
   that compiles to a jump table, recursion, string and memory work in the
   C library, and output through printf. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef unsigned long (*step_fn)(unsigned long);

static unsigned long twice(unsigned long v) { return v * 2 + 1; }
static unsigned long rotate(unsigned long v) { return (v << 7) | (v >> 57); }
static unsigned long fold(unsigned long v) { return v ^ (v >> 13); }
static unsigned long count(unsigned long v) { return (unsigned long)__builtin_popcountl(v) + v; }

step_fn steps[] = {twice, rotate, fold, count};

static unsigned long pick(unsigned long v, int k) {
  switch (k & 7) {
  case 0: return v + 3;
  case 1: return v * 5;
  case 2: return v ^ 0x55aa;
  case 3: return v - 7;
  case 4: return v >> 1;
  case 5: return ~v;
  case 6: return v | 0x100;
  default: return v & 0xffff;
  }
}

static unsigned long walk(unsigned long v, int depth) {
  if (depth == 0)
    return v;
  return walk(steps[depth & 3](v), depth - 1) + (unsigned long)depth;
}

int main(void) {
  unsigned long v = 1;
  for (int i = 0; i < 3000; i++)
    v = pick(steps[i & 3](v), i);
  v += walk(v, 40);
  char text[64];
  char *copy = malloc(64);
  snprintf(text, sizeof text, "value %lx", v);
  memcpy(copy, text, strlen(text) + 1);
  printf("%s %zu\n", copy, strlen(copy));
  free(copy);
  return (int)(v & 0x3f);
}
