// The inspection command against the LLVM tools on real files: an AArch64
// program built with clang and lld, its Intel Hex and raw binary images
// written by llvm-objcopy, and raw data read with the "binary" target.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

// Runs the inspection command through the shell and checks its exit status and printed text,
// largely against what the LLVM tools report for the same files. The fixture builds those files
// once for the suite in a scratch directory; its tests are skipped when a tool is missing and fail
// when the build did. Small parsers turn the listings into sections and symbols, so values are
// compared rather than layout. The usage test stands outside the fixture and runs even without the
// tools.
struct run_result {
  int status;
  std::string out;
};

// Error output is joined to standard output so that tests can search for messages. The status is
// -1 when the command couldn't be captured or ended by a signal, a value no test accepts.
run_result run(const std::string &command) {
  run_result r{-1, ""};
  int status = 0;
  if (!testlib::shell_capture(command + " 2>&1", r.out, status)) return r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A file that can't be opened gives an empty string, not an error, so callers check for content
// before relying on a comparison.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool have_tools() {
  for (const char *tool : {"clang-19", "ld.lld-19", "llvm-objcopy-19",
                           "llvm-readelf-19", "llvm-nm-19"})
    if (run(std::string("command -v ") + tool).status != 0) return false;
  return true;
}

// Each kind of data is here on purpose: message goes to .rodata, counter to .data, the zeroed
// table to .bss and the functions to .text, and the readelf comparison requires all four. _start
// loops forever because it has no caller to return to.
const char kProgram[] = R"(
const char message[] = "hello from the guest";
int counter = 7;
int table[64];
int helper(int x) { return x * 3 + counter; }
void _start(void) {
  for (int i = 0; i < 64; ++i) table[i] = helper(i) + message[i % 8];
  for (;;) {}
}
)";

// Code and read-only data at 0x80000, writable data at 0x90000: two
// loadable regions with a gap between them.
const char kScript[] = R"(
ENTRY(_start)
SECTIONS {
  . = 0x80000;
  .text : { *(.text*) }
  .rodata : { *(.rodata*) }
  . = 0x90000;
  .data : { *(.data*) }
  .bss : { *(.bss*) *(COMMON) }
}
)";

class Inspect : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaving early keeps built_ false, so SetUp has to ask for the tools before it asserts
    // built_; the other order would report a failure instead of a skip.
    if (!have_tools()) return;
    scratch_.emplace("qel-inspect-");
    dir_ = scratch_->path();
    // The temporary stream is closed at the end of the statement, so the source is fully written
    // before the compiler reads it.
    std::ofstream(dir_ + "/prog.c") << kProgram;
    std::ofstream(dir_ + "/link.ld") << kScript;
    // Joined with && so that the first failing step ends the chain and sets the status. The x86,
    // big-endian and ARM objects are compiled but not linked, which is enough for the target scan.
    std::string cc = "cd " + dir_ +
                     " && clang-19 --target=aarch64-none-elf -O1 -c prog.c"
                     " -o prog.o && ld.lld-19 -T link.ld prog.o -o prog.elf"
                     " && llvm-objcopy-19 -O binary prog.elf prog.bin"
                     " && llvm-objcopy-19 -O ihex prog.elf prog.hex"
                     " && clang-19 --target=x86_64-linux-gnu -O1 -c prog.c"
                     " -o x86.o"
                     " && clang-19 --target=aarch64_be-none-elf -O1 -c prog.c"
                     " -o be.o"
                     " && clang-19 --target=armv7a-none-eabi -O1 -c prog.c"
                     " -o arm.o";
    run_result r = run(cc);
    built_ = r.status == 0;
    if (!built_) fprintf(stderr, "fixture build failed:\n%s", r.out.c_str());
  }
  static void TearDownTestSuite() {
    scratch_.reset();
  }
  void SetUp() override {
    if (!have_tools()) GTEST_SKIP() << "LLVM tools missing";
    ASSERT_TRUE(built_);
  }
  // The arguments reach the shell unquoted, so a path with a space in it would be split.
  static run_result inspect(const std::string &args) {
    return run(std::string(QEL_INSPECT) + " " + args);
  }
  static inline std::optional<testlib::scratch_dir> scratch_;
  static std::string dir_;
  static bool built_;
};
std::string Inspect::dir_;
bool Inspect::built_ = false;

