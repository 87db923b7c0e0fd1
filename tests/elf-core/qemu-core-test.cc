// Core files written by qemu-aarch64 for a bare-metal guest that dies on a
// wild pointer: recognised as cores through the default target and a
// named one, compared with llvm-readelf-19 -l -n of the same file.
//
// Normaliser rules (what differs from the LLVM printout by design):
//  - each PT_LOAD i becomes "load<i>" (or "load<i>a" and "load<i>b" when
//    its memory size exceeds a non-zero file size), PT_NOTE i "note<i>";
//  - the status and process-information notes are compared field by
//    field with the bytes of llvm-readelf's "description data" dump;
//  - the command line loses the one trailing blank the kernel adds.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "tests/elf/elf-fixtures.h"
#include "tests/testlib/scratch.h"

namespace {

using elf_test::run;

struct qemu_core {
  bool have_qemu = false;
  std::string program;
  std::string core;
};

// Builds the guest and makes qemu dump its core; an empty core path when
// qemu wrote none.
const qemu_core &crash_core() {
  static qemu_core made = [] {
    qemu_core c;
    int status = 0;
    run("command -v qemu-aarch64 >/dev/null 2>&1", &status);
    c.have_qemu = status == 0;
    if (!c.have_qemu) return c;
    c.program = elf_test::build(
        "crash",
        "void _start(void) { volatile long *p = (long *)0xdead0000; *p = 1;"
        " for (;;); }\n",
        "aarch64-none-elf", "exe", "", "c", "--build-id");
    const std::string dir = elf_test::scratch_dir() + "/cores";
    // A directory named "core" keeps the host from dumping qemu itself.
    run("mkdir -p '" + dir + "/core' && cd '" + dir +
        "' && { (ulimit -c unlimited; qemu-aarch64 -R 0x8000000 '" + c.program +
        "' a1 b2 >/dev/null 2>&1); } 2>/dev/null; rmdir core");
    if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".core") == 0)
          c.core = dir + "/" + name;
      }
      closedir(d);
    }
    return c;
  }();
  return made;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The bytes llvm-readelf dumps after the note line naming `type`.
std::vector<unsigned char> description_bytes(const std::string &notes,
                                             const std::string &type) {
  auto lines = lines_of(notes);
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    if (lines[i].find(type) == std::string::npos) continue;
    std::string dump = lines[i + 1];
    size_t colon = dump.find(':');
    std::istringstream in(dump.substr(colon + 1));
    std::vector<unsigned char> out;
    for (std::string hex; in >> hex;) out.push_back(uint8_t(std::stoul(hex, nullptr, 16)));
    return out;
  }
  return {};
}

uint64_t le(const std::vector<unsigned char> &b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; i--) v = (v << 8) | b.at(at + size_t(i));
  return v;
}

std::string hex(uint64_t v) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, "0x%llx", (unsigned long long)v);
  return buffer;
}

class QemuCore : public ::testing::TestWithParam<const char *> {};

