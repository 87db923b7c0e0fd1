// Big-endian AArch64 links that run: bare guests and the guest runtime
// built for aarch64_be-none-elf, linked by qel-ld and ld.lld-19 from one
// command line and run under qemu-aarch64_be (the simulator takes
// little-endian programs only), with every function disassembling alike.
#include <regex>
#include <set>

#include "tests/link-eh/unwind-summary.h"
#include "tests/link-run/link-run.h"
#include "tests/testlib/process.h"

namespace linkrun {
namespace {

const char *const BE = "--target=aarch64_be-none-elf";

struct big_endian_link : link_run {
  std::string crt0, last, zero, bare_lib, sh_lib;

  void SetUp() override {
    if (std::string(QEMU_AARCH64_BE).empty()) GTEST_SKIP() << "no qemu-aarch64_be";
    // The runtime's own sources, built big-endian.
    auto rt = [&](const char *name, const char *file) {
      testlib::process_result r = testlib::run_process(
          GUEST_CLANG, {BE, "-O2", "-ffreestanding", "-nostdinc", "-I" GUEST_RUNTIME_SOURCE,
                        "-isystem", GUEST_CLANG_INCLUDE, "-c",
                        std::string(GUEST_RUNTIME_SOURCE) + "/" + file, "-o", dir.file(name)});
      EXPECT_EQ(r.status, 0) << r.err;
      return dir.file(name);
    };
    crt0 = rt("be-crt0.o", "crt0.S");
    last = rt("be-last.o", "last.S");
    zero = rt("be-zero.o", "zero.S");
    bare_lib = archive("be-bare", {crt0, rt("be-bare.o", "bare.c")});
    sh_lib = archive("be-sh", {rt("be-semihost.o", "semihost.c")});
  }

  std::string be(const std::string &name, const std::string &source,
                 const std::string &flags = "") {
    return c(name, source, false, std::string(BE) + " " + flags);
  }