// Filled from both the command's listing and readelf's, so the two can be compared field by field;
// a field that a listing lacks stays 0.
struct section_line {
  std::string name;
  uint64_t vma = 0, lma = 0, size = 0, filepos = 0;
};

std::vector<section_line> inspected_sections(const std::string &out) {
  std::vector<section_line> sections;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // Only section lines start this way. A line such as "  [0] .text vma=0x80000 size=0x40" gives
    // the name .text, vma 0x80000 and size 0x40.
    if (line.rfind("  [", 0) != 0) continue;
    section_line s;
    std::istringstream fields(line);
    std::string index, field;
    fields >> index >> s.name;
    while (fields >> field) {
      auto eq = field.find('=');
      // Words without "=" are passed over, and keys not named below are parsed and dropped, so the
      // listing can gain fields without upsetting the tests.
      if (eq == std::string::npos) continue;
      std::string key = field.substr(0, eq);
      uint64_t value = strtoull(field.c_str() + eq + 1, nullptr, 16);
      if (key == "vma") s.vma = value;
      if (key == "lma") s.lma = value;
      if (key == "size") s.size = value;
      if (key == "filepos") s.filepos = value;
    }
    sections.push_back(s);
  }
  return sections;
}

// name -> value of the symbols llvm-nm lists (value, type, name).
std::map<std::string, uint64_t> nm_symbols(const std::string &path) {
  std::map<std::string, uint64_t> symbols;
  std::istringstream in(run("llvm-nm-19 " + path).out);
  std::string value, type, name;
  // Words are taken three at a time across line ends, which suits files whose symbols all have
  // values; an undefined symbol has no value column and would shift everything after it.
  while (in >> value >> type >> name)
    symbols[name] = strtoull(value.c_str(), nullptr, 16);
  return symbols;
}

std::map<std::string, uint64_t> inspected_symbols(const std::string &out) {
  std::map<std::string, uint64_t> symbols;
  std::istringstream in(out);
  std::string line;
  bool in_symbols = false;
  while (std::getline(in, line)) {
    if (line.rfind("symbols:", 0) == 0) {
      in_symbols = true;
      continue;
    }
    // Address lines count only after the "symbols:" heading, so similar lines earlier in the
    // output aren't mistaken for symbols.
    if (!in_symbols || line.rfind("  0x", 0) != 0) continue;
    std::istringstream fields(line);
    std::string value, flags, section, name;
    fields >> value >> flags >> section >> name;
    // The name is the fourth word, and a repeated name keeps its last value, as in the map made
    // from llvm-nm.
    symbols[name] = strtoull(value.c_str(), nullptr, 16);
  }
  return symbols;
}

