/* Functions of the bare-metal seed: one in a section the link places far
   from the caller, one beside it, and one nothing uses. */
__attribute__((section(".text.far"), noinline)) int bm_far(int v) { return v * 7; }
__attribute__((noinline)) int bm_near(int v) { return bm_far(v) + 1; }
int bm_unused(int v) { return v + 99; }
