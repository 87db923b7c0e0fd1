// ARMv8-M secure images (clang-19 -mcmse, thumbv8m.main-none-eabi): the
// secure-gateway veneers in ".gnu.sgstubs" and the import library that
// qel-ld and ld.lld-19 write for the same inputs, a second link that reads
// the first link's import library back and keeps the old veneer
// addresses, and the messages for entry functions and import libraries
// that cannot be served.  No runner exists for M-profile code here, so the
// outputs are compared by llvm-objdump-19 and llvm-nm-19.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

const std::vector<std::string> PLACEMENT = {"--section-start=.gnu.sgstubs=0x20000",
                                            "--section-start=.text=0x40000"};

const char *const FIRST = R"(
int __attribute__((cmse_nonsecure_entry)) foo(int x) { return x + 1; }
int __attribute__((cmse_nonsecure_entry)) bar(int x) { return x * 2; }
int helper(int x) { return foo(x) + bar(x); }
void _start(void) { helper(3); for (;;) {} }
)";

// The next version of the image: a new entry function placed first in
// the text, the old ones after it.
const char *const SECOND = R"(
int __attribute__((cmse_nonsecure_entry)) baz(int x) { return x - 7; }
int __attribute__((cmse_nonsecure_entry)) bar(int x) { return x * 2; }
int __attribute__((cmse_nonsecure_entry)) foo(int x) { return x + 1; }
void _start(void) { for (;;) {} }
)";

struct cmse_link : testing::Test {
  testlib::scratch_dir dir{"link-arm-cmse-"};

