// Damaged DWARF 1 (.debug and .line) through the nearest-line lookup:
// section headers claiming more bytes than the file holds, and the
// sections' contents and header sizes overwritten with fixed seeds.  The
// reader must refuse with the library's error or answer, never throw,
// crash or read outside its buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "objfile/debug/dwarf2.h"
#include "objfile/qel-error.h"
#include "objfile/qel.h"
#include "samples.h"
#include "tests/testlib/build.h"

using namespace robustness;

namespace {

// Two compile units over _start and helper, each with a subroutine child
// and a line table; padding DIEs between them.
const char kProgram[] = R"(
  .text
  .globl _start
  .type _start, %function
_start:
  nop
  nop
  bl helper
  ret
  .size _start, . - _start
  .type helper, %function
helper:
  nop
  nop
  ret
  .size helper, . - helper

  .section .debug,"",@progbits
.Ldebug:
.Lcu1:
  .4byte .Lcu1_end - .Lcu1
  .2byte 0x11
  .2byte 0x38
  .asciz "one.c"
  .2byte 0x111
  .4byte _start
  .2byte 0x121
  .4byte helper
  .2byte 0x106
  .4byte .Lline1 - .Lline
  .2byte 0x12
  .4byte .Lcu2 - .Ldebug
.Lcu1_end:
.Lfn1:
  .4byte .Lfn1_end - .Lfn1
  .2byte 6
  .2byte 0x38
  .asciz "start_fn"
  .2byte 0x111
  .4byte _start
  .2byte 0x121
  .4byte helper
  .2byte 0x12
  .4byte .Lpad1 - .Ldebug
.Lfn1_end:
.Lpad1:
  .4byte 5
  .byte 0
.Lcu2:
  .4byte .Lcu2_end - .Lcu2
  .2byte 0x11
  .2byte 0x38
  .asciz "two.c"
  .2byte 0x111
  .4byte helper
  .2byte 0x121
  .4byte helper + 12
  .2byte 0x106
  .4byte .Lline2 - .Lline
  .2byte 0x12
  .4byte .Lend - .Ldebug
  .2byte 0x83
  .2byte 2
  .byte 1, 2
.Lcu2_end:
.Lfn2:
  .4byte .Lfn2_end - .Lfn2
  .2byte 20
  .2byte 0x38
  .asciz "helper_fn"
  .2byte 0x111
  .4byte helper
  .2byte 0x121
  .4byte helper + 12
  .2byte 0x12
  .4byte .Lend - .Ldebug
.Lfn2_end:
.Lend:

  .section .line,"",@progbits
.Lline:
.Lline1:
  .4byte .Lline1_end - .Lline1
  .4byte _start
  .4byte 10
  .2byte 0
  .4byte 0
  .4byte 11
  .2byte 0
  .4byte 8
  .4byte 12
  .2byte 0
  .4byte 16
.Lline1_end:
.Lline2:
  .4byte .Lline2_end - .Lline2
  .4byte helper
  .4byte 20
  .2byte 0
  .4byte 0
  .4byte 21
  .2byte 0
  .4byte 12
.Lline2_end:
)";

const bytes &program() {
  static const bytes built = [] {
    std::string base = scratch_dir() + "/dwarf1";
    std::string command;
    if (testlib::assemble_and_link(base, kProgram, "-e _start -Ttext=0x1000", &command) != 0)
      return bytes{};
    return read_file(base);
  }();
  return built;
}

uint64_t le(const bytes &b, size_t at, int size) {
  uint64_t v = 0;
  for (int i = size; i-- > 0;) v = v << 8 | b.at(at + i);
  return v;
}

void put_le(bytes &b, size_t at, int size, uint64_t v) {
  for (int i = 0; i < size; i++, v >>= 8) b.at(at + i) = uint8_t(v);
}

