// ELF files rebuilt from target memory: a static executable "mapped" by a
// read callback that serves its segments, rebuilt with and without its
// section headers, and target headers whose sizes overflow, exceed the
// caller's limit or fail to read.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "objfile/elf/elf-internal.h"
#include "tests/elf/elf-fixtures.h"

namespace {

using elf_test::get32;
using elf_test::get64;

// Checks that an ELF file can be rebuilt through a callback that reads a pretended target memory.
// SetUp builds a small executable, loads its bytes into g_file and notes where each loadable
// segment sits in g_loads; read_target answers reads from these two, and rebuild hands it to
// qel_image_from_memory with the opened file as template. The state is global because the callback
// receives no context argument. SetUp refills it for each test, so a test may damage g_file or set
// g_fail.
struct load {
  uint64_t offset, vaddr;
};

// The target: the file's bytes, each PT_LOAD at its address and running on
// to the end of the file (as a page-mapped file would).
std::vector<unsigned char> g_file;
std::vector<load> g_loads;
bool g_fail = false;

// Returns 0 or an errno value and leaves errno itself alone. One segment serves the whole read,
// even where the range runs into the next segment's addresses.
int read_target(qel_vma address, qel_byte *buffer, qel_size_type length) {
  if (g_fail) return EIO;
  const load *best = nullptr;
  // The segment with the highest start at or below the address wins, so g_loads need not be
  // sorted.
  for (const load &l : g_loads)
    if (l.vaddr <= address && (!best || l.vaddr > best->vaddr)) best = &l;
  if (!best) return EFAULT;
  uint64_t at = best->offset + (address - best->vaddr);
  for (qel_size_type i = 0; i < length; i++)
    buffer[i] = at + i < g_file.size() ? g_file[at + i] : 0;
  return 0;
}

class ImageFromMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read-only data and code only: the last segment has no zero fill.
    path_ = elf_test::build("image", "const char message[] = \"hello\";\n"
                                     "const char *_start(void) { return message; }\n");
    g_file = elf_test::read_file(path_);
    g_loads.clear();
    g_fail = false;
    uint64_t phoff = get64(g_file, 32, false);
    unsigned phnum = unsigned(elf_test::get16(g_file, 56, false));
    for (unsigned i = 0; i < phnum; i++) {
      size_t at = phoff + i * 56;
      // Type 1 is PT_LOAD; the file offset is at 8 and the address at 16 of each 56-byte entry.
      if (get32(g_file, at, false) == 1)
        g_loads.push_back({get64(g_file, at + 8, false), get64(g_file, at + 16, false)});
    }
    ASSERT_FALSE(g_loads.empty());
    // The rebuild looks for the ELF header at the start of the first loadable segment.
    header_address_ = g_loads.front().vaddr;
    // The template is read from disk, so later changes to g_file reach only the target memory.
    templ_ = std::make_unique<elf_test::opened>(path_);
    ASSERT_TRUE(templ_->identified);
  }

  qel *rebuild(qel_size_type size, qel_vma *base = nullptr) {
    return qel_image_from_memory(templ_->file, header_address_, size, base, read_target);
  }

  std::string path_;
  qel_vma header_address_ = 0;
  std::unique_ptr<elf_test::opened> templ_;
};

TEST_F(ImageFromMemory, RebuildsTheSegmentsAndDropsUnheldSectionHeaders) {
  // Starts at 1 so that the 0 expected below proves the call stored it.
  qel_vma base = 1;
  qel *image = rebuild(0, &base);
  ASSERT_NE(image, nullptr) << qel_error_text(qel_last_error());
  EXPECT_EQ(base, 0u);
  EXPECT_STREQ(image->filename, "<in-memory>");
  ASSERT_TRUE(qel_identify_format(image, FORMAT_OBJECT)) << qel_error_text(qel_last_error());
  // Section headers within the page after the last segment are kept.
  const uint64_t shoff = get64(g_file, 40, false);
  // The table's end is its offset plus the 16-bit count at 60 times the 64-byte entry size.
  const uint64_t shdr_end = shoff + elf_test::get16(g_file, 60, false) * 64;
  const bool kept = shdr_end <= ((g_file.size() + 0xfff) & ~uint64_t(0xfff)) &&
                    shdr_end == g_file.size();
  EXPECT_EQ(elf_elfheader(image)->e_shoff, kept ? shoff : 0u);
  EXPECT_EQ(image->section_count != 0, kept);
  EXPECT_EQ(image->start_address, templ_->file->start_address);
  qel_close_file(image);
}

