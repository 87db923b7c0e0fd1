// Planning and rewriting of ARM exception-index tables on objects
// assembled by llvm-mc-19 and laid out by hand into an elf32-littlearm
// output: entries dropped, cannot-unwind entries appended, and the
// rewritten words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link-test-util.h"
#include "objfile/arm/arm-exidx.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-core.h"
#include "objfile/qel-io.h"
#include "objfile/qel-link.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-section.h"
#include "tests/testlib/scratch.h"

namespace {

// Functions by unwind kind: 'c' cannot unwind, 'i' an inline entry (the
// same for every such function), 't' an entry of .ARM.extab, 'n' no
// unwind information at all, 'o' an inline entry 4 bytes into its
// section.
std::string function_source(char kind, int n) {
  std::string name = "f" + std::to_string(n);
  std::string s = ".section .text." + name + ",\"ax\",%progbits\n.globl " + name +
                  "\n.type " + name + ",%function\n" + name + ":\n";
  switch (kind) {
    case 'c':
      return s + ".fnstart\nbx lr\n.cantunwind\n.fnend\n";
    case 'i':
      return s + ".fnstart\n.save {r4, lr}\npush {r4, lr}\npop {r4, pc}\n.fnend\n";
    case 'o':  // the entry starts 4 bytes into the section
      return s + "nop\n.fnstart\n.save {r4, lr}\npush {r4, lr}\npop {r4, pc}\n.fnend\n";
    case 't':
      return s + ".fnstart\n.personality pers\n.save {r4, lr}\npush {r4, lr}\npop {r4, pc}\n.fnend\n";
    default:
      return s + "bx lr\n";
  }
}

struct ArmExidx : testing::Test {
  testlib::scratch_dir dir{"arm-exidx"};
  qel *input = nullptr, *output = nullptr;
  qel_link_info link{};
  asection *out_text = nullptr, *out_exidx = nullptr;
  std::vector<asection *> texts;

  void TearDown() override { close(); }
  void close() {
    for (asection *t : texts)
      if (asection *x = elf32_arm_text_exidx(t)) elf32_arm_free_exidx_edits(x);
    texts.clear();
    if (input) qel_close_file(input);
    if (output) qel_close_without_writing(output);
    input = output = nullptr;
  }

  // Assembles one function per kind letter and lays their code out one
  // after the other from 0x8000, their tables in one output table.
  void build(const std::string &kinds, bool relocatable = false) {
    close();
    std::string source;
    for (size_t n = 0; n < kinds.size(); ++n) source += function_source(kinds[n], int(n));
    const std::string s = dir.file("x.s"), o = dir.file("x.o");
    linktest::write_file(s, source);
    bool ok = false;
    std::string log = linktest::shell("llvm-mc-19 -filetype=obj -triple=armv7a-none-eabi '" +
                                          s + "' -o '" + o + "' 2>&1",
                                      &ok);
    ASSERT_TRUE(ok) << log;
    input = linktest::open_object(o);
    ASSERT_TRUE(input);
    output = qel_open_write(dir.file("out").c_str(), "elf32-littlearm");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    out_text = qel_new_section_with_flags(output, ".text", SECTION_CODE);
    out_exidx = qel_new_section_with_flags(output, ".ARM.exidx", SECTION_LOADED);
    ASSERT_TRUE(out_text && out_exidx);
    out_text->vma = 0x8000;
    out_exidx->vma = 0x9000;
    link = {};
    link.output_file = output;
    link.input_files = input;
    if (relocatable) link.flags |= LINK_OUTPUT_RELOCATABLE;
    qel_size_type text_at = 0, exidx_at = 0;
    for (asection *sec = input->sections_first; sec; sec = sec->next) {
      if (strncmp(sec->name, ".text.", 6) == 0) {
        sec->output_section = out_text;
        sec->output_offset = text_at;
        text_at += sec->size;
        texts.push_back(sec);
      } else if (strncmp(sec->name, ".ARM.exidx", 10) == 0) {
        sec->output_section = out_exidx;
        sec->output_offset = exidx_at;
        exidx_at += sec->size;
      }
    }
    out_text->size = text_at;
    out_exidx->size = exidx_at;
  }