// File position of the ELF64 section header named `name`.
size_t section_header(const bytes &b, const char *name) {
  uint64_t table = le(b, 0x28, 8);
  unsigned entry = unsigned(le(b, 0x3a, 2)), count = unsigned(le(b, 0x3c, 2));
  uint64_t names = le(b, table + entry * le(b, 0x3e, 2) + 24, 8);
  for (unsigned i = 0; i < count; i++) {
    size_t header = table + entry * i;
    const char *n = reinterpret_cast<const char *>(&b.at(names + le(b, header, 4)));
    if (strcmp(n, name) == 0) return header;
  }
  ADD_FAILURE() << "no section " << name;
  return 0;
}

constexpr size_t kOffsetField = 24, kSizeField = 32;

struct text_symbols {
  std::vector<asymbol *> list;
  explicit text_symbols(qel *file) {
    long size = file->target->symbol_table_bytes(file);
    list.assign(size > 0 ? size_t(size) / sizeof(asymbol *) + 1 : 1, nullptr);
    if (size <= 0 || file->target->read_symbols(file, list.data()) < 0) list.assign(1, nullptr);
  }
};

// Every text address through the ELF nearest-line slot; how many named a
// line.
int look_up_text(qel *file) {
  text_symbols symbols(file);
  int lines = 0;
  for (asection *s = file->sections_first; s; s = s->next) {
    if (!(s->flags & SECTION_CODE)) continue;
    for (qel_vma offset = 0; offset < s->size; offset += 4) {
      const char *file_name = nullptr, *function = nullptr;
      unsigned line = 0, discriminator = 0;
      if (!file->target->nearest_line(file, symbols.list.data(), s, offset, &file_name,
                                      &function, &line, &discriminator))
        continue;
      touch(file_name);
      touch(function);
      lines += line != 0;
    }
  }
  return lines;
}

struct header_damage {
  const char *name;
  const char *section;
  size_t field;
  uint64_t value;  // 0: the file's size plus one
};

void PrintTo(const header_damage &d, std::ostream *os) { *os << d.name; }

class Dwarf1Header : public ::testing::TestWithParam<header_damage> {};