TEST_F(Inspect, IntelHexSectionsConcatenateToTheBinaryImage) {
  run_result r = inspect("--image " + dir_ + "/hex.img " + dir_ + "/prog.hex");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("target: ihex\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("flavour: Ihex\n"), std::string::npos) << r.out;
  std::string image = slurp(dir_ + "/hex.img");
  std::string binary = slurp(dir_ + "/prog.bin");
  ASSERT_FALSE(binary.empty());
  EXPECT_EQ(image.size(), binary.size());
  // Compared as a plain truth value because the image spans the gap from 0x80000 to 0x90000, more
  // than 65536 bytes, and a failed EXPECT_EQ would print both strings.
  EXPECT_TRUE(image == binary) << "images differ";

  // The hex file's sections cover the ELF file's loadable ranges: the
  // first starts at the lowest and the last ends at the highest address.
  std::vector<section_line> sections = inspected_sections(r.out);
  // Fatal, since front() and back() below need a vector that isn't empty.
  ASSERT_GE(sections.size(), 2u) << r.out;
  EXPECT_EQ(sections.front().vma, 0x80000u);
  EXPECT_EQ(sections.back().vma, 0x90000u);
  run_result readelf = run("llvm-readelf-19 -S --wide " + dir_ + "/prog.elf");
  EXPECT_NE(readelf.out.find(".data"), std::string::npos);
  // Entry point: llvm-objcopy records it as a start-address record.
  run_result header = run("llvm-readelf-19 -h " + dir_ + "/prog.elf");
  auto at = header.out.find("Entry point address:");
  ASSERT_NE(at, std::string::npos);
  // The label is 20 characters long; 21 also steps over one space, and strtoull skips the
  // remaining padding.
  uint64_t entry = strtoull(header.out.c_str() + at + 21, nullptr, 16);
  char expected[64];
  // Padded to 16 digits as the command prints it: an entry of 0x80010 is searched for as
  // 0x0000000000080010.
  snprintf(expected, sizeof expected, "start address: 0x%016llx",
           static_cast<unsigned long long>(entry));
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
}

TEST_F(Inspect, RawFileNeedsTheBinaryTargetByName) {
  std::string raw = dir_ + "/prog.bin";
  // Raw bytes carry no signature to recognise, so without a named target the command has to refuse
  // them.
  run_result r = inspect(raw);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(raw + ": file format not recognized"),
            std::string::npos)
      << r.out;

  r = inspect("-t binary " + raw);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("target: binary\n"), std::string::npos);
  // The same symbols llvm-objcopy makes from the same file name.
  ASSERT_EQ(run("llvm-objcopy-19 -I binary -O elf64-littleaarch64 " + raw +
                " " + dir_ + "/raw.o")
                .status,
            0);
  // llvm-objcopy builds its start, end and size symbols from the input path as given, so both
  // commands must receive the same path string for the names to agree.
  std::map<std::string, uint64_t> ours = inspected_symbols(r.out);
  std::map<std::string, uint64_t> theirs = nm_symbols(dir_ + "/raw.o");
  ASSERT_EQ(theirs.size(), 3u);
  EXPECT_EQ(ours, theirs);
  struct stat st;
  stat(raw.c_str(), &st);
  std::vector<section_line> sections = inspected_sections(r.out);
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].size, uint64_t(st.st_size));
}

// The usage message names every mode with its arguments; a mode given
// without its file names only itself.
TEST(InspectUsage, ListsEveryMode) {
  run_result all = run(QEL_INSPECT);
  EXPECT_EQ(all.status, 2);
  run_result help = run(std::string(QEL_INSPECT) + " --help");
  EXPECT_EQ(help.status, 0);
  // Asking for help and giving no arguments print the same text; only the exit status differs, 0
  // against 2.
  EXPECT_EQ(help.out, all.out);
  EXPECT_EQ(all.out.rfind("usage: qel-inspect [-t TARGET] [--image OUT] FILE", 0), 0u)
      << all.out;
  const struct {
    const char *flag, *arguments;
  } modes[] = {
      {"--members", "--members FILE"},
      {"--core", "--core [-t TARGET] CORE [PROGRAM]"},
      {"--lines", "--lines [-t TARGET] FILE [ADDR...]"},
      {"--relocs", "--relocs [-t TARGET] FILE"},
      {"--versions", "--versions [-t TARGET] FILE"},
      {"--synthetic", "--synthetic [-t TARGET] FILE"},
      {"--private", "--private [-t TARGET] FILE"},
      {"--decompress", "--decompress SECTION FILE OUT"},
      {"--debug-file", "--debug-file FILE [DEBUG-DIR]"},
  };
  for (const auto &mode : modes) {
    // In the full listing a space follows the arguments, while the message for a single mode ends
    // right after them, so the two checks differ in their last character.
    EXPECT_NE(all.out.find(std::string("qel-inspect ") + mode.arguments + " "),
              std::string::npos)
        << mode.flag << "\n" << all.out;
    run_result one = run(std::string(QEL_INSPECT) + " " + mode.flag);
    EXPECT_EQ(one.status, 2) << mode.flag;
    EXPECT_EQ(one.out, std::string("usage: qel-inspect ") + mode.arguments + "\n");
  }
}