  // Kind and index of each edit of the table of function `n`.
  std::string edits(size_t n) {
    asection *x = elf32_arm_section_data(texts[n])->u.text_exidx;
    if (!x) return "-";
    std::string out;
    for (arm_unwind_edit *e = elf32_arm_section_data(x)->u.exidx.head; e; e = e->next)
      out += e->kind == EXIDX_EDIT_DELETE ? "d" + std::to_string(e->index) + " " : "end ";
    return out;
  }
};

TEST_F(ArmExidx, PlannedEdits) {
  const struct {
    const char *kinds;
    bool merge, relocatable;
    std::vector<std::string> edits;  // per function
    qel_size_type table_size;        // of the output table afterwards
  } rows[] = {
      // Repeated cannot-unwind entries go; the last entry already cannot
      // unwind, so nothing is added at the end.
      {"cc", false, false, {"", "d0 "}, 8},
      {"ccc", false, false, {"", "d0 ", "d0 "}, 8},
      // Identical inline entries merge only when asked.
      {"ii", false, false, {"", "end "}, 24},
      {"ii", true, false, {"", "d0 end "}, 16},
      // Code without unwind data after a table ends that table with a
      // cannot-unwind entry; code after a cannot-unwind entry needs none.
      {"ini", false, false, {"end ", "-", "end "}, 32},
      {"cnc", false, false, {"", "-", "d0 "}, 8},
      {"tc", false, false, {"", ""}, 16},
      {"ct", false, false, {"", "end "}, 24},
      // A relocatable link drops nothing and adds no final entry, but
      // still marks the end of code before a gap.
      {"cc", false, true, {"", ""}, 16},
      {"ini", true, true, {"end ", "-", ""}, 24},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.kinds << (r.merge ? " merge" : "")
                                    << (r.relocatable ? " -r" : ""));
    build(r.kinds, r.relocatable);
    ASSERT_EQ(texts.size(), strlen(r.kinds));
    EXPECT_TRUE(qel_elf32_arm_edit_exidx_tables(texts.data(), unsigned(texts.size()),
                                                &link, r.merge));
    for (size_t n = 0; n < texts.size(); ++n) EXPECT_EQ(edits(n), r.edits[n]) << n;
    EXPECT_EQ(out_exidx->size, r.table_size);
  }
}

// A table whose first entry starts past its code's start leaves the code
// before it to the previous function, so that function's table ends with
// a cannot-unwind entry; one that starts at its code does not.
TEST_F(ArmExidx, FirstEntryIsComparedByTheAddressItCovers) {
  for (const char *kinds : {"ii", "io"}) {
    SCOPED_TRACE(kinds);
    build(kinds);
    qel_elf32_arm_edit_exidx_tables(texts.data(), 2, &link, true);
    EXPECT_EQ(edits(0), kinds[1] == 'o' ? "end " : "");
  }
}

// Rewriting: dropped entries close up, the words after them move with
// them, and an appended entry points at the end of its code.
TEST_F(ArmExidx, RewrittenTable) {
  build("ini");
  qel_elf32_arm_edit_exidx_tables(texts.data(), 3, &link, false);
  asection *x0 = elf32_arm_section_data(texts[0])->u.text_exidx;
  ASSERT_TRUE(x0);
  // Planning leaves the input size in rawsize and grows the section.
  ASSERT_EQ(x0->rawsize, 8u);
  ASSERT_EQ(x0->size, 16u);
  const qel_vma x0_at = out_exidx->vma + x0->output_offset;
  // The entry as relocation leaves it: place-relative to its code.
  qel_byte in[8], out[16] = {};
  const uint32_t w0 = uint32_t(out_text->vma + texts[0]->output_offset - x0_at) & 0x7fffffff;
  const uint32_t w1 = 0x80b0b0b0u;
  memcpy(in, &w0, 4);
  memcpy(in + 4, &w1, 4);
  elf32_arm_rewrite_exidx(x0, in, 8, out, false);
  uint32_t words[4];
  memcpy(words, out, 16);
  EXPECT_EQ(words[0], w0);
  EXPECT_EQ(words[1], w1);
  const qel_vma end_of_code = out_text->vma + texts[0]->output_offset + texts[0]->size;
  EXPECT_EQ(words[2], uint32_t(end_of_code - (x0_at + 8)) & 0x7fffffff);
  EXPECT_EQ(words[3], EXIDX_CANTUNWIND);
  EXPECT_EQ(elf32_arm_count_extra_relocs(&link, x0), 1u);
  EXPECT_EQ(elf32_arm_count_extra_relocs(&link, texts[0]), 0u);
}

