// Damaged AArch64 objects through the erratum scans: the mapping-symbol
// maps are built from the damaged symbol tables, every code section is
// scanned for both errata at varying page offsets, and every site found
// lies inside its section; never a crash or a read past the contents.
#include <gtest/gtest.h>

#include <string>

#include "objfile/aarch64/aarch64-errata.h"
#include "objfile/qel-section.h"
#include "samples.h"

using namespace robustness;

namespace {

// Scans what the planner would scan; answers the number of sections
// scanned.
size_t exercise(const std::string &path, qel_vma address) {
  qel *file = qel_open_read(path.c_str(), nullptr);
  if (!file) return 0;
  size_t scanned = 0;
  asection output{};
  output.vma = address;
  if (qel_identify_format(file, FORMAT_OBJECT) && qel_is_aarch64_elf(file)) {
    for (asection *s = file->sections_first; s; s = s->next) s->output_section = &output;
    elf64_aarch64_build_section_maps(file);
    aarch64_for_each_scanned_section(
        file, [&](asection *section, std::span<const qel_byte> contents,
                  std::span<const aarch64_code_span> spans) {
          ++scanned;
          for (const aarch64_code_span &span : spans)
            EXPECT_LE(span.end, contents.size()) << section->name;
          for (const auto &site : aarch64_scan_erratum_843419(contents, spans, address)) {
            EXPECT_LE(site.insn_offset + 4, contents.size());
          }
          for (const auto &site : aarch64_scan_erratum_835769(contents, spans)) {
            EXPECT_LE(site.insn_offset + 4, contents.size());
          }
          return true;
        });
    for (asection *s = file->sections_first; s; s = s->next) aarch64_free_section_map(s);
  }
  qel_close_file(file);
  return scanned;
}

TEST(Aarch64ErrataMutation, DamagedObjectsAreScannedInsideTheirSections) {
  quiet_library quiet;
  for (const char *name : {"obj", "be_obj", "ilp32_obj"}) {
    SCOPED_TRACE(name);
    const sample &s = sample_named(name);
    std::mt19937 random(seed_for(std::string("errata-") + name));
    const std::string path = scratch_dir() + "/errata-" + name;
    write_file(path, s.data);
    EXPECT_GT(exercise(path, 0x10000), 0u);
    const auto regions = elf_regions(s.data);
    const int variants = rounds(200, 2000);
    for (int v = 0; v < variants; v++) {
      write_file(path, mutate(s.data, regions, false, random));
      exercise(path, 0x10000 + (random() & 0xffc));
    }
  }
}

}  // namespace
