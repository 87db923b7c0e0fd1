// The .eh_frame operations on the sections of a link: clang-19 C++ objects
// with exceptions go through garbage collection, then each input .eh_frame
// is parsed, trimmed and merged by the discarding pass, its relocations
// are mapped through the ELF reader's output-offset mapping, it is
// relocated and rewritten, and llvm-dwarfdump-19 finds one FDE per kept
// function at its address and none for the collected ones.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "eh-frame-fixture.h"
#include "gc-fixture.h"
#include "objfile/elf-link/elf-duplicates.h"
#include "objfile/elf-link/elf-eh-frame.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-output-offset.h"
#include "objfile/qel-section.h"

namespace {

// Drives the linker's .eh_frame passes by hand in the order a link needs them: collect, place,
// parse, discard, relocate, rewrite. The passes share state through the link info and through what
// parsing attaches to each section, and every pass opens its own relocation cursor on the section.
// The rewritten bytes go into an image whose dumped FDE ranges are compared with the code sections
// that were kept. A second test marks the FDEs of a single function and looks at the gc_mark bits
// that result.
const char *const used_source = R"(
struct E { int v; };
void g(int);
int unused_a(int x) { try { g(x); } catch (E &e) { return e.v; } return 0; }
__attribute__((noinline)) int kept_b(int x) { try { g(x * 3); } catch (...) { throw; } return 1; }
extern "C" int entry(int x) { return kept_b(x) + 1; }
)";
const char *const other_source = R"(
void g(int);
int unused_c(int x) { g(x); g(x + 1); return 2; }
__attribute__((noinline)) int kept_d(int x) { g(x - 1); return 3; }
int entry2(int x) { return kept_d(x); }
)";

// The address a relocation refers to: its symbol's output address plus
// the addend.
uint64_t target_of(gctest::link_fixture &, elf_reloc_cursor &c, const Elf_Internal_Rela &r) {
  // symbol_index() works on the cursor's current relocation, so this has to be set first; the
  // cursor stays on r afterwards.
  c.current = const_cast<Elf_Internal_Rela *>(&r);
  const uint64_t index = c.symbol_index();
  asection *s = nullptr;
  uint64_t value = 0;
  // Indexes from global_offset up select a hash entry: with global_offset 5, index 7 is hashes[2].
  // A local symbol yields just its section and value stays 0, so any offset inside the section
  // must come from the addend.
  if (index >= c.global_offset) {
    auto **hashes = static_cast<elf_link_hash_entry **>(elf_tdata(c.file)->sym_hashes);
    elf_link_hash_entry *h = elf_link_follow(hashes[index - c.global_offset]);
    s = h->root.u.def.section;
    value = h->root.u.def.value;
  } else {
    s = _qel_elf_local_symbol_section(&c, index);
  }
  // A collected section sits in the absolute section and has no address in the output, so the
  // result is 0.
  if (!s || !s->output_section || s->output_section == QEL_ABS_SECTION) return 0;
  return s->output_section->vma + s->output_offset + value + uint64_t(r.r_addend);
}

