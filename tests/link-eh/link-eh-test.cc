// Static links with unwind tables: guests whose objects carry .eh_frame,
// linked by qel-ld and by ld.lld-19 from one command line with
// --eh-frame-hdr.  Both outputs must run alike, their .eh_frame FDEs must
// cover the same functions (unwind-summary.cc normalises), no FDE may
// cover a collected function, and each output's .eh_frame_hdr table must
// resolve every FDE.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/link-eh/unwind-summary.h"
#include "tests/link-run/link-run.h"
#include "tests/testlib/process.h"

namespace linkrun {
namespace {

const char *const SAY =
    "#include \"semihost.h\"\n"
    "static void say(const char *s) { unsigned n = 0; while (s[n]) n++;\n"
    "  sh_write(SH_STDOUT, s, n); }\n";

struct link_eh : link_run {
  // Objects of three files: main and a caller in one, leaves in two
  // others, with a function nothing calls in each.
  std::vector<std::string> program(const std::string &unwind_flag) {
    return {
        c("main", std::string(SAY) +
                      "int leaf(int); int twig(int);\n"
                      "int dead_main(int x) { return x * 3 + leaf(x); }\n"
                      "__attribute__((noinline)) int branch(int x) { say(\"branch\\n\");\n"
                      "  return leaf(x) + twig(x); }\n"
                      "int main(void) { return branch(4); }\n",
          false, unwind_flag),
        c("leaf", "__attribute__((noinline)) int leaf(int x) { return x * 2; }\n"
                  "int dead_leaf(int x) { return x - 1; }\n",
          false, unwind_flag),
        c("twig", "static int helper(int x) __attribute__((noinline));\n"
                  "static int helper(int x) { return x + 5; }\n"
                  "int twig(int x) { return helper(x) - 1; }\n"
                  "int dead_twig(int x) { return helper(x) * 7; }\n",
          false, unwind_flag)};
  }

