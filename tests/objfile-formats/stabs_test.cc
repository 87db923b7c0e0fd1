// Nearest-line lookup over ".stab"/".stabstr" sections built in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "objfile/qel.h"
#include "tests/objfile-formats/fixtures.h"

namespace {

// N_SO names a compilation unit, N_SOL an included file, N_FUN a function and N_SLINE a line.
// N_UNDF marks a header entry.
constexpr qel_byte N_UNDF = 0x00, N_FUN = 0x24, N_SLINE = 0x44, N_SO = 0x64,
                   N_SOL = 0x84;

// Builds the two sections; the file's target has no byte order, so the
// entries are big-endian.
class StabsFile {
 public:
  // The string table opens with a zero byte, so index 0 is the empty name used by entries that
  // have no text.
  StabsFile() {
    file = _qel_new_file_record();
    file->target = &binary_vec;
    strings.push_back('\0');
  }
  // The lookup state is freed first because freeing it takes the file, which must still be open.
  ~StabsFile() {
    if (info) _qel_stabs_free_info(file, &info);
    qel_close_without_writing(file);
  }
  // Returns the index an entry uses for this string. After the leading zero, "/src/" gets 1 and,
  // being six bytes with its terminator, puts the next string at 7.
  uint32_t text(const std::string &s) {
    uint32_t offset = strings.size();
    strings.insert(strings.end(), s.begin(), s.end());
    strings.push_back('\0');
    return offset;
  }
  // An entry is 12 bytes: string index at 0, type at 4, a byte left zero at 5, descriptor at 6 and
  // value at 8.
  void entry(qel_byte type, uint32_t strx, uint16_t desc, uint32_t value) {
    qel_byte e[12] = {};
    qel_store_be32(strx, e);
    e[4] = type;
    qel_store_be16(desc, e + 6);
    qel_store_be32(value, e + 8);
    stabs.insert(stabs.end(), e, e + 12);
  }
  // A nonzero stab_bytes replaces the true size of ".stab", so a test can declare a cut-off
  // section. Call this last: the sections point into the two vectors, and a later entry() or
  // text() could move their storage.
  void finish(qel_size_type stab_bytes = 0) {
    add(".stab", stabs, stab_bytes ? stab_bytes : stabs.size());
    add(".stabstr", strings, strings.size());
  }
  // Absent names come back as "(none)", which keeps them apart from empty ones. The member info is
  // passed to each call, so what one lookup builds is there for the next.
  bool lookup(qel_vma offset, bool *found, std::string *name,
              std::string *function, unsigned *line) {
    const char *file_name = nullptr, *function_name = nullptr;
    bool ok = _qel_stabs_nearest_line(file, nullptr, text_section, offset, found,
                                      &file_name, &function_name, line, &info);
    *name = file_name ? file_name : "(none)";
    *function = function_name ? function_name : "(none)";
    // The raw pointer is kept so that a test can tell a reused buffer from an equal copy.
    last_file_name = file_name;
    return ok;
  }

  qel *file;
  void *info = nullptr;
  std::vector<qel_byte> stabs;
  std::vector<char> strings;
  asection *text_section = nullptr;
  const char *last_file_name = nullptr;

