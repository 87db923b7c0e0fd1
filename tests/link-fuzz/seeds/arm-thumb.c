/* Thumb code of the ARM seeds: interworking calls back into A32 code,
   a jump table and TLS of its own. */
__thread int thumb_tls = 5;
extern int arm_start(int);
int thumb_twice(int v) { return v * 2 + thumb_tls; }
int thumb_mix(int a, int b) {
  switch (a & 3) {
    case 0: return a + b;
    case 1: return a - b;
    case 2: return a * b;
    default: return b;
  }
}
int thumb_back(int v) { return v > 100 ? v : arm_start(v + 100); }
