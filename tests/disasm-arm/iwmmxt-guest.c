// Guest side of the iWMMXt probes: an ARM Linux user-mode program without a
// C library, run under an iWMMXt CPU model.  For each case it sets fixed
// values into the data, control and core registers and a memory buffer,
// runs the case's words (generated stubs) and prints what changed, one
// fact a line.  A word the CPU does not know raises SIGILL, which the
// handler turns into the line "sigill" ("sigsegv" for a wild access).
typedef unsigned int u32;

enum { kBuffer = 256, kBase = 128 };

// Read and written by the generated stubs.
u32 iw_wr_in[2 * 16], iw_wr_out[2 * 16];  // low word first
u32 iw_ctl_in[6], iw_ctl_out[6];          // wcssf, wcasf, wcgr0-3
u32 iw_core_in[13], iw_core_out[13], iw_flags_out;
volatile u32 iw_signal;
unsigned char iw_buf[kBuffer];
extern void (*const iw_cases[])(void);
extern const u32 iw_case_count;
extern void iw_signal_handler(void);
extern void iw_restorer(void);

static unsigned char buf_in[kBuffer];

static long sys(long n, long a, long b, long c, long d) {
  register long r0 __asm__("r0") = a, r1 __asm__("r1") = b, r2 __asm__("r2") = c;
  register long r3 __asm__("r3") = d, r7 __asm__("r7") = n;
  __asm__ volatile("svc 0" : "+r"(r0) : "r"(r1), "r"(r2), "r"(r3), "r"(r7) : "memory");
  return r0;
}

static char line[128];
static int len;
static void put(const char *s) { while (*s) line[len++] = *s++; }
static void hex(u32 v, int digits) {
  for (int i = digits - 1; i >= 0; --i) line[len++] = "0123456789abcdef"[(v >> (4 * i)) & 15];
}
static void dec(u32 v) {
  char t[12];
  int n = 0;
  do t[n++] = (char)('0' + v % 10); while (v /= 10);
  while (n) line[len++] = t[--n];
}
static void offset(int d) {
  put("base");
  put(d < 0 ? "-" : "+");
  dec((u32)(d < 0 ? -d : d));
}
static void flush(void) {
  line[len++] = '\n';
  sys(4, 1, (long)line, len, 0);
  len = 0;
}

// The same inputs for every case (a stored-to wild address cannot carry
// over): register bytes from a small generator, so lanes differ in sign
// and order; r4 points into the buffer, r3 holds a small offset.
static void set_inputs(void) {
  u32 seed = 0x2545f491u;
  for (int i = 0; i < 32; ++i) {
    seed = seed * 1103515245u + 12345u;
    iw_wr_in[i] = seed ^ (seed >> 13);
  }
  for (int i = 0; i < 13; ++i) iw_core_in[i] = 0x01010101u * (u32)(i + 1) + 0x10203000u * (u32)(i & 3);
  iw_core_in[3] = 8;
  iw_core_in[4] = (u32)&iw_buf[kBase];
  // wCASF and wCSSF start clear; the shift-amount registers differ.
  iw_ctl_in[0] = iw_ctl_in[1] = 0;
  iw_ctl_in[2] = 4, iw_ctl_in[3] = 8, iw_ctl_in[4] = 3, iw_ctl_in[5] = 37;
  for (int i = 0; i < kBuffer; ++i) iw_buf[i] = buf_in[i] = (unsigned char)(i * 7 + 3);
}

static void report(u32 c) {
  static const char *const control[6] = {"wcssf", "wcasf", "wcgr0", "wcgr1", "wcgr2", "wcgr3"};
  put("case ");
  dec(c);
  flush();
  if (iw_signal) {
    put(iw_signal == 4 ? "sigill" : "sigsegv");
    flush();
    return;
  }
  for (int i = 0; i < 16; ++i)
    if (iw_wr_out[2 * i] != iw_wr_in[2 * i] || iw_wr_out[2 * i + 1] != iw_wr_in[2 * i + 1]) {
      put("wr");
      dec((u32)i);
      put(" ");
      hex(iw_wr_out[2 * i + 1], 8);
      hex(iw_wr_out[2 * i], 8);
      flush();
    }
  for (int i = 0; i < 13; ++i)
    if (iw_core_out[i] != iw_core_in[i]) {
      put("r");
      dec((u32)i);
      put(" ");
      if (i == 4) offset((int)(iw_core_out[i] - iw_core_in[i]));
      else hex(iw_core_out[i], 8);
      flush();
    }
  if (iw_flags_out >> 28) {
    put("nzcv ");
    hex(iw_flags_out >> 28, 1);
    flush();
  }
  for (int i = 0; i < 6; ++i)
    if (iw_ctl_out[i] != iw_ctl_in[i]) {
      put(control[i]);
      put(" ");
      hex(iw_ctl_out[i], 8);
      flush();
    }
  for (int i = 0; i < kBuffer; ++i)
    if (iw_buf[i] != buf_in[i]) {
      put("mem ");
      offset(i - kBase);
      put(" ");
      hex(iw_buf[i], 2);
      flush();
    }
}

void iw_main(void) {
  // rt_sigaction(SIGILL, SIGSEGV) with SA_SIGINFO, SA_RESTORER and SA_NODEFER.
  struct {
    void (*handler)(void);
    u32 flags;
    void (*restorer)(void);
    u32 mask[2];
  } action = {iw_signal_handler, 0x44000004u, iw_restorer, {0, 0}};
  sys(174, 4, (long)&action, 0, 8);
  sys(174, 11, (long)&action, 0, 8);
  for (u32 c = 0; c < iw_case_count; ++c) {
    set_inputs();
    iw_signal = 0;
    iw_cases[c]();
    report(c);
  }
}