 private:
  template <typename T>
  void add(const char *name, std::vector<T> &bytes, qel_size_type size) {
    asection *s = qel_new_section_with_flags(
        file, name, SECTION_HAS_CONTENTS | SECTION_CONTENTS_IN_MEMORY);
    s->size = size;
    s->contents = reinterpret_cast<qel_byte *>(bytes.data());
    // ".text" is made on the first call only. Its address is not zero, so offsets given to
    // lookup() differ from the addresses in the entries by 0x1000.
    if (!text_section) {
      text_section = qel_new_section_with_flags(file, ".text", SECTION_CODE);
      text_section->vma = 0x1000;
    }
  }
};

// One compilation unit with a directory and file name, two functions, an
// included file, and a second unit with an absolute name and no function.
void fill_example(StabsFile &f) {
  // In function strings the name ends at the colon, so "main:F1" is reported as "main".
  uint32_t dir = f.text("/src/"), main_c = f.text("main.c"),
           main_fn = f.text("main:F1"), inc = f.text("inc.h"),
           helper = f.text("helper:f2"), other = f.text("/abs/other.c");
  f.entry(N_UNDF, 0, 0, 0);
  // Two N_SO entries in a row give a directory and then a file name, which the lookup joins to
  // "/src/main.c".
  f.entry(N_SO, dir, 0, 0x1000);
  f.entry(N_SO, main_c, 0, 0x1000);
  f.entry(N_FUN, main_fn, 0, 0x1000);
  // Inside a function, line values count from its start: 0x8 after main at 0x1000 means 0x1008.
  f.entry(N_SLINE, 0, 10, 0x0);
  f.entry(N_SLINE, 0, 11, 0x8);
  f.entry(N_SOL, inc, 0, 0x1010);
  f.entry(N_SLINE, 0, 3, 0x10);
  f.entry(N_FUN, helper, 0, 0x1020);
  f.entry(N_SLINE, 0, 20, 0x0);
  // An N_SO with an empty name closes the first unit at 0x1030.
  f.entry(N_SO, 0, 0, 0x1030);
  f.entry(N_SO, other, 0, 0x2000);
  // No function has been opened in this unit, so the value is a full address and not an offset.
  f.entry(N_SLINE, 0, 5, 0x2000);
  f.finish();
}

TEST(Stabs, LinesFunctionsAndFileNames) {
  StabsFile f;
  fill_example(f);
  bool found;
  std::string name, function;
  unsigned line;
  const struct {
    qel_vma offset;  // from the start of .text at 0x1000
    bool found;
    const char *name, *function;
    unsigned line;
  } cases[] = {
      {0x004, true, "/src/main.c", "main", 10},
      {0x00c, true, "/src/main.c", "main", 11},
      {0x012, true, "/src/inc.h", "main", 3},  // after the N_SOL
      {0x024, true, "/src/inc.h", "helper", 20},
      {0x1004, true, "/abs/other.c", "(none)", 5},  // absolute: no directory
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(f.lookup(c.offset, &found, &name, &function, &line)) << c.offset;
    EXPECT_EQ(found, c.found) << c.offset;
    EXPECT_EQ(name, c.name) << c.offset;
    EXPECT_EQ(function, c.function) << c.offset;
    EXPECT_EQ(line, c.line) << c.offset;
  }
}

TEST(Stabs, RepeatedLookupsReuseTheCachedHitAndJoinedName) {
  StabsFile f;
  fill_example(f);
  bool found;
  std::string name, function;
  unsigned line;
  ASSERT_TRUE(f.lookup(0x004, &found, &name, &function, &line));
  const char *first = f.last_file_name;
  auto *info = static_cast<qel_stabs_info *>(f.info);
  ASSERT_NE(info->cached_index, nullptr);
  stabs_index_entry *cached = info->cached_index;
  // 0x004 and 0x00c both lie in main, so the second lookup must be answered from the same index
  // entry while the line is still worked out afresh.
  ASSERT_TRUE(f.lookup(0x00c, &found, &name, &function, &line));
  EXPECT_EQ(info->cached_index, cached);
  EXPECT_EQ(line, 11u);
  EXPECT_EQ(f.last_file_name, first);  // same joined text, same buffer
}

TEST(Stabs, AddressBelowTheFirstFunctionIsNotFound) {
  StabsFile f;
  fill_example(f);
  // Starting from true shows that the lookup itself clears the flag.
  bool found = true;
  std::string name, function;
  unsigned line;
  // With ".text" at 0, offset 0x800 is address 0x800, below main at 0x1000.
  f.text_section->vma = 0;
  ASSERT_TRUE(f.lookup(0x800, &found, &name, &function, &line));
  EXPECT_FALSE(found);
  EXPECT_EQ(line, 0u);
}

TEST(Stabs, ShortStabSectionFailsOnceThenAnswersNothing) {
  StabsFile f;
  f.entry(N_SO, f.text("a.c"), 0, 0);
  // One entry takes 12 bytes, so 11 do not hold even one.
  f.finish(11);
  bool found;
  std::string name, function;
  unsigned line;
  EXPECT_FALSE(f.lookup(0, &found, &name, &function, &line));
  // The second call gets the info left by the first and reports nothing found, so a caller that
  // asks for many addresses sees the failure once.
  EXPECT_TRUE(f.lookup(0, &found, &name, &function, &line));
  EXPECT_FALSE(found);
}

TEST(Stabs, FileWithoutStabsAnswersTrueWithNothingFound) {
  StabsFile f;
  // finish() is not called, so there are no stab sections and the test has to make ".text" itself.
  f.text_section = qel_new_section_with_flags(f.file, ".text", SECTION_CODE);
  bool found = true;
  std::string name, function;
  unsigned line;
  EXPECT_TRUE(f.lookup(0, &found, &name, &function, &line));
  EXPECT_FALSE(found);
}

TEST(Stabs, NamesOutsideTheStringsAreAbsentNotRead) {
  StabsFile f;
  uint32_t fn = f.text("f:F1");
  f.entry(N_SO, 0x7fffffff, 0, 0x1000);  // file name far outside
  f.entry(N_FUN, fn, 0, 0x1000);
  f.entry(N_SLINE, 0, 7, 0);
  f.entry(N_FUN, 0x7ffffff0, 0, 0x1100);  // function name outside
  f.entry(N_SLINE, 0, 9, 0);
  f.finish();
  bool found;
  std::string name, function;
  unsigned line;
  ASSERT_TRUE(f.lookup(0x0, &found, &name, &function, &line));
  EXPECT_TRUE(found);
  EXPECT_EQ(name, "(none)");
  EXPECT_EQ(function, "f");
  EXPECT_EQ(line, 7u);
  // The N_FUN at 0x1100 has no readable name but still ends the range of f, so f must not be
  // reported for this address.
  ASSERT_TRUE(f.lookup(0x100, &found, &name, &function, &line));
  EXPECT_EQ(function, "(none)");
  EXPECT_EQ(line, 9u);  // no function name: the value is the address
}

}  // namespace

