// Damaged PE/COFF files through the object-file library: an AArch64
// object from clang-19 and an image from lld-link-19, truncated and with
// bytes changed (fixed seeds, more often inside the headers, the section
// table, the symbol table and the relocations), identified by the list,
// by the image, object and large-object targets, and read as far as the
// library lets them: section contents, symbols and relocations; import
// descriptions alone and inside an import library likewise.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "objfile/coff/coff-internal.h"
#include "objfile/qel.h"
#include "objfile/qel-archive.h"
#include "samples.h"

using namespace robustness;

namespace {

// Builds the object and the image once per process, then feeds damaged copies to the library
// through a file on disk. The regions computed from the intact bytes steer the damage,
// open_and_read picks a target and identifies the file, and exercise walks whatever was accepted.
// Import members take the same path, and libraries go through an archive walk that calls exercise
// on each identified member. Both tests first require the undamaged input to be identified, so
// that later refusals can be put down to the damage.
const bytes &coff_sample(const std::string &name) {
  static std::map<std::string, bytes> samples;
  if (samples.empty()) {
    const std::string dir = scratch_dir();
    {
      FILE *f = fopen((dir + "/coff.c").c_str(), "w");
      fputs("int counter = 3;\nstatic int table[64];\nextern int other(int);\n"
            "__attribute__((section(\".text$long_section_name\")))\n"
            "int placed(int x) { return x + 1; }\n"
            "int main(void) { table[counter] = 1; return other(counter) + placed(2); }\n"
            "int other(int x) { return table[x] + x; }\n",
            f);
      // The source must be flushed and closed before the compiler reads it. Its section name is 23
      // characters long, more than the 8 bytes of a COFF name field, so the reader has to go
      // through the string table.
      fclose(f);
    }
    int status = 0;
    run("clang-19 --target=aarch64-windows-msvc -O1 -c " + dir + "/coff.c -o " + dir +
            "/coff.obj && lld-link-19 /nologo /out:" + dir +
            "/coff.exe /entry:main /subsystem:console /nodefaultlib /debug /pdb:" + dir +
            "/coff.pdb " + dir + "/coff.obj",
        &status);
    // Throwing leaves the map empty, so the next call tries the build again instead of returning
    // missing samples.
    if (status != 0) throw std::runtime_error("cannot build the PE/COFF samples");
    samples["obj"] = read_file(dir + "/coff.obj");
    samples["exe"] = read_file(dir + "/coff.exe");
  }
  return samples.at(name);
}

// Reads a little-endian value of up to 4 bytes, with bytes past the end counting as zero. The
// bytes 4D 5A give 0x5A and then 0x5A4D. Callers can therefore follow header fields without
// checking each offset.
uint32_t le(const bytes &b, size_t at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; i--) v = (v << 8) | (at + size_t(i) < b.size() ? b[at + size_t(i)] : 0);
  return v;
}

// The COFF header, the optional header, the section table, the symbol table's start and every
// section's relocations, as (start, length) pairs inside the file.
std::vector<std::pair<size_t, size_t>> coff_regions(const bytes &b) {
  std::vector<std::pair<size_t, size_t>> regions;
  // An image starts with "MZ" and keeps the offset of its PE signature at byte 60; the 4 skips
  // that signature. An object has its COFF header at offset 0.
  size_t header = le(b, 0, 2) == 0x5A4D ? le(b, 60, 4) + 4 : 0;
  if (header + 20 > b.size()) return regions;
  const unsigned sections = le(b, header + 2, 2);
  const size_t table = header + 20 + le(b, header + 16, 2);
  regions.push_back({0, header + 20});
  regions.push_back({header + 20, table});  // the optional header
  regions.push_back({table, table + 40 * size_t(sections)});
  const size_t symbols = le(b, header + 8, 4);
  // Covers the first eight symbol records of 18 bytes, 144 bytes in all.
  if (symbols) regions.push_back({symbols, symbols + 18 * 8});
  for (unsigned i = 0; i < sections; i++) {
    const size_t h = table + 40 * size_t(i);
    // Bytes 24 and 32 of a section header hold the file offset and the count of its relocations,
    // which take 10 bytes each.
    const size_t relocs = le(b, h + 24, 4), count = le(b, h + 32, 2);
    if (relocs && count) regions.push_back({relocs, relocs + 10 * count});
  }
  std::vector<std::pair<size_t, size_t>> fitting;
  for (auto &r : regions)
    if (r.first < r.second && r.second <= b.size())
      fitting.push_back({r.first, r.second - r.first});
  return fitting;
}

