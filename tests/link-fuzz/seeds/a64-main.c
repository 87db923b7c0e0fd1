/* AArch64 Linux program: commons, TLS, weak references, function-pointer
   tables, constructors and merged strings, calling the helper object and
   archive members. */
int printf(const char *, ...);

int tally;                        /* common */
long slots[32];                   /* common */
int seeded = 17;
const char *banner = "fuzz seed";
__thread int tls_count = 3;
__thread long tls_zero;
extern __thread int tls_shared;
extern int util_sum(int, int);
extern int util_scale(int, int);
extern int arch_first(int);
__attribute__((weak)) int tunable(int x) { return x ^ 5; }
__attribute__((weak)) extern int absent_hook(int);

typedef int (*binop)(int, int);
binop ops[] = {util_sum, util_scale};
static int triple(int v) { return v * 3; }
int (*unary)(int) = triple;

__attribute__((constructor)) static void early(void) { tally = 1; }

int main(int argc, char **argv) {
  int r = 0;
  for (int i = 0; i < 2; i++) r += ops[i](argc, 9);
  r += unary(tls_count) + (int)tls_zero + tls_shared + tunable(tally) + arch_first(r);
  if (absent_hook) r += absent_hook(2);
  slots[5] = r;
  printf("%s %d %d %s\n", banner, r, seeded, argv[0] ? "x" : "y");
  return 0;
}