namespace {

// A target like "binary" whose stab section carries one relocation of the
// description set by the test.
reloc_howto_type stab_howto;
asection stab_data_section;
asymbol stab_symbol;
// A relocation refers to its symbol through a pointer to a pointer, so the symbol needs a slot
// that lives as long as the relocation.
asymbol *stab_symbol_slot = &stab_symbol;
arelent stab_reloc;

// Room for two pointers: the one relocation and the null that one_reloc writes after it. The count
// it returns leaves the null out.
long one_reloc_bytes(qel *, asection *) { return 2 * sizeof(arelent *); }
long one_reloc(qel *, asection *, arelent **array, asymbol **) {
  array[0] = &stab_reloc;
  array[1] = nullptr;
  return 1;
}

TEST(Stabs, PlainAbsoluteRelocationsAreAppliedOthersRefused) {
  stab_data_section = asection{};
  stab_data_section.name = ".data";
  stab_data_section.vma = 0x4000;
  stab_symbol = asymbol{nullptr, "base", 0x100, SYMBOL_GLOBAL,
                        &stab_data_section, {}};
  // main's N_FUN is entry number 3 counting from 0, and its value sits 8 bytes in, at byte 44.
  const qel_vma fun_value = 3 * 12 + 8;  // main's N_FUN value field
  // Only an absolute 32-bit relocation lying wholly inside the entries is accepted. The last case
  // starts at 13 * 12 - 3 = 153, and its four bytes would end at 157, past the 156 bytes of the
  // section.
  const struct {
    uint32_t size, bit_size;
    bool pc_relative;
    qel_vma address;
    bool accepted;
  } cases[] = {
      {4, 32, false, fun_value, true},
      {4, 32, true, fun_value, false},  // PC-relative
      {2, 16, false, fun_value, false}, // not a 32-bit field
      {4, 32, false, 13 * 12 - 3, false},  // runs past the entries
  };
  for (const auto &c : cases) {
    StabsFile f;
    // This copy is declared after f and so is destroyed before it, while the destructor of f still
    // closes the file through its target.
    qel_target_vector relocating = binary_vec;
    relocating.reloc_table_bytes = one_reloc_bytes;
    relocating.read_relocs = one_reloc;
    f.file->target = &relocating;
    stab_howto = reloc_howto_type{};
    stab_howto.size = c.size;
    stab_howto.bit_size = c.bit_size;
    stab_howto.pc_relative = c.pc_relative;
    // With full masks the stored 0x1000 takes part in the sum, and the result replaces the whole
    // field.
    stab_howto.source_mask = 0xffffffff;
    stab_howto.destination_mask = 0xffffffff;
    stab_reloc = arelent{&stab_symbol_slot, c.address, 0x10, &stab_howto};
    fill_example(f);
    fixtures::ReportCapture reports;
    bool found;
    std::string name, function;
    unsigned line;
    qel_clear_error();
    // main moves from 0x1000 to 0x1000 + 0x100 + 0x4000 + 0x10.
    bool ok = f.lookup(0x4114, &found, &name, &function, &line);
    EXPECT_EQ(ok, c.accepted) << c.address;
    if (c.accepted) {
      EXPECT_TRUE(found);
      EXPECT_EQ(function, "main");
      EXPECT_EQ(line, 10u);
      EXPECT_TRUE(reports.messages().empty());
    } else {
      EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
      EXPECT_EQ(reports.all(), "unsupported .stab relocation\n");
      // Later calls find nothing without failing again.
      EXPECT_TRUE(f.lookup(0x4114, &found, &name, &function, &line));
      EXPECT_FALSE(found);
    }
    f.file->target = &binary_vec;  // before `relocating` goes
  }
}

}  // namespace

