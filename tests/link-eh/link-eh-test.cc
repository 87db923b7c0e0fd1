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
  const std::string source = dir.file("chain.s"), object = dir.file("chain.o");
  std::ofstream(source) << text.str();
  testlib::process_result r = testlib::run_process(
      GUEST_CLANG, {"--target=aarch64-none-elf", "-c", source, "-o", object});
  ASSERT_EQ(r.status, 0) << r.err;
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

}  // namespace
}  // namespace linkrun
