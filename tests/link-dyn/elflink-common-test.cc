// Common symbols (-fcommon) in position-independent links whose inputs
// bring no .bss section of their own: the commons still get their .bss,
// in a PIE and in a shared object, on the AArch64 and the armhf guest,
// and the programs run as ld.lld-19's do.
#include <string>

#include "tests/link-dyn/dyn-link.h"

namespace linkdyn {
namespace {

// Only commons: no initialised or static data, and no start files (which
// bring an empty .bss each), so no .bss input.  The program writes its
// result itself and ends with it as its status.
const char *const LIB = "int lib_count;\nint lib_bump(int by) { lib_count += by; return lib_count; }\n";
const char *const MAIN = R"src(int seen;
extern int lib_count;
int lib_bump(int);
static long sys(long number, long a, long b, long c) {
#if defined(__aarch64__)
  register long x8 __asm__("x8") = number, x0 __asm__("x0") = a, x1 __asm__("x1") = b,
                x2 __asm__("x2") = c;
  __asm__ volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
  return x0;
#else
  register long r7 __asm__("r7") = number, r0 __asm__("r0") = a, r1 __asm__("r1") = b,
                r2 __asm__("r2") = c;
  __asm__ volatile("svc #0" : "+r"(r0) : "r"(r7), "r"(r1), "r"(r2) : "memory");
  return r0;
#endif
}
#if defined(__aarch64__)
enum { WRITE = 64, EXIT = 93 };
#else
enum { WRITE = 4, EXIT = 1 };
#endif
void _start(void) {
  seen = lib_bump(3) + lib_bump(4);
  char text[] = {'0' + seen / 10, '0' + seen % 10, ' ', '0' + lib_count, '\n'};
  sys(WRITE, 1, (long)text, sizeof text);
  sys(EXIT, seen, 0, 0);
  for (;;) {}
}
)src";

struct common_link : dyn_link, testing::WithParamInterface<const guest_machine *> {
  common_link() : dyn_link(*GetParam()) {}
};

TEST_P(common_link, CommonsWithoutBssInputsRunAlike) {
  const std::string lib = cc("lib", LIB, "-fPIC -fcommon");
  const std::string main = cc("main", MAIN, "-fPIE -fcommon -fno-stack-protector");
  ASSERT_TRUE(link_both({"-shared", "-soname", "libcommon.so", lib}, "libcommon.so"));
  for (linker l : {linker::LLD, linker::QEL}) {
    std::string err;
    ASSERT_EQ(link(l,
                   {"-pie", "-dynamic-linker", guest.dynamic_linker, "-e", "_start", main, "-L",
                    out_dir(l), "-lcommon"},
                   "main", &err),
              0)
        << linker_name(l) << ": " << err;
  }
  const testlib::process_result r = expect_same_run("main");
  EXPECT_EQ(r.out, "10 7\n");
  EXPECT_EQ(r.status, 10);
}

INSTANTIATE_TEST_SUITE_P(Guests, common_link, testing::Values(&AARCH64_GUEST, &ARM_GUEST),
                         [](const testing::TestParamInfo<const guest_machine *> &info) {
                           return std::string(info.param == &AARCH64_GUEST ? "aarch64" : "arm");
                         });

}  // namespace
}  // namespace linkdyn