namespace {

// Entries with random types, string indexes (often out of range), chunk
// sizes and values: lookups answer or refuse, and every name they give
// lies inside the string section or is the joined name.
TEST(Stabs, RandomEntriesNeverReadOutsideTheirSections) {
  // The fixed seed makes a failing round repeat on the next run of the same build. The shift drops
  // the low bits, which have short periods in this kind of generator.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  const qel_byte types[] = {N_UNDF, N_FUN, N_SLINE, 0x46, 0x48, N_SO, N_SOL, 0x20};
  for (int round = 0; round < 200; round++) {
    StabsFile f;
    for (int i = 0; i < 6; i++) f.text("name" + std::to_string(next() % 100) + ":F");
    int count = 1 + next() % 24;
    for (int i = 0; i < count; i++) {
      // The six names and the leading zero take at least 49 bytes, so an index below 48 is inside
      // the strings. About one in four is instead a raw 24-bit number, which is mostly far
      // outside.
      uint32_t strx = next() % 4 == 0 ? next() : next() % 48;
      f.entry(types[next() % 8], strx, uint16_t(next()), next() % 0x200);
    }
    f.finish();
    // Values stay below 0x200, so four offsets fall in or around the entries and the last probes
    // addresses near the top of the range.
    for (qel_vma offset : {qel_vma(0), qel_vma(0x10), qel_vma(0x80), qel_vma(0x1ff),
                           ~qel_vma(0) - 0x1000}) {
      bool found;
      unsigned line;
      f.text_section->vma = 0;
      const char *file_name = nullptr, *function_name = nullptr;
      // The result is ignored because random entries may rightly be refused. The library is called
      // directly, since lookup() would turn the pointers into strings by reading them before they
      // are checked.
      _qel_stabs_nearest_line(f.file, nullptr, f.text_section, offset, &found,
                              &file_name, &function_name, &line, &f.info);
      auto *info = static_cast<qel_stabs_info *>(f.info);
      // Names point into the library's copy of the strings or the joined
      // buffer, never anywhere else.
      for (const char *p : {file_name, function_name}) {
        if (!p || (info && p == info->joined_name)) continue;
        ASSERT_NE(info, nullptr);
        ASSERT_NE(info->strings, nullptr);
        EXPECT_GE(p, info->strings);
        EXPECT_LT(p, info->strings + info->string_size);
      }
    }
  }
}

}  // namespace