TEST_F(ArmExidx, DeletedEntryMovesTheNextWords) {
  build("cc");
  qel_elf32_arm_edit_exidx_tables(texts.data(), 2, &link, false);
  asection *x1 = elf32_arm_section_data(texts[1])->u.text_exidx;
  ASSERT_TRUE(x1);
  // A hand-made three-entry input under the one delete edit at index 0:
  // the two kept entries move down by 8 bytes and their place-relative
  // words grow by 8; inline and cannot-unwind second words stay.
  x1->size = 16;
  const uint32_t in_words[6] = {0x100, EXIDX_CANTUNWIND, 0x200, 0x80a8b0b0u,
                                0x7ffffff8u, 0x40};
  qel_byte out[16];
  elf32_arm_rewrite_exidx(x1, reinterpret_cast<const qel_byte *>(in_words), 24, out, false);
  uint32_t words[4];
  memcpy(words, out, 16);
  EXPECT_EQ(words[0], 0x208u);
  EXPECT_EQ(words[1], 0x80a8b0b0u);
  EXPECT_EQ(words[2], 0u);  // 0x7ffffff8 + 8 wraps within 31 bits
  EXPECT_EQ(words[3], 0x48u);
}

// Output relocations of an edited table (as --emit-relocs writes them):
// those of a dropped entry go, the later ones move down with their
// entries, and an appended cannot-unwind entry gets an R_ARM_PREL31
// against its code's output section.
TEST_F(ArmExidx, OutputRelocationsFollowTheEdits) {
  const struct {
    const char *kinds;
    std::vector<std::pair<uint32_t, unsigned>> relocs;  // offset, type after editing
  } rows[] = {
      // The second table's only entry is dropped.
      {"cc", {{0, 42}}},
      // The first table ends with an added entry before the code without
      // unwind data; the third ends the output table.
      {"ini", {{0, 0}, {0, 42}, {8, 42}, {16, 0}, {16, 42}, {24, 42}}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.kinds);
    build(r.kinds);
    qel_elf32_arm_edit_exidx_tables(texts.data(), unsigned(texts.size()), &link, false);
    // Laid out again with the edited sizes; an executable's relocations
    // carry addresses.
    qel_size_type at = 0;
    for (asection *s = input->sections_first; s; s = s->next)
      if (s->output_section == out_exidx) {
        s->output_offset = at;
        at += s->size;
      }
    output->flags |= FILE_EXECUTABLE;
    elf_section_data(out_exidx)->this_hdr.sh_type = SHT_ARM_EXIDX;
    out_text->target_index = 3;
    // The input relocations as the final link writes them, in link order.
    const elf_class_info *c = elf_class_of(output);
    std::vector<Elf_Internal_Rela> written;
    std::vector<qel_link_order> orders;
    orders.reserve(8);
    for (asection *s = input->sections_first; s; s = s->next) {
      if (s->output_section != out_exidx) continue;
      orders.push_back({});
      orders.back().kind = LINK_ORDER_INDIRECT;
      orders.back().u.indirect.section = s;
      Elf_Internal_Shdr *h = elf_section_data(s)->rel.hdr;
      ASSERT_TRUE(h);
      std::vector<qel_byte> raw(h->sh_size);
      ASSERT_EQ(qel_seek_to(input, file_ptr(h->sh_offset), SEEK_SET), 0);
      ASSERT_EQ(qel_read_bytes(raw.data(), raw.size(), input), raw.size());
      for (size_t k = 0; k < raw.size(); k += 8) {
        Elf_Internal_Rela rel{};
        c->decode_rel(input, raw.data() + k, &rel);
        rel.r_offset += out_exidx->vma + s->output_offset;
        written.push_back(rel);
      }
    }
    for (size_t i = 0; i + 1 < orders.size(); ++i) orders[i].next = &orders[i + 1];
    out_exidx->link_order_head = orders.data();
    unsigned extra = 0;
    for (auto &o : orders) extra += elf32_arm_count_extra_relocs(&link, o.u.indirect.section);
    Elf_Internal_Shdr hdr{};
    hdr.sh_entsize = 8;
    hdr.sh_size = (written.size() + extra) * 8;
    std::vector<qel_byte> contents(hdr.sh_size);
    hdr.contents = contents.data();
    for (size_t i = 0; i < written.size(); ++i)
      c->encode_rel(output, &written[i], contents.data() + 8 * i);
    qel_elf_section_reloc_data data{&hdr, uint32_t(written.size()), 0, nullptr};
    ASSERT_TRUE(elf32_arm_update_relocs(out_exidx, &data));
    out_exidx->link_order_head = nullptr;
    std::vector<std::pair<uint32_t, unsigned>> got;
    for (uint32_t i = 0; i < data.count; ++i) {
      Elf_Internal_Rela rel{};
      c->decode_rel(output, contents.data() + 8 * i, &rel);
      got.push_back({uint32_t(rel.r_offset - out_exidx->vma), unsigned(rel.r_info & 0xff)});
      if (i + 1 == data.count && std::string(r.kinds) == "ini") {
        EXPECT_EQ(rel.r_info >> 8, 3u);  // the text's output section
      }
    }
    EXPECT_EQ(got, r.relocs);
    EXPECT_EQ(hdr.sh_size, 8u * data.count);
  }
}

}  // namespace

