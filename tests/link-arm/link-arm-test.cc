// 32-bit ARM links that run: small programs compiled by clang-19 for ARM,
// Thumb-2, M-profile Thumb and big-endian BE8 targets (and mixes of ARM
// and Thumb objects), linked by qel-ld and by ld.lld-19 from one command
// line through tests/link/link-compare.sh, and run under qemu-arm or
// qemu-armeb with their standard output and exit status compared.  Both
// links place the output sections at the same addresses, so that where
// both linkers take the same approach the disassembly (with the raw
// instruction bytes, which shows BE8 code order too) must be equal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

// A runtime of the programs' own: semihosting output and exit (qemu-arm
// serves SVC 0x123456 in ARM state and SVC 0xAB in Thumb state; the
// console is opened as ":tt", whose handle writes to standard output),
// and the entry point.
const char *const RUNTIME = R"rt(
static inline int sh_call(int op, void *arg) {
  register int r0 __asm__("r0") = op;
  register void *r1 __asm__("r1") = arg;
#if defined(__thumb__)
  __asm__ volatile("svc 0xab" : "+r"(r0) : "r"(r1) : "memory");
#else
  __asm__ volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
#endif
  return r0;
}
static int out_handle = -1;
void sh_puts(const char *s) {
  if (out_handle < 0) {
    int open_block[3] = {(int)":tt", 4, 3};
    out_handle = sh_call(1, open_block);
  }
  unsigned n = 0;
  while (s[n]) n++;
  int block[3] = {out_handle, (int)s, (int)n};
  sh_call(5, block);
}
void sh_put_int(int v) {
  char buf[16];
  int at = 15;
  unsigned u = v < 0 ? -(unsigned)v : (unsigned)v;
  buf[at] = 0;
  buf[--at] = '\n';
  do { buf[--at] = (char)('0' + u % 10); u /= 10; } while (u);
  if (v < 0) buf[--at] = '-';
  sh_puts(buf + at);
}
void sh_exit(int code) {
  int block[2] = {0x20026, code};
  sh_call(0x20, block);
  for (;;) {}
}
extern int main(void);
void _start(void) { sh_exit(main()); }
)rt";

// Globals read through absolute addresses, a table of function
// pointers, a jump table, recursion, division and 64-bit arithmetic.
// Text lives in .data arrays: merged string sections are laid out
// differently by the two linkers.
const char *const PROGRAM = R"(
void sh_puts(const char *);
void sh_put_int(int);
char banner[] = "relocated\n";
int counter = 3;
int squares[8];
static const short primes[] = {2, 3, 5, 7, 11, 13};
__attribute__((noinline)) int add(int a, int b) { return a + b; }
__attribute__((noinline)) int mul(int a, int b) { return a * b; }
__attribute__((noinline)) int sub(int a, int b) { return a - b; }
int (*const ops[])(int, int) = {add, mul, sub};
__attribute__((noinline)) int pick(int k) {
  switch (k) {
    case 0: return 17; case 1: return 23; case 2: return 31; case 3: return 47;
    case 4: return 59; case 5: return 61; default: return -1;
  }
}
__attribute__((noinline)) int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
volatile int divisor = 7;
int main(void) {
  sh_puts(banner);
  for (int i = 0; i < 8; i++) squares[i] = i * i;
  int sum = 0;
  for (int i = 0; i < 3; i++) sum += ops[i](counter + i, primes[i + 1]);
  sh_put_int(sum);
  for (int k = 0; k < 7; k++) sum += pick(k);
  sh_put_int(sum);
  sh_put_int(fib(12));
  sh_put_int(1000 / divisor);
  long long wide = (long long)counter * 0x12345678;
  sh_put_int((int)(wide >> 20));
  sh_put_int(squares[7]);
  return sum & 0x7f;
}
)";

// Calls between ARM and Thumb objects: direct calls (a BL that becomes
// BLX), calls through pointers held in data and in registers, and calls
// back into the caller's state.
const char *const ARM_SIDE = R"(
void sh_put_int(int);
int thumb_twice(int);
int thumb_apply(int (*)(int), int);
__attribute__((noinline)) int arm_inc(int x) { return x + 1; }
int (*const to_thumb)(int) = thumb_twice;
int main(void) {
  int v = thumb_twice(20);
  sh_put_int(v);
  v = to_thumb(v);
  sh_put_int(v);
  v = thumb_apply(arm_inc, v);
  sh_put_int(v);
  return v - 80;
}
)";
const char *const THUMB_SIDE = R"(
void sh_put_int(int);
int arm_inc(int);
__attribute__((noinline)) int thumb_twice(int x) { return arm_inc(x) * 2 - 2; }
__attribute__((noinline)) int thumb_apply(int (*f)(int), int x) {
  int r = f(x);
  sh_put_int(r);
  return arm_inc(r) + 1;
}
)";