TEST(EhFrameLink, CollectedFunctionsLoseTheirFdes) {
  gctest::link_fixture f;
  ASSERT_NE(f.table, nullptr);
  // The back end's unwind slots are its own record's.
  const elf_backend_data *bed = get_elf_backend_data(f.output);
  ASSERT_EQ(bed->eh_pointer_size, &_qel_elf_fde_address_bytes);
  ASSERT_EQ(bed->eh_may_be_pcrel, &_qel_elf_eh_allow_pcrel);
  const std::string a = f.compile("a.cc", used_source, "-fexceptions");
  const std::string b = f.compile("b.cc", other_source, "-fexceptions");
  ASSERT_FALSE(a.empty() || b.empty());
  ASSERT_TRUE(f.add(a));
  ASSERT_TRUE(f.add(b));
  // These two names are the roots. entry reaches kept_b and entry2 reaches kept_d through their
  // calls, while unused_a and unused_c have no caller and can be collected.
  f.keep_name("entry");
  f.keep_name("_Z6entry2i");
  qel_elf_gc_keep_layout_roots(&f.link);  // keeps .eh_frame
  ASSERT_TRUE(qel_elf_collect_unused_sections(f.output, &f.link));

  // Placement: kept sections one after the other in their output section.
  asection *text = qel_new_section(f.output, ".text");
  asection *eh = qel_new_section(f.output, ".eh_frame");
  asection *data = qel_new_section(f.output, ".data");
  // The bases are 0x100000 apart, so the 32-bit PC-relative fields can reach from one section to
  // another.
  text->vma = 0x400000;
  eh->vma = 0x500000;
  data->vma = 0x600000;
  std::vector<asection *> eh_inputs;
  std::set<std::pair<uint64_t, uint64_t>> kept_code;
  for (qel *in : f.inputs)
    for (asection *s = in->sections_first; s; s = s->next) {
      if (s->flags & SECTION_EXCLUDED) {
        s->output_section = QEL_ABS_SECTION;
        continue;
      }
      if (!(s->flags & SECTION_ALLOCATED)) continue;
      // A prefix match, because functions have sections of their own such as .text._Z6kept_bi.
      asection *out = strncmp(s->name, ".text", 5) == 0 ? text
                      : strcmp(s->name, ".eh_frame") == 0 ? eh
                                                          : data;
      s->output_section = out;
      // The .eh_frame inputs are placed later, since discarding still changes their sizes.
      if (out == eh) {
        eh_inputs.push_back(s);
        continue;
      }
      // Rounds up to 16 bytes: after 20 bytes of output the next section starts at 32.
      s->output_offset = (out->size + 15) & ~uint64_t(15);
      out->size = s->output_offset + s->size;
      // clang gives __clang_call_terminate no FDE.
      if (out == text && s->size && !strstr(s->name, "__clang_call_terminate"))
        kept_code.insert({out->vma + s->output_offset, s->size});
    }
  ASSERT_EQ(eh_inputs.size(), 2u);
  ASSERT_GE(kept_code.size(), 4u) << "entry, kept_b, entry2, kept_d";
  qel_link_order o1{}, o2{};  // placement list of the output .eh_frame
  o1.kind = o2.kind = LINK_ORDER_INDIRECT;
  o1.u.indirect.section = eh_inputs[0];
  o2.u.indirect.section = eh_inputs[1];
  // The list order must agree with the offsets assigned after the discard, where the first input
  // comes first.
  o1.next = &o2;
  eh->link_order_head = &o1;

  for (asection *s : eh_inputs) {
    elf_reloc_cursor c;
    ASSERT_TRUE(elf_reloc_cursor_init(&c, &f.link, s, true));
    _qel_elf_parse_eh_frame(s->owner, &f.link, s, &c);
    elf_reloc_cursor_release(&c);
    // The parse call's outcome is read from this field, which marks the section as carrying parsed
    // .eh_frame data.
    ASSERT_EQ(s->link_info_kind, LINK_INFO_EH_FRAME);
  }
  for (asection *s : eh_inputs) {
    elf_reloc_cursor c;
    ASSERT_TRUE(elf_reloc_cursor_init(&c, &f.link, s, true));
    EXPECT_EQ(_qel_elf_discard_section_eh_frame(s->owner, &f.link, s, elf_reloc_symbol_deleted, &c),
              2);
    elf_reloc_cursor_release(&c);
  }
  EXPECT_TRUE(_qel_elf_eh_frame_present(&f.link));
  // Sizes are final only now. The second input starts at the next multiple of 4, so a first size
  // of 0x6d gives offset 0x70.
  eh_inputs[1]->output_offset = (eh_inputs[0]->size + 3) & ~uint64_t(3);
  eh->size = eh_inputs[1]->output_offset + eh_inputs[1]->size;

  std::vector<uint8_t> image(eh->size, 0);
  unsigned dropped_relocs = 0;
  for (asection *s : eh_inputs) {
    elf_reloc_cursor c;
    ASSERT_TRUE(elf_reloc_cursor_init(&c, &f.link, s, true));
    qel_byte *bytes = nullptr;
    ASSERT_TRUE(_qel_elf_fetch_section_contents(s->owner, s, &bytes));
    // The length before trimming. Relocation offsets still refer to the input layout, so the work
    // buffer needs this length and not the smaller s->size.
    const uint64_t as_read = s->rawsize;
    auto *relocated = static_cast<qel_byte *>(qel_arena_alloc(s->owner, as_read));
    memcpy(relocated, bytes, as_read);
    _qel_elf_release_section_contents(s, bytes);
    for (Elf_Internal_Rela *r = c.first; r && r < c.end; ++r) {
      // The final link keeps no relocation of a removed FDE.
      if (_qel_elf_map_output_offset(f.output, &f.link, s, r->r_offset) == ~qel_vma(0)) {
        ++dropped_relocs;
        continue;
      }
      // Uses the offset in the input, before entries move. The rewrite below has to correct
      // PC-relative fields for the shift, or the dumped addresses would not match.
      const uint64_t place = eh->vma + s->output_offset + r->r_offset;
      const int64_t v = int64_t(target_of(f, c, *r) - place);
      const unsigned type = unsigned(r->r_info & 0xffffffff);
      ASSERT_TRUE(type == 260 || type == 261) << type;  // PREL64, PREL32
      // On a little-endian host the first 4 bytes are the low half. Target 0x400000 at place
      // 0x500020 gives -0x100020, stored as 0xffefffe0.
      memcpy(relocated + r->r_offset, &v, type == 260 ? 8 : 4);
    }
    elf_reloc_cursor_release(&c);
    // The relocated bytes must be installed before the rewrite, whose result is then read from
    // s->contents. They come from the owner's arena because the section keeps pointing at them.
    s->contents = relocated;
    s->contents_in_arena = 1;
    std::vector<qel_byte> buffer(as_read);
    ASSERT_TRUE(_qel_elf_rewrite_eh_frame_contents(f.output, &f.link, s, buffer.data()));
    std::copy(s->contents, s->contents + s->size, image.begin() + s->output_offset);
  }
  // At least one from each input, for the FDEs of unused_a and unused_c.
  EXPECT_GE(dropped_relocs, 2u);

  testlib::scratch_dir dir("eh-link-");
  const std::string path = dir.path() + "/out.elf";
  ASSERT_TRUE(eh_fixture::write_image(path, {{".eh_frame", eh->vma, image}}));
  std::string all;
  std::vector<std::string> fdes = eh_fixture::dumped_fdes(path, &all);
  std::set<std::pair<uint64_t, uint64_t>> got;
  for (const std::string &line : fdes) {
    unsigned long long lo = 0, hi = 0;
    ASSERT_EQ(sscanf(line.c_str() + line.find("pc=") + 3, "%llx...%llx", &lo, &hi), 2) << line;
    // The upper bound is exclusive, so the difference is the function's size. It can be compared
    // with a section size because each function has its own section.
    got.insert({lo, hi - lo});
  }
  EXPECT_EQ(got, kept_code) << all;
  EXPECT_EQ(all.find("error"), std::string::npos) << all;

  for (asection *s : eh_inputs) _qel_elf_release_eh_frame_info(s);
  _qel_elf_release_eh_frame_hdr_state(f.table);
  // o1 and o2 are locals of this test, so the output section must not keep pointing at them.
  eh->link_order_head = nullptr;
}

}  // namespace