namespace {

struct ArmExidxOutput : testing::Test {
  testlib::scratch_dir dir{"arm-exidx-out"};
  qel *output = nullptr;
  void SetUp() override {
    output = qel_open_write(dir.file("out").c_str(), "elf32-littlearm");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
  }
  void TearDown() override {
    if (output) qel_close_without_writing(output);
  }
};

TEST_F(ArmExidxOutput, OneExidxSegmentForALoadedTable) {
  EXPECT_EQ(elf32_arm_count_exidx_segment(output, nullptr), 0);
  asection *x = qel_new_section_with_flags(output, ".ARM.exidx", SECTION_ALLOCATED);
  ASSERT_TRUE(x);
  EXPECT_EQ(elf32_arm_count_exidx_segment(output, nullptr), 0);
  ASSERT_TRUE(elf_tdata(output)->o);
  EXPECT_TRUE(elf32_arm_add_exidx_segment(output, nullptr));
  EXPECT_EQ(elf_tdata(output)->o->segment_map, nullptr);
  x->flags |= SECTION_LOADED;
  EXPECT_EQ(elf32_arm_count_exidx_segment(output, nullptr), 1);
  EXPECT_TRUE(elf32_arm_add_exidx_segment(output, nullptr));
  EXPECT_TRUE(elf32_arm_add_exidx_segment(output, nullptr));
  int segments = 0;
  for (elf_output_segment *m = elf_tdata(output)->o->segment_map; m; m = m->next) {
    ++segments;
    EXPECT_EQ(m->p_type, 0x70000001u);
    ASSERT_EQ(m->count, 1u);
    EXPECT_EQ(m->sections[0], x);
  }
  EXPECT_EQ(segments, 1);
  elf_tdata(output)->o->segment_map = nullptr;
}

// Without a linked input section the table links to the nearest code
// section before it, taking its group flag.
TEST_F(ArmExidxOutput, CopiedTableLinksToTheCodeBeforeIt) {
  Elf_Internal_Shdr none{}, code{}, data{}, code_late{}, table{}, in{};
  code.sh_type = 1;
  code.sh_flags = 0x6 | 0x200;
  data.sh_type = 1;
  data.sh_flags = 0x2;
  code_late.sh_type = 1;
  code_late.sh_flags = 0x6;
  table.sh_type = SHT_ARM_EXIDX;
  table.sh_info = 7;
  Elf_Internal_Shdr *headers[] = {&none, &code, &data, &table, &code_late};
  elf_file_data *d = elf_tdata(output);
  Elf_Internal_Shdr **saved = d->elf_sect_ptr;
  const uint32_t saved_count = d->num_elf_sections;
  d->elf_sect_ptr = headers;
  d->num_elf_sections = 5;
  EXPECT_TRUE(elf32_arm_copy_exidx_link(output, output, &in, &table));
  EXPECT_EQ(table.sh_link, 1u);
  EXPECT_EQ(table.sh_flags, 0x2u | 0x80 | 0x200);
  EXPECT_EQ(table.sh_info, 0u);
  // No code before it: refused.
  Elf_Internal_Shdr *no_code[] = {&none, &data, &table};
  d->elf_sect_ptr = no_code;
  d->num_elf_sections = 3;
  EXPECT_FALSE(elf32_arm_copy_exidx_link(output, output, &in, &table));
  Elf_Internal_Shdr map{};
  map.sh_type = SHT_ARM_PREEMPTMAP;
  map.sh_flags = 0x6;
  EXPECT_FALSE(elf32_arm_copy_exidx_link(output, output, &in, &map));
  EXPECT_EQ(map.sh_flags, 0x2u);
  d->elf_sect_ptr = saved;
  d->num_elf_sections = saved_count;
}

}  // namespace
