/* Bare-metal AArch64 guest, linked like the tree's guests over the guest
   runtime: TLS at its fixed place, a call to a function placed far away
   (branch stubs), and string output through the runtime. */
#include "semihost.h"

__thread int bm_tls = 4;
extern int bm_far(int);
extern int bm_near(int);
static const char bm_text[] = "bare metal seed\n";

int main(int argc, char **argv) {
  sh_write(SH_STDOUT, bm_text, sizeof bm_text - 1);
  return (bm_far(argc) + bm_near(bm_tls)) & 0x7f;
}