// Reads symbols first, because line lookup and relocations both need the table. An empty vector
// afterwards means there is no usable table, and those steps are skipped.
void exercise(qel *file) {
  const qel_target_vector *t = file->target;
  std::vector<asymbol *> symbols;
  long bytes_needed = t->symbol_table_bytes(file);
  // A damaged count can claim an enormous table, so sizes from 256 MB up are left alone.
  if (bytes_needed > 0 && bytes_needed < (1L << 28)) {
    symbols.resize(size_t(bytes_needed) / sizeof(asymbol *) + 1);
    long count = t->read_symbols(file, symbols.data());
    if (count >= 0) {
      // The count must leave at least one slot free, since the printing loop below stops at a null
      // entry.
      ASSERT_LT(size_t(count), symbols.size());
      for (long i = 0; i < count; i++) {
        touch(symbols[size_t(i)]->name);
        touch(symbols[size_t(i)]->section->name);
      }
    } else {
      symbols.clear();
    }
  }
  if (!symbols.empty()) {
    // Line lookup and the dump-tool printer walk the symbol and line
    // tables as the reader left them.
    static FILE *sink = fopen("/dev/null", "w");
    for (size_t i = 0; symbols[i]; i++) t->show_symbol(file, sink, symbols[i], 2);
    for (asection *s = file->sections_first; s; s = s->next)
      for (qel_vma offset : {qel_vma(0), s->size / 2, s->size + 300}) {
        const char *name = nullptr, *function = nullptr;
        unsigned line = 0, discriminator = 0;
        if (t->nearest_line(file, symbols.data(), s, offset, &name, &function, &line,
                            &discriminator)) {
          touch(name);
          touch(function);
        }
      }
  }
  for (asection *s = file->sections_first; s; s = s->next) {
    touch(s->name);
    if ((s->flags & SECTION_HAS_CONTENTS) && s->size > 0 && s->size < (1u << 24)) {
      qel_byte *whole = nullptr;
      qel_malloc_and_get_section(file, s, &whole);
      // The pointer starts as null, so this holds when the read failed without allocating.
      free(whole);
    }
    long room = qel_reloc_table_bytes(file, s);
    if (room > 0 && room < (1L << 26) && !symbols.empty()) {
      std::vector<arelent *> relocs(size_t(room) / sizeof(arelent *) + 1);
      // A negative count reports failure; it passes the check and makes the loop run zero times.
      long count = qel_read_section_relocs(file, s, relocs.data(), symbols.data());
      EXPECT_LT(count, long(relocs.size()));
      for (long i = 0; i < count; i++) touch((*relocs[size_t(i)]->symbol)->name);
    }
  }
}

int open_and_read(const std::string &path, const qel_target_vector *vector) {
  qel *file = qel_open_read(path.c_str(), nullptr);
  if (!file) return 0;
  if (vector) {
    // Clearing target_defaulted marks the target as chosen, so identification uses it instead of
    // searching the list. Both fields must be set before the format is identified.
    file->target = vector;
    file->state.target_defaulted = 0;
  }
  int identified = 0;
  if (qel_identify_format(file, FORMAT_OBJECT)) {
    identified = 1;
    exercise(file);
  }
  qel_close_file(file);
  return identified;
}

class CoffMutation : public ::testing::TestWithParam<const char *> {
 protected:
  quiet_library quiet_;
};

TEST_P(CoffMutation, DamagedVariantsAreRefusedOrReadSafely) {
  const bytes &original = coff_sample(GetParam());
  const auto regions = coff_regions(original);
  ASSERT_GE(regions.size(), 3u);
  // The sample name and process id keep tests running in parallel from overwriting each other's
  // file.
  const std::string path = "damaged-coff-" + std::string(GetParam()) + "-" +
                           std::to_string(getpid());
  write_file(path, original);
  ASSERT_EQ(open_and_read(path, nullptr), 1) << "not identified undamaged";

  const qel_target_vector *vectors[] = {nullptr, &aarch64_pei_le_vec, &aarch64_pe_le_vec,
                                        &pe_bigobj_aarch64_le_vec};
  std::mt19937 random(seed_for(std::string("coff_") + GetParam()));
  int identified = 0;
  const int count = rounds(400, 3000);
  // Tries lengths 0, 3, 6 and so on up to 159, cutting the file inside its leading headers. Only
  // crashes and failed checks matter here, so the results are not counted.
  for (size_t length = 0; length < std::min<size_t>(original.size(), 160); length += 3) {
    write_file(path, bytes(original.begin(), original.begin() + long(length)));
    open_and_read(path, nullptr);
  }
  for (int round = 0; round < count; round++) {
    write_file(path, mutate(original, regions, false, random));
    identified += open_and_read(path, vectors[round % 4]);
    // Stops at the first failing round and returns before the removal below, so the file that
    // caused it stays on disk.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "round " << round << ", file " << path;
      return;
    }
  }
  std::remove(path.c_str());
  // With 400 rounds more than 20 must be identified, or the readers behind identification would
  // hardly be exercised.
  EXPECT_GT(identified, count / 20);
}

