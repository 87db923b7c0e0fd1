// Program inspection and loading with real AArch64 ELF files built by
// clang and lld: what the instance learns from the file, where sections
// land (load or virtual address), and the failures of a load.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "objfile/qel.h"
#include "tests/common/fw-test-util.h"

namespace {

// The sizes matter to the tests below. Two 4-byte instructions make .text 8 bytes, the string
// makes .data 8 bytes, and .bss takes 32 bytes of memory but has no contents in the file.
const char kProgram[] =
    ".text\n.global _start\n_start:\n  mov x0, #0\n  ret\n"
    ".data\n  .ascii \"ABCDEFGH\"\n"
    ".bss\n  .zero 32\n";

// The string starts as NUL bytes and always has the requested length. The result of the read is
// ignored, so a short read shows up as a mismatch in the caller's comparison.
std::string memory_text(sim_state* sd, uint32_t address, int length) {
  std::string s(size_t(length), '\0');
  sim_debugger_read_memory(sd, address, reinterpret_cast<unsigned char*>(s.data()), length);
  return s;
}

// Sets sh_offset of the named section of an ELF64 file.
bool move_section_contents(const std::string& path, const char* section, uint64_t offset) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // These readers copy through memcpy because a field may lie at an unaligned place in the buffer.
  // The bytes are taken in host order, so file and host must agree on byte order.
  auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, &f[at], 2); return v; };
  auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, &f[at], 4); return v; };
  auto u64 = [&](size_t at) { uint64_t v; std::memcpy(&v, &f[at], 8); return v; };
  if (f.size() < 64) return false;
  // The offsets are those of the ELF64 file header: the section header table's offset at 0x28,
  // then entry size, entry count and the index of the name table's own header.
  uint64_t shoff = u64(0x28);
  uint16_t shentsize = u16(0x3A), shnum = u16(0x3C), shstrndx = u16(0x3E);
  uint64_t strtab = u64(shoff + shstrndx * shentsize + 0x18);
  for (uint16_t i = 0; i < shnum; ++i) {
    size_t header = shoff + i * shentsize;
    // The first word of a section header is the offset of its name within the string table.
    const char* name = &f[strtab + u32(header)];
    if (std::strcmp(name, section) == 0) {
      // Only the offset changes. Address and size stay, so a loader still expects the same number
      // of bytes at the new place.
      std::memcpy(&f[header + 0x18], &offset, 8);
      // The temporary stream is closed at the end of the statement, so the patched file is
      // complete before the caller opens it.
      std::ofstream(path, std::ios::binary).write(f.data(), std::streamsize(f.size()));
      return true;
    }
  }
  return false;
}

TEST(ProgramLoad, InspectionAndLoadableSections) {
  std::string path = build_guest("plain", kProgram, "-Ttext=0x1000 --section-start=.data=0x3000");
  ASSERT_FALSE(path.empty());
  test_instance t({path.c_str()});
  ASSERT_NE(t.sd(), nullptr) << t.err();
  sim_state* sd = t.sd();
  ASSERT_NE(sd->program_file, nullptr);
  EXPECT_EQ(sim_target_byte_order, SIM_LITTLE_ENDIAN);  // settled from the file, silently
  EXPECT_EQ(t.err(), "");
  EXPECT_EQ(sd->start_address, 0x1000u);
  EXPECT_NE(sd->text_section, nullptr);
  EXPECT_EQ(sd->text_start, 0x1000u);
  // 0x1000 plus the 8 bytes of the two instructions.
  EXPECT_EQ(sd->text_end, 0x1008u);
  ASSERT_NE(sd->architecture, nullptr);
  EXPECT_EQ(sd->architecture->arch, 79u);
  // With .data at 0x3000 and 8 bytes long, 0x3008 is where .bss begins. The marker goes in before
  // the load, so a load that zeroed .bss would wipe it out.
  sim_debugger_write_memory(sd, 0x3008, reinterpret_cast<const unsigned char*>("zz"), 2);
  ASSERT_EQ(sim_program_load(sd, path.c_str(), nullptr, 0), SIM_OUTCOME_OK) << t.err();
  EXPECT_EQ(memory_text(sd, 0x3000, 8), "ABCDEFGH");
  EXPECT_EQ(memory_text(sd, 0x3008, 2), "zz");  // .bss is not written
  unsigned char code[4];
  sim_debugger_read_memory(sd, 0x1000, code, 4);
  // Puts the word together from its lowest byte up: 00 00 80 d2 gives 0xd2800000, the encoding of
  // mov x0, #0. The top byte is cast to unsigned because 0xd2 shifted by 24 does not fit a signed
  // int.
  EXPECT_EQ(code[0] | code[1] << 8 | code[2] << 16 | unsigned(code[3]) << 24, 0xd2800000u);
}