// Thread-local variables of the local-exec model: their offsets from the
// thread pointer come from the link (the 8-byte control block, then
// .tdata and .tbss).  The thread pointer is a block of the program's own,
// filled as a loader would from the initialised variable's image.
const char *const TLS = R"(
void sh_put_int(int);
__thread int tcount = 5;
__thread int tzero;
__thread short tpair[2] = {40, 2};
int tls_block[16] __attribute__((aligned(8)));
__attribute__((naked)) void *__aeabi_read_tp(void) {
  __asm__("movw r0, #:lower16:tls_block\n movt r0, #:upper16:tls_block\n bx lr");
}
__attribute__((noinline)) void load_tls(void) {
  tls_block[2] = 5;
  tls_block[3] = 40 | 2 << 16;
}
int main(void) {
  load_tls();
  __asm__ volatile("" ::: "memory");
  tzero += 3;
  tcount += tzero;
  sh_put_int(tcount);
  sh_put_int(tpair[0] + tpair[1]);
  sh_put_int(tls_block[4]);
  return tcount;
}
)";

// Calls of an absent weak function do nothing.
const char *const WEAK = R"(
void sh_put_int(int);
extern int absent(int) __attribute__((weak));
int main(void) {
  absent(5);
  sh_put_int(11);
  return 4;
}
)";

// The placement both linkers get, so that their outputs can be compared
// instruction by instruction.
const std::vector<std::string> PLACEMENT = {
    "-Ttext=0x400000", "--section-start=.ARM.exidx=0x480000",
    "--section-start=.rodata=0x500000", "-Tdata=0x600000", "-Tbss=0x700000"};

struct arm_target {
  const char *label;
  const char *triple;
  const char *flags;
  bool big;  // runs under qemu-armeb
  bool be8;  // linked with --be8
};

// Cores with hardware division where the profile has it as an option (a
// core's name alone would choose ARM state: -mthumb keeps Thumb).
const arm_target ARM = {"arm", "armv7a-none-eabi", "-mcpu=cortex-a15", false, false};
const arm_target THUMB2 = {"thumb2", "thumbv7a-none-eabi", "-mcpu=cortex-a15 -mthumb", false,
                           false};
const arm_target THUMB_M = {"thumb_m", "thumbv7em-none-eabi", "", false, false};
const arm_target ARM_BE8 = {"arm_be8", "armebv7a-none-eabi", "-mcpu=cortex-a15", true, true};
const arm_target THUMB_BE8 = {"thumb_be8", "thumbebv7a-none-eabi", "-mcpu=cortex-a15 -mthumb",
                              true, true};
// Big-endian code as well.
const arm_target ARM_BE32 = {"arm_be32", "armebv7a-none-eabi", "-mcpu=cortex-a15", true, false};

std::string qemu_for(bool big) { return big ? ARM_QEMU_BE : ARM_QEMU; }

