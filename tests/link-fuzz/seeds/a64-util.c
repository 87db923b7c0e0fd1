/* Helpers of the AArch64 seeds: a jump table, read-only data, a TLS
   definition another object reads, and a function left for garbage
   collection. */
__thread int tls_shared = 11;
static const int weights[] = {3, 1, 4, 1, 5, 9, 2, 6};

int util_sum(int a, int b) { return a + b + weights[(a ^ b) & 7]; }
int util_scale(int a, int b) {
  switch (a & 7) {
    case 0: return b;
    case 1: return b * 2;
    case 2: return b - 7;
    case 3: return b << 3;
    case 4: return b / 3;
    case 5: return b % 11;
    default: return -b;
  }
}
int util_unused(int a) { return a * weights[2]; }
int util_print(const char *f, ...) { return f[0]; }