TEST(ProgramLoad, LoadAddressOrVirtualAddress) {
  std::string script_path = "/tmp/fw-lma-" + std::to_string(getpid()) + ".ld";
  // The script gives .data the virtual address 0x4000 and the load address 0x5000, so the two
  // choices can be told apart. The stream closes with the statement, before the linker reads the
  // script.
  std::ofstream(script_path) << "SECTIONS { .text 0x1000 : { *(.text) } "
                                ".data 0x4000 : AT(0x5000) { *(.data) } }\n";
  std::string path = build_guest("lma", kProgram, "-T '" + script_path + "'");
  unlink(script_path.c_str());
  ASSERT_FALSE(path.empty());
  {
    test_instance t({path.c_str()});
    ASSERT_NE(t.sd(), nullptr) << t.err();
    ASSERT_EQ(sim_program_load(t.sd(), path.c_str(), nullptr, 0), SIM_OUTCOME_OK);
    EXPECT_EQ(memory_text(t.sd(), 0x5000, 8), "ABCDEFGH");
    // Nothing may be written at the virtual address when the load address is in use.
    EXPECT_EQ(memory_text(t.sd(), 0x4000, 8), std::string(8, '\0'));
  }
  {
    // A fresh instance, so bytes from the first load cannot satisfy this check.
    test_instance t({"--load-vma", path.c_str()});
    ASSERT_NE(t.sd(), nullptr) << t.err();
    ASSERT_EQ(sim_program_load(t.sd(), path.c_str(), nullptr, 0), SIM_OUTCOME_OK);
    EXPECT_EQ(memory_text(t.sd(), 0x4000, 8), "ABCDEFGH");
  }
}

// Default memory ends at 0x8000000. Of the 8 data bytes at 0x7fffffc the first four fit and the
// other four fall outside, yet the load still reports success.
TEST(ProgramLoad, SectionPartlyOutsideMemoryIsWrittenAsFarAsItReaches) {
  std::string path =
      build_guest("edge", kProgram, "-Ttext=0x1000 --section-start=.data=0x7fffffc");
  ASSERT_FALSE(path.empty());
  test_instance t({path.c_str()});
  ASSERT_NE(t.sd(), nullptr) << t.err();
  ASSERT_EQ(sim_program_load(t.sd(), path.c_str(), nullptr, 0), SIM_OUTCOME_OK) << t.err();
  EXPECT_EQ(memory_text(t.sd(), 0x7fffffc, 4), "ABCD");
}

TEST(ProgramLoad, UnreadableSectionFailsTheLoad) {
  std::string path = build_guest("unreadable", kProgram,
                                 "-Ttext=0x1000 --section-start=.data=0x3000");
  ASSERT_FALSE(path.empty());
  // The new offset lies far past the end of the file, so reading the contents fails. The headers
  // stay readable, which is why the open below still succeeds.
  ASSERT_TRUE(move_section_contents(path, ".data", 0x7fffffff00ull));
  test_instance t({path.c_str()});
  ASSERT_NE(t.sd(), nullptr) << t.err();
  EXPECT_EQ(sim_program_load(t.sd(), path.c_str(), nullptr, 0), SIM_OUTCOME_FAIL);
  // rfind with position 0 tests for a prefix. The reason after the last colon is left open.
  EXPECT_EQ(t.err().rfind("aarch64-sim: can't read section .data of \"" + path + "\": ", 0), 0u)
      << t.err();
  EXPECT_EQ(t.sd()->program_file, nullptr);
}

TEST(ProgramLoad, ByteOrderConflictIsOnlyAWarning) {
  std::string path = build_guest("conflict", kProgram);
  ASSERT_FALSE(path.empty());
  test_instance t({"-E", "big", path.c_str()});
  ASSERT_NE(t.sd(), nullptr) << t.err();
  // The file is little endian and the option says big. The open goes on after the message, and the
  // order from the option is the one that stays.
  EXPECT_EQ(t.err(), "Target (BIG_ENDIAN) and specified (LITTLE_ENDIAN) byte order in conflict\n");
  EXPECT_EQ(sim_target_byte_order, SIM_BIG_ENDIAN);
}

TEST(ProgramLoad, RawBinaryNeedsAByteOrder) {
  std::string path = build_guest("raw", kProgram);
  ASSERT_FALSE(path.empty());
  {
    // A raw binary carries no byte order, so without -E the open has nothing to settle it from and
    // fails.
    test_instance t({"--target=binary", path.c_str()});
    EXPECT_EQ(t.sd(), nullptr);
    EXPECT_EQ(t.err(), "Target byte order unspecified\n");
  }
  test_instance t({"--target=binary", "-E", "little", path.c_str()});
  ASSERT_NE(t.sd(), nullptr) << t.err();
  // A raw file has no .text section either, so the text range stays empty at 0 to 0.
  EXPECT_EQ(t.sd()->text_section, nullptr);
  EXPECT_EQ(t.sd()->text_start, 0u);
  EXPECT_EQ(t.sd()->text_end, 0u);
}

TEST(ProgramLoad, DebuggerLoadIsVerbose) {
  std::string path = build_guest("verbose", kProgram, "-Ttext=0x1000 --section-start=.data=0x3000");
  ASSERT_FALSE(path.empty());
  test_instance t({path.c_str()});
  ASSERT_NE(t.sd(), nullptr) << t.err();
  qel* file = sim_program_load_sections(t.sd(), "loader", t.callbacks(), path.c_str(), nullptr,
                                        1, 0, sim_debugger_write_memory);
  ASSERT_NE(file, nullptr) << t.err();
  EXPECT_NE(t.out().find("Loading section .text, size 0x8 vma 1000\n"), std::string::npos)
      << t.out();
  EXPECT_NE(t.out().find("Loading section .data, size 0x8 vma 3000\n"), std::string::npos);
  // Both sections count: 8 bytes of .text and 8 of .data are 16 bytes, or 128 bits. The .bss
  // section adds nothing.
  EXPECT_NE(t.out().find("Start address 1000\nTransfer rate: 128 bits in <1 sec.\n"),
            std::string::npos)
      << t.out();
  // A successful load hands the open file to the caller, who has to close it.
  qel_close_file(file);
}

}  // namespace