std::vector<std::string> words(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

struct arm_link : testing::Test {
  testlib::scratch_dir dir{"link-arm-"};

  void SetUp() override {
    if (std::string(ARM_QEMU).empty() || std::string(ARM_QEMU_BE).empty())
      GTEST_SKIP() << "qemu-arm or qemu-armeb is not installed";
  }

  std::string compile(const std::string &name, const std::string &source,
                      const arm_target &target, const std::string &extra = "") {
    const std::string src = dir.file(name + ".c"), obj = dir.file(name + ".o");
    std::ofstream(src) << source;
    std::vector<std::string> args = {"--target=" + std::string(target.triple), "-O1",
                                     "-ffreestanding", "-fno-optimize-sibling-calls", "-c",
                                     src, "-o", obj};
    for (const std::string &w : words(std::string(target.flags) + " " + extra))
      args.insert(args.begin() + 1, w);
    testlib::process_result r = testlib::run_process(ARM_CLANG, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return obj;
  }

  // Links OBJECTS with both linkers (and the placement), runs both and
  // expects them alike; the outputs stay in kept/.
  void expect_alike(const std::vector<std::string> &objects, const arm_target &target,
                    const std::vector<std::string> &options_too = {}) {
    const bool be8 = target.be8;
    std::vector<std::string> cmd = {LINK_COMPARE, "--qel-ld", QEL_LD, "--sim", "/bin/false",
                                    "--no-sim", "--qemu", qemu_for(target.big), "--reserve", "none",
                                    "--keep", dir.file("kept"), "--"};
    cmd.insert(cmd.end(), PLACEMENT.begin(), PLACEMENT.end());
    cmd.insert(cmd.end(), options_too.begin(), options_too.end());
    if (be8) cmd.push_back("--be8");
    cmd.insert(cmd.end(), objects.begin(), objects.end());
    testlib::process_options options;
    options.timeout_seconds = 120;
    testlib::process_result r = testlib::run_process("/bin/bash", cmd, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Every program prints: an empty output would compare alike unseen.
    EXPECT_EQ(r.out.find(", 0 lines"), std::string::npos) << r.out;
  }

  std::string tool_output(const std::string &tool, const std::vector<std::string> &args) {
    testlib::process_result r = testlib::run_process("/bin/sh", [&] {
      std::vector<std::string> a = {"-c", tool + " \"$@\"", tool};
      a.insert(a.end(), args.begin(), args.end());
      return a;
    }());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  // The disassembly of a kept output without its file-name line.
  std::string disassembly(const std::string &which) {
    const std::string text =
        tool_output("llvm-objdump-19", {"-d", dir.file("kept/" + which + ".elf")});
    const size_t body = text.find("Disassembly of section");
    return body == std::string::npos ? text : text.substr(body);
  }

  // The one difference by design between the two linkers' code: the fill
  // of the alignment gap between input sections (ld.lld-19 writes trap
  // halfwords 0xd4d4, qel-ld zeros).  Rule: the last line of a function
  // whose instruction bytes are all 00 or all d4 is dropped.
  static std::string without_gap_fill(const std::string &listing) {
    std::istringstream in(listing);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string out;
    for (size_t i = 0; i < lines.size(); i++) {
      const std::string &l = lines[i];
      const bool last = i + 1 == lines.size() || lines[i + 1].empty();
      const size_t colon = l.find(": ");
      if (last && colon != std::string::npos) {
        const std::string bytes = l.substr(colon + 2, l.find('\t', colon) - colon - 2);
        const std::string packed = bytes.substr(0, bytes.find_last_not_of(' ') + 1);
        if (!packed.empty() && (packed.find_first_not_of("0 ") == std::string::npos ||
                                packed.find_first_not_of("d4 ") == std::string::npos))
          continue;
      }
      out += l + "\n";
    }
    return out;
  }

  void expect_same_disassembly() {
    const std::string qel = without_gap_fill(disassembly("qel")),
                      lld = without_gap_fill(disassembly("lld"));
    EXPECT_FALSE(qel.empty());
    EXPECT_EQ(qel, lld);
  }

  // The header lines both linkers must agree on.
  std::string header_facts(const std::string &which) {
    const std::string text =
        tool_output("llvm-readelf-19", {"-h", dir.file("kept/" + which + ".elf")});
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);)
      for (const char *key : {"Class:", "Data:", "OS/ABI:", "Type:", "Machine:", "Entry",
                              "Flags:"})
        if (line.find(key) != std::string::npos) out += line + "\n";
    return out;
  }
};

struct arm_targets : arm_link, testing::WithParamInterface<arm_target> {};

TEST_P(arm_targets, ProgramRunsAndDisassemblesAlike) {
  const arm_target &t = GetParam();
  const std::string rt = compile("rt", RUNTIME, t), prog = compile("prog", PROGRAM, t);
  expect_alike({rt, prog}, t);
  expect_same_disassembly();
  EXPECT_EQ(header_facts("qel"), header_facts("lld"));
}

INSTANTIATE_TEST_SUITE_P(link_arm, arm_targets,
                         testing::Values(ARM, THUMB2, THUMB_M, ARM_BE8, THUMB_BE8, ARM_BE32),
                         [](const testing::TestParamInfo<arm_target> &info) {
                           return std::string(info.param.label);
                         });

// ARM and Thumb objects in one program: the calls between them become
// BLX where BL cannot change state, as both linkers do it.
struct mixed_case {
  const char *label;
  arm_target arm, thumb;
};

struct arm_thumb_mix : arm_link, testing::WithParamInterface<mixed_case> {};

TEST_P(arm_thumb_mix, CallsBothWaysWithoutGlue) {
  const mixed_case &m = GetParam();
  const std::string rt = compile("rt", RUNTIME, m.arm);
  const std::string a = compile("arm_side", ARM_SIDE, m.arm);
  const std::string t = compile("thumb_side", THUMB_SIDE, m.thumb);
  expect_alike({rt, a, t}, m.arm);
  expect_same_disassembly();
  const std::string listing = disassembly("qel");
  // main calls thumb_twice by BLX, and thumb_twice calls arm_inc by BLX.
  EXPECT_NE(listing.find("blx\t0x"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(link_arm, arm_thumb_mix,
                         testing::Values(mixed_case{"little", ARM, THUMB2},
                                         mixed_case{"be8", ARM_BE8, THUMB_BE8}),
                         [](const testing::TestParamInfo<mixed_case> &info) {
                           return std::string(info.param.label);
                         });

// Local-exec TLS in ARM and Thumb code, the same offsets as the reference
// linker's.
TEST_F(arm_link, ThreadLocalVariablesAtTheirOffsets) {
  for (const arm_target &t : {ARM, THUMB2}) {
    SCOPED_TRACE(t.label);
    const std::string rt = compile(std::string("rt_") + t.label, RUNTIME, t);
    const std::string p =
        compile(std::string("tls_") + t.label, TLS, t, "-ftls-model=local-exec");
    expect_alike({rt, p}, t);
    expect_same_disassembly();
  }
}

// A call of an undefined weak function is no call, in ARM and in Thumb
// code (the two linkers write different no-ops: only running compares).
TEST_F(arm_link, CallOfAbsentWeakFunctionDoesNothing) {
  for (const arm_target &t : {ARM, THUMB2}) {
    SCOPED_TRACE(t.label);
    const std::string rt = compile(std::string("rt_") + t.label, RUNTIME, t);
    const std::string w = compile(std::string("weak_") + t.label, WEAK, t);
    expect_alike({rt, w}, t);
  }
}

// A BE8 link of little-endian objects is refused with the reason.
TEST_F(arm_link, Be8NeedsBigEndianInputs) {
  const std::string rt = compile("rt", RUNTIME, ARM);
  testlib::process_result r =
      testlib::run_process(QEL_LD, {"--be8", rt, "-o", dir.file("out.elf")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("big-endian"), std::string::npos) << r.err;
  EXPECT_NE(access(dir.file("out.elf").c_str(), F_OK), 0);
}

// ---- interworking glue, ARMv4 BX fixes, long-branch stubs, exception
// index tables ----

// ARMv4T code: an old-style R_ARM_PC24 call into Thumb code (ARM-to-Thumb
// glue), BL calls between ARM and Thumb code (stubs: no BLX before v5T),
// and returns by BX marked R_ARM_V4BX; the program exits with
// 100 - ((5 * 3) + 1 + 1) = 83.
const char *const V4T_SOURCE = R"(
.syntax unified
.arch armv4t
.text
.arm
.globl _start
.type _start,%function
_start:
  ldr sp, =stack_top
  mov r0, #5
  .reloc ., R_ARM_PC24, thumb_triple
  .word 0xebfffffe
  bl thumb_add2
  bl arm_neg
  exit_with r0, 0x123456
.type arm_neg,%function
arm_neg:
  rsb r0, r0, #100
  .reloc ., R_ARM_V4BX
  bx lr
.globl arm_inc
.type arm_inc,%function
arm_inc:
  add r0, r0, #1
  .reloc ., R_ARM_V4BX
  bx lr
.thumb
.globl thumb_triple
.type thumb_triple,%function
.thumb_func
thumb_triple:
  movs r1, r0
  adds r0, r0, r1
  adds r0, r0, r1
  bx lr
.type thumb_add2,%function
.thumb_func
thumb_add2:
  push {lr}
  bl arm_inc
  adds r0, r0, #1
  pop {r1}
  bx r1
.data
.bss
.space 1024
stack_top:
)";

// The exit of the assembly programs: semihosting SYS_EXIT_EXTENDED with
// the status in REG (SVC 0x123456 in ARM code, 0xab in Thumb code).
const char *const EXIT_MACRO = R"(
.macro exit_with reg, number
  ldr r2, =exit_block
  ldr r1, =0x20026
  str r1, [r2]
  str \reg, [r2, #4]
  mov r1, r2
  movs r0, #0x20
  svc \number
  .pushsection .data
exit_block: .word 0, 0
  .popsection
.endm
)";

struct arm_glue_link : arm_link {
  std::string assemble(const std::string &name, const std::string &source,
                       const char *triple) {
    const std::string src = dir.file(name + ".s"), obj = dir.file(name + ".o");
    std::ofstream(src) << EXIT_MACRO << source;
    testlib::process_result r =
        testlib::run_process(ARM_CLANG, {std::string("--target=") + triple, "-c", src, "-o", obj});
    EXPECT_EQ(r.status, 0) << r.err;
    return obj;
  }
  // Links with qel-ld alone (ld.lld-19 has no ARMv4 BX fixes); runs the
  // output and answers its exit status, -1 when the link fails.
  int link_and_run(const std::vector<std::string> &args, const std::string &out,
                   std::string *err = nullptr) {
    std::vector<std::string> a = args;
    a.insert(a.end(), {"-o", dir.file(out)});
    testlib::process_result r = testlib::run_process(QEL_LD, a);
    if (err) *err = r.err;
    if (r.status != 0) return -1;
    return testlib::run_process(ARM_QEMU, {dir.file(out)}).status;
  }
  std::string listing(const std::string &out) {
    return tool_output("llvm-objdump-19", {"-d", dir.file(out)});
  }
};

bool has(const std::string &text, const std::string &pattern) {
  return std::regex_search(text, std::regex(pattern));
}

// The addresses of each symbol name in an llvm-readelf-19 -s listing.
std::map<std::string, std::set<uint64_t>> symbol_addresses(const std::string &listing) {
  std::map<std::string, std::set<uint64_t>> out;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    if (fields >> num >> value >> size >> type >> bind >> vis >> ndx >> name &&
        num.back() == ':' && std::isdigit(static_cast<unsigned char>(num[0])))
      out[name].insert(std::stoull(value, nullptr, 16));
  }
  return out;
}

// The glue, stubs and BX veneers a v4T link makes, by their words, and
// the program running with each BX fix.
TEST_F(arm_glue_link, Armv4tInterworkingAndBxFixes) {
  const std::string obj = assemble("v4t", V4T_SOURCE, "armv4t-none-eabi");
  const struct {
    const char *option;
    std::vector<const char *> expect;  // in the listing
  } rows[] = {
      {nullptr, {"<arm_neg>:\n.*\n.*\tbx\tlr"}},
      {"--fix-v4bx", {"<arm_neg>:\n.*\n.*\tmov\tpc, lr"}},
      {"--fix-v4bx-interworking",
       {"<arm_neg>:\n.*\n.*\tb\t0x[0-9a-f]+ <__bx_r14>",
        "<arm_inc>:\n.*\n.*\tb\t0x[0-9a-f]+ <__bx_r14>",
        "<__bx_r14>:\n.*e31e0001 +\ttst\tlr, #1\n.*01a0f00e +\tmoveq\tpc, lr\n"
        ".*e12fff1e +\tbx\tlr"}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.option ? r.option : "no fix");
    std::vector<std::string> args;
    if (r.option) args.push_back(r.option);
    args.push_back(obj);
    std::string err;
    EXPECT_EQ(link_and_run(args, "v4t.elf", &err), 83) << err;
    const std::string text = listing("v4t.elf");
    // ARM-to-Thumb glue for the R_ARM_PC24 call: ldr ip, [pc]; bx ip; the
    // Thumb address.
    EXPECT_TRUE(has(text, "<__thumb_triple_from_arm>:\n.*e59fc000 +\tldr\tr12, \\[pc\\].*\n"
                          ".*e12fff1c +\tbx\tr12\n.*\t\\.word\t0x[0-9a-f]+[13579bdf]\n"))
        << text;
    // BL between states through the v4T stubs.
    EXPECT_TRUE(has(text, "\tbl\t0x[0-9a-f]+ <__thumb_add2_from_arm>")) << text;
    EXPECT_TRUE(has(text, "<__thumb_add2_from_arm>:\n.*\tldr\tr12, \\[pc\\].*\n.*\tbx\tr12"))
        << text;
    EXPECT_TRUE(has(text, "<__arm_inc_from_thumb>:\n.*4778 +\tbx\tpc\n.*\n.*\tb\t0x[0-9a-f]+ "
                          "<arm_inc>"))
        << text;
    for (const char *pattern : r.expect) EXPECT_TRUE(has(text, pattern)) << pattern << "\n" << text;
    // Mapping symbols of the glue: ARM code, then its literal word.
    auto symbols = symbol_addresses(tool_output("llvm-readelf-19", {"-s", dir.file("v4t.elf")}));
    ASSERT_EQ(symbols["__thumb_triple_from_arm"].size(), 1u);
    const uint64_t glue = *symbols["__thumb_triple_from_arm"].begin();
    EXPECT_TRUE(symbols["$a"].count(glue));
    EXPECT_TRUE(symbols["$d"].count(glue + 8));
    if (symbols.count("__bx_r14")) EXPECT_TRUE(symbols["$a"].count(*symbols["__bx_r14"].begin()));
  }
}

// The glue is made for global Thumb functions only; an old-style call of
// a local one is refused with the reason, and nothing is written.
TEST_F(arm_glue_link, Pc24CallOfALocalThumbFunctionIsRefused) {
  std::string source = V4T_SOURCE;
  source.replace(source.find(".globl thumb_triple\n"), strlen(".globl thumb_triple\n"), "");
  const std::string obj = assemble("v4t_local", source, "armv4t-none-eabi");
  std::string err;
  EXPECT_EQ(link_and_run({obj}, "local.elf", &err), -1);
  EXPECT_NE(err.find("unable to find ARM glue '__thumb_triple_from_arm' for 'thumb_triple'"),
            std::string::npos)
      << err;
  EXPECT_NE(access(dir.file("local.elf").c_str(), F_OK), 0);
}

// Old-style R_ARM_PC24 calls from ARM code into two Thumb functions, each
// called twice, and into an ARM function: one glue entry per Thumb
// function, of the size the architecture and options call for, none for
// the ARM one; every call reaches its own function (exit
// 100 - ((5 * 3 + 7) * 3 + 7) = 27).
std::string glue_program(const char *arch) {
  return std::string(".syntax unified\n.arch ") + arch + R"(
.text
.arm
.globl _start
.type _start,%function
_start:
  ldr sp, =stack_top
  mov r0, #5
  .reloc ., R_ARM_PC24, thumb_triple
  .inst 0xebfffffe
  .reloc ., R_ARM_PC24, thumb_add7
  .inst 0xebfffffe
  .reloc ., R_ARM_PC24, thumb_triple
  .inst 0xebfffffe
  .reloc ., R_ARM_PC24, thumb_add7
  .inst 0xebfffffe
  .reloc ., R_ARM_PC24, arm_sub
  .inst 0xebfffffe
  exit_with r0, 0x123456
.globl arm_sub
.type arm_sub,%function
arm_sub:
  rsb r0, r0, #100
  bx lr
.thumb
.globl thumb_triple
.type thumb_triple,%function
.thumb_func
thumb_triple:
  movs r1, r0
  adds r0, r0, r1
  adds r0, r0, r1
  bx lr
.globl thumb_add7
.type thumb_add7,%function
.thumb_func
thumb_add7:
  adds r0, r0, #7
  bx lr
.bss
.space 1024
stack_top:
)";
}

TEST_F(arm_glue_link, ArmToThumbGlueEntryPerFunction) {
  const struct {
    const char *arch;
    std::vector<std::string> options;
    uint64_t glue_size;
    const char *first_word;  // of each entry, in the listing
  } rows[] = {
      // ldr ip, [pc]; bx ip; the address
      {"armv4t", {}, 12, "e59fc000"},
      // With BLX (qel-ld's ARM1176 fix keeps it from v5TE): ldr pc,
      // [pc, #-4]; the address
      {"armv5te", {"--no-fix-arm1176"}, 8, "e51ff004"},
      {"armv5te", {}, 12, "e59fc000"},
      {"armv7-a", {}, 8, "e51ff004"},
      // ldr ip, [pc, #4]; add ip, ip, pc; bx ip; the offset
      {"armv4t", {"--pic-veneer"}, 16, "e59fc004"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.arch << (r.options.empty() ? "" : " " + r.options[0]));
    // The triple sets the object's Tag_CPU_arch.
    const std::string target = std::string(r.arch[5] == '7' ? "armv7a" : r.arch) + "-none-eabi";
    const std::string obj =
        assemble(std::string("glue-") + r.arch, glue_program(r.arch), target.c_str());
    std::vector<std::string> args = r.options;
    args.push_back(obj);
    std::string err;
    EXPECT_EQ(link_and_run(args, "glue.elf", &err), 27) << err;
    auto symbols = symbol_addresses(tool_output("llvm-readelf-19", {"-s", dir.file("glue.elf")}));
    ASSERT_EQ(symbols["__thumb_triple_from_arm"].size(), 1u);
    ASSERT_EQ(symbols["__thumb_add7_from_arm"].size(), 1u);
    EXPECT_EQ(symbols.count("__arm_sub_from_arm"), 0u);
    const uint64_t triple = *symbols["__thumb_triple_from_arm"].begin(),
                   add7 = *symbols["__thumb_add7_from_arm"].begin();
    EXPECT_EQ(std::max(triple, add7) - std::min(triple, add7), r.glue_size);
    const std::string text = listing("glue.elf");
    for (const char *glue : {"__thumb_triple_from_arm", "__thumb_add7_from_arm"}) {
      EXPECT_TRUE(has(text, std::string("<") + glue + ">:\n.*" + r.first_word)) << glue << text;
      // Both calls of the function go to its entry.
      const std::regex call(std::string("\tbl\t0x[0-9a-f]+ <") + glue + ">");
      EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), call),
                              std::sregex_iterator()),
                2)
          << glue << text;
    }
    EXPECT_TRUE(has(text, "\tbl\t0x[0-9a-f]+ <arm_sub>")) << text;
  }
}

