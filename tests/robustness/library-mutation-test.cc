// Damaged files through the object-file library: real files, truncated
// and with bytes changed (fixed seeds), opened with the default target and
// with a named one, identified, and read as far as the library lets them
// be (sections' contents, relocations, symbols, dynamic tables, nearest
// line).  Nothing may crash or read outside its buffers; under the
// sanitizers the sweep runs longer and also shows leaks per file.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <random>

#include <unistd.h>

#include "objfile/qel.h"
#include "samples.h"

using namespace robustness;

namespace {

constexpr qel_size_type kLargest = qel_size_type(1) << 24;

std::vector<asymbol *> read_table(qel *file, bool dynamic) {
  const qel_target_vector *t = file->target;
  long bytes = dynamic ? t->dynamic_symbol_table_bytes(file) : t->symbol_table_bytes(file);
  if (bytes <= 0 || bytes > (1L << 28)) return {};
  std::vector<asymbol *> table(size_t(bytes) / sizeof(asymbol *) + 1);
  long count = dynamic ? t->read_dynamic_symbols(file, table.data())
                       : t->read_symbols(file, table.data());
  if (count < 0) return {};
  EXPECT_LT(size_t(count), table.size()) << "symbol count beyond the table size";
  table.resize(std::min(size_t(count), table.size() - 1));
  // The printouts read the format's own symbol record behind each one.
  static FILE *sink = fopen("/dev/null", "w");
  for (asymbol *s : table) {
    touch(s->name);
    if (s->section) touch(s->section->name);
    for (int how = 0; how < 3 && sink; how++) t->show_symbol(file, sink, s, how);
    qel_symbol_info info{};
    t->describe_symbol(file, s, &info);
    touch(info.name);
  }
  table.push_back(nullptr);
  return table;
}

// Everything a reader of an identified file may ask of it.
void exercise(qel *file) {
  const qel_target_vector *t = file->target;
  std::vector<asymbol *> symbols = read_table(file, false);
  std::vector<asymbol *> dynamic = read_table(file, true);
  asymbol **table = symbols.empty() ? nullptr : symbols.data();
  for (asection *s = file->sections_first; s; s = s->next) {
    touch(s->name);
    t->section_group_name(file, s);
    if ((s->flags & SECTION_HAS_CONTENTS) && s->size > 0 && s->size < kLargest) {
      qel_byte *whole = nullptr;
      if (qel_malloc_and_get_section(file, s, &whole)) {
        volatile qel_byte last = whole ? whole[s->size - 1] : 0;
        (void)last;
      }
      free(whole);
      unsigned char part[64];
      const qel_size_type from = s->size / 2;
      qel_section_fetch_contents(file, s, part, file_ptr(from),
                                 std::min<qel_size_type>(sizeof part, s->size - from));
    }
    long bytes = qel_reloc_table_bytes(file, s);
    if (bytes > 0 && bytes < (1L << 26) && table) {
      std::vector<arelent *> relocs(size_t(bytes) / sizeof(arelent *) + 1);
      long count = qel_read_section_relocs(file, s, relocs.data(), table);
      EXPECT_LT(count, long(relocs.size())) << "relocation count beyond the table size";
    }
    if ((s->flags & SECTION_CODE) && s->size > 0) {
      for (qel_vma offset : {qel_vma(0), qel_vma(s->size / 2), qel_vma(s->size - 1)}) {
        const char *file_name = nullptr, *function = nullptr;
        unsigned line = 0, discriminator = 0;
        if (t->nearest_line(file, table, s, offset, &file_name, &function, &line,
                            &discriminator)) {
          touch(file_name);
          touch(function);
        }
      }
    }
  }
  long bytes = t->dynamic_reloc_table_bytes(file);
  if (bytes > 0 && bytes < (1L << 26) && !dynamic.empty()) {
    std::vector<arelent *> relocs(size_t(bytes) / sizeof(arelent *) + 1);
    long count = t->read_dynamic_relocs(file, relocs.data(), dynamic.data());
    EXPECT_LT(count, long(relocs.size())) << "dynamic relocation count beyond the table size";
  }
}

struct outcome {
  int opened = 0, identified = 0;
};

// Opens `path` with `target` (NULL: the default) and reads what it can.
void open_and_read(const std::string &path, const char *target, outcome &seen,
                   bool core = false) {
  qel *file = qel_open_read(path.c_str(), target);
  if (!file) return;
  seen.opened++;
  if (qel_identify_format(file, FORMAT_OBJECT)) {
    seen.identified++;
    exercise(file);
  }
  qel_close_file(file);
  // The same bytes taken as a core file.
  if (!core) return;
  file = qel_open_read(path.c_str(), target);
  if (!file) return;
  if (qel_identify_format(file, FORMAT_CORE)) {
    touch(file->target->core_command(file));
    exercise(file);
  }
  qel_close_file(file);
}

class LibraryMutation : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override { unsetenv("WEXTARGET"); }
  quiet_library quiet_;
};

