// A relocation whose place the link removes: two objects whose .eh_frame
// CIEs carry the same absolute personality pointer, linked by qel-ld
// into a shared object.  The merged .eh_frame keeps one CIE, so one
// R_ARM_ABS32 against the personality routine reaches the output, at the
// kept CIE; the removed CIE's relocation leaves an empty entry (the
// sizing counted it) rather than one pointing at what is gone.
// (ld.lld-19 refuses such an absolute personality in a shared object.)
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

std::string unwinding_function(const char *name) {
  return std::string("  .syntax unified\n  .cfi_sections .eh_frame\n  .text\n  .globl ") + name +
         "\n  .type " + name + ", %function\n" + name +
         ":\n  .cfi_startproc\n  .cfi_personality 0, pers\n  bx lr\n  .cfi_endproc\n";
}

TEST(removed_places, duplicate_cie_relocation_leaves_an_empty_entry) {
  testlib::scratch_dir dir{"arm-dyn-eh"};
  const std::pair<const char *, std::string> sources[] = {
      {"a", unwinding_function("fn_a")},
      {"b", unwinding_function("fn_b")},
      {"p", "  .text\n  .globl pers\n  .type pers, %function\npers:\n  bx lr\n"}};
  std::vector<std::string> args = {"-shared"};
  for (const auto &[name, text] : sources) {
    const std::string s = dir.file(std::string(name) + ".s"), o = dir.file(std::string(name) + ".o");
    std::ofstream(s) << text;
    const testlib::process_result r =
        testlib::run_process(CLANG, {"--target=armv7a-linux-gnueabihf", "-c", s, "-o", o});
    ASSERT_EQ(r.status, 0) << r.err;
    args.push_back(o);
  }
  args.insert(args.end(), {"-o", dir.file("out.so")});
  const testlib::process_result link = testlib::run_process(QEL_LD, args);
  ASSERT_EQ(link.status, 0) << link.err;

  const testlib::process_result headers =
      testlib::run_process(READELF, {"-S", dir.file("out.so")});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(headers.out, m,
                                std::regex(R"(\.eh_frame\s+PROGBITS\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+))")))
      << headers.out;
  const unsigned long eh_start = std::stoul(m[1], nullptr, 16);
  const unsigned long eh_end = eh_start + std::stoul(m[2], nullptr, 16);

  const testlib::process_result relocs =
      testlib::run_process(READELF, {"-r", dir.file("out.so")});
  std::istringstream lines(relocs.out);
  unsigned personality = 0, empty = 0, other = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch e;
    if (!std::regex_search(line, e, std::regex(R"(^([0-9a-f]{8})\s+[0-9a-f]{8}\s+(R_ARM_\w+)\s*(.*))")))
      continue;
    const unsigned long offset = std::stoul(e[1], nullptr, 16);
    if (e[2] == "R_ARM_ABS32" && std::string(e[3]).find("pers") != std::string::npos) {
      personality++;
      EXPECT_GE(offset, eh_start);
      EXPECT_LT(offset, eh_end);
    } else if (e[2] == "R_ARM_NONE" && offset == 0) {
      empty++;
    } else {
      other++;
    }
  }
  EXPECT_EQ(personality, 1u) << relocs.out;
  EXPECT_EQ(empty, 1u) << relocs.out;
  EXPECT_EQ(other, 0u) << relocs.out;
}

}  // namespace