// A call of a function placed beyond the reach of BL (32 MiB in ARM code,
// 16 MiB in Thumb-2 code) goes through a stub; both linkers' programs run
// alike.
const char *const FAR_PROGRAM = R"(
void sh_put_int(int);
__attribute__((noinline, section(".far"))) int far_fn(int x) { return x * 7; }
__attribute__((noinline)) int near_fn(int x) { return far_fn(x) + 1; }
int main(void) { int v = near_fn(6); sh_put_int(v); return v; }
)";

TEST_F(arm_glue_link, LongBranchesGoThroughStubs) {
  const struct {
    const arm_target &target;
    const char *far_address;
    bool stub;
  } rows[] = {
      {ARM, "0x2000000", false},     // 28 MiB: in reach
      {ARM, "0x3000000", true},      // 44 MiB
      {THUMB2, "0x1000000", false},  // 12 MiB
      {THUMB2, "0x1800000", true},   // 20 MiB
      // BE8: the stub's code is swapped like the inputs' code.
      {ARM_BE8, "0x3000000", true},
      {THUMB_BE8, "0x1800000", true},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.target.label << " " << r.far_address);
    const std::string rt = compile("rt", RUNTIME, r.target);
    const std::string prog = compile("far", FAR_PROGRAM, r.target);
    expect_alike({rt, prog}, r.target, {std::string("--section-start=.far=") + r.far_address});
    const std::string text = disassembly("qel");
    // The stub loads the address (bit 0 for Thumb code) into PC; Thumb
    // callers reach the ARM stub by BLX.
    EXPECT_EQ(has(text, "<__far_fn_veneer>:\n.*\tldr\tpc, \\[pc, #-0x4\\]"), r.stub) << text;
    if (r.stub && std::string(r.target.flags).find("-mthumb") != std::string::npos)
      EXPECT_TRUE(has(text, "\tblx\t0x[0-9a-f]+ <__far_fn_veneer>")) << text;
  }
}

