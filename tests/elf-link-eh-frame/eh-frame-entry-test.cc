// .eh_frame_entry sections for the compact .eh_frame_hdr: recorded under
// their code sections, ordered by code address, grown by a cannot-unwind
// entry where the next code does not follow on and after the last; the
// header kept with its hidden __GNU_EH_FRAME_HDR symbol.
#include <gtest/gtest.h>

#include "gc-fixture.h"
#include "objfile/elf-link/elf-eh-frame-entry.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-section.h"

namespace {

// Runs unwind-entry sections through the link steps in order: parse each one, end parsing, set the
// header section, then strip. The assembly lists f3 before f1 and f2, so the address order checked
// later cannot come from input order. Each entry section is tied to its code by a reference to the
// function, and the output addresses are assigned by the test before parsing starts.
const char *const source = R"(
.section .text.f3,"ax",@progbits
.globl f3
f3: nop
    ret
.section .text.f1,"ax",@progbits
.globl f1
f1: nop
    nop
    ret
.section .text.f2,"ax",@progbits
.globl f2
f2: ret
.section .eh_frame_entry.f3,"a",@progbits
.word f3 - .
.word 2
.section .eh_frame_entry.f1,"a",@progbits
.word f1 - .
.word 0
.section .eh_frame_entry.f2,"a",@progbits
.word f2 - .
.word 1
.section .eh_frame_entry.none,"a",@progbits
.word 0, 0
)";

TEST(EhFrameEntry, RecordedOrderedAndGrown) {
  gctest::link_fixture f;
  ASSERT_NE(f.table, nullptr);
  const std::string o = f.compile("e.s", source);
  ASSERT_FALSE(o.empty());
  ASSERT_TRUE(f.add(o));
  f.link.flags |= uint64_t(2) << LINK_EH_FRAME_HDR_SHIFT;
  asection *text = qel_new_section(f.output, ".text");
  text->vma = 0x1000;
  // f1 is three 4-byte instructions, so f2 at 12 follows it directly. f2 ends at 16, leaving a gap
  // up to f3 at 0x1000.
  const std::pair<const char *, qel_vma> placed[] = {
      {".text.f1", 0}, {".text.f2", 12}, {".text.f3", 0x1000}};
  for (auto [name, offset] : placed) {
    asection *s = f.section(o, name);
    ASSERT_NE(s, nullptr) << name;
    s->output_section = text;
    s->output_offset = offset;
  }
  qel *in = f.inputs[0];
  for (asection *s = in->sections_first; s; s = s->next) {
    if (strncmp(s->name, ".eh_frame_entry", 15) != 0) continue;
    elf_reloc_cursor c;
    ASSERT_TRUE(elf_reloc_cursor_init(&c, &f.link, s, true));
    // This section holds two plain zero words and refers to no code, so parsing has nothing to
    // record it under and must return false.
    const bool none = strcmp(s->name, ".eh_frame_entry.none") == 0;
    EXPECT_EQ(_qel_elf_parse_eh_frame_entry(&f.link, s, &c), !none) << s->name;
    elf_reloc_cursor_release(&c);
  }
  ASSERT_TRUE(f.table->eh_frame_hdr.compact);
  auto *table = static_cast<eh_frame_entry_table *>(f.table->eh_frame_hdr.table);
  ASSERT_EQ(table->count, 3u);
  EXPECT_EQ(elf_section_data(f.section(o, ".text.f1"))->eh_frame_entry,
            f.section(o, ".eh_frame_entry.f1"));

  ASSERT_TRUE(_qel_elf_end_eh_frame_parsing(&f.link));
  const char *const order[] = {".eh_frame_entry.f1", ".eh_frame_entry.f2", ".eh_frame_entry.f3"};
  // An entry is two words, 8 bytes; an added cannot-unwind entry brings a section to 16.
  const qel_size_type sizes[] = {8, 16, 16};  // f2 does not run on into f3; f3 is last
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_STREQ(table->sections[i]->name, order[i]);
    EXPECT_EQ(table->sections[i]->size, sizes[i]) << order[i];
  }

  asection *hdr = qel_new_section(f.output, ".eh_frame_hdr");
  _qel_elf_set_eh_frame_hdr_section(&f.link, hdr);
  EXPECT_TRUE(_qel_elf_eh_frame_entry_present(&f.link));
  // With entries present, stripping must leave the header in place and define its symbol there.
  ASSERT_TRUE(_qel_elf_strip_eh_frame_hdr(&f.link));
  EXPECT_EQ(_qel_elf_eh_frame_hdr_section(&f.link), hdr);
  elf_link_hash_entry *sym = f.entry("__GNU_EH_FRAME_HDR");
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(sym->root.u.def.section, hdr);
  // 2 is STV_HIDDEN in the ELF standard.
  EXPECT_EQ(sym->visibility(), 2u);
}

}  // namespace
