// The sizing services of a dynamic link on hand-made tables: empty PLT
// and dynamic relocation sections leave the output and their .dynamic
// tags leave behind DT_NULL entries (not copies of the last ones), the
// stack-size symbol in each of its cases, the TLS section's alignment,
// copy-relocation space and the choice of index sections.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "objfile/elf-link/elf-dynamic-support.h"
#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-versions.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-error.h"
#include "objfile/elf/elf-internal.h"
#include "tests/elf-dyn-link/link-table-fixture.h"
#include "tests/testlib/process.h"

namespace {

using dyntest::table_fixture;

// Runs the sizing steps of a dynamic link one at a time on a hand-filled link table and checks the
// sections, symbols and indices they leave behind. A typical test makes output sections, stores
// them in the table fields the step reads, calls the step and looks at the table again. Tests that
// count messages share this vector, which their handlers append to, so they clear it before the
// call they measure. Only the local-symbol test compiles a real object, because it needs a symbol
// table to read from.
std::vector<std::string> messages;
// Keeps the format string unexpanded and ignores the arguments, so a test compares the raw
// template, "%pT" included.
void collect(qel_link_info *, const char *format, ...) { messages.push_back(format); }

asection *output_section(qel *output, const char *name, flagword flags, qel_size_type size) {
  asection *s = qel_new_section_with_flags(output, name, flags);
  EXPECT_TRUE(s) << name;
  // The section stands for itself in the output, so a later change of this pointer to the absolute
  // section shows that it was stripped.
  s->output_section = s;
  s->size = size;
  return s;
}

// Keeps the order of the section list, so comparing the result checks order as well as membership.
std::vector<std::string> section_names(qel *output) {
  std::vector<std::string> out;
  for (asection *s = output->sections_first; s; s = s->next) out.push_back(s->name);
  return out;
}

TEST_F(table_fixture, StripEmptyPltEndsDynamicWithNull) {
  link.flags = LINK_OUTPUT_PIE;
  output->flags |= FILE_EXECUTABLE;
  table->dynamic_object = output;
  table->dynamic = output_section(output, ".dynamic", SECTION_ALLOCATED, 0);
  table->splt = output_section(output, ".plt", SECTION_ALLOCATED | SECTION_CODE, 0);
  table->srelplt = output_section(output, ".rela.plt", SECTION_ALLOCATED, 0);
  // Unlike the two PLT sections, .rela.dyn is not stored in the table here, so it can be found
  // only through the section list.
  output_section(output, ".rela.dyn", SECTION_ALLOCATED, 0);
  output_section(output, ".data", SECTION_ALLOCATED, 8);
  // Tags 2, 20 and 23 belong to the PLT and must go. Tags 1, 21 and 3 close up in that order,
  // which leaves three free entries at the end that have to read as 0.
  const uint64_t tags[][2] = {{1, 5}, {2, 0}, {20, 7}, {23, 0}, {21, 0}, {3, 0}};
  for (auto &t : tags) ASSERT_TRUE(_qel_elf_append_dynamic_tag(&link, t[0], t[1]));
  // Taken before stripping, to show that .dynamic keeps its size when tags are removed; it also
  // bounds the decoding loop below.
  const qel_size_type size = table->dynamic->size;

  ASSERT_TRUE(_qel_elf_strip_empty_dynamic_sections(&link));
  EXPECT_EQ(section_names(output), (std::vector<std::string>{".text", ".dynamic", ".data"}));
  EXPECT_EQ(output->section_count, 3u);
  // A stripped section leaves the output's list but stays reachable through the table, so its
  // flags and output section can still be checked.
  EXPECT_TRUE(table->splt->flags & SECTION_EXCLUDED);
  EXPECT_TRUE(qel_is_abs_section(table->splt->output_section));
  EXPECT_TRUE(qel_is_abs_section(table->srelplt->output_section));

  ASSERT_EQ(table->dynamic->size, size);
  const elf_class_info *c = elf_class_of(output);
  std::vector<uint64_t> left;
  for (uint64_t at = 0; at < size; at += c->dyn_bytes) {
    Elf_Internal_DynEntry e{};
    c->decode_dyn(output, table->dynamic->contents + at, &e);
    left.push_back(e.d_tag);
  }
  EXPECT_EQ(left, (std::vector<uint64_t>{1, 21, 3, 0, 0, 0}));
}

// A non-empty PLT keeps its sections and every tag.
TEST_F(table_fixture, StripEmptyKeepsUsedPlt) {
  link.flags = LINK_OUTPUT_SHARED;
  table->dynamic_object = output;
  table->dynamic = output_section(output, ".dynamic", SECTION_ALLOCATED, 0);
  // Nonzero sizes are what make the PLT count as used. Together with .dynamic and the fixture's
  // .text these make the four sections expected below.
  table->splt = output_section(output, ".plt", SECTION_ALLOCATED | SECTION_CODE, 32);
  table->srelplt = output_section(output, ".rela.plt", SECTION_ALLOCATED, 24);
  // This tag is one of those lost with an empty PLT, so its survival shows that removal depends on
  // the PLT's size.
  ASSERT_TRUE(_qel_elf_append_dynamic_tag(&link, 23, 0));
  ASSERT_TRUE(_qel_elf_strip_empty_dynamic_sections(&link));
  EXPECT_EQ(output->section_count, 4u);
  Elf_Internal_DynEntry e{};
  elf_class_of(output)->decode_dyn(output, table->dynamic->contents, &e);
  EXPECT_EQ(e.d_tag, 23u);
}

// Each row puts the symbol in one state and calls with a default of 0x8000. A given size wins over
// a definition: 0x2000 stays although the symbol says 0x4000, at the cost of one message. With
// nothing given, an absolute 0x4000 becomes the size, while one defined in a section is reported
// and the default is used. A mere reference is turned into an absolute definition holding the
// resulting size.
TEST_F(table_fixture, StackSizeSymbol) {
  struct row {
    const char *what;
    qel_link_hash_kind kind;  // of "__stacksize"; LINK_HASH_NEW: no such entry
    bool absolute;
    // 0 leaves the size open for a definition or the default to fill; -1 inhibits it and is still
    // -1 after the call.
    int64_t given;       // link->stack_size before
    int64_t size;        // after
    qel_vma value;       // of the symbol afterwards
    size_t messages;
  } rows[] = {
      {"defined absolute", LINK_HASH_DEFINED, true, 0, 0x4000, 0x4000, 0},
      {"defined and given", LINK_HASH_DEFINED, true, 0x2000, 0x2000, 0x4000, 1},
      {"defined in a section", LINK_HASH_DEFINED, false, 0, 0x8000, 0x4000, 1},
      {"referenced", LINK_HASH_UNDEFINED, true, 0, 0x8000, 0x8000, 0},
      {"referenced, size inhibited", LINK_HASH_UNDEFINED, true, -1, -1, 0, 0},
      {"absent", LINK_HASH_NEW, true, 0, 0x8000, 0, 0},
  };
  // The previous handler is kept and put back after the loop, so that later reports do not land in
  // messages. The lambda needs no capture because messages has namespace scope.
  const qel_report_handler saved =
      qel_set_report_handler([](const char *, va_list) { messages.push_back("report"); });
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    messages.clear();
    // A copy for each row keeps the stack_size set by one row from reaching the next; the hash
    // table behind it is still shared.
    qel_link_info l = link;
    l.stack_size = r.given;
    // The row's index, 0 to 5, makes the name unique, since an entry defined by one row would
    // otherwise be found by the next. The subtraction needs r to be a reference into rows, not a
    // copy.
    const std::string name = std::string("__stacksize_") + std::to_string(&r - rows);
    elf_link_hash_entry *h = nullptr;
    if (r.kind != LINK_HASH_NEW) {
      h = entry(name.c_str(), r.kind);
      if (r.kind == LINK_HASH_DEFINED) {
        h->flags |= ELF_LINK_DEF_IN_OBJECT;
        h->root.u.def.section = r.absolute ? QEL_ABS_SECTION : text;
        h->root.u.def.value = 0x4000;
      }
    }
    ASSERT_TRUE(qel_elf_define_stack_size_symbol(&l, name.c_str(), 0x8000));
    EXPECT_EQ(l.stack_size, r.size);
    EXPECT_EQ(messages.size(), r.messages);
    // The absent row has no entry to inspect; for it only the size and the message count matter.
    if (!h) continue;
    EXPECT_EQ(h->root.kind, LINK_HASH_DEFINED);
    EXPECT_EQ(h->root.u.def.value, r.value);
    EXPECT_EQ(h->type(), STT_OBJECT);
    EXPECT_TRUE(h->has(ELF_LINK_DEF_IN_OBJECT));
    if (r.kind == LINK_HASH_UNDEFINED) EXPECT_TRUE(qel_is_abs_section(h->root.u.def.section));
  }
  qel_set_report_handler(saved);
}