TEST_F(ImageFromMemory, KeepsSectionHeadersWhenTheGivenSizeHoldsThem) {
  qel *image = rebuild(g_file.size());
  ASSERT_NE(image, nullptr) << qel_error_text(qel_last_error());
  ASSERT_TRUE(qel_identify_format(image, FORMAT_OBJECT)) << qel_error_text(qel_last_error());
  asection *text = qel_section_named(image, ".text");
  asection *original = qel_section_named(templ_->file, ".text");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(original, nullptr);
  // Equal sizes are required first, since both buffers are then filled and compared in full.
  ASSERT_EQ(text->size, original->size);
  std::vector<unsigned char> a(text->size), b(text->size);
  ASSERT_TRUE(qel_section_fetch_contents(image, text, a.data(), 0, a.size()));
  ASSERT_TRUE(qel_section_fetch_contents(templ_->file, original, b.data(), 0, b.size()));
  EXPECT_EQ(a, b);
  qel_close_file(image);
}

TEST_F(ImageFromMemory, RefusesHostileSizesAndReportsReadFailures) {
  const uint64_t phoff = get64(g_file, 32, false);
  size_t first_load = 0;
  // The loop needs no bound because SetUp has asserted that a PT_LOAD exists.
  for (unsigned i = 0;; i++)
    if (get32(g_file, phoff + i * 56, false) == 1) {
      first_load = phoff + i * 56;
      break;
    }
  // Each case overwrites the field at one file offset and names the error it must give. In the
  // first, the segment offset becomes 2^64 - 9, so adding a file size of 9 or more wraps. In the
  // second, the file size of 0x100000 exceeds the limit of 0x2000.
  struct {
    const char *label;
    size_t at;
    uint64_t value;
    qel_size_type size;
    qel_error_type error;
  } cases[] = {
      {"offset and size overflow", first_load + 8, ~uint64_t(0) - 8, 0, QEL_E_TOO_BIG},
      {"beyond the caller's limit", first_load + 32, 0x100000, 0x2000, QEL_E_TOO_BIG},
      {"no loadable segment", first_load, 6, 0, QEL_E_WRONG_FORMAT},
      {"bad magic", 1, 'X', 0, QEL_E_WRONG_FORMAT},
  };
  const std::vector<unsigned char> original = g_file;
  for (const auto &c : cases) {
    g_file = original;
    // This writes eight bytes, so for the type and magic cases the neighbouring bytes change too.
    elf_test::put64(g_file, c.at, c.value, false);
    if (c.at == 1) g_file[1] = 'X';
    if (c.at == first_load) elf_test::put32(g_file, c.at, c.value, false);
    // Cleared so that an error left by the previous case cannot satisfy the check.
    qel_set_error(QEL_E_OK);
    if (c.at == first_load) {
      // Every PT_LOAD must go for this case.
      for (unsigned i = 0; i < elf_test::get16(g_file, 56, false); i++)
        if (get32(g_file, phoff + i * 56, false) == 1)
          elf_test::put32(g_file, phoff + i * 56, 6, false);
    }
    EXPECT_EQ(rebuild(c.size), nullptr) << c.label;
    EXPECT_EQ(qel_last_error(), c.error) << c.label;
  }
  g_file = original;
  g_fail = true;
  // read_target only returns EIO, so finding it in errno afterwards shows that the library stored
  // it there.
  errno = 0;
  EXPECT_EQ(rebuild(0), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_SYSCALL);
  EXPECT_EQ(errno, EIO);
}

}  // namespace
