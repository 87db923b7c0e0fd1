// The sort of a dynamic output's relocation section on its own: which of
// .rela.dyn and .rel.dyn is sorted when both hold entries, the refusals
// for sizes no entry size explains, and .rela.plt moving to the end of
// .rela.dyn when its relocations all sort last.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "objfile/elf-link/elf-final-link.h"
#include "objfile/elf/elf-class.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "tests/elf-dyn-link/link-table-fixture.h"

namespace {

constexpr uint32_t R_GLOB_DAT = 1025, R_JUMP_SLOT = 1026, R_RELATIVE = 1027;

int classify(const qel_link_info *, const asection *, const Elf_Internal_Rela *r) {
  return uint32_t(r->r_info) == R_RELATIVE ? 1 : uint32_t(r->r_info) == R_JUMP_SLOT ? 4 : 0;
}

struct reloc_sort : dyntest::table_fixture {
  elf_backend_data backend{};
  qel_target_vector vector{};
  const qel_target_vector *saved = nullptr;
  std::deque<std::string> names;  // section names are not copied

  void SetUp() override {
    dyntest::table_fixture::SetUp();
    backend = *get_elf_backend_data(output);
    backend.reloc_class = classify;
    vector = *output->target;
    vector.format_backend = &backend;
    saved = output->target;
    output->target = &vector;
  }
  void TearDown() override {
    output->target = saved;
    dyntest::table_fixture::TearDown();
  }
  // An input piece of `size` bytes (contents: `relocs` as RELA entries)
  // appended to output section `o`.
  asection *piece(asection *o, qel_size_type size, const std::vector<Elf_Internal_Rela> &relocs) {
    names.push_back(".piece" + std::to_string(names.size()));
    asection *s = qel_new_section_with_flags(output, names.back().c_str(),
                                             SECTION_ALLOCATED | SECTION_HAS_CONTENTS);
    s->size = size;
    s->contents = static_cast<qel_byte *>(qel_arena_alloc_zeroed(output, size ? size : 1));
    s->contents_in_arena = 1;
    const elf_class_info *c = elf_class_of(output);
    for (size_t i = 0; i < relocs.size(); i++)
      c->encode_rela(output, &relocs[i], s->contents + 24 * i);
    s->output_section = o;
    s->output_offset = o->size;
    qel_link_order *p = qel_append_link_order(output, o);
    p->kind = LINK_ORDER_INDIRECT;
    p->offset = o->size;
    p->size = size;
    p->u.indirect.section = s;
    o->size += size;
    return s;
  }
  Elf_Internal_Rela at(const asection *s, size_t i) {
    Elf_Internal_Rela r{};
    elf_class_of(output)->decode_rela(output, s->contents + 24 * i, &r);
    return r;
  }
};

// Both sections hold entries: the sizes of their pieces choose, and
// sizes that no entry size or no single one explains stop the sort.
TEST_F(reloc_sort, ChoiceBetweenRelaAndRelBySizes) {
  struct choice_case {
    std::vector<qel_size_type> rela, rel;
    const char *chosen;  // NULL: refused
    const char *message;
  } cases[] = {
      {{48}, {48}, ".rela.dyn", nullptr},   // both sizes fit both: RELA
      {{24}, {16}, nullptr, "they are in more than one size"},
      {{24, 72}, {48}, ".rela.dyn", nullptr},
      {{48}, {32}, ".rel.dyn", nullptr},
      {{20}, {48}, nullptr, "they are of an unknown size"},
  };
  for (const choice_case &k : cases) {
    SCOPED_TRACE(std::to_string(&k - cases));
    // Each case has an output of its own.
    if (&k != cases) {
      TearDown();
      SetUp();
    }
    asection *rela = qel_new_section_with_flags(output, ".rela.dyn", SECTION_ALLOCATED);
    asection *rel = qel_new_section_with_flags(output, ".rel.dyn", SECTION_ALLOCATED);
    elf_section_data(rela)->this_hdr.sh_type = SHT_RELA;
    elf_section_data(rel)->this_hdr.sh_type = SHT_REL;
    for (qel_size_type n : k.rela) piece(rela, n, {});
    for (qel_size_type n : k.rel) piece(rel, n, {});
    asection *sorted = reinterpret_cast<asection *>(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(elf_link_sort_dynamic_relocs(output, &link, &sorted), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    if (k.chosen) {
      ASSERT_NE(sorted, nullptr);
      EXPECT_STREQ(sorted->name, k.chosen);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(sorted, nullptr);
      EXPECT_NE(err.find(k.message), std::string::npos) << err;
      EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
    }
  }
}

// .rela.plt placed first inside .rela.dyn moves behind the other piece
// when its jump-slot relocations are all that sort last; the relative
// relocation leads.
TEST_F(reloc_sort, RelaPltMovesToTheEnd) {
  asection *rela = qel_new_section_with_flags(output, ".rela.dyn", SECTION_ALLOCATED);
  elf_section_data(rela)->this_hdr.sh_type = SHT_RELA;
  table->srelplt = piece(rela, 24, {{0x2018, uint64_t(2) << 32 | R_JUMP_SLOT, 0}});
  asection *dyn = piece(rela, 48,
                        {{0x3000, uint64_t(3) << 32 | R_GLOB_DAT, 0}, {0x3008, R_RELATIVE, 16}});
  asection *sorted = nullptr;
  EXPECT_EQ(elf_link_sort_dynamic_relocs(output, &link, &sorted), 1u);
  EXPECT_EQ(sorted, rela);
  EXPECT_EQ(rela->link_order_tail->u.indirect.section, table->srelplt);
  EXPECT_EQ(dyn->output_offset, 0u);
  EXPECT_EQ(table->srelplt->output_offset, 48u);
  EXPECT_EQ(uint32_t(at(dyn, 0).r_info), R_RELATIVE);
  EXPECT_EQ(uint32_t(at(dyn, 1).r_info), R_GLOB_DAT);
  EXPECT_EQ(uint32_t(at(table->srelplt, 0).r_info), R_JUMP_SLOT);
  EXPECT_EQ(at(table->srelplt, 0).r_offset, 0x2018u);
}

}  // namespace