// The first TLS section takes the largest alignment among the TLS sections: powers 2 and 4 give 4,
// that is 16 bytes. The 6 of .data must not count.
TEST_F(table_fixture, TlsSetupAlignsTheFirstTlsSection) {
  asection *tdata = output_section(output, ".tdata", SECTION_ALLOCATED | SECTION_TLS, 8);
  asection *tbss = output_section(output, ".tbss", SECTION_ALLOCATED | SECTION_TLS, 8);
  output_section(output, ".data", SECTION_ALLOCATED, 8)->alignment_power = 6;
  tdata->alignment_power = 2;
  tbss->alignment_power = 4;
  EXPECT_EQ(_qel_elf_tls_setup(output, &link), tdata);
  EXPECT_EQ(table->tls_section, tdata);
  EXPECT_EQ(tdata->alignment_power, 4u);
}

TEST_F(table_fixture, CopyRelocationSpace) {
  asection *shared_bss = qel_new_section_with_flags(output, ".bss.lib", SECTION_ALLOCATED);
  asection *dynbss = qel_new_section_with_flags(output, ".dynbss", SECTION_ALLOCATED);
  ASSERT_TRUE(shared_bss && dynbss);
  shared_bss->alignment_power = 4;  // the symbol at 0x28 is only 8-aligned
  dynbss->size = 4;
  auto *h = entry("shared_var", LINK_HASH_DEFINED);
  h->root.u.def.section = shared_bss;
  h->root.u.def.value = 0x28;
  h->size = 12;
  // The symbol's offset limits its alignment: 0x28 is 40, a multiple of 8 but not of 16, so power
  // 4 drops to 3. The 4 bytes already in .dynbss round up to 8, where the symbol goes, and its 12
  // bytes bring the size to 20.
  ASSERT_TRUE(_qel_elf_reserve_copy_reloc_space(&link, h, dynbss));
  EXPECT_EQ(h->root.u.def.section, dynbss);
  EXPECT_EQ(h->root.u.def.value, 8u);
  EXPECT_EQ(dynbss->size, 20u);
  EXPECT_EQ(dynbss->alignment_power, 3u);

  // A protected definition copied warns when protected data binds locally.
  qel_link_callback_table callbacks{};
  callbacks.error_message = collect;
  link.callbacks = &callbacks;
  messages.clear();
  auto *p = entry("protected_var", LINK_HASH_DEFINED);
  p->root.u.def.section = shared_bss;
  p->size = 4;
  p->flags |= ELF_LINK_PROTECTED_DEF;
  // The copy is still made and the call succeeds; the message is only a warning.
  ASSERT_TRUE(_qel_elf_reserve_copy_reloc_space(&link, p, dynbss));
  // The 20 bytes used so far round up to 32 under 16-byte alignment; with the 8-byte alignment of
  // the first symbol the result would be 24.
  EXPECT_EQ(p->root.u.def.value, 32u);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "%P: copy reloc against protected `%pT' is dangerous\n");
}

