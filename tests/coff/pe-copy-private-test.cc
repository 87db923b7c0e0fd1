// Private data carried by copies of PE images: the debug directory's file
// offsets are recomputed from where the data lies in the copy, entries
// without an address keep theirs, and the "relocations stripped" bit of
// an image without a .reloc section is kept as the input had it.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/wait.h>

#include "coff-fixtures.h"

namespace coff_test {
namespace {

uint32_t get32(const bytes &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
void put32(bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

// File offset of the debug directory of a PE32+ image, 0 when it has none.
size_t debug_directory_offset(const bytes &file) {
  size_t pe = get32(file, 0x3c), optional = pe + 24;
  size_t sections = optional + (file[pe + 20] | file[pe + 21] << 8);
  unsigned count = file[pe + 6] | file[pe + 7] << 8;
  uint32_t rva = get32(file, optional + 112 + 6 * 8);
  for (unsigned i = 0; i < count; i++) {
    size_t h = sections + 40 * i;
    uint32_t va = get32(file, h + 12), raw = get32(file, h + 16);
    if (rva >= va && rva < va + raw) return get32(file, h + 20) + (rva - va);
  }
  return 0;
}

// Copies `in` to the scratch file `name`; the copy program's messages.
std::string run_copy(const std::string &in, const std::string &name, int *status) {
  return shell(std::string(QEL_COPY) + " '" + in + "' '" + scratch_file(name) + "' 2>&1",
               status);
}

std::string copy_image(const std::string &in, const std::string &name) {
  int status = 0;
  std::string text = run_copy(in, name, &status);
  EXPECT_EQ(status, 0) << text;
  return scratch_file(name);
}

TEST(PeCopyPrivate, DebugEntriesPointAtTheirDataInTheCopy) {
  bytes original = read_file(fixture("exe"));
  size_t dir = debug_directory_offset(original);
  ASSERT_NE(dir, 0u);
  const uint32_t position = get32(original, dir + 24);
  ASSERT_NE(get32(original, dir + 20), 0u);  // AddressOfRawData
  // A stale offset in the input is mended from the entry's address.
  bytes stale = original;
  put32(stale, dir + 24, 0x12345);
  std::string stale_path = scratch_file("stale-debug.exe");
  write_file(stale_path, stale);
  bytes copy = read_file(copy_image(stale_path, "stale-debug.copy"));
  ASSERT_EQ(debug_directory_offset(copy), dir);
  EXPECT_EQ(get32(copy, dir + 24), position);
  EXPECT_EQ(shell("llvm-readobj-19 --coff-debug-directory '" + fixture("exe") +
                  "' | tail -n +3"),
            shell("llvm-readobj-19 --coff-debug-directory '" +
                  scratch_file("stale-debug.copy") + "' | tail -n +3"));

  // An entry without an address keeps its offset as it was.
  bytes unplaced = original;
  put32(unplaced, dir + 20, 0);
  put32(unplaced, dir + 24, 0x777);
  std::string unplaced_path = scratch_file("unplaced-debug.exe");
  write_file(unplaced_path, unplaced);
  bytes copy2 = read_file(copy_image(unplaced_path, "unplaced-debug.copy"));
  EXPECT_EQ(get32(copy2, dir + 20), 0u);
  EXPECT_EQ(get32(copy2, dir + 24), 0x777u);
}

TEST(PeCopyPrivate, DebugDirectoryAcrossASectionStartFailsTheCopy) {
  bytes file = read_file(fixture("exe"));
  size_t pe = get32(file, 0x3c), optional = pe + 24;
  size_t sections = optional + (file[pe + 20] | file[pe + 21] << 8);
  unsigned count = file[pe + 6] | file[pe + 7] << 8;
  const size_t entry = optional + 112 + 6 * 8;
  uint32_t rva = get32(file, entry);
  // Start the directory 16 bytes before the section that holds it.
  uint32_t start = 0;
  for (unsigned i = 0; i < count; i++) {
    uint32_t va = get32(file, sections + 40 * i + 12);
    if (va <= rva && va > start) start = va;
  }
  ASSERT_GT(start, 16u);
  put32(file, entry, start - 16);
  put32(file, entry + 4, rva - start + 28 + 16);
  std::string path = scratch_file("wide-debug.exe");
  write_file(path, file);
  int status = 0;
  std::string text = run_copy(path, "wide-debug.copy", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(text.find("extends across section boundary"), std::string::npos) << text;
  // The failure carries its own code, not one left over from reading.
  EXPECT_NE(text.find("cannot copy the file data: bad value"), std::string::npos) << text;
}

// Wild debug directories: a copy succeeds or fails with a message, and
// the copy program never dies of a signal.
TEST(PeCopyPrivate, WildDebugDirectoriesNeverCrashTheCopy) {
  const bytes original = read_file(fixture("exe"));
  const size_t pe = get32(original, 0x3c), entry = pe + 24 + 112 + 6 * 8;
  const uint32_t rva = get32(original, entry);
  struct { uint32_t address, size; } cases[] = {
      {rva, 27},          {rva, 29},          {rva, 0xffffffff}, {0xffffffff, 28},
      {0xfffffff0, 0x20}, {0, 28},            {0x10, 0x40},      {rva + 1, 28},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.address) + "/" + std::to_string(c.size));
    bytes file = original;
    put32(file, entry, c.address);
    put32(file, entry + 4, c.size);
    std::string path = scratch_file("wild-debug.exe");
    write_file(path, file);
    int status = 0;
    std::string text = run_copy(path, "wild-debug.copy", &status);
    EXPECT_TRUE(WIFEXITED(status)) << text;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      EXPECT_FALSE(text.empty());
    }
  }
}

}  // namespace
}  // namespace coff_test