  // Links ARGS with both linkers, runs both, and compares their unwind
  // tables; answers qel-ld's FDE list.
  std::vector<std::string> compare(const std::vector<std::string> &args) {
    expect_alike(args);
    const std::string qel = dir.file("qel.elf"), lld = dir.file("lld.elf");
    if (!link_with("qel-ld", bare_command(args), qel) ||
        !link_with("ld.lld-19", bare_command(args), lld))
      return {};
    std::string error;
    const std::vector<std::string> ours = linkeh::fde_functions(qel, error);
    const std::vector<std::string> theirs = linkeh::fde_functions(lld, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(linkeh::check_eh_frame_hdr(qel), "");
    EXPECT_EQ(linkeh::check_eh_frame_hdr(lld), "");  // the check itself
    // llvm-readelf-19 reads the whole output without a warning.
    testlib::process_result r = testlib::run_process(LLVM_READELF, {"-a", "--unwind", qel});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return ours;
  }
};

using linkeh::covers;

TEST_F(link_eh, AsynchronousTablesKeepEveryFunction) {
  std::vector<std::string> args = {"--eh-frame-hdr"};
  for (const std::string &o : program("-fasynchronous-unwind-tables")) args.push_back(o);
  const std::vector<std::string> fdes = compare(args);
  for (const char *f : {"main", "branch", "leaf", "twig", "dead_main", "dead_leaf", "dead_twig"})
    EXPECT_TRUE(covers(fdes, f)) << f;
}

TEST_F(link_eh, CollectedFunctionsLoseTheirEntries) {
  for (const char *flag : {"-fasynchronous-unwind-tables", "-funwind-tables"}) {
    SCOPED_TRACE(flag);
    std::vector<std::string> args = {"--gc-sections", "--eh-frame-hdr"};
    for (const std::string &o : program(flag)) args.push_back(o);
    const std::vector<std::string> fdes = compare(args);
    for (const char *f : {"main", "branch", "leaf", "twig"}) EXPECT_TRUE(covers(fdes, f)) << f;
    for (const char *f : {"dead_main", "dead_leaf", "dead_twig"}) EXPECT_FALSE(covers(fdes, f)) << f;
  }
}

TEST_F(link_eh, EntriesFromAnArchive) {
  std::vector<std::string> objects = program("-fasynchronous-unwind-tables");
  const std::string lib = archive("libparts", {objects[1], objects[2]});
  compare({"--eh-frame-hdr", "--gc-sections", objects[0], lib});
}

TEST_F(link_eh, NoHeaderUnlessAsked) {
  std::vector<std::string> args = {"--eh-frame-hdr", "--no-eh-frame-hdr"};
  for (const std::string &o : program("-fasynchronous-unwind-tables")) args.push_back(o);
  expect_alike(args);
  const std::string qel = dir.file("qel.elf");
  ASSERT_TRUE(link_with("qel-ld", bare_command(args), qel));
  testlib::process_result r = testlib::run_process(LLVM_READELF, {"-lS", qel});
  EXPECT_EQ(r.out.find(".eh_frame_hdr"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("GNU_EH_FRAME"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(".eh_frame"), std::string::npos) << r.out;
  // The table still describes every function.
  std::string error;
  EXPECT_TRUE(covers(linkeh::fde_functions(qel, error), "dead_twig"));
}

TEST_F(link_eh, HeaderSegmentCoversTheSection) {
  std::vector<std::string> args = {"--eh-frame-hdr"};
  for (const std::string &o : program("-fasynchronous-unwind-tables")) args.push_back(o);
  const std::string qel = dir.file("qel.elf");
  ASSERT_TRUE(link_with("qel-ld", bare_command(args), qel));
  testlib::process_result r = testlib::run_process(LLVM_READELF, {"-lS", "-W", qel});
  // The section's address and size are those of PT_GNU_EH_FRAME.
  std::string address, size, segment_address, segment_size;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::vector<std::string> f;
    for (std::string x; w >> x;) f.push_back(x);
    const auto name = std::find(f.begin(), f.end(), ".eh_frame_hdr");
    if (name != f.end() && f.end() - name > 4 && address.empty()) {
      address = *(name + 2);
      size = *(name + 4);
    }
    if (f.size() >= 6 && f[0] == "GNU_EH_FRAME") {
      segment_address = f[2];
      segment_size = f[5];
    }
  }
  ASSERT_FALSE(address.empty()) << r.out;
  ASSERT_FALSE(segment_address.empty()) << r.out;
  EXPECT_EQ(std::stoull(segment_address, nullptr, 16), std::stoull(address, nullptr, 16));
  EXPECT_EQ(std::stoull(segment_size, nullptr, 16), std::stoull(size, nullptr, 16));
}

// Collection follows FDE -> LSDA -> next function 100000 deep: every
// function stays, and the marking neither recurses that deep nor searches
// the section's CIEs once per FDE.
TEST_F(link_eh, LongChainsThroughLanguageData) {
  constexpr int count = 100000;
  std::ostringstream text;
  for (int i = 0; i < count; ++i)
    text << ".section .text.f" << i << ",\"ax\",@progbits\n.globl f" << i << "\n.type f" << i
         << ",@function\nf" << i << ":\n.cfi_startproc\n.cfi_lsda 0x1b, .Ll" << i
         << "\nret\n.cfi_endproc\n.section .data.l" << i << ",\"aw\",@progbits\n.Ll" << i
         << ":\n.xword " << (i + 1 < count ? "f" + std::to_string(i + 1) : std::string("0"))
         << "\n";
  const std::string object = assemble("chain", text.str());
  ASSERT_FALSE(HasFailure());
  const std::string out = dir.file("chain.elf");
  ASSERT_EQ(qel_ld({"--gc-sections", "-e", "f0", object, "-o", out}, nullptr), 0);
  // The count of defined functions, and the last one of the chain.
  std::string listing;
  int status = 0;
  ASSERT_TRUE(testlib::shell_capture(std::string(LLVM_NM) + " '" + out + "' | grep -c ' T f'",
                                     listing, status));
  EXPECT_EQ(listing, std::to_string(count) + "\n");
  listing.clear();
  ASSERT_TRUE(testlib::shell_capture(std::string(LLVM_NM) + " '" + out + "' | grep -c ' T f" +
                                         std::to_string(count - 1) + "$'",
                                     listing, status));
  EXPECT_EQ(listing, "1\n");
}

// A named local symbol inside .eh_frame (as start files mark the table's
// ends) moves with the entry it names when collection drops the FDE before
// it: with both linkers it names the FDE of the kept function.
TEST_F(link_eh, LocalSymbolsInEhFrameMoveWithTheirEntry) {
  const std::string object = assemble("marked", R"(
    .section .text.dead,"ax",@progbits
    .globl dead
dead: ret
    .section .text.kept,"ax",@progbits
    .globl kept
kept: ret
    .section .eh_frame,"a",@progbits
cie: .4byte cie_end - cie_start
cie_start:
    .4byte 0
    .byte 1
    .asciz "zR"
    .uleb128 4
    .sleb128 -8
    .byte 30
    .uleb128 1
    .byte 0x1b
    .byte 0x0c, 31, 0
    .p2align 2
cie_end:
    .4byte dead_end - dead_start
dead_start:
    .4byte dead_start - cie
    .4byte dead - .
    .4byte 4
    .uleb128 0
    .p2align 2
dead_end:
kept_fde: .4byte kept_end - kept_start
kept_start:
    .4byte kept_start - cie
    .4byte kept - .
    .4byte 4
    .uleb128 0
    .p2align 2
kept_end:
    .4byte 0
)");
  ASSERT_FALSE(HasFailure());
  testlib::process_result r;
  for (const std::string linker : {"qel-ld", "ld.lld-19"}) {
    SCOPED_TRACE(linker);
    const std::string out = dir.file("marked-" + linker + ".elf");
    ASSERT_TRUE(link_with(linker, {"--gc-sections", "-e", "kept", object}, out));
    // The symbols' values and the section's address.
    r = testlib::run_process(LLVM_READELF, {"-sSW", out});
    std::istringstream in(r.out);
    uint64_t section = 0, marker = 0, function = 0;
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::vector<std::string> f;
      for (std::string x; w >> x;) f.push_back(x);
      const auto name = std::find(f.begin(), f.end(), ".eh_frame");
      if (name != f.end() && f.end() - name > 2 && f.back() != ".eh_frame")
        section = std::stoull(*(name + 2), nullptr, 16);
      if (f.size() == 8 && f[7] == "kept_fde") marker = std::stoull(f[1], nullptr, 16);
      if (f.size() == 8 && f[7] == "kept") function = std::stoull(f[1], nullptr, 16);
    }
    ASSERT_TRUE(section && marker && function) << r.out;
    // llvm-dwarfdump-19 lists an FDE at the marker's offset covering the
    // kept function.
    r = testlib::run_process(LLVM_DWARFDUMP, {"--eh-frame", out});
    char offset[32], pc[40];
    snprintf(offset, sizeof offset, "%08llx ", static_cast<unsigned long long>(marker - section));
    snprintf(pc, sizeof pc, "pc=%08llx...", static_cast<unsigned long long>(function));
    bool found = false;
    std::istringstream dump(r.out);
    for (std::string line; std::getline(dump, line);)
      if (line.rfind(offset, 0) == 0 && line.find(" FDE ") != std::string::npos)
        found = line.find(pc) != std::string::npos;
    EXPECT_TRUE(found) << offset << pc << "\n" << r.out;
  }
}

}  // namespace
}  // namespace linkrun