TEST_F(table_fixture, IndexSectionsPreferNonTlsData) {
  text->flags |= SECTION_READ_ONLY;
  // Made before .data, so the choice of .data below shows that TLS sections are passed over while
  // ordinary data exists.
  asection *tdata = output_section(output, ".tdata", SECTION_ALLOCATED | SECTION_TLS, 8);
  asection *data = output_section(output, ".data", SECTION_ALLOCATED, 8);
  asection *dynsym = output_section(output, ".dynsym", SECTION_ALLOCATED | SECTION_READ_ONLY, 24);
  // .dynsym is allocated and read-only just like .text, yet with this type it must neither be
  // picked nor keep a section symbol.
  elf_section_data(dynsym)->this_hdr.sh_type = SHT_DYNSYM;
  _qel_elf_pick_index_sections(output, &link);
  EXPECT_EQ(table->data_index_section, data);
  EXPECT_EQ(table->text_index_section, text);
  // Only the chosen two keep section symbols in .dynsym.
  EXPECT_FALSE(_qel_elf_skip_section_dynsym(output, &link, text));
  EXPECT_FALSE(_qel_elf_skip_section_dynsym(output, &link, data));
  EXPECT_TRUE(_qel_elf_skip_section_dynsym(output, &link, tdata));
  EXPECT_TRUE(_qel_elf_skip_section_dynsym(output, &link, dynsym));

  // With only TLS data, the last TLS section stands for data and text.
  data->flags |= SECTION_EXCLUDED;
  text->flags |= SECTION_EXCLUDED;
  asection *tbss = output_section(output, ".tbss", SECTION_ALLOCATED | SECTION_TLS, 8);
  _qel_elf_pick_index_sections(output, &link);
  EXPECT_EQ(table->data_index_section, tbss);
  EXPECT_EQ(table->text_index_section, tbss);
  _qel_elf_pick_one_index_section(output, &link);
  EXPECT_EQ(table->text_index_section, tbss);
}

}  // namespace

