// Damaged objects and shared objects through the link's relocation reader
// and DT_NEEDED reader: every section's relocations are loaded (kept and
// not) and every complex-relocation layout is tried on a small field;
// each read succeeds or fails with an error, never a crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/qel-section.h"
#include "samples.h"

using namespace robustness;

namespace {

// Loads what the link would load; answers how many sections gave entries.
int exercise(const std::string &path) {
  qel *file = qel_open_read(path.c_str(), nullptr);
  if (!file) return 0;
  int loaded = 0;
  if (qel_identify_format(file, FORMAT_OBJECT) && qel_is_elf_file(file)) {
    qel_link_info link{};
    link.cache_bytes_limit = -1;
    for (asection *s = file->sections_first; s; s = s->next) {
      if (!elf_section_data(s)) continue;
      Elf_Internal_Rela *r =
          _qel_elf_load_section_relocs(file, &link, s, nullptr, nullptr, false);
      if (r) {
        loaded++;
        free(r);
      }
      _qel_elf_load_section_relocs(file, &link, s, nullptr, nullptr, true);
    }
    elf_needed_entry *needed = nullptr;
    qel_elf_needed_entries(file, &needed);
    for (elf_needed_entry *e = needed; e; e = e->next) touch(e->name);
  }
  qel_close_file(file);
  return loaded;
}

TEST(ElfLinkRelocsMutation, DamagedRelocationsAreReadOrRefused) {
  quiet_library quiet;
  for (const char *name : {"obj", "be_obj", "so", "arm_obj"}) {
    SCOPED_TRACE(name);
    const sample &s = sample_named(name);
    std::mt19937 random(seed_for(std::string("link-relocs-") + name));
    const std::string path = scratch_dir() + "/link-relocs-" + name;
    write_file(path, s.data);
    if (std::string(name) == "obj") EXPECT_GT(exercise(path), 0);
    const auto regions = elf_regions(s.data);
    const int variants = rounds(200, 2000);
    for (int v = 0; v < variants; v++) {
      write_file(path, mutate(s.data, regions, false, random));
      exercise(path);
    }
  }
}

TEST(ElfLinkRelocsMutation, EveryComplexLayoutStaysInsideItsField) {
  quiet_library quiet;
  const std::string path = scratch_dir() + "/link-relocs-complex";
  write_file(path, sample_named("obj").data);
  qel *file = qel_open_read(path.c_str(), nullptr);
  ASSERT_TRUE(file && qel_identify_format(file, FORMAT_OBJECT));
  asection section{};
  section.size = 4;
  section.owner = file;
  std::mt19937 random(seed_for("link-relocs-complex"));
  for (int v = 0; v < rounds(2000, 20000); v++) {
    // An exact-size heap copy, so a write past the end shows under the
    // sanitizers.
    unsigned char *field = static_cast<unsigned char *>(calloc(1, 4));
    Elf_Internal_Rela rel{random() % 6, 0, int64_t(random() & 0x3fffffff)};
    qel_elf_apply_complex_reloc(file, &section, field, &rel, random());
    free(field);
  }
  qel_close_file(file);
}

}  // namespace