// .ARM.exidx of code built with unwind tables (and of code without, in
// its own object): every function is covered by an entry that unwinds it
// as in the ld.lld-19 output.  Normaliser rules: the entries of
// llvm-readelf-19 -u are keyed by the functions of the symbol table; an
// entry stands for each function from its address up to the next entry's
// (qel-ld merges identical inline entries, ld.lld-19 does not); the
// description lines (model, personality, opcodes) are compared, not the
// entry's own address, its function name or the address of its
// .ARM.extab entry (that table follows the shorter index table).
const char *const UNWIND_PROGRAM = R"(
void sh_put_int(int);
int other(int);
__attribute__((noinline)) int leaf(int x) { return x + 1; }
__attribute__((noinline)) int mid(int x) { int v = other(leaf(x)); sh_put_int(v); return v * 2; }
__attribute__((noinline)) int twice(int x) { return x * 2; }
int main(void) { return mid(3) + twice(1); }
void __aeabi_unwind_cpp_pr0(void) {}
void __aeabi_unwind_cpp_pr1(void) {}
)";
const char *const NO_UNWIND = "int other(int x) { return x * 5; }\n";

struct unwind_entry {
  uint64_t address;
  std::string description;
};

std::vector<unwind_entry> unwind_entries(const std::string &text) {
  std::vector<unwind_entry> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("FunctionAddress: ");
    if (at != std::string::npos) {
      out.push_back({std::stoull(line.substr(at + 17), nullptr, 16), ""});
      continue;
    }
    if (out.empty() || line.find("Entry ") != std::string::npos ||
        line.find("FunctionName") != std::string::npos ||
        line.find("TableEntryAddress") != std::string::npos ||
        line.find("ExceptionHandlingTable") != std::string::npos ||
        line.find("SectionOffset") != std::string::npos || line.find("Entries [") != std::string::npos)
      continue;
    const size_t text_at = line.find_first_not_of(" ");
    if (text_at != std::string::npos && line[text_at] != '}' && line[text_at] != ']')
      out.back().description += line.substr(text_at) + "\n";
  }
  return out;
}