namespace {

// Local symbols of a clang-19 object entered into .dynsym: once each,
// with their type and a local binding, numbered after the forced-local
// entries; a symbol of a discarded section is refused with 2.
TEST_F(table_fixture, LocalDynamicSymbols) {
  // At -O1 the compiler drops unused statics, so get() keeps counter alive and the pointer
  // keep_gone keeps gone alive.
  std::ofstream(dir.file("l.c")) << "static int counter = 5;\n"
                                    "int *get(void) { return &counter; }\n"
                                    "__attribute__((section(\".text.gone\"))) static int gone(void)"
                                    " { return 1; }\n"
                                    "int (*keep_gone)(void) = gone;\n";
  std::string log;
  int status = 0;
  ASSERT_TRUE(testlib::shell_capture("clang-19 --target=aarch64-linux-gnu -O1 -c '" +
                                         dir.file("l.c") + "' -o '" + dir.file("l.o") + "' 2>&1",
                                     log, status));
  ASSERT_EQ(status, 0) << log;
  qel *input = qel_open_read(dir.file("l.o").c_str(), nullptr);
  ASSERT_TRUE(input && qel_identify_format(input, FORMAT_OBJECT));
  elf_file_data *t = elf_tdata(input);
  // For a symbol table sh_info is the index of the first non-local symbol, so the locals are 1 to
  // sh_info - 1, after the null symbol at 0.
  const uint64_t locals = t->symtab_hdr.sh_info;
  uint64_t counter = 0, gone = 0;
  for (uint64_t i = 1; i < locals; i++) {
    Elf_Internal_Sym sym{};
    ASSERT_TRUE(qel_elf_get_elf_syms(input, &t->symtab_hdr, 1, i, &sym, nullptr, nullptr));
    const char *name = qel_elf_lookup_string(input, t->symtab_hdr.sh_link, sym.st_name);
    if (name && std::string(name) == "counter") counter = i;
    if (name && std::string(name) == "gone") gone = i;
  }
  // 0 can mean "not found" because index 0 is the null symbol.
  ASSERT_TRUE(counter && gone);
  // Sending .text.gone to the absolute section is how a discarded input section looks to the link;
  // the others map to themselves and count as kept.
  for (asection *s = input->sections_first; s; s = s->next)
    s->output_section = std::string(s->name) == ".text.gone" ? QEL_ABS_SECTION : s;

  const uint64_t before = table->dynamic_symbol_count;
  EXPECT_EQ(_qel_elf_enter_local_dynamic_symbol(&link, input, counter), 1);
  EXPECT_EQ(_qel_elf_enter_local_dynamic_symbol(&link, input, counter), 1);
  EXPECT_EQ(_qel_elf_enter_local_dynamic_symbol(&link, input, gone), 2);
  // Three calls add one symbol: the repeat for counter returns 1 without a second list entry, and
  // the refused gone leaves the count alone.
  EXPECT_EQ(table->dynamic_symbol_count, before + 1);
  ASSERT_TRUE(table->local_dynamic_list && !table->local_dynamic_list->next);
  // st_info holds the binding in its upper four bits and the type in the lower four. Local binding
  // is 0, so the whole byte equals the type.
  EXPECT_EQ(table->local_dynamic_list->isym.st_info, STT_OBJECT);  // binding local
  EXPECT_EQ(_qel_elf_local_dynamic_index(&link, input, gone), -1);

  auto *forced = entry("forced", LINK_HASH_DEFINED);
  auto *global = entry("global", LINK_HASH_DEFINED);
  ASSERT_TRUE(qel_elf_enter_dynamic_symbol(&link, forced) &&
              qel_elf_enter_dynamic_symbol(&link, global));
  // Set only after entering, so the symbol already holds a dynamic index that renumbering must
  // move in front of the globals.
  forced->flags |= ELF_LINK_FORCED_LOCAL;
  table->has_local_dynamic_symbols = true;
  // The null symbol takes 0, forced 1, counter 2 and global 3, which makes 4. The local count of 2
  // leaves the null symbol out.
  EXPECT_EQ(_qel_elf_renumber_dynamic_symbols(output, &link, nullptr), 4u);
  EXPECT_EQ(forced->dynamic_index, 1);
  EXPECT_EQ(_qel_elf_local_dynamic_index(&link, input, counter), 2);
  EXPECT_EQ(global->dynamic_index, 3);
  EXPECT_EQ(table->local_dynamic_symbol_count, 2u);
  qel_close_file(input);
}

}  // namespace