namespace {

// Marking the FDEs of one code section keeps what they refer to: its
// LSDA and, through the CIE, the personality; another function's LSDA
// stays unmarked.
TEST(EhFrameLink, MarkingFdesKeepsLsdaAndPersonality) {
  gctest::link_fixture f;
  ASSERT_NE(f.table, nullptr);
  const std::string a = f.compile("a.cc", used_source, "-fexceptions");
  ASSERT_FALSE(a.empty());
  ASSERT_TRUE(f.add(a));
  asection *eh = f.section(a, ".eh_frame");
  ASSERT_NE(eh, nullptr);
  elf_reloc_cursor c;
  ASSERT_TRUE(elf_reloc_cursor_init(&c, &f.link, eh, true));
  _qel_elf_parse_eh_frame(eh->owner, &f.link, eh, &c);
  ASSERT_EQ(eh->link_info_kind, LINK_INFO_EH_FRAME);
  asection *code = f.section(a, ".text._Z6kept_bi");
  ASSERT_NE(code, nullptr);
  // Parsing hangs the FDEs on the code section they describe; the marking call below starts from
  // that section.
  ASSERT_NE(elf_section_data(code)->fde_list, nullptr);
  EXPECT_TRUE(_qel_elf_gc_mark_fdes(&f.link, code, eh, _qel_elf_gc_reloc_target, &c));
  elf_reloc_cursor_release(&c);
  // No collection runs in this test, so these marks show what the marking call itself reached.
  EXPECT_TRUE(f.section(a, ".gcc_except_table._Z6kept_bi")->gc_mark);
  EXPECT_FALSE(f.section(a, ".gcc_except_table._Z8unused_ai")->gc_mark);
  EXPECT_TRUE(f.section(a, ".data.DW.ref.__gxx_personality_v0")->gc_mark);
  _qel_elf_release_eh_frame_info(eh);
  _qel_elf_release_eh_frame_hdr_state(f.table);
}

}  // namespace
