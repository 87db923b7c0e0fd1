// ARM objects and executables built by clang-19 and ld.lld-19 (ARM and
// Thumb code, little and big endian, BE8), read through the inspection
// command and compared with llvm-readelf-19; their code disassembled
// through the file (mapping symbols and branch types from the library)
// and compared with llvm-objdump-19; the simulator refuses them.
//
// Normaliser rules (one per kind of listing):
//  1. Sections: only those the library makes a section of are compared
//     (not the null, symbol-table, string-table and relocation sections);
//     name, address and size, in file order.
//  2. Symbols: entry 0 goes; bit 0 of a FUNC symbol's value is the Thumb
//     bit, which the library keeps apart from the address, so it goes.
//  3. Relocations: offset, type name and symbol name; REL entries carry
//     no addend field.
//  4. Flags: the e_flags value as a number.
//  5. EABI attributes: tag and value of every attribute llvm-readelf
//     lists, the value as a number or as text by the tag's value kind.
//  6. Copies: llvm-readelf's symbol, section-header and relocation rows
//     without the columns that name file offsets, section indices and
//     links and without the string tables (the copy lays them out anew
//     and may share one between names), the header's flags, and
//     llvm-objdump's disassembly without its file-name line.
//  7. Disassembly: address and instruction text, the text through the ARM
//     disassembler tests' normaliser; the bytes objdump prints before a
//     data unit even without raw instructions go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "objfile/arm/elf32-arm.h"
#include "objfile/elf/elf-attrs.h"
#include "objfile/qel-core.h"
#include "tests/disasm-arm/llvm-normalise.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

const char *const program = R"(
int g = 3;
int table[4] = {1, 2, 3, 4};
static int helper(int x) { return x * 2 + g; }
__attribute__((noinline)) int twice(int x) { return helper(x) + table[x & 3]; }
int main(void) { return twice(table[1]); }
void _start(void) { main(); for (;;); }
)";

struct build {
  const char *name;
  const char *cflags;
  const char *ldflags;  // nullptr: object only
  const char *target;
};

// Test listings name a build by its file, not by its bytes.
void PrintTo(const build &b, std::ostream *os) { *os << b.name; }

const build builds[] = {
    {"arm.o", "--target=arm-none-eabi -march=armv7-a -O1", nullptr, "elf32-littlearm"},
    {"thumb.o", "--target=thumbv7em-none-eabi -O1", nullptr, "elf32-littlearm"},
    {"armeb.o", "--target=armebv7-none-eabi -O1", nullptr, "elf32-bigarm"},
    {"armhf.o", "--target=arm-none-eabi -march=armv7-a -mfpu=neon -mfloat-abi=hard -O1",
     nullptr, "elf32-littlearm"},
    // Literal pools: data inside the code, marked by "$d".
    {"armpool.o", "--target=arm-none-eabi -march=armv7-a -mno-movt -O1", nullptr,
     "elf32-littlearm"},
    {"thumbpool.elf", "--target=thumbv7em-none-eabi -mno-movt -O1", "", "elf32-littlearm"},
    {"arm.elf", "--target=arm-none-eabi -march=armv7-a -O1", "", "elf32-littlearm"},
    {"thumb.elf", "--target=thumbv7em-none-eabi -O1", "", "elf32-littlearm"},
    {"armeb.elf", "--target=armebv7-none-eabi -O1", "", "elf32-bigarm"},
    {"armeb8.elf", "--target=armebv7-none-eabi -O1", "--be8", "elf32-bigarm"},
};