TEST_P(QemuCore, MatchesLlvmReadelf) {
  const qemu_core &c = crash_core();
  if (!c.have_qemu) GTEST_SKIP() << "qemu-aarch64 missing";
  ASSERT_FALSE(c.core.empty()) << "qemu-aarch64 wrote no core file";
  const std::string target = GetParam();
  std::string ours = run(std::string(QEL_INSPECT) + " --core " +
                         (target.empty() ? "" : "-t " + target + " ") + "'" +
                         c.core + "' '" + c.program + "'");
  const std::string theirs = run("llvm-readelf-19 -l -n '" + c.core + "'");
  ASSERT_NE(ours.find("target: elf64-littleaarch64\n"), std::string::npos) << ours;

  // Program headers: "  TYPE OFFSET VADDR PADDR FILESZ MEMSZ ...".
  int index = 0, loads = 0;
  for (const std::string &line : lines_of(theirs)) {
    std::istringstream in(line);
    std::string type, offset, vaddr, paddr, filesz, memsz;
    if (!(in >> type >> offset >> vaddr >> paddr >> filesz >> memsz)) continue;
    if (type != "LOAD" && type != "NOTE") continue;
    if (offset.rfind("0x", 0) != 0) continue;
    const uint64_t off = std::stoull(offset, nullptr, 16), va = std::stoull(vaddr, nullptr, 16);
    const uint64_t fs = std::stoull(filesz, nullptr, 16), ms = std::stoull(memsz, nullptr, 16);
    const std::string base = (type == "LOAD" ? "load" : "note") + std::to_string(index);
    const bool split = fs != 0 && ms > fs;
    if (fs != 0) {
      EXPECT_NE(ours.find("  " + base + (split ? "a" : "") + " vma=" + hex(va) +
                          " size=" + hex(fs) + " filepos=" + hex(off) + " "),
                std::string::npos)
          << base << "\n" << ours;
    }
    if (ms > fs) {
      EXPECT_NE(ours.find("  " + base + (split ? "b" : "") + " vma=" + hex(va + fs) +
                          " size=" + hex(ms - fs) + " filepos=" + hex(off + fs) + " "),
                std::string::npos)
          << base << "\n" << ours;
    }
    loads += type == "LOAD";
    index++;
  }
  EXPECT_GT(loads, 2);

  // Notes: the status note gives the signal, thread and registers.
  auto status = description_bytes(theirs, "NT_PRSTATUS");
  auto info = description_bytes(theirs, "NT_PRPSINFO");
  auto auxv = description_bytes(theirs, "NT_AUXV");
  ASSERT_EQ(status.size(), 392u);
  ASSERT_EQ(info.size(), 136u);
  const uint64_t thread = le(status, 32, 4);
  EXPECT_EQ(le(status, 12, 2), 11u);  // SIGSEGV
  EXPECT_NE(ours.find("signal: " + std::to_string(le(status, 12, 2)) + "\n"), std::string::npos) << ours;
  EXPECT_NE(ours.find("thread: " + std::to_string(thread) + "\n"), std::string::npos) << ours;
  EXPECT_NE(ours.find("pid: " + std::to_string(le(info, 24, 4)) + "\n"), std::string::npos) << ours;
  EXPECT_NE(ours.find("  .reg/" + std::to_string(thread) + " vma=0x0 size=0x110 "), std::string::npos) << ours;
  EXPECT_NE(ours.find("  .reg vma=0x0 size=0x110 "), std::string::npos) << ours;
  EXPECT_NE(ours.find("  .auxv vma=0x0 size=" + hex(auxv.size()) + " "), std::string::npos) << ours;

  std::string program(reinterpret_cast<const char *>(&info[40]), 16);
  program = program.c_str();
  std::string command(reinterpret_cast<const char *>(&info[56]), 80);
  command = command.c_str();
  if (!command.empty() && command.back() == ' ') command.pop_back();
  EXPECT_NE(command.find("a1 b2"), std::string::npos) << command;
  EXPECT_NE(ours.find("program: " + program + "\n"), std::string::npos) << ours;
  EXPECT_NE(ours.find("command: " + command + "\n"), std::string::npos) << ours;

  // The program's build identifier is found in its mapped image.
  std::string note = run("llvm-readelf-19 -n '" + c.program + "'");
  size_t at = note.find("Build ID: ");
  ASSERT_NE(at, std::string::npos);
  std::string id = note.substr(at + 10, note.find('\n', at) - at - 10);
  EXPECT_NE(ours.find("build id: " + id + "\n"), std::string::npos) << ours;
  EXPECT_NE(ours.find("matches: yes\n"), std::string::npos) << ours;
}

INSTANTIATE_TEST_SUITE_P(Targets, QemuCore,
                         ::testing::Values("", "elf64-littleaarch64"),
                         [](const auto &info) {
                           return std::string(*info.param ? "named" : "default");
                         });

// Without build identifiers the program name decides the match.
TEST(QemuCore, MatchesByProgramNameWithoutBuildIdentifiers) {
  const qemu_core &c = crash_core();
  if (!c.have_qemu) GTEST_SKIP() << "qemu-aarch64 missing";
  ASSERT_FALSE(c.core.empty()) << "qemu-aarch64 wrote no core file";
  const std::string dir = elf_test::scratch_dir();
  const std::string source = "void _start(void) { }\n";
  elf_test::build("crash_plain", source);
  run("mkdir -p '" + dir + "/a' && cp '" + dir + "/crash_plain.elf' '" + dir +
      "/a/crash.elf' && cp '" + dir + "/crash_plain.elf' '" + dir + "/a/crash.elf2'");
  // The core names the program "crash.elf"; these copies have no build
  // identifier, so only their base names count.
  std::string same = run(std::string(QEL_INSPECT) + " --core '" + c.core + "' '" + dir + "/a/crash.elf'");
  std::string other = run(std::string(QEL_INSPECT) + " --core '" + c.core + "' '" + dir + "/a/crash.elf2'");
  EXPECT_NE(same.find("matches: yes\n"), std::string::npos) << same;
  EXPECT_NE(other.find("matches: no\n"), std::string::npos) << other;
}

}  // namespace