  std::string build(const std::string &name, const std::string &source, bool assembly = false,
                    const char *triple = "thumbv8m.main-none-eabi") {
    const std::string src = dir.file(name + (assembly ? ".s" : ".c")), obj = dir.file(name + ".o");
    std::ofstream(src) << source;
    std::vector<std::string> args = {std::string("--target=") + triple, "-O1", "-c", src, "-o",
                                     obj};
    if (!assembly) args.insert(args.begin() + 1, "-mcmse");
    const testlib::process_result r = testlib::run_process(ARM_CLANG, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return obj;
  }

  testlib::process_result link(const char *linker, const std::vector<std::string> &args,
                               const std::string &out) {
    std::vector<std::string> a = PLACEMENT;
    a.insert(a.end(), args.begin(), args.end());
    a.insert(a.end(), {"-o", dir.file(out)});
    return testlib::run_process(linker, a);
  }

  std::string tool(const std::string &name, const std::vector<std::string> &args) {
    const testlib::process_result r = testlib::run_process("/bin/sh", [&] {
      std::vector<std::string> a = {"-c", name + " \"$@\"", name};
      a.insert(a.end(), args.begin(), args.end());
      return a;
    }());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  // The veneers of an output as llvm-objdump-19 shows them.  The one
  // difference by design: qel-ld pads ".gnu.sgstubs" to a multiple of 32
  // bytes, ld.lld-19 does not.  Rules: the file-name line goes, and so
  // does the "..." line of a zero fill after the last veneer.
  std::string veneers(const std::string &out) {
    std::istringstream in(tool("llvm-objdump-19", {"-d", "-j", ".gnu.sgstubs", dir.file(out)}));
    std::string text;
    for (std::string line; std::getline(in, line);)
      if (line.find("file format") == std::string::npos && line.find("...") == std::string::npos)
        text += line + "\n";
    return text;
  }
  std::string symbols(const std::string &file) { return tool("llvm-nm-19", {dir.file(file)}); }
};

TEST_F(cmse_link, VeneersAndImportLibraryEqualTheReference) {
  const std::string obj = build("first", FIRST);
  const testlib::process_result qel =
      link(QEL_LD, {"--cmse-implib", "--out-implib=" + dir.file("qel-imp.o"), obj}, "qel.elf");
  ASSERT_EQ(qel.status, 0) << qel.err;
  const testlib::process_result lld =
      link(ARM_LLD, {"--cmse-implib", "--out-implib=" + dir.file("lld-imp.o"), obj}, "lld.elf");
  ASSERT_EQ(lld.status, 0) << lld.err;
  const std::string listing = veneers("qel.elf");
  EXPECT_NE(listing.find("sg"), std::string::npos) << listing;
  EXPECT_NE(listing.find("b.w\t0x40000 <__acle_se_foo>"), std::string::npos) << listing;
  EXPECT_EQ(listing, veneers("lld.elf"));
  // The import library holds each entry function's veneer address, Thumb.
  EXPECT_EQ(symbols("qel-imp.o"), "00020009 A bar\n00020001 A foo\n");
  EXPECT_EQ(symbols("qel-imp.o"), symbols("lld-imp.o"));
  // In the image the entry function's symbol names its veneer.
  const std::string image = symbols("qel.elf");
  EXPECT_NE(image.find("00020000 T foo\n"), std::string::npos) << image;
  EXPECT_NE(image.find("00040000 T __acle_se_foo\n"), std::string::npos) << image;
}

TEST_F(cmse_link, InputImportLibraryKeepsVeneerAddresses) {
  const std::string first = build("first", FIRST), second = build("second", SECOND);
  for (const char *linker : {QEL_LD, ARM_LLD}) {
    const std::string tag = linker == std::string(QEL_LD) ? "qel" : "lld";
    const testlib::process_result r = link(
        linker, {"--cmse-implib", "--out-implib=" + dir.file(tag + "-imp1.o"), first},
        tag + "1.elf");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Each linker reads its own first library; qel-ld also reads the
  // reference's.
  const struct {
    const char *linker;
    const char *library;
    const char *tag;
  } runs[] = {{QEL_LD, "qel-imp1.o", "qel"}, {ARM_LLD, "lld-imp1.o", "lld"},
              {QEL_LD, "lld-imp1.o", "qel-from-lld"}};
  for (const auto &run : runs) {
    SCOPED_TRACE(run.tag);
    const testlib::process_result r =
        link(run.linker,
             {"--cmse-implib", "--in-implib=" + dir.file(run.library),
              "--out-implib=" + dir.file(std::string(run.tag) + "-imp2.o"), second},
             std::string(run.tag) + "2.elf");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string listing = veneers("qel2.elf");
  // foo and bar keep their slots although their code moved; baz follows.
  EXPECT_NE(listing.find("00020000 <foo>:"), std::string::npos) << listing;
  EXPECT_NE(listing.find("00020008 <bar>:"), std::string::npos) << listing;
  EXPECT_NE(listing.find("00020010 <baz>:"), std::string::npos) << listing;
  EXPECT_EQ(listing, veneers("lld2.elf"));
  EXPECT_EQ(listing, veneers("qel-from-lld2.elf"));
  EXPECT_EQ(symbols("qel-imp2.o"), "00020009 A bar\n00020011 A baz\n00020001 A foo\n");
  EXPECT_EQ(symbols("qel-imp2.o"), symbols("lld-imp2.o"));
  EXPECT_EQ(symbols("qel-from-lld-imp2.o"), symbols("lld-imp2.o"));
}

// An entry function gone from the image keeps its slot, zero-filled, and
// a new one without an output library is listed by name; the link goes on.
TEST_F(cmse_link, DisappearedAndUnlistedEntryFunctions) {
  const std::string first = build("first", FIRST);
  ASSERT_EQ(link(QEL_LD, {"--cmse-implib", "--out-implib=" + dir.file("imp.o"), first}, "1.elf")
                .status,
            0);
  const std::string third = build("third", R"(
int __attribute__((cmse_nonsecure_entry)) bar(int x) { return x * 2; }
int __attribute__((cmse_nonsecure_entry)) qux(int x) { return x * 3; }
void _start(void) { for (;;) {} }
)");
  const testlib::process_result r =
      link(QEL_LD, {"--cmse-implib", "--in-implib=" + dir.file("imp.o"), third}, "3.elf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "qel-ld: " + dir.file("imp.o") +
                ": warning: entry function `foo' disappeared from secure code\n"
                "qel-ld: " + dir.file("3.elf") +
                ": warning: new entry function(s) introduced but no output import library "
                "specified:\n"
                "qel-ld:   qux\n");
  const std::string bytes = tool("llvm-objdump-19", {"-s", "-j", ".gnu.sgstubs", dir.file("3.elf")});
  EXPECT_NE(bytes.find(" 20000 00000000 00000000 7fe97fe9"), std::string::npos) << bytes;
  const std::string listing = veneers("3.elf");
  EXPECT_NE(listing.find("00020008 <bar>:"), std::string::npos) << listing;
  EXPECT_NE(listing.find("00020010 <qux>:"), std::string::npos) << listing;
}

// Entry functions the scan refuses, each in a file of its own, and import
// libraries the check refuses; every one fails the link.
TEST_F(cmse_link, RefusedEntryFunctionsAndImportLibraries) {
  const std::string start = R"(
  .syntax unified
  .thumb
  .text
  .globl _start
  .type _start, %function
_start:
  b _start
)";
  const std::string entry = R"(
  .globl __acle_se_f
  .type __acle_se_f, %function
  .globl f
  .type f, %function
__acle_se_f:
f:
  bx lr
  .size f, 2
)";
  const struct {
    const char *name;
    std::string source;
    const char *message;
  } entries[] = {
      {"absent", "  .globl __acle_se_g\n  .type __acle_se_g, %function\n__acle_se_g:\n  bx lr\n",
       "absent standard symbol `g'"},
      {"local-standard",
       "  .globl __acle_se_g\n  .type __acle_se_g, %function\n__acle_se_g:\ng:\n  bx lr\n"
       "  .type g, %function\n",
       "invalid standard symbol `g'; it must be a global or weak function symbol"},
      {"local-special",
       "  .type __acle_se_g, %function\n__acle_se_g:\n  .globl g\n  .type g, %function\ng:\n"
       "  bx lr\n  .size g, 2\n",
       "invalid special symbol `__acle_se_g'; it must be a global or weak function symbol"},
      {"empty",
       "  .globl __acle_se_g\n  .type __acle_se_g, %function\n  .globl g\n  .type g, %function\n"
       "__acle_se_g:\ng:\n  .size g, 0\n  bx lr\n",
       "entry function `g' is empty"},
      {"apart",
       "  .globl g\n  .type g, %function\ng:\n  bx lr\n  .size g, 2\n"
       "  .section .text.other,\"ax\",%progbits\n  .globl __acle_se_g\n"
       "  .type __acle_se_g, %function\n__acle_se_g:\n  bx lr\n",
       "`g' and its special symbol are in different sections"},
  };
  for (const auto &c : entries) {
    SCOPED_TRACE(c.name);
    const std::string obj = build(c.name, start + c.source, true);
    const testlib::process_result r = link(QEL_LD, {"--cmse-implib", obj}, "out.elf");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qel-ld: " + obj + ": " + c.message + "\n");
  }
  // Outside ARMv8-M the special symbols are refused once per file.
  const std::string v7m = build("v7m", start + entry +
                                           "  .globl __acle_se_h\n  .type __acle_se_h, %function\n"
                                           "  .globl h\n  .type h, %function\n__acle_se_h:\nh:\n"
                                           "  bx lr\n  .size h, 2\n",
                                true, "thumbv7em-none-eabi");
  testlib::process_result r = link(QEL_LD, {v7m}, "out.elf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qel-ld: " + v7m +
                       ": special symbol `__acle_se_f' only allowed for ARMv8-M architecture or "
                       "later\n");

  // Import libraries: an entry at base + 4, one that is not a Thumb
  // function, one whose first veneer is not at the section's start, and
  // a library given without --cmse-implib.  A library none of whose
  // entries passed has no veneer at the start either.
  const std::string good = build("good", start + entry, true);
  const struct {
    const char *name;
    const char *symbols;
    std::vector<std::string> options;
    const char *message;
  } libraries[] = {
      {"misaligned", "  .globl f\n  .type f, %function\n  f = 0x20005\n  .size f, 8\n",
       {"--cmse-implib"},
       "qel-ld: @: offset of veneer for entry function `f' not a multiple of its size\n"
       "qel-ld: @: start address of `.gnu.sgstubs' is different from previous link\n"},
      {"data", "  .globl f\n  .type f, %object\n  f = 0x20000\n  .size f, 8\n", {"--cmse-implib"},
       "qel-ld: @: invalid import library entry: `f'; symbol should be absolute, global and "
       "refer to Thumb functions\n"
       "qel-ld: @: start address of `.gnu.sgstubs' is different from previous link\n"},
      {"moved", "  .globl f\n  .type f, %function\n  f = 0x20009\n  .size f, 8\n",
       {"--cmse-implib"}, "qel-ld: @: start address of `.gnu.sgstubs' is different from previous link\n"},
      {"not-entry",
       "  .globl f\n  .type f, %function\n  f = 0x20001\n  .size f, 8\n"
       "  .globl _start\n  .type _start, %function\n  _start = 0x20009\n  .size _start, 8\n",
       {"--cmse-implib"}, "qel-ld: @: `_start' refers to a non entry function\n"},
      {"plain", "  .globl f\n  .type f, %function\n  f = 0x20001\n  .size f, 8\n", {},
       "qel-ld: @: --in-implib only supported for Secure Gateway import libraries\n"},
  };
  for (const auto &c : libraries) {
    SCOPED_TRACE(c.name);
    const std::string lib = build(std::string("lib-") + c.name, c.symbols, true);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--in-implib=" + lib, "--out-implib=" + dir.file("o.o"), good});
    r = link(QEL_LD, args, "out.elf");
    EXPECT_EQ(r.status, 1);
    std::string expected = c.message;
    for (size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, lib);
    EXPECT_EQ(r.err, expected);
  }
}

}  // namespace

namespace {

// A damaged import library fails the link with a message.
TEST_F(cmse_link, DamagedImportLibraryFailsCleanly) {
  const std::string obj = build("first", FIRST);
  ASSERT_EQ(link(QEL_LD, {"--cmse-implib", "--out-implib=" + dir.file("imp.o"), obj}, "1.elf")
                .status,
            0);
  std::ifstream in(dir.file("imp.o"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 100u);
  std::ofstream(dir.file("truncated.o"), std::ios::binary) << bytes.substr(0, 100);
  // The symbol table's header claims a size past the end of the file.
  std::string huge = bytes;
  const uint32_t shoff = uint8_t(huge[32]) | uint8_t(huge[33]) << 8 | uint8_t(huge[34]) << 16 |
                         uint32_t(uint8_t(huge[35])) << 24;
  for (uint32_t at = shoff; at + 40 <= huge.size(); at += 40)
    if (huge[at + 4] == 2) huge.replace(at + 20, 4, std::string("\x00\xff\xff\x7f", 4));
  std::ofstream(dir.file("huge.o"), std::ios::binary) << huge;
  for (const char *name : {"truncated.o", "huge.o"}) {
    SCOPED_TRACE(name);
    const testlib::process_result r =
        link(QEL_LD, {"--cmse-implib", "--in-implib=" + dir.file(name), obj}, "2.elf");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("qel-ld: ", 0), 0u) << r.err;
  }
}

}  // namespace
