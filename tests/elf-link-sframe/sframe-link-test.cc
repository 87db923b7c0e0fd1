// SFrame sections through the operations of a link: objects whose .sframe
// sections come from the library's encoder (assembled with their start
// relocations by clang-19) go through garbage collection; the inputs are
// parsed, trimmed, their relocations mapped through the ELF reader's
// output-offset mapping, relocated, merged and written; the output decodes
// to one descriptor per kept function at its linked address, sorted.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "gc-fixture.h"
#include "sframe-objects.h"
#include "objfile/elf-link/elf-duplicates.h"
#include "objfile/elf-link/elf-sframe.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/elf/elf-output-offset.h"
#include "objfile/qel-section.h"

namespace {

using sframetest::fn;
using sframetest::object_source;

// Takes two objects with SFrame data through garbage collection, layout, relocation, merging and
// writing, then decodes the output to see that just the kept functions remain. The test plays the
// linker's part itself: it places sections by hand, computes the relocated values and calls the
// SFrame steps in order. Parsing comes before collection, trimming after the layout, and merging
// before the write. Section excluded flags and output offsets carry the state from one step to the
// next, and the map of kept functions supplies the expected addresses and sizes.
TEST(SframeLink, CollectedFunctionsGo) {
  gctest::link_fixture f;
  ASSERT_NE(f.table, nullptr);
  // The last member decides the outcome: fa1 and fb0 have false there and are expected to be
  // collected, while the other three stay.
  const std::vector<fn> a_fns = {{"fa0", 3, true}, {"fa1", 5, false}, {"fa2", 2, true}};
  const std::vector<fn> b_fns = {{"fb0", 4, false}, {"fb1", 6, true}};
  const std::string a = f.compile("a.s", object_source("entry_a", a_fns));
  const std::string b = f.compile("b.s", object_source("entry_b", b_fns));
  ASSERT_FALSE(a.empty() || b.empty());
  ASSERT_TRUE(f.add(a));
  ASSERT_TRUE(f.add(b));
  f.keep_name("entry_a");
  f.keep_name("entry_b");

  // Parsed before collection, as the collector does, so that marking does
  // not follow their relocations.
  std::vector<asection *> inputs;
  for (qel *in : f.inputs) {
    asection *s = qel_section_named(in, ".sframe");
    ASSERT_NE(s, nullptr);
    elf_reloc_cursor c;
    ASSERT_TRUE(elf_reloc_cursor_init(&c, &f.link, s, true));
    ASSERT_TRUE(_qel_elf_parse_sframe(in, &f.link, s, &c));
    elf_reloc_cursor_release(&c);
    elf_tdata(in)->sframe_section = s;
    // Nothing refers to the .sframe section, so without this flag the collector could drop it
    // along with the unused functions.
    s->flags |= SECTION_KEEP;
    inputs.push_back(s);
  }
  EXPECT_TRUE(_qel_elf_sframe_inputs_present(&f.link));
  ASSERT_TRUE(qel_elf_collect_unused_sections(f.output, &f.link));

  asection *text = qel_new_section(f.output, ".text");
  asection *out = qel_new_section_with_flags(f.output, ".sframe", SECTION_ALLOCATED | SECTION_HAS_CONTENTS);
  text->vma = 0x400000;
  out->vma = 0x500000;
  std::map<std::string, std::pair<uint64_t, uint32_t>> kept;  // name -> address, size
  for (qel *in : f.inputs)
    for (asection *s = in->sections_first; s; s = s->next) {
      if (s->flags & SECTION_EXCLUDED) {
        // The absolute section marks a discarded input; the relocation loop below checks for it
        // when a descriptor has been dropped.
        s->output_section = QEL_ABS_SECTION;
      } else if (strncmp(s->name, ".text.", 6) == 0) {
        s->output_section = text;
        s->output_offset = text->size;
        text->size += s->size;
        // Skipping the 6 characters of ".text." leaves the function name as the key. The entry
        // functions land in the map as well and are passed over when the output is compared.
        kept[s->name + 6] = {text->vma + s->output_offset, uint32_t(s->size)};
      } else if (strcmp(s->name, ".sframe") == 0) {
        s->output_section = out;
        s->output_offset = out->size;
        out->size += s->size;
      }
    }
  EXPECT_EQ(kept.count("fa1") + kept.count("fb0"), 0u);
  ASSERT_EQ(kept.count("fa0") + kept.count("fa2") + kept.count("fb1"), 3u);
  EXPECT_TRUE(_qel_elf_sframe_output_present(&f.link));

  for (asection *s : inputs) {
    elf_reloc_cursor c;
    ASSERT_TRUE(elf_reloc_cursor_init(&c, &f.link, s, true));
    EXPECT_TRUE(_qel_elf_discard_section_sframe(s, elf_reloc_symbol_deleted, &c));
    elf_reloc_cursor_release(&c);
  }
  ASSERT_TRUE(_qel_elf_set_output_sframe(f.output, &f.link));

  unsigned dropped = 0;
  for (asection *s : inputs) {
    elf_reloc_cursor c;
    ASSERT_TRUE(elf_reloc_cursor_init(&c, &f.link, s, true));
    qel_byte *bytes = nullptr;
    ASSERT_TRUE(_qel_elf_fetch_section_contents(s->owner, s, &bytes));
    std::vector<qel_byte> relocated(bytes, bytes + s->size);
    _qel_elf_release_section_contents(s, bytes);
    for (Elf_Internal_Rela *r = c.first; r < c.end; ++r) {
      c.current = r;
      // Maps an input offset to its place after trimming; all ones means that the descriptor
      // holding this field was removed, so there is nothing to relocate.
      const qel_vma mapped = _qel_elf_map_output_offset(f.output, &f.link, s, r->r_offset);
      auto **hashes = static_cast<elf_link_hash_entry **>(elf_tdata(s->owner)->sym_hashes);
      // The hash array covers global symbols alone, so the index of the first global is
      // subtracted. This requires the relocations to refer to global symbols.
      elf_link_hash_entry *h = elf_link_follow(hashes[c.symbol_index() - c.global_offset]);
      asection *target = h->root.u.def.section;
      if (mapped == ~qel_vma(0)) {
        EXPECT_EQ(target->output_section, QEL_ABS_SECTION) << h->root.root.string;
        ++dropped;
        continue;
      }
      // The field holds the distance from its own address to the function. The address uses the
      // untrimmed input offset, matching the position in the buffer where the value is stored.
      const int64_t v = int64_t(target->output_section->vma + target->output_offset +
                                h->root.u.def.value - (out->vma + s->output_offset + r->r_offset));
      memcpy(&relocated[r->r_offset], &v, 8);
    }
    elf_reloc_cursor_release(&c);
    ASSERT_TRUE(_qel_elf_merge_section_sframe(f.output, &f.link, s, relocated.data()));
  }
  // One for fa1 and one for fb0.
  EXPECT_EQ(dropped, 2u);
  ASSERT_TRUE(_qel_elf_write_sframe(f.output, &f.link));
  EXPECT_EQ(f.table->sframe.encoder, nullptr);
  // 28 + 48 + 33 = 109 bytes: each of the three kept functions adds 16 and then 5 + 2 * 3, where 2
  // is the row count checked below as fres.
  ASSERT_EQ(out->size, 28u + 16 * 3 + 3 * (5 + 2 * 3));

  std::vector<uint8_t> written(out->size);
  ASSERT_TRUE(qel_section_fetch_contents(f.output, out, written.data(), 0, out->size));
  int err = 0;
  sframe_decoder_ctx *d = sframe_decode(written.data(), written.size(), &err);
  ASSERT_NE(d, nullptr) << err;
  EXPECT_TRUE(sframe_decoder_header_flags(d) & SFRAME_F_FDE_SORTED);
  ASSERT_EQ(sframe_decoder_fde_count(d), 3u);
  // The map is ordered by name and the output by address. The two agree because a.s is added
  // before b.s and its names sort first, so new function names must keep that order.
  auto want = kept.begin();
  for (uint32_t i = 0; i < 3; ++i) {
    while (want != kept.end() && want->first.rfind("entry", 0) == 0) ++want;
    ASSERT_NE(want, kept.end());
    uint32_t size = 0, fres = 0;
    int64_t start = 0;
    ASSERT_EQ(sframe_decoder_read_fde_v3(d, i, &fres, &size, &start, nullptr, nullptr, nullptr), 0);
    // The stored start is relative to its own field, so the field's address in the output is added
    // back to get the function's address.
    EXPECT_EQ(out->vma + sframe_decoder_fde_start_offset(d, i, &err) + start, want->second.first)
        << want->first;
    EXPECT_EQ(size, want->second.second) << want->first;
    EXPECT_EQ(fres, 2u);
    ++want;
  }
  sframe_decoder_release(&d);
  // The parsed data belongs to the input sections and is needed through the merge, so it is
  // released last.
  for (asection *s : inputs) _qel_elf_release_sframe_info(s);
}

}  // namespace