// A section whose header claims more than the file holds is refused with
// the library's error before anything is allocated for it.
TEST_P(Dwarf1Header, SectionPastTheFileIsRefused) {
  const header_damage &d = GetParam();
  bytes b = program();
  ASSERT_FALSE(b.empty()) << "clang-19 or ld.lld-19 could not build the program";
  size_t header = section_header(b, d.section);
  ASSERT_NE(header, 0u);
  put_le(b, header + d.field, 8, d.value ? d.value : b.size() + 1);
  std::string path = scratch_dir() + "/dwarf1-" + d.name;
  write_file(path, b);

  qel *file = qel_open_read(path.c_str(), nullptr);
  ASSERT_TRUE(file && qel_identify_format(file, FORMAT_OBJECT));
  asection *text = qel_section_named(file, ".text");
  ASSERT_NE(text, nullptr);
  text_symbols symbols(file);
  void *state = nullptr;
  const char *file_name = "", *function = "";
  unsigned line = 7;
  qel_set_error(QEL_E_OK);
  EXPECT_FALSE(_qel_dwarf1_lookup_line(file, symbols.list.data(), text, 0, &file_name,
                                       &function, &line, &state));
  EXPECT_EQ(qel_get_error(), QEL_E_TRUNCATED);
  EXPECT_EQ(file_name, nullptr);
  EXPECT_EQ(function, nullptr);
  EXPECT_EQ(line, 0u);
  _qel_dwarf1_release(file, &state);
  {
    quiet_library quiet;
    look_up_text(file);
  }
  qel_close_file(file);

  // The inspection tool answers from the symbol table and exits normally.
  int status = -1;
  std::string out = run(std::string(QEL_INSPECT) + " --lines '" + path + "' 1000 2>/dev/null",
                        &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("_start"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Dwarf1Header,
    ::testing::Values(
        // A fuzzing find: this size in a file of a few kilobytes.
        header_damage{"debug_size_huge", ".debug", kSizeField, 0x2f000000000000a5},
        header_damage{"debug_size_past_file", ".debug", kSizeField, 0},
        header_damage{"debug_offset_past_file", ".debug", kOffsetField, 0},
        header_damage{"debug_size_all_ones", ".debug", kSizeField, ~uint64_t(0)}),
    [](const auto &info) { return std::string(info.param.name); });

// A .line section past the file: the units are found, their lines are
// refused, and the lookup ends normally.
TEST(Dwarf1Header, LineSectionPastTheFileIsRefused) {
  bytes b = program();
  ASSERT_FALSE(b.empty());
  put_le(b, section_header(b, ".line") + kSizeField, 8, 0x2f000000000000a5);
  std::string path = scratch_dir() + "/dwarf1-line-huge";
  write_file(path, b);
  qel *file = qel_open_read(path.c_str(), nullptr);
  ASSERT_TRUE(file && qel_identify_format(file, FORMAT_OBJECT));
  text_symbols symbols(file);
  void *state = nullptr;
  const char *file_name = nullptr, *function = nullptr;
  unsigned line = 0;
  qel_set_error(QEL_E_OK);
  EXPECT_FALSE(_qel_dwarf1_lookup_line(file, symbols.list.data(),
                                       qel_section_named(file, ".text"), 0, &file_name,
                                       &function, &line, &state));
  EXPECT_EQ(qel_get_error(), QEL_E_TRUNCATED);
  _qel_dwarf1_release(file, &state);
  qel_close_file(file);
}

// Bytes of .debug and .line, and their header sizes and offsets, changed.
TEST(Dwarf1Mutation, DamagedSectionsAreAnsweredOrRefusedSafely) {
  const bytes &clean = program();
  ASSERT_FALSE(clean.empty());
  std::string path = scratch_dir() + "/dwarf1-damaged";
  {
    write_file(path, clean);
    qel *file = qel_open_read(path.c_str(), nullptr);
    ASSERT_TRUE(file && qel_identify_format(file, FORMAT_OBJECT));
    EXPECT_EQ(look_up_text(file), 7) << "the undamaged program answers every row";
    qel_close_file(file);
  }
  std::vector<std::pair<size_t, size_t>> regions;
  std::vector<size_t> headers;
  for (const char *name : {".debug", ".line"}) {
    size_t header = section_header(clean, name);
    headers.push_back(header);
    regions.push_back({le(clean, header + kOffsetField, 8), le(clean, header + kSizeField, 8)});
  }
  quiet_library quiet;
  std::mt19937 random(seed_for("dwarf1"));
  const int count = rounds(400, 4000);
  int answered = 0;
  for (int round = 0; round < count; round++) {
    bytes b = clean;
    for (int k = 0, n = 1 + int(random() % 3); k < n; k++) {
      size_t which = random() % 2;
      auto [start, size] = regions[which];
      switch (random() % 6) {
        case 0: {  // a header's size or offset
          size_t field = headers[which] + (random() % 2 ? kSizeField : kOffsetField);
          uint64_t choices[] = {uint64_t(random()) << 32 | random(), b.size() - start + random() % 8,
                                size - 1 - random() % 4, size + 1 + random() % 4};
          put_le(b, field, 8, choices[random() % 4]);
          break;
        }
        case 1: case 2: {  // a 32-bit field: length, address, sibling
          size_t at = start + (random() % (size / 2)) * 2;
          if (at + 4 <= start + size)
            put_le(b, at, 4, random() % 2 ? random() % 64 : uint32_t(random()));
          break;
        }
        case 3:  // an attribute code or tag
          put_le(b, start + (random() % (size / 2)) * 2, 2, random() % 0x140);
          break;
        default:
          b[start + random() % size] = uint8_t(random());
      }
    }
    write_file(path, b);
    qel *file = qel_open_read(path.c_str(), nullptr);
    ASSERT_NE(file, nullptr);
    if (qel_identify_format(file, FORMAT_OBJECT)) answered += look_up_text(file) > 0;
    qel_close_file(file);
    if (HasFailure()) return;
  }
  EXPECT_GT(answered, count / 4);
}

}  // namespace