TEST_F(Inspect, NamedTargetThatDoesNotFitIsRefused) {
  // Three separate refusals follow: a known target that doesn't fit the file, an unknown target
  // name and a file that doesn't exist. Each has its own message, so the status alone wouldn't
  // tell them apart.
  run_result r = inspect("-t ihex " + dir_ + "/prog.elf");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("file format not recognized"), std::string::npos);
  r = inspect("-t no-such-target " + dir_ + "/prog.elf");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("invalid qel target"), std::string::npos);
  r = inspect(dir_ + "/missing.elf");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("No such file or directory"), std::string::npos);
}

TEST_F(Inspect, ElfProgramAgreesWithReadelf) {
  run_result r = inspect(dir_ + "/prog.elf");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("target: elf64-littleaarch64\n"), std::string::npos);
  EXPECT_NE(r.out.find("flavour: ELF\n"), std::string::npos);

  // llvm-readelf -S: [Nr] Name Type Address Off Size ...
  std::map<std::string, section_line> theirs;
  std::istringstream in(
      run("llvm-readelf-19 -S --wide " + dir_ + "/prog.elf").out);
  std::string line;
  while (std::getline(in, line)) {
    auto close = line.find(']');
    if (line.find("  [") != 0 || close == std::string::npos) continue;
    // Parsing starts after the bracket because readelf pads the index: "[ 1]" would otherwise be
    // read as two words and shift the columns.
    std::istringstream fields(line.substr(close + 1));
    section_line s;
    std::string type, address, offset, size;
    // The heading and the nameless section 0 pass this test too and are stored as "Name" and
    // "NULL"; they do no harm, as the lookups go by our own section names.
    if (!(fields >> s.name >> type >> address >> offset >> size)) continue;
    s.vma = strtoull(address.c_str(), nullptr, 16);
    s.filepos = strtoull(offset.c_str(), nullptr, 16);
    s.size = strtoull(size.c_str(), nullptr, 16);
    theirs[s.name] = s;
  }
  std::vector<section_line> ours = inspected_sections(r.out);
  ASSERT_FALSE(ours.empty());
  std::set<std::string> seen;
  // Checked in one direction only: each section we list must be in readelf's table, but readelf
  // may show more. The names collected in seen make sure the four main sections were among those
  // compared.
  for (const section_line &s : ours) {
    auto it = theirs.find(s.name);
    ASSERT_NE(it, theirs.end()) << s.name;
    EXPECT_EQ(s.vma, it->second.vma) << s.name;
    EXPECT_EQ(s.size, it->second.size) << s.name;
    EXPECT_EQ(s.filepos, it->second.filepos) << s.name;
    seen.insert(s.name);
  }
  for (const char *name : {".text", ".rodata", ".data", ".bss"})
    EXPECT_TRUE(seen.count(name)) << name;

  std::map<std::string, uint64_t> symbols = inspected_symbols(r.out);
  // Here the direction is reversed: each symbol llvm-nm lists must be in our output, which may
  // hold others besides.
  for (const auto &[name, value] : nm_symbols(dir_ + "/prog.elf")) {
    auto it = symbols.find(name);
    ASSERT_NE(it, symbols.end()) << name;
    EXPECT_EQ(it->second, value) << name;
  }
}

