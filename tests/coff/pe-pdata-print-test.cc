// The function table of an AArch64 image in the PE private-data printout:
// two-word .pdata entries from an lld-link-19 image of clang-19 code, each
// line's start address and unwind word checked against llvm-readobj-19
// --unwind (addresses there are absolute, ours are RVAs; packed words are
// compared field by field as llvm-readobj-19 decodes them).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "coff-fixtures.h"
#include "objfile/coff/pe-print.h"

namespace coff_test {
namespace {

// Compiles a small C program for Windows on AArch64, prints the linked image's private data into a
// string, and checks the function table in it row by row against the readobj dump of the same
// image. The image is built on the first call to unwind_image() and its path is shared from then
// on. Rows are paired with dump entries by position, so both listings must have the same length
// and order. IMAGE_BASE is added to each printed address before it is compared.
constexpr uint64_t IMAGE_BASE = 0x140000000;

// Leaf functions, a large frame (an .xdata record), saved floating-point
// registers (a packed word with RegF and CR set).
const char *const unwind_source = R"(
int leaf(int x) { return x + 1; }
int g(int);
int big(int a, int b) {
  int arr[64];
  for (int i = 0; i < 64; i++) arr[i] = g(a + i);
  return arr[b & 63] + g(arr[3]);
}
int g(int x) { volatile int v[300]; v[0] = x; return v[0] * 3; }
double fp(double a, double b) { double x = fp(a - 1, b); double y = fp(b, a + x); return x * y + a; }
int main(void) { return big(1, 2) + leaf(3) + (int)fp(1, 2); }
)";

// The static is initialised by the first call. If the build fails, the exception leaves it
// uninitialised, so a later call tries the build again.
const std::string &unwind_image() {
  static const std::string path = [] {
    const std::string source = scratch_file("unwind.c"), object = scratch_file("unwind.obj"),
                      image = scratch_file("unwind.exe");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // source before the compiler reads it.
    std::ofstream(source) << unwind_source;
    int status = 0;
    std::string out = shell("clang-19 --target=aarch64-windows-msvc -O2 -c " + source + " -o " +
                                object + " 2>&1 && lld-link-19 /nologo /entry:main "
                                "/subsystem:console /nodefaultlib /out:" + image + " " + object +
                                " 2>&1",
                            &status);
    if (status != 0) throw std::runtime_error(out);
    return image;
  }();
  return path;
}

std::string printout(qel *file) {
  char *text = nullptr;
  size_t length = 0;
  FILE *out = open_memstream(&text, &length);
  EXPECT_TRUE(_qel_pe_print_file_private(file, out));
  // open_memstream settles text and length only on a flush or close, so the stream has to be
  // closed before the string is built. The buffer is malloc'ed and belongs to the caller.
  fclose(out);
  std::string printed(text, length);
  free(text);
  return printed;
}

uint64_t hex(const std::string &text) { return std::stoull(text, nullptr, 16); }

// llvm-readobj-19 writes "0x1400010CC", or "name (0x1400010CC)" when the
// image has symbols.
uint64_t readobj_address(const std::string &text) {
  // Skipping the parenthesis leaves "0x1400010CC)", and stoull stops by itself at the closing one.
  const size_t open = text.find("(0x");
  return std::stoull(open == std::string::npos ? text : text.substr(open + 1), nullptr, 16);
}

TEST(PePdataPrint, Aarch64EntriesAreStartAndUnwindWord) {
  opened image(unwind_image());
  ASSERT_TRUE(image.ok());
  const std::string printed = printout(image.file());
  EXPECT_EQ(printed.find("warning, .pdata section size"), std::string::npos) << printed;
  const std::string heading =
      "\nThe Function Table (interpreted .pdata section contents)\n"
      " vma:\t\tBegin    Unwind\n"
      "     \t\tAddress  Data\n";
  const size_t table = printed.find(heading);
  ASSERT_NE(table, std::string::npos) << printed;

  struct line {
    uint64_t begin;
    uint32_t word;
    std::string rest;
  };
  std::vector<line> lines;
  std::istringstream in(printed.substr(table + heading.size()));
  // The groups are the row's own address, the function start, the unwind word and the decoded
  // text. The first line that does not match ends the table.
  const std::regex entry(" ([0-9a-f]{16})\t([0-9a-f]{16}) ([0-9a-f]{8})(.*)");
  std::string text;
  uint64_t expected_vma = 0;
  while (std::getline(in, text)) {
    std::smatch m;
    if (!std::regex_match(text, m, entry)) break;
    if (lines.empty()) expected_vma = hex(m[1]);
    // An entry is two 32-bit words, so row addresses advance by 8: the third row must be 16 past
    // the first.
    EXPECT_EQ(hex(m[1]), expected_vma + 8 * lines.size()) << text;
    lines.push_back({hex(m[2]), uint32_t(hex(m[3])), m[4]});
  }

  const auto functions = readobj_blocks(unwind_image(), "--unwind", "RuntimeFunction");
  ASSERT_EQ(lines.size(), functions.size()) << printed;
  ASSERT_GE(functions.size(), 4u);
  int packed = 0, records = 0;
  for (size_t i = 0; i < lines.size(); i++) {
    SCOPED_TRACE(i);
    auto f = functions[i];
    const line &l = lines[i];
    EXPECT_EQ(l.begin + IMAGE_BASE, readobj_address(f["Function"]));
    // Clear low bits mean that the word is the RVA of an .xdata record: 0x2000 would print as "
    // xdata 0000000000002000". Other values hold the unwind data packed in the word itself.
    if ((l.word & 3) == 0) {
      records++;
      char expected[64];
      snprintf(expected, sizeof expected, "  xdata %016llx", (unsigned long long)l.word);
      EXPECT_EQ(l.rest, expected);
      EXPECT_EQ(l.word + IMAGE_BASE, readobj_address(f["ExceptionRecord"]));
      continue;
    }
    packed++;
    const std::regex fields("  packed( fragment)?: length ([0-9]+), RegF ([0-9]+), RegI ([0-9]+), "
                            "H ([01]), CR ([0-9]+), frame ([0-9]+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l.rest, m, fields)) << l.rest;
    EXPECT_EQ(m[1].matched ? "Yes" : "No", f["Fragment"]);
    EXPECT_EQ(m[2].str(), f["FunctionLength"]);
    EXPECT_EQ(m[3].str(), f["RegF"]);
    EXPECT_EQ(m[4].str(), f["RegI"]);
    EXPECT_EQ(m[5].str() == "1" ? "Yes" : "No", f["HomedParameters"]);
    EXPECT_EQ(m[6].str(), f["CR"]);
    EXPECT_EQ(m[7].str(), f["FrameSize"]);
  }
  // Both branches of the loop must have run, or one of the two formats would pass without being
  // checked.
  EXPECT_GE(packed, 2);
  EXPECT_GE(records, 1);
}

}  // namespace
}  // namespace coff_test
