// Far branches and erratum fixes in links that run: guests whose code
// lies farther apart than B and BL reach, or that hold Cortex-A53 erratum
// sequences, linked by qel-ld and ld.lld-19 from one command line and run
// under QEMU and the simulator; qel-ld's stubs and veneers as
// llvm-objdump-19 -d shows them.
#include <regex>
#include <set>

#include "tests/link-run/link-run.h"
#include "tests/testlib/process.h"

namespace linkrun {
namespace {

struct far_link : link_run {
  // The disassembly of qel-ld's output kept by the last comparison.
  std::string disassembly() {
    testlib::process_result r = testlib::run_process(
        "/bin/sh", {"-c", "llvm-objdump-19 -d --no-show-raw-insn \"$0\"", dir.file("kept/qel.elf")});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // Links and runs ARGS with the stub options of a program placed at
  // HIGH (memory there for the simulator, address space for QEMU); the
  // simulator's memory ends at 4 GiB.
  void expect_alike_placed(const std::vector<std::string> &args, uint64_t high = 0,
                           bool simulator = true) {
    std::vector<std::string> compare = {"--keep", dir.file("kept")};
    if (high) {
      char region[64], reserve[32];
      std::snprintf(region, sizeof region, "--memory-region 0x%llx,0x100000",
                    static_cast<unsigned long long>(high));
      std::snprintf(reserve, sizeof reserve, "0x%llx",
                    static_cast<unsigned long long>(high + 0x10000000));
      compare.insert(compare.end(), {"--reserve", reserve, "--sim-args", region});
    }
    if (!simulator) compare.push_back("--no-sim");
    expect_alike(args, false, compare);
  }
};

// The names of the functions of a disassembly.
std::set<std::string> symbols(const std::string &listing) {
  std::set<std::string> out;
  const std::regex label(R"(^[0-9a-f]+ <([^>]+)>:$)");
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::smatch m;
    const std::string line = listing.substr(start, end - start);
    if (std::regex_match(line, m, label)) out.insert(m[1]);
    start = end + 1;
  }
  return out;
}

// The instructions after a label, up to the next one.
std::string body_of(const std::string &listing, const std::string &name) {
  const size_t at = listing.find("<" + name + ">:\n");
  if (at == std::string::npos) return "";
  const size_t start = listing.find('\n', at) + 1;
  const size_t end = listing.find("\n\n", start);
  return listing.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

const char *const SAY =
    "#include \"semihost.h\"\n"
    "static void say(const char *s) { unsigned n = 0; while (s[n]) n++;\n"
    "  sh_write(SH_STDOUT, s, n); }\n";

// Near code in .text calls far code from two sections; far code calls
// back and tail-calls into near code.
const char *const NEAR_SOURCE =
    "extern int far_a(int), far_b(int), far_c(int);\n"
    "__attribute__((noinline)) int near_helper(int x) { say(\"near\\n\"); return x + 1; }\n"
    "__attribute__((noinline)) int near_caller(int x) { return far_c(x) + 1; }\n"
    "int main(void) { say(\"start\\n\");\n"
    "  int v = far_a(1) + far_b(2) + near_caller(3);\n"
    "  say(v == 15 ? \"sum\\n\" : \"bad\\n\"); return v; }\n";
const char *const FAR_SOURCE =
    "extern int near_helper(int);\n"
    "#define FAR __attribute__((noinline, section(\".text.far\")))\n"
    "FAR int far_a(int x) { return near_helper(x) * 2; }\n"
    "FAR int far_b(int x) { return near_helper(x + 1); }\n"  // a tail call
    "FAR int far_c(int x) { return x * 2; }\n";

const char *const STUBS[] = {"__far_a_veneer", "__far_b_veneer", "__far_c_veneer",
                             "__near_helper_veneer"};

TEST_F(far_link, CallsBothWaysThroughAdrpStubs) {
  const std::string near = c("near", std::string(SAY) + NEAR_SOURCE);
  const std::string far = c("far", FAR_SOURCE);
  expect_alike_placed({near, far, "--section-start=.text.far=0x20000000"}, 0x20000000);
  const std::string listing = disassembly();
  const std::set<std::string> names = symbols(listing);
  for (const char *stub : STUBS) {
    SCOPED_TRACE(stub);
    ASSERT_TRUE(names.count(stub));
    // Within 4 GiB a long-branch stub is written as ADRP, ADD, BR.
    EXPECT_TRUE(std::regex_search(body_of(listing, stub),
                                  std::regex(R"(adrp\s+x16,.*\n.*add\s+x16, x16,.*\n.*br\s+x16)")))
        << body_of(listing, stub);
  }
  // The tail call is a B to its stub.
  EXPECT_TRUE(std::regex_search(body_of(listing, "far_b"),
                                std::regex(R"(\bb\s+0x[0-9a-f]+ <__near_helper_veneer>)")))
      << body_of(listing, "far_b");
  // Both near sections call far code through the one stub section of
  // their group.
  EXPECT_NE(body_of(listing, "main").find("<__far_a_veneer>"), std::string::npos);
  EXPECT_NE(body_of(listing, "near_caller").find("<__far_c_veneer>"), std::string::npos);
}

TEST_F(far_link, LongBranchStubsBeyondFourGiB) {
  const std::string near = c("near", std::string(SAY) + NEAR_SOURCE);
  const std::string far = c("far", FAR_SOURCE);
  expect_alike_placed({near, far, "--section-start=.text.far=0x200000000"}, 0x200000000,
                      false);
  const std::string listing = disassembly();
  for (const char *stub : STUBS) {
    SCOPED_TRACE(stub);
    EXPECT_TRUE(std::regex_search(
        body_of(listing, stub),
        std::regex(R"(ldr\s+x16, 0x[0-9a-f]+.*\n.*adr\s+x17,.*\n.*add\s+x16, x16, x17\n.*br\s+x16)")))
        << body_of(listing, stub);
  }
}

// With BTI asked for, a far call into code that starts with no landing
// instruction goes through a long-branch stub to a BTI veneer in the
// destination's group.
TEST_F(far_link, ForcedBtiCallsLandOnBtiVeneers) {
  const std::string near = c("near", std::string(SAY) + NEAR_SOURCE);
  const std::string far = c("far", FAR_SOURCE);
  expect_alike_placed({near, far, "--section-start=.text.far=0x20000000", "-z", "force-bti"},
                      0x20000000);
  const std::string listing = disassembly();
  for (const char *name : {"far_a", "far_b", "far_c", "near_helper"}) {
    SCOPED_TRACE(name);
    const std::string stub = "__" + std::string(name) + "_veneer";
    const std::string bti = "__" + std::string(name) + "_bti_veneer";
    EXPECT_TRUE(std::regex_search(body_of(listing, bti),
                                  std::regex("bti\\s+c\n.*\\bb\\s+0x[0-9a-f]+ <" +
                                             std::string(name) + ">")))
        << body_of(listing, bti);
    EXPECT_TRUE(std::regex_search(body_of(listing, stub), std::regex(R"(br\s+x16)")))
        << body_of(listing, stub);
  }
}

// Calls of static functions go through section symbols with addends: one
// stub for each, named after the destination section.
TEST_F(far_link, LocalCallsGetAStubEach) {
  const std::string object = c(
      "local",
      "#define FAR static __attribute__((noinline, optnone, section(\".text.far\")))\n"
      "FAR int far_3(int x) { return x + 3; }\n"
      "FAR int far_4(int x) { return x + 4; }\n"
      "__attribute__((optnone)) int main(void) { return far_3(0) + far_4(1); }\n");
  expect_alike_placed({object, "--section-start=.text.far=0x20000000"}, 0x20000000);
  const std::string listing = disassembly();
  size_t stubs = 0;
  for (size_t at = listing.find("<__.text.far_veneer>:"); at != std::string::npos;
       at = listing.find("<__.text.far_veneer>:", at + 1))
    ++stubs;
  EXPECT_EQ(stubs, 2u) << body_of(listing, "main");
}

TEST_F(far_link, NearCallsNeedNoStubs) {
  const std::string near = c("near", std::string(SAY) + NEAR_SOURCE);
  const std::string far = c("far", FAR_SOURCE);
  expect_alike_placed({near, far});
  EXPECT_EQ(disassembly().find("_veneer"), std::string::npos);
}

// An erratum 843419 sequence at a page's end: ADRP at 0xff8, a load, and
// the load through the ADRP's register.
std::string erratum_843419_source(bool between) {
  return std::string(
             "long value = 42;\n"
             "extern long probe(void);\n"
             "int main(void) { return (int)probe(); }\n"
             "__asm__(\".section .text.probe,\\\"ax\\\",@progbits\\n.p2align 12\\n"
             ".globl probe\\n.type probe,%function\\nprobe:\\n.rept 1022\\nnop\\n.endr\\n"
             "adrp x0, value\\nldr x1, [sp]\\n") +
         (between ? "add x2, x1, #1\\n" : "") + "ldr x0, [x0, :lo12:value]\\nret\\n\");\n";
}

struct erratum_run {
  const char *name;
  bool fix;
  bool between;
  uint64_t data;    // --section-start=.data, 0 for the default
  const char *at;   // what qel-ld leaves at the ADRP and at the load
};

TEST_F(far_link, Erratum843419ProgramsRunTheSame) {
  const erratum_run runs[] = {
      {"adr", true, false, 0, "adr"},
      {"adr_one_between", true, true, 0, "adr"},
      {"veneer_far_data", true, false, 0x20000000, "veneer"},
      {"veneer_far_data_one_between", true, true, 0x20000000, "veneer"},
      {"no_fix", false, false, 0, "none"},
  };
  for (const erratum_run &r : runs) {
    SCOPED_TRACE(r.name);
    const std::string object = c(std::string("probe_") + r.name, erratum_843419_source(r.between));
    std::vector<std::string> args = {object};
    if (r.fix) args.push_back("--fix-cortex-a53-843419");
    if (r.data) args.push_back("--section-start=.data=0x20000000");
    expect_alike_placed(args, r.data);
    const std::string probe = body_of(disassembly(), "probe");
    const std::string at = r.at;
    const size_t adrp = probe.find("adrp\tx0,"), adr = probe.find("adr\tx0,");
    if (at == "adr") {
      EXPECT_NE(adr, std::string::npos) << probe.substr(probe.size() > 200 ? probe.size() - 200 : 0);
      EXPECT_EQ(adrp, std::string::npos);
    } else {
      EXPECT_NE(adrp, std::string::npos);
    }
    const bool veneer = std::regex_search(probe, std::regex(R"(\bb\s+0x[0-9a-f]+ <e843419@)"));
    EXPECT_EQ(veneer, at == "veneer") << probe.substr(probe.size() > 200 ? probe.size() - 200 : 0);
  }
}

// An initial-exec TLS access that is an erratum 843419 sequence: the
// static link turns its ADRP into a MOVZ, which cancels the veneer.
TEST_F(far_link, TlsRelaxationCancelsThe843419Veneer) {
  const std::string object = c(
      "tls",
      "__thread long tvar = 5;\n"
      "extern long probe(void);\n"
      "int main(void) { return (int)probe(); }\n"
      "__asm__(\".section .text.probe,\\\"ax\\\",@progbits\\n.p2align 12\\n"
      ".globl probe\\n.type probe,%function\\nprobe:\\n.rept 1022\\nnop\\n.endr\\n"
      "adrp x0, :gottprel:tvar\\nldr x1, [sp]\\nldr x0, [x0, :gottprel_lo12:tvar]\\n"
      "ret\\n\");\n");
  expect_alike_placed({object, "--fix-cortex-a53-843419"});
  const std::string listing = disassembly();
  const std::string probe = body_of(listing, "probe");
  EXPECT_TRUE(std::regex_search(probe, std::regex(R"(movz\s+x0, #0x0, lsl #16\n.*ldr\s+x1, \[sp\]\n.*movk\s+x0, #0x10)")))
      << probe.substr(probe.size() > 200 ? probe.size() - 200 : 0);
  EXPECT_EQ(listing.find("e843419@"), std::string::npos);
}

// Erratum 835769: a load, then a multiply-accumulate it does not feed.
TEST_F(far_link, Erratum835769ProgramRunsTheSame) {
  const std::string object = c(
      "mac",
      "extern long mac(const long *, long, long, long);\n"
      "static const long four = 4;\n"
      "int main(void) { return (int)mac(&four, 5, 6, 7); }\n"
      "__asm__(\".text\\n.globl mac\\n.type mac,%function\\nmac:\\n"
      "ldr x4, [x0]\\nmadd x0, x1, x2, x3\\nadd x0, x0, x4\\nret\\n\");\n");
  std::vector<std::string> compare = {"--keep", dir.file("kept"), "--qel-only",
                                      "--fix-cortex-a53-835769"};
  expect_alike({object}, false, compare);
  const std::string listing = disassembly();
  EXPECT_TRUE(std::regex_search(body_of(listing, "mac"),
                                std::regex(R"(\bb\s+0x[0-9a-f]+ <__erratum_835769_veneer_0>)")))
      << body_of(listing, "mac");
  EXPECT_TRUE(std::regex_search(body_of(listing, "__erratum_835769_veneer_0"),
                                std::regex(R"(madd\s+x0, x1, x2, x3)")));
}

}  // namespace
}  // namespace linkrun