std::string shell(const std::string &command, int *status = nullptr) {
  std::string out;
  int wait_status = 0;
  testlib::shell_capture(command, out, wait_status);
  if (status) *status = wait_status;
  return out;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

uint64_t hex(const std::string &text) { return std::strtoull(text.c_str(), nullptr, 16); }

class ArmElfFiles : public testing::TestWithParam<build> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testlib::scratch_dir("arm-elf");
    std::string source = dir_->file("prog.c");
    FILE *f = fopen(source.c_str(), "w");
    ASSERT_TRUE(f);
    fputs(program, f);
    fclose(f);
    for (const build &b : builds) {
      std::string object = dir_->file(std::string(b.name) + (b.ldflags ? ".tmp.o" : ""));
      int status = 0;
      shell("clang-19 " + std::string(b.cflags) + " -ffreestanding -c '" + source +
                "' -o '" + object + "' 2>&1",
            &status);
      ASSERT_EQ(status, 0) << b.name;
      if (b.ldflags) {
        shell("ld.lld-19 " + std::string(b.ldflags) + " '" + object + "' -o '" +
                  dir_->file(b.name) + "' 2>&1",
              &status);
        ASSERT_EQ(status, 0) << b.name;
      }
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  std::string path() const { return dir_->file(GetParam().name); }
  testlib::process_result inspect(std::vector<std::string> args) const {
    args.push_back(path());
    return testlib::run_process(QEL_INSPECT, args);
  }
  static testlib::scratch_dir *dir_;
};
testlib::scratch_dir *ArmElfFiles::dir_ = nullptr;

TEST_P(ArmElfFiles, HeaderSectionsAndSymbolsAgreeWithReadelf) {
  testlib::process_result r = inspect({});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> ours = lines(r.out);
  ASSERT_GT(ours.size(), 3u);
  EXPECT_EQ(ours[0], "target: " + std::string(GetParam().target));
  std::string header = shell("llvm-readelf-19 -h '" + path() + "'");
  EXPECT_NE(header.find("Machine:                           ARM"), std::string::npos);
  EXPECT_EQ(header.find("big endian") != std::string::npos,
            std::string(GetParam().target) == "elf32-bigarm");
  EXPECT_EQ(ours[2].rfind("architecture: armv7", 0), 0u) << ours[2];

  // Sections.
  std::vector<std::string> expected_sections, our_sections;
  std::regex shdr(R"(^\s*\[\s*\d+\] (\S+)\s+(\S+)\s+([0-9a-f]{8}) [0-9a-f]{6} ([0-9a-f]{6}))");
  for (const std::string &line : lines(shell("llvm-readelf-19 -SW '" + path() + "'"))) {
    std::smatch m;
    if (!std::regex_search(line, m, shdr)) continue;
    std::string type = m[2];
    if (type == "NULL" || type == "SYMTAB" || type == "STRTAB" || type == "REL" ||
        type == "RELA")
      continue;
    char text[160];
    snprintf(text, sizeof text, "%s 0x%llx 0x%llx", m[1].str().c_str(),
             (unsigned long long)hex(m[3]), (unsigned long long)hex(m[4]));
    expected_sections.push_back(text);
  }
  std::regex our_section(R"(^  \[\d+\] (\S+) .* vma=(0x[0-9a-f]+) .*size=(0x[0-9a-f]+))");
  std::regex our_symbol(R"(^  0x([0-9a-f]{16}) flags=\S+ (\S+) ?(.*)$)");
  std::vector<std::string> our_symbols;
  bool in_symbols = false;
  for (const std::string &line : ours) {
    std::smatch m;
    if (line.rfind("symbols:", 0) == 0) in_symbols = true;
    if (!in_symbols && std::regex_search(line, m, our_section))
      our_sections.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
    if (in_symbols && std::regex_search(line, m, our_symbol)) {
      char text[160];
      snprintf(text, sizeof text, "%s 0x%llx", m[3].str().c_str(),
               (unsigned long long)hex(m[1]));
      our_symbols.push_back(text);
    }
  }
  EXPECT_EQ(our_sections, expected_sections);

  // Symbols.
  std::vector<std::string> expected_symbols;
  std::regex sym(R"(^\s*(\d+): ([0-9a-f]{8})\s+\d+ (\S+)\s+\S+\s+\S+\s+\S+ ?(.*)$)");
  for (const std::string &line : lines(shell("llvm-readelf-19 -sW '" + path() + "'"))) {
    std::smatch m;
    if (!std::regex_search(line, m, sym) || m[1] == "0") continue;
    uint64_t value = hex(m[2]);
    if (m[3] == "FUNC") value &= ~uint64_t(1);
    char text[160];
    snprintf(text, sizeof text, "%s 0x%llx", m[4].str().c_str(), (unsigned long long)value);
    expected_symbols.push_back(text);
  }
  EXPECT_EQ(our_symbols, expected_symbols);
}

TEST_P(ArmElfFiles, PrivateFlagsAgreeWithReadelf) {
  testlib::process_result r = inspect({"--private"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("private flags = 0x([0-9a-f]+):(.*)")))
      << r.out;
  std::string header = shell("llvm-readelf-19 -h '" + path() + "'");
  std::smatch f;
  ASSERT_TRUE(std::regex_search(header, f, std::regex(R"(Flags:\s+0x([0-9a-f]+))")));
  EXPECT_EQ(hex(m[1]), hex(f[1]));
  // Every clang-19 EABI file is version 5; BE8 (which llvm-readelf does
  // not name) shows only when linked so.
  EXPECT_NE(m[2].str().find("[Version5 EABI]"), std::string::npos) << m[2];
  EXPECT_EQ(m[2].str().find("[BE8]") != std::string::npos,
            std::string(GetParam().name) == "armeb8.elf")
      << m[2];
  EXPECT_EQ(m[2].str().find("Unrecognised"), std::string::npos) << m[2];
}

TEST_P(ArmElfFiles, AttributesAgreeWithReadelf) {
  std::vector<std::string> expected, ours;
  std::regex tag(R"(^\s*Tag: (\d+)$)"), value(R"(^\s*Value: (.*)$)");
  int current = -1;
  for (const std::string &line : lines(shell("llvm-readelf-19 -A '" + path() + "'"))) {
    std::smatch m;
    if (std::regex_search(line, m, tag)) current = std::stoi(m[1]);
    if (current >= 0 && std::regex_search(line, m, value)) {
      expected.push_back(std::to_string(current) + "=" + m[1].str());
      current = -1;
    }
  }
  ASSERT_GT(expected.size(), 5u);
  qel *file = qel_open_read(path().c_str(), nullptr);
  ASSERT_TRUE(file && qel_identify_format(file, FORMAT_OBJECT));
  for (const std::string &e : expected) {
    int t = std::stoi(e.substr(0, e.find('=')));
    ASSERT_LT(t, OBJ_ATTR_V1_SLOTS) << e;
    obj_attr_v1_t *slot = _qel_elf_oav1_slot(file, OBJ_ATTR_PROC, obj_attr_tag_t(t));
    ASSERT_TRUE(slot) << e;
    if (elf32_arm_attribute_value_kind(t) & ATTR_TYPE_FLAG_STR_VAL)
      ours.push_back(std::to_string(t) + "=" + (slot->s ? slot->s : ""));
    else
      ours.push_back(std::to_string(t) + "=" + std::to_string(slot->i));
  }
  qel_close_file(file);
  EXPECT_EQ(ours, expected);
}

TEST_P(ArmElfFiles, RelocationsAgreeWithReadelf) {
  testlib::process_result r = inspect({"--relocs"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> ours, expected;
  std::regex ourline(R"(^  0x([0-9a-f]+) (\S+) (\S+) )");
  for (const std::string &line : lines(r.out)) {
    std::smatch m;
    if (line.rfind("dynamic relocations", 0) == 0) break;
    if (std::regex_search(line, m, ourline))
      ours.push_back(std::to_string(hex(m[1])) + " " + m[2].str() + " " + m[3].str());
  }
  std::regex theirs(R"(^([0-9a-f]{8})\s+[0-9a-f]{8} (R_ARM_\S+)\s+[0-9a-f]{8}\s+(\S+))");
  for (const std::string &line : lines(shell("llvm-readelf-19 -rW '" + path() + "'"))) {
    std::smatch m;
    if (std::regex_search(line, m, theirs))
      expected.push_back(std::to_string(hex(m[1])) + " " + m[2].str() + " " + m[3].str());
  }
  EXPECT_EQ(ours, expected);
  if (GetParam().ldflags == nullptr) {
    EXPECT_FALSE(ours.empty());
  }
}

TEST_P(ArmElfFiles, DisassemblyThroughTheFileAgreesWithObjdump) {
  testlib::process_result r = testlib::run_process(QEL_DISASM_ARM, {"--elf", path()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> ours, expected;
  std::regex ourline(R"(^([0-9a-f]+)\t[0-9a-f]+\t(.*)$)");
  for (const std::string &line : lines(r.out)) {
    std::smatch m;
    if (std::regex_search(line, m, ourline))
      ours.push_back(std::to_string(hex(m[1])) + " " + armtest::normalise(m[2]));
  }
  std::regex theirs(R"(^\s*([0-9a-f]+):\s+(?:[0-9a-f]{2} )*\s*(.*)$)");
  for (const std::string &line :
       lines(shell("llvm-objdump-19 -d --no-show-raw-insn '" + path() + "'"))) {
    std::smatch m;
    if (std::regex_search(line, m, theirs))
      expected.push_back(std::to_string(hex(m[1])) + " " + armtest::normalise(m[2]));
  }
  EXPECT_GT(ours.size(), 8u);
  EXPECT_EQ(ours, expected);
}

// What a copy must keep of a file, by the rules of point 6.
std::string copy_view(const std::string &file) {
  std::string view;
  std::regex shdr(R"(^\s*\[\s*\d+\] (\S+)\s+(\S+)\s+([0-9a-f]{8}) [0-9a-f]{6} ([0-9a-f]{6}) \S+ (.*?)\s+\d+\s+\d+\s+\d+$)");
  for (const std::string &line : lines(shell("llvm-readelf-19 -SW '" + file + "'"))) {
    std::smatch m;
    if (std::regex_search(line, m, shdr) && m[2] != "STRTAB")
      view += m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + m[4].str() + " " +
              m[5].str() + "\n";
  }
  std::regex sym(R"(^\s*\d+: ([0-9a-f]{8}\s+\d+ \S+\s+\S+\s+\S+)\s+\S+ ?(.*)$)");
  for (const std::string &line : lines(shell("llvm-readelf-19 -sW '" + file + "'"))) {
    std::smatch m;
    if (std::regex_search(line, m, sym)) view += m[1].str() + " " + m[2].str() + "\n";
  }
  for (const std::string &line : lines(shell("llvm-readelf-19 -rW '" + file + "'")))
    if (line.find("R_ARM_") != std::string::npos) view += line + "\n";
  for (const std::string &line : lines(shell("llvm-readelf-19 -h '" + file + "'")))
    if (line.find("Flags:") != std::string::npos) view += line + "\n";
  std::string code = shell("llvm-objdump-19 -d '" + file + "'");
  view += code.substr(code.find("Disassembly"));
  return view;
}

TEST_P(ArmElfFiles, CopiesKeepThumbBitsSectionTypesAndFlags) {
  std::string copy = path() + ".copy";
  testlib::process_result r = testlib::run_process(QEL_COPY, {path(), copy});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string original = copy_view(path());
  EXPECT_NE(original.find("ARM_EXIDX"), std::string::npos);
  EXPECT_EQ(copy_view(copy), original);
}

// Objects and programs alike: the simulator names the architecture.
TEST_P(ArmElfFiles, SimulatorRefusesTheProgram) {
  testlib::process_result r = testlib::run_process(AARCH64_SIM, {path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is not an AArch64 program (architecture armv7"), std::string::npos)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(Builds, ArmElfFiles, testing::ValuesIn(builds),
                         [](const auto &info) {
                           std::string name = info.param.name;
                           for (char &c : name)
                             if (c == '.') c = '_';
                           return name;
                         });

}  // namespace