TEST_F(arm_glue_link, ExceptionIndexCoversTheSameFunctions) {
  for (const arm_target &t : {ARM, THUMB2}) {
    SCOPED_TRACE(t.label);
    arm_target unwind = t;
    std::string flags = std::string(t.flags) + " -funwind-tables";
    unwind.flags = flags.c_str();
    const std::string rt = compile("rt", RUNTIME, t);
    const std::string prog = compile("unwind", UNWIND_PROGRAM, unwind);
    const std::string plain = compile("plain", NO_UNWIND, t);
    expect_alike({rt, prog, plain}, t);
    std::map<std::string, std::string> covered[2];
    const char *which[2] = {"qel", "lld"};
    for (int k = 0; k < 2; ++k) {
      const std::string elf = dir.file(std::string("kept/") + which[k] + ".elf");
      const std::vector<unwind_entry> entries =
          unwind_entries(tool_output("llvm-readelf-19", {"-u", elf}));
      ASSERT_FALSE(entries.empty());
      for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_LT(entries[i - 1].address, entries[i].address) << "sorted";
      std::istringstream nm(tool_output("llvm-nm-19", {elf}));
      for (std::string line; std::getline(nm, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name) || (type != "T" && type != "t")) continue;
        const uint64_t a = std::stoull(address, nullptr, 16) & ~uint64_t(1);
        const unwind_entry *cover = nullptr;
        for (const unwind_entry &e : entries)
          if (e.address <= a) cover = &e;
        covered[k][name] = cover ? cover->description : "none";
      }
    }
    EXPECT_EQ(covered[0], covered[1]);
    EXPECT_NE(covered[0]["other"].find("CantUnwind"), std::string::npos) << covered[0]["other"];
  }
}