// Files the default target refuses go through the scan of the target
// list; the best priority wins.
TEST_F(Inspect, ScanChoosesTheBestPriority) {
  struct {
    const char *file;
    const char *target;
  } cases[] = {
      {"prog.elf", "elf64-littleaarch64"},
      // Big-endian AArch64: elf64-bigaarch64 (1) beats elf64-big (2).
      {"be.o", "elf64-bigaarch64"},
      // No machine-specific target takes these: the generic ones do.
      {"x86.o", "elf64-little"},
  };
  for (const auto &c : cases) {
    run_result r = inspect(dir_ + "/" + c.file);
    ASSERT_EQ(r.status, 0) << c.file << "\n" << r.out;
    // The newline in the searched text matters: without it "elf64-little" would also match
    // "elf64-littleaarch64".
    EXPECT_NE(r.out.find(std::string("target: ") + c.target + "\n"),
              std::string::npos)
        << c.file << "\n" << r.out;
  }
  // The ARM object is taken by the ARM target, ahead of the generic one.
  run_result r = inspect(dir_ + "/arm.o");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("target: elf32-littlearm\n"), std::string::npos) << r.out;
  // The environment names a target when the caller does not.
  r = run("WEXTARGET=binary " + std::string(QEL_INSPECT) + " " + dir_ +
          "/prog.elf");
  // The same file was identified as elf64-littleaarch64 in the loop above, so the different answer
  // comes from the environment variable.
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("target: binary\n"), std::string::npos) << r.out;
}

// Truncated and corrupted copies of a real program: every one is either
// read or refused with an error, never a crash.
TEST_F(Inspect, DamagedProgramsAreRefusedCleanly) {
  std::string original = slurp(dir_ + "/prog.elf");
  // The last patch below covers offsets 0x3e and 0x3f, so the copy must hold the whole 64-byte ELF
  // header. The cuts at 63 and 64 fall just short of that header and exactly at its end.
  ASSERT_GT(original.size(), 0x40u);
  std::vector<std::pair<std::string, std::string>> damaged;
  for (size_t cut : {size_t(4), size_t(16), size_t(52), size_t(63),
                     size_t(64), size_t(100), original.size() / 2,
                     original.size() - 1})
    damaged.push_back({"cut at " + std::to_string(cut),
                       original.substr(0, cut)});
  // Overwrites bytes in place and keeps the length, so just the chosen header field changes.
  auto patched = [&](size_t at, std::string bytes) {
    std::string copy = original;
    copy.replace(at, bytes.size(), bytes);
    return copy;
  };
  const std::string all_ones(8, '\xff');
  damaged.push_back({"section headers far away", patched(0x28, all_ones)});
  damaged.push_back({"program headers far away", patched(0x20, all_ones)});
  // The fields are little-endian, so these bytes claim 0x7fff, or 32767, section headers.
  damaged.push_back({"many section headers", patched(0x3c, "\xff\x7f")});
  // The literal ends at its zero byte, so only 0x07 is written; the high byte of the usual size,
  // 64, is already 0, and the field becomes 7.
  damaged.push_back({"odd section header size", patched(0x3a, "\x07\x00")});
  damaged.push_back({"string table index out of range",
                     patched(0x3e, "\xfe\xff")});
  int index = 0;
  for (const auto &[what, bytes] : damaged) {
    std::string path = dir_ + "/damaged" + std::to_string(index++);
    std::ofstream(path, std::ios::binary) << bytes;
    // Asking for an image makes the command go on to section contents, so damaged offsets are
    // exercised beyond the headers.
    run_result r = inspect("--image " + path + ".img " + path);
    // Either outcome is fine for a damaged file. A crash shows as -1, or as 128 plus the signal
    // number when the shell reports it, and both fail here.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << what << "\n" << r.out;
    EXPECT_EQ(r.out.find("internal error"), std::string::npos) << what;
  }
}

}  // namespace