  // Both links of ARGS (ld.lld-19 with the guest script, qel-ld with its
  // placement options, as the little-endian guests are linked) run alike
  // under qemu-aarch64_be; both outputs stay in kept/.  With DISASM every
  // function must also disassemble alike (not where the linkers name their
  // stubs apart).
  void expect_alike_be(const std::vector<std::string> &args,
                       const std::string &reserve = "0x8000000", bool disasm = true) {
    std::vector<std::string> cmd = {
        LINK_COMPARE, "--qel-ld", QEL_LD, "--sim", AARCH64_SIM, "--qemu", QEMU_AARCH64_BE,
        "--no-sim", "--reserve", reserve, "--keep", dir.file("kept"),
        "--lld-only", std::string("-T ") + GUEST_SCRIPT,
        "--qel-only",
        "--section-start=.text.zero=0 --section-start=.tdata=0x10 -u end " + crt0,
        "--qel-last", last, "--", "--gc-sections", "--build-id=none", "--no-relax", zero};
    if (disasm) cmd.insert(cmd.begin() + 1, {"--disasm", LINK_DISASM_COMPARE});
    cmd.insert(cmd.end(), args.begin(), args.end());
    cmd.insert(cmd.end(), {"--start-group", bare_lib, sh_lib, "--end-group"});
    testlib::process_options options;
    options.timeout_seconds = 120;
    testlib::process_result r = testlib::run_process("/bin/bash", cmd, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }

  std::string tool(const std::string &command, const std::string &file) {
    testlib::process_result r =
        testlib::run_process("/bin/sh", {"-c", command + " \"$0\"", dir.file("kept/" + file)});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

const char *const SAY =
    "#include \"semihost.h\"\n"
    "static void say(const char *s) { unsigned n = 0; while (s[n]) n++;\n"
    "  sh_write(SH_STDOUT, s, n); }\n"
    "static void say_hex(unsigned long v) { char b[19]; b[0] = '0'; b[1] = 'x';\n"
    "  for (int i = 0; i < 16; i++) b[2 + i] = \"0123456789abcdef\"[(v >> (60 - 4 * i)) & 15];\n"
    "  b[18] = 0; say(b); say(\"\\n\"); }\n";

// Data words of every width, pointers in data, TLS of both kinds, a jump
// table and a call across objects: each value printed, so that a word
// written in the wrong byte order shows.
TEST_F(big_endian_link, DataTlsAndCallsRunAsTheReferenceOutput) {
  const std::string main_o = be("main", std::string(SAY) +
      "__thread long tls_init = 0x1122334455667788;\n"
      "__thread int tls_zero;\n"
      "__thread short tls_small = 0x1234;\n"
      "extern int helper(int);\n"
      "extern const char *names[];\n"
      "extern long table[];\n"
      "long counters[4];\n"
      "int (*fp)(int) = helper;\n"
      "short halves[2] = {0x0102, 0x0304};\n"
      "__attribute__((noinline)) int pick(int k) { switch (k) {\n"
      "  case 0: return 11; case 1: return 22; case 2: return 33; case 3: return 44;\n"
      "  case 4: return 55; case 5: return 66; default: return 0; } }\n"
      "int main(void) {\n"
      "  tls_zero += 5; counters[1] = tls_init; counters[2] = fp(tls_zero);\n"
      "  say(names[1]); say_hex(counters[1]); say_hex(counters[2]); say_hex(table[0]);\n"
      "  say_hex(table[1]); say_hex((unsigned long)tls_small + halves[1]);\n"
      "  say_hex(pick(counters[2] & 3) + pick(4));\n"
      "  return (int)(counters[2] & 0x7f); }\n");
  const std::string other_o = be("other",
      "const char *names[] = {\"zero\\n\", \"one\\n\"};\n"
      "extern long counters[];\n"
      "long table[2] = {(long)&counters[1], 0x0a0b0c0d0e0f1011};\n"
      "__attribute__((noinline)) int helper(int x) { return x * 7 + 1; }\n");
  expect_alike_be({main_o, other_o});
  // Joined by qel-ld -r, the objects make the same program.
  std::string err;
  ASSERT_EQ(qel_ld({"-r", main_o, other_o, "-o", dir.file("joined.o")}, &err), 0) << err;
  expect_alike_be({dir.file("joined.o")});
}

// A call beyond the reach of BL goes through a stub whose address words
// are written in the output's byte order.
TEST_F(big_endian_link, FarCallsGoThroughStubs) {
  const std::string near = be("near", std::string(SAY) +
      "extern int far_a(int), far_b(int);\n"
      "__attribute__((noinline)) int near_helper(int x) { say(\"near\\n\"); return x + 1; }\n"
      "int main(void) { say(\"start\\n\"); int v = far_a(1) + far_b(2);\n"
      "  say(v == 9 ? \"sum\\n\" : \"bad\\n\"); return v; }\n");
  const std::string far = be("far",
      "extern int near_helper(int);\n"
      "#define FAR __attribute__((noinline, section(\".text.far\")))\n"
      "FAR int far_a(int x) { return near_helper(x) * 2; }\n"
      "FAR int far_b(int x) { return near_helper(x + 1) + 1; }\n");
  for (const char *place : {"0x20000000", "0x200000000"}) {
    SCOPED_TRACE(place);
    char reserve[32];
    std::snprintf(reserve, sizeof reserve, "0x%llx",
                  static_cast<unsigned long long>(std::stoull(place, nullptr, 16) + 0x10000000));
    expect_alike_be({near, far, std::string("--section-start=.text.far=") + place}, reserve,
                    false);
    const std::string listing = tool("llvm-objdump-19 -d --no-show-raw-insn", "qel.elf");
    for (const char *stub : {"__far_a_veneer", "__far_b_veneer", "__near_helper_veneer"})
      EXPECT_NE(listing.find(std::string("<") + stub + ">:"), std::string::npos) << stub;
  }
}

// The unwind tables of a big-endian program: the same frame descriptions
// for the same functions as ld.lld-19 writes, and a search table whose
// entries name them.
TEST_F(big_endian_link, UnwindTablesMatchTheReferenceOutput) {
  const std::string main_o = be("main", std::string(SAY) +
      "__attribute__((noinline)) int leaf(int x) { return x * 3; }\n"
      "__attribute__((noinline)) int mid(int x) { say(\"mid\\n\"); return leaf(x) + 1; }\n"
      "int main(void) { return mid(4); }\n",
      "-funwind-tables");
  expect_alike_be({main_o, "--eh-frame-hdr"});
  std::string error;
  const std::string ours = dir.file("kept/qel.elf"), theirs = dir.file("kept/lld.elf");
  const std::vector<std::string> fdes = linkeh::fde_functions(ours, error);
  EXPECT_EQ(fdes, linkeh::fde_functions(theirs, error)) << error;
  for (const char *f : {"leaf", "mid", "main"}) EXPECT_TRUE(linkeh::covers(fdes, f)) << f;
  EXPECT_EQ(linkeh::cies(ours, error), linkeh::cies(theirs, error)) << error;
  EXPECT_EQ(linkeh::check_eh_frame_hdr(ours), "");
}

}  // namespace
}  // namespace linkrun