namespace {

// Script assignments: a referenced name leaves the undefined list and is
// a regular definition to be, dynamic in a shared output unless hidden;
// PROVIDE of a name nobody knows makes nothing.
TEST_F(table_fixture, ScriptAssignments) {
  link.flags = LINK_OUTPUT_SHARED;
  qel_link_hash_entry *made = nullptr;
  // The assignment inside the argument resets made before each call, so no entry from the previous
  // name is passed in.
  for (const char *name : {"plain_ref", "hidden_ref"})
    ASSERT_TRUE(_qel_generic_link_add_one_symbol(&link, output, name, 0, QEL_UND_SECTION, 0,
                                                 nullptr, false, false, &(made = nullptr)));
  // Without entries on the list at this point, finding it empty later would prove nothing.
  ASSERT_TRUE(link.hash->undefs);

  // The first flag stands for PROVIDE and the second for hidden, as the three calls show.
  ASSERT_TRUE(_qel_elf_record_script_assignment(output, &link, "plain_ref", false, false));
  ASSERT_TRUE(_qel_elf_record_script_assignment(output, &link, "hidden_ref", false, true));
  ASSERT_TRUE(_qel_elf_record_script_assignment(output, &link, "absent", true, false));
  EXPECT_FALSE(qel_link_symbol_lookup(link.hash, "absent", false, false, false));
  EXPECT_EQ(link.hash->undefs, nullptr);
  // The tail has to be cleared with the head, or a later append would hang its entry behind one
  // that has left the list.
  EXPECT_EQ(link.hash->undefs_tail, nullptr);

  auto *plain = reinterpret_cast<elf_link_hash_entry *>(
      qel_link_symbol_lookup(link.hash, "plain_ref", false, false, false));
  auto *hidden = reinterpret_cast<elf_link_hash_entry *>(
      qel_link_symbol_lookup(link.hash, "hidden_ref", false, false, false));
  for (auto *h : {plain, hidden}) {
    ASSERT_TRUE(h);
    EXPECT_EQ(h->root.kind, LINK_HASH_NEW);
    EXPECT_TRUE(h->has(ELF_LINK_DEF_IN_OBJECT) && h->has(ELF_LINK_GC_MARK));
  }
  EXPECT_NE(plain->dynamic_index, -1);
  // -1 means no dynamic symbol: the hidden name is forced local instead of being entered, even in
  // a shared output.
  EXPECT_EQ(hidden->dynamic_index, -1);
  EXPECT_EQ(hidden->visibility(), unsigned(STV_HIDDEN));
  EXPECT_TRUE(hidden->has(ELF_LINK_FORCED_LOCAL));
}

}  // namespace
