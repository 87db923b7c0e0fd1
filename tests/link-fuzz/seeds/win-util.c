/* Helpers of the Windows seeds: a jump table, read-only data and a
   function /opt:ref drops. */
static const short wtable[] = {5, 3, 8, 1};
int util_w(int v) {
  switch (v & 7) {
    case 0: return 1;
    case 1: return v * 3;
    case 2: return v - 4;
    case 3: return v << 1;
    case 4: return v / 5;
    default: return wtable[v & 3];
  }
}
int util_w_unused(int v) { return v + wtable[1]; }
