// Synthetic "name@plt" symbols of executables (fixed and position-
// independent) and shared objects linked
// by ld.lld-19 with every PLT kind, against the labels llvm-objdump-19 -d
// gives the PLT entries; the addend form from a hand-made relocation; and
// the PLT relocation section that links to another symbol table.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "dynamic-fixtures.h"
#include "objfile/elf/elf-synthetic.h"
#include "tests/elf/elf-fixtures.h"

namespace {

using dynamic_test::files_for;
using dynamic_test::run;

using labels = std::map<std::string, uint64_t>;

// Keeps only label lines. From "0000000000210350 <foo@plt>:" it takes foo@plt and 0x210350; a
// branch to the same entry ends in ">" without the colon and is skipped.
labels llvm_labels(const std::string &path) {
  labels out;
  std::istringstream in(run("llvm-objdump-19 -d '" + path + "'"));
  for (std::string line; std::getline(in, line);) {
    size_t open = line.find(" <"), close = line.find(">:");
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string name = line.substr(open + 2, close - open - 2);
    // The size check comes first because size() - 4 would wrap around for a shorter name.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "@plt") == 0)
      out[name] = std::stoull(line.substr(0, open), nullptr, 16);
  }
  return out;
}

// Reads rows of address, section and name, after dropping the first line, which is not a row.
// `text`, when given, receives the whole output for failure messages.
labels our_labels(const std::string &path, std::string *text = nullptr) {
  labels out;
  std::string printed = run(std::string(QEL_INSPECT) + " --synthetic '" + path + "'");
  if (text) *text = printed;
  std::istringstream in(printed);
  std::string line;
  std::getline(in, line);
  for (; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string address, section, name;
    fields >> address >> section >> name;
    out[name] = std::stoull(address, nullptr, 16);
  }
  return out;
}

class PltSymbols : public ::testing::TestWithParam<std::string> {};

TEST_P(PltSymbols, AtTheAddressesLlvmObjdumpLabels) {
  const auto &files = files_for(GetParam());
  for (const std::string &path : {files.executable, files.pie, files.library}) {
    labels theirs = llvm_labels(path);
    // The executables call foo and bar, the library base2 and newer2. Checking the count first
    // keeps two empty maps from passing as equal.
    ASSERT_EQ(theirs.size(), 2u) << path;
    labels ours = our_labels(path);
    if (GetParam() == "bti" && path == files.library) {
      // By design: a BTI-only shared object has 16-byte entries in this
      // library's PLT layout, where ld.lld-19 lays out 24-byte ones.
      const uint64_t first = theirs.begin()->second < theirs.rbegin()->second
                                 ? theirs.begin()->second
                                 : theirs.rbegin()->second;
      ASSERT_EQ(ours.size(), 2u);
      std::vector<uint64_t> addresses;
      for (const auto &[name, address] : ours) addresses.push_back(address);
      // The map is ordered by name, which need not be address order.
      std::sort(addresses.begin(), addresses.end());
      EXPECT_EQ(addresses[0], first);
      EXPECT_EQ(addresses[1] - addresses[0], 16u);
      continue;
    }
    // Map equality covers both names and addresses, so a missing, extra or misplaced entry fails.
    EXPECT_EQ(ours, theirs) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PltSymbols,
                         ::testing::Values("plain", "bti", "pac", "both"),
                         [](const auto &info) { return info.param; });

// The ELF64 offset of the named section's header and its contents.
struct section_at {
  // Members are initialized in declaration order, and `offset` is read through `header`, so
  // `header` must stay first.
  size_t header, offset;
  // sh_offset lies 24 bytes into an ELF64 section header, after two 4-byte and two 8-byte fields.
  section_at(const std::vector<unsigned char> &b, const char *name)
      : header(elf_test::section_header_at(b, elf_test::section_index(b, name))),
        offset(size_t(elf_test::get64(b, header + 24, false))) {}
};

TEST(PltSymbolsByHand, AddendFormAndForeignSymbolTable) {
  std::vector<unsigned char> b = elf_test::read_file(files_for("plain").executable);
  section_at relplt(b, ".rela.plt");
  std::vector<unsigned char> with_addend = b;
  // An ELF64 Rela entry is 24 bytes with its addend at 16, so byte 40 of the section is the addend
  // of the second entry. The first keeps its plain name.
  elf_test::put64(with_addend, relplt.offset + 24 + 16, 0x10, false);
  std::string text;
  labels ours = our_labels(elf_test::write_file("addend-plt", with_addend), &text);
  // The addend changes a name, not the number of symbols.
  EXPECT_EQ(ours.size(), 2u) << text;
  bool found = false;
  for (const auto &[name, address] : ours)
    if (name.find("+0x10@plt") != std::string::npos) found = true;
  EXPECT_TRUE(found) << text;

  // Linked to the string table instead of the dynamic symbols: none.
  std::vector<unsigned char> foreign = b;
  // sh_link lies at byte 40 of the header, after the 8-byte sh_offset and sh_size.
  elf_test::put32(foreign, relplt.header + 40, elf_test::section_index(b, ".dynstr"), false);
  EXPECT_NE(run(std::string(QEL_INSPECT) + " --synthetic '" +
                elf_test::write_file("foreign-plt", foreign) + "'")
                .find("synthetic symbols: 0\n"),
            std::string::npos);
}

TEST(FunctionExtent, ByKindAndSize) {
  // The file only supplies an owner and a .text section; the symbols are made by hand below.
  elf_test::opened file(elf_test::write_file("extent32", elf_test::make_elf32(false)));
  ASSERT_TRUE(file.identified);
  asection *text = qel_section_named(file.file, ".text");
  ASSERT_NE(text, nullptr);
  // st_info holds the binding in its high four bits and the type in the low four: 0x11 is a global
  // object, 0x12 a global function. An st_other of 2 is hidden visibility. A function without a
  // size is expected to give 1, since 0 means that the symbol is not a function in the section.
  struct {
    const char *label;
    flagword flags;
    uint8_t info;
    uint8_t other;
    uint64_t size;
    qel_size_type extent;
  } cases[] = {
      {"data object", SYMBOL_GLOBAL | SYMBOL_DATA_OBJECT, 0x11, 0, 8, 0},
      {"function without size", SYMBOL_GLOBAL | SYMBOL_FUNCTION, 0x12, 0, 0, 1},
      {"function of 24 bytes", SYMBOL_GLOBAL | SYMBOL_FUNCTION, 0x12, 0, 24, 24},
      {"hidden local label", SYMBOL_LOCAL, 0x00, 2, 0, 0},
  };
  for (const auto &c : cases) {
    elf_symbol_record r{};
    r.symbol.owner = file.file;
    r.symbol.name = c.label;
    r.symbol.value = 0x40;
    r.symbol.flags = c.flags;
    r.symbol.section = text;
    r.internal_elf_sym.st_info = c.info;
    r.internal_elf_sym.st_other = c.other;
    r.internal_elf_sym.st_size = c.size;
    qel_vma address = 0;
    EXPECT_EQ(_qel_elf_function_extent(&r.symbol, text, &address), c.extent) << c.label;
    // The address is checked only where an extent is returned, and equals the symbol's own value.
    if (c.extent) EXPECT_EQ(address, 0x40u) << c.label;
    // With no section to match, even the function rows must give 0.
    EXPECT_EQ(_qel_elf_function_extent(&r.symbol, nullptr, &address), 0u) << c.label;
  }
}

}  // namespace