INSTANTIATE_TEST_SUITE_P(Samples, CoffMutation, ::testing::Values("obj", "exe"),
                         [](const auto &info) { return std::string(info.param); });

// Import descriptions: a hand-made member and the import library
// llvm-dlltool-19 writes, damaged and read as far as they let themselves.
bytes import_member() {
  // The length is given because the text holds embedded NULs: 15 bytes for the symbol and 11 for
  // the DLL name. The header's size field repeats this 26 and must change with it.
  const std::string strings("?member@@YAXXZ\0sample.dll\0", 26);
  bytes b = {0, 0, 0xFF, 0xFF, 0, 0, 0x64, 0xAA, 0, 0, 0, 0, 26, 0, 0, 0, 3, 0, 0, 0};
  // The name type sits above the two bits of the import type, so the byte becomes 12.
  b[18] = 0 | (3 << 2);  // code import, undecorated name
  b.insert(b.end(), strings.begin(), strings.end());
  return b;
}

const bytes &import_library() {
  static bytes library;
  if (library.empty()) {
    const std::string dir = scratch_dir();
    FILE *f = fopen((dir + "/imports.def").c_str(), "w");
    // The four exports differ in kind: a plain function, data, one by ordinal without a name, and
    // a decorated C++ name.
    fputs("LIBRARY sample.dll\nEXPORTS\n  plain\n  shared DATA\n  byord @7 NONAME\n"
          "  ?member@@YAXXZ\n",
          f);
    fclose(f);
    int status = 0;
    run("llvm-dlltool-19 -m arm64 -d " + dir + "/imports.def -l " + dir + "/imports.lib",
        &status);
    if (status != 0) throw std::runtime_error("cannot build the import library sample");
    library = read_file(dir + "/imports.lib");
  }
  return library;
}

int open_archive_and_read(const std::string &path) {
  qel *archive = qel_open_read(path.c_str(), "pei-aarch64-little");
  if (!archive) return 0;
  int identified = 0;
  if (qel_identify_format(archive, FORMAT_ARCHIVE)) {
    // Damaged member sizes could make the walk very long, so it ends after 64 members.
    int steps = 0;
    for (qel *m = qel_next_archive_member(archive, nullptr); m && steps < 64;
         m = qel_next_archive_member(archive, m), steps++)
      if (qel_identify_format(m, FORMAT_OBJECT)) {
        identified++;
        exercise(m);
      }
  }
  qel_close_file(archive);
  return identified;
}

TEST(CoffImportMutation, DamagedImportMembersAreRefusedOrReadSafely) {
  quiet_library quiet;
  const std::string path = "damaged-ilf-" + std::to_string(getpid());
  const bytes member = import_member();
  write_file(path, member);
  ASSERT_EQ(open_and_read(path, &aarch64_pei_le_vec), 1) << "not identified undamaged";
  std::mt19937 random(seed_for("coff_import_member"));
  const std::vector<std::pair<size_t, size_t>> regions = {{0, 20}, {20, member.size() - 20}};
  int identified = 0;
  const int count = rounds(600, 4000);
  // Every shorter length is tried, from an empty file to one byte short of the whole member.
  for (size_t length = 0; length < member.size(); length++) {
    write_file(path, bytes(member.begin(), member.begin() + long(length)));
    open_and_read(path, &aarch64_pei_le_vec);
  }
  for (int round = 0; round < count; round++) {
    write_file(path, mutate(member, regions, false, random));
    identified += open_and_read(path, round % 2 ? &aarch64_pei_le_vec : nullptr);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "round " << round << ", file " << path;
      return;
    }
  }
  EXPECT_GT(identified, count / 20);

  const bytes &library = import_library();
  write_file(path, library);
  // The four import members; the descriptor objects are no images.
  ASSERT_EQ(open_archive_and_read(path), 4) << "members of the undamaged library";
  // The range begins after the 8-byte archive magic, since damage there would mostly get the file
  // refused before any member is read.
  std::vector<std::pair<size_t, size_t>> whole = {{8, library.size() - 8}};
  for (int round = 0; round < rounds(200, 1500); round++) {
    write_file(path, mutate(library, whole, false, random));
    // The number of members identified is ignored, because damage may hide any of them.
    open_archive_and_read(path);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "library round " << round << ", file " << path;
      return;
    }
  }
  std::remove(path.c_str());
}

}  // namespace
