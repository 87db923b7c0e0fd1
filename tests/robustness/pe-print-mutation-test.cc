// Damaged PE images through the private-data printer: an executable from
// lld-link-19 with imports, resources, base relocations and a debug
// directory, and a DLL with exports, truncated and with bytes changed
// (fixed seeds, more often inside the data directories and the tables
// they point at), printed in-process so that any read outside the file's
// data shows up here rather than as a wrong line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "objfile/coff/coff-internal.h"
#include "objfile/qel.h"
#include "samples.h"

using namespace robustness;

namespace {

// Builds an executable and a DLL once, then prints damaged copies of them in this process.
// directory_regions reads the undamaged image to find the byte ranges worth changing, mutate makes
// a new copy from the original in each round, and print_damaged takes that copy from disk through
// open, identify, print and close. The printed text is discarded: a round fails if the printer
// returns false or the process faults, while a file that is no longer identified is merely not
// counted.
const bytes &pe_sample(const std::string &name) {
  static std::map<std::string, bytes> samples;
  if (samples.empty()) {
    const std::string d = scratch_dir() + "/peprint";
    run("mkdir -p " + d);
    std::ofstream(d + "/lib.c") << "__declspec(dllexport) int add(int a, int b) { return a + b; }\n"
                                   "__declspec(dllexport) int counter = 5;\n";
    std::ofstream(d + "/prog.c") << "__declspec(dllimport) int add(int, int);\n"
                                    "__declspec(dllimport) int byord(int, int);\n"
                                    "int value = 3; int *table[2] = { &value, 0 };\n"
                                    "int main(void) { return add(1, 2) + byord(3, 4) + *table[0]; }\n";
    std::ofstream(d + "/res.rc") << "STRINGTABLE\nBEGIN\n  1 \"hello\"\nEND\n"
                                    "MYDATA RCDATA\nBEGIN\n  \"abc\\0\"\nEND\n";
    const std::string cc = "clang-19 --target=aarch64-windows-msvc -O1 -c ";
    int status = 0;
    // The DLL is linked first because prog.exe needs the lib.lib which that link writes beside it.
    // byord is exported as ordinal 7 without a name, so the executable imports one function by
    // name and one by number.
    run(cc + d + "/lib.c -o " + d + "/lib.obj && " + cc + d + "/prog.c -o " + d +
            "/prog.obj && llvm-rc-19 /fo " + d + "/res.res " + d + "/res.rc && "
            "lld-link-19 /nologo /dll /noentry /nodefaultlib /out:" + d +
            "/lib.dll /export:byord=add,@7,NONAME " + d + "/lib.obj && "
            "lld-link-19 /nologo /entry:main /subsystem:console /nodefaultlib /debug /pdb:" + d +
            "/prog.pdb /out:" + d + "/prog.exe " + d + "/prog.obj " + d + "/lib.lib " + d +
            "/res.res",
        &status);
    if (status != 0) throw std::runtime_error("cannot build the PE printer samples");
    samples["exe"] = read_file(d + "/prog.exe");
    samples["dll"] = read_file(d + "/lib.dll");
  }
  return samples.at(name);
}

// Bytes past the end read as zero, so callers need no bounds check: a file ending in 0x34 0x12
// gives 0x1234 when read from its last but one byte.
uint32_t le32(const bytes &b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | (at + size_t(i) < b.size() ? b[at + size_t(i)] : 0);
  return v;
}

// The data directories and, for each non-empty one, 128 bytes of the file
// from where it points (the descriptor, export directory, tree or block).
std::vector<std::pair<size_t, size_t>> directory_regions(const bytes &b) {
  std::vector<std::pair<size_t, size_t>> regions;
  // With the PE signature at 120, the optional header starts 4 + 20 bytes later at 144, its data
  // directories at 256 and, if it is 240 bytes long, the section headers at 384.
  const size_t pe = le32(b, 60);
  const size_t optional = pe + 24;
  const size_t sections = optional + (le32(b, pe + 20) & 0xffff);
  const unsigned count = le32(b, pe + 6) & 0xffff;
  regions.push_back({optional + 112, 128});
  for (unsigned i = 0; i < 16; i++) {
    const uint32_t rva = le32(b, optional + 112 + 8 * i);
    if (rva == 0) continue;
    for (unsigned s = 0; s < count; s++) {
      const size_t h = sections + 40 * s;
      const uint32_t va = le32(b, h + 12), raw = le32(b, h + 16), pos = le32(b, h + 20);
      // Turns an address into a file offset: 0x2010 in a section at 0x2000 whose data lies at
      // 0x600 in the file gives 0x610. Testing rva >= va first keeps the unsigned subtraction from
      // wrapping.
      if (rva >= va && rva - va < raw) regions.push_back({pos + (rva - va), 128});
    }
  }
  std::vector<std::pair<size_t, size_t>> fitting;
  for (auto &r : regions)
    if (r.first + r.second <= b.size()) fitting.push_back(r);
  return fitting;
}

int print_damaged(const std::string &path, FILE *sink) {
  qel *file = qel_open_read(path.c_str(), nullptr);
  if (!file) return 0;
  file->target = &aarch64_pei_le_vec;
  file->state.target_defaulted = 0;
  int printed = 0;
  if (qel_identify_format(file, FORMAT_OBJECT)) {
    EXPECT_TRUE(file->target->print_file_private(file, sink));
    printed = 1;
  }
  qel_close_file(file);
  return printed;
}

class PePrintMutation : public ::testing::TestWithParam<const char *> {
 protected:
  quiet_library quiet_;
};

TEST_P(PePrintMutation, DamagedDirectoriesPrintWithoutFaults) {
  const bytes &original = pe_sample(GetParam());
  const auto regions = directory_regions(original);
  // The directory table itself gives at most one region, so a second one proves that some
  // directory points into section data.
  ASSERT_GE(regions.size(), 2u);
  const std::string path = "damaged-peprint-" + std::string(GetParam()) + "-" +
                           std::to_string(getpid());
  FILE *sink = fopen("/dev/null", "w");
  ASSERT_TRUE(sink);
  write_file(path, original);
  ASSERT_EQ(print_damaged(path, sink), 1) << "not identified undamaged";
  std::mt19937 random(seed_for(std::string("peprint_") + GetParam()));
  int printed = 0;
  const int count = rounds(400, 3000);
  for (int round = 0; round < count; round++) {
    write_file(path, mutate(original, regions, false, random));
    printed += print_damaged(path, sink);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "round " << round << ", file " << path;
      break;
    }
  }
  fclose(sink);
  std::remove(path.c_str());
  // With 400 rounds at least 101 must reach the printer; otherwise most of the damage would be
  // stopped at identification and the test would prove little.
  EXPECT_GT(printed, count / 4);
}

INSTANTIATE_TEST_SUITE_P(Samples, PePrintMutation, ::testing::Values("exe", "dll"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