// Erratum veneers (no LLVM tool makes them): a VFP11 multiply whose input
// the next instruction overwrites moves to a veneer and back; a Thumb-2
// load of nine words is split into loads of at most eight; the programs
// run alike with and without the fixes (3 * 4 + 5 + 5 = 22; 1 + 9 + 5 = 15).
const char *const VFP11_SOURCE = R"(
.syntax unified
.arch armv5te
.fpu vfpv2
.text
.arm
.globl _start
.type _start,%function
_start:
  ldr r0, =values
  fldd d1, [r0]
  fldd d2, [r0, #8]
  fldd d3, [r0, #16]
  fmuld d0, d1, d2
  faddd d1, d3, d3
  faddd d0, d0, d1
  ftosid s0, d0
  fmrs r0, s0
  exit_with r0, 0x123456
.data
.align 3
values: .double 3.0, 4.0, 5.0
)";
const char *const STM32L4XX_SOURCE = R"(
.syntax unified
.cpu cortex-m4
.thumb
.text
.globl _start
.type _start,%function
.thumb_func
_start:
  ldr r0, =values
  ldmia r0!, {r1-r9}
  add r1, r1, r9
  add r1, r1, r5
  mov r0, r1
  exit_with r0, 0xab
.data
values: .word 1, 2, 3, 4, 5, 6, 7, 8, 9
)";