// The targets named in turn: the list's own, so every recogniser sees
// every kind of damage.
std::vector<const char *> target_names() {
  std::vector<const char *> names;
  for (int i = 0; qel_target_list[i]; i++) names.push_back(qel_target_list[i]->name);
  return names;
}

TEST_P(LibraryMutation, DamagedVariantsAreRefusedOrReadSafely) {
  const sample &s = sample_named(GetParam());
  if (s.data.empty()) GTEST_SKIP() << "the tools cannot make this sample";
  const bool text = s.kind != sample_kind::elf;
  const auto regions = text ? std::vector<std::pair<size_t, size_t>>{} : elf_regions(s.data);
  if (!text) {
    ASSERT_GE(regions.size(), 3u) << "the sample's tables were not found";
  }
  const auto names = target_names();
  // The damaged file lands next to the test, so that a crash leaves it
  // behind to reproduce with.
  const std::string path = "damaged-" + s.name + "-" + std::to_string(getpid());

  // The undamaged file first: the sweep means nothing if it is refused.
  outcome clean;
  write_file(path, s.data);
  open_and_read(path, nullptr, clean);
  ASSERT_EQ(clean.identified, 1) << s.name << " is not identified undamaged";

  std::mt19937 random(seed_for(s.name));
  outcome seen;
  const int count = rounds(400, 3000);
  // Every short prefix, then random damage.
  for (size_t length = 0; length < std::min<size_t>(s.data.size(), 96); length++) {
    write_file(path, bytes(s.data.begin(), s.data.begin() + long(length)));
    open_and_read(path, nullptr, seen);
  }
  for (int round = 0; round < count; round++) {
    bytes damaged = mutate(s.data, regions, text, random);
    if (text && random() % 3 != 0) fix_ihex_checksums(damaged);
    if (!text && round % 8 == 4 && damaged.size() > 18) {
      // Marked as a core file, for the core reader's turn.
      const bool big = damaged[5] == 2;
      damaged[big ? 16 : 17] = 0;
      damaged[big ? 17 : 16] = 4;
    }
    write_file(path, damaged);
    open_and_read(path, nullptr, seen, round % 4 == 0);
    open_and_read(path, names[size_t(round) % names.size()], seen);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "round " << round << ", file " << path;
      return;
    }
  }
  std::remove(path.c_str());
  // Both outcomes must have been reached, or the damage was too gentle or
  // too rough to test anything.
  EXPECT_GT(seen.identified, count / 20) << s.name;
  EXPECT_LT(seen.identified, 2 * count) << s.name;
}

INSTANTIATE_TEST_SUITE_P(Samples, LibraryMutation,
                         ::testing::Values("exe", "obj", "so", "be_obj", "be_exe", "zlib_obj",
                                           "zstd_exe", "ilp32_obj", "ilp32_be_obj", "arm_obj",
                                           "armeb_obj", "arm_exe", "armeb8_exe", "ihex"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