TEST_F(arm_glue_link, ErratumVeneersRunAndHoldTheMovedInstructions) {
  const struct {
    const char *label, *source, *triple, *option;
    int status;
    std::vector<const char *> expect;
  } rows[] = {
      {"vfp11 off", VFP11_SOURCE, "armv5te-none-eabi", "--vfp11-denorm-fix=none", 22,
       {"\tvmul.f64\td0, d1, d2\n.*\tvadd.f64\td1, d3, d3"}},
      {"vfp11 scalar", VFP11_SOURCE, "armv5te-none-eabi", "--vfp11-denorm-fix=scalar", 22,
       {"\tb\t0x[0-9a-f]+ <__vfp11_veneer_0>.*\n\n[0-9a-f]+ <__vfp11_veneer_0_r>:\n.*\tvadd.f64\td1, d3, d3",
        "<__vfp11_veneer_0>:\n.*ee210b02 +\tvmul.f64\td0, d1, d2\n.*\tb\t0x[0-9a-f]+ <__vfp11_veneer_0_r>"}},
      {"stm32l4xx off", STM32L4XX_SOURCE, "thumbv7em-none-eabi", nullptr, 15,
       {"\tldm(ia)?(\\.w)?\tr0!, \\{r1, r2, r3, r4, r5, r6, r7, r8, r9\\}"}},
      {"stm32l4xx", STM32L4XX_SOURCE, "thumbv7em-none-eabi", "--fix-stm32l4xx-629360", 15,
       {"\tb.w\t0x[0-9a-f]+ <__stm32l4xx_veneer_0>",
        "<__stm32l4xx_veneer_0>:\n.*e8b0 007e +\tldm.w\tr0!, \\{r1, r2, r3, r4, r5, r6\\}\n"
        ".*e8b0 0380 +\tldm.w\tr0!, \\{r7, r8, r9\\}\n.*\tb.w\t0x[0-9a-f]+ <__stm32l4xx_veneer_0_r>.*\n"
        ".*f7f0 a000 +\tudf.w\t#0x0"}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.label);
    const std::string obj = assemble("erratum", r.source, r.triple);
    std::vector<std::string> args;
    if (r.option) args.push_back(r.option);
    args.push_back(obj);
    std::string err;
    EXPECT_EQ(link_and_run(args, "erratum.elf", &err), r.status) << err;
    const std::string text = listing("erratum.elf");
    for (const char *pattern : r.expect) EXPECT_TRUE(has(text, pattern)) << pattern << "\n" << text;
  }
}

// The Cortex-A8 erratum: a BL whose first halfword ends a 4 KiB page,
// after a 32-bit non-branch and to the same page, goes through a stub in
// the next page; after a 16-bit instruction it stays.  Both linkers with
// --fix-cortex-a8 patch the same branches, and the programs exit with 8.
std::string a8_source(bool wide_before) {
  return std::string(R"(
.syntax unified
.arch armv7-a
.thumb
.text
.globl _start
.type _start,%function
.thumb_func
_start:
  movs r0, #0
  b.w entry
.type target,%function
.thumb_func
target:
  adds r0, r0, #7
  bx lr
.space 0xffa - 10
.type entry,%function
.thumb_func
entry:
)") + (wide_before ? "  add.w r0, r0, #1\n" : "  nop\n  adds r0, r0, #1\n") + R"(
  bl target
  mov r4, r0
  exit_with r4, 0xab
.data
)";
}

TEST_F(arm_glue_link, CortexA8BranchesAtAPageEndGoThroughStubs) {
  for (bool wide_before : {true, false}) {
    SCOPED_TRACE(wide_before ? "after a 32-bit instruction" : "after a 16-bit instruction");
    const std::string obj = assemble("a8", a8_source(wide_before), "thumbv7a-none-eabi");
    std::string err;
    EXPECT_EQ(link_and_run({"--fix-cortex-a8", "-Ttext=0x400000", obj}, "a8q.elf", &err), 8)
        << err;
    testlib::process_result lld = testlib::run_process(
        ARM_LLD, {"--fix-cortex-a8", "-Ttext=0x400000", obj, "-o", dir.file("a8l.elf")});
    ASSERT_EQ(lld.status, 0) << lld.err;
    EXPECT_EQ(testlib::run_process(ARM_QEMU, {dir.file("a8l.elf")}).status, 8);
    // The BL at 0x400ffe, rewritten to reach a stub that branches on.
    const std::string ours = listing("a8q.elf"), theirs = listing("a8l.elf");
    EXPECT_EQ(has(ours, "400ffe: f000 [0-9a-f]{4} +\tbl\t0x[0-9a-f]+ <__a8_"), wide_before) << ours;
    EXPECT_EQ(has(theirs, "400ffe: f000 [0-9a-f]{4} +\tbl\t0x[0-9a-f]+ <__CortexA8"), wide_before)
        << theirs;
    if (wide_before)
      EXPECT_TRUE(has(ours, "<__a8_[0-9a-f]+:ffe>:\n.*\tb.w\t0x400006 <target>")) << ours;
  }
}

}  // namespace
