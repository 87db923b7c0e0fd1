// The link table's rules called directly: the action table as (existing
// kind, incoming symbol) -> resulting entry with the callbacks it makes,
// indirect loops, warnings, wrapping, pruning, common placement and
// bounds symbols.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "objfile/qel-link-generic.h"
#include "objfile/qel.h"
#include "tests/link/link-fixture.h"
#include "tests/testlib/scratch.h"

namespace {

// The callbacks below append one entry ending in ';' to this shared string, so a comparison checks
// both which calls were made and their order. It has to be empty before the step under test, which
// SetUp() and the tests see to. The fixture opens an output and an input; add() feeds one symbol
// through the library's rules and entry() shows what the table then holds. The tests for versions,
// relocation orders and the final link build their own structures instead of using the fixture.
std::string calls;

void on_multiple_definition(qel_link_info *, qel_link_hash_entry *e, qel *, asection *,
                            qel_vma) {
  calls += "multiple-definition " + std::string(e->root.string) + ";";
}
// The kind and size are the incoming symbol's, in decimal: a second common of size 2 gives "5 2",
// a definition arriving at a common gives "3 0". The expected strings therefore depend on the
// numeric values of the entry kinds.
void on_multiple_common(qel_link_info *, qel_link_hash_entry *e, qel *, unsigned kind,
                        qel_vma size) {
  calls += "multiple-common " + std::string(e->root.string) + " " +
           std::to_string(kind) + " " + std::to_string(size) + ";";
}
void on_warning(qel_link_info *, const char *text, const char *symbol, qel *, asection *,
                qel_vma) {
  calls += "warning " + std::string(text) + " " + symbol + ";";
}
void on_set_element(qel_link_info *, qel_link_hash_entry *e, qel_reloc_code_real_type,
                    qel *, asection *, qel_vma) {
  calls += "set " + std::string(e->root.string) + ";";
}
void on_constructor(qel_link_info *, bool ctor, const char *name, qel *, asection *,
                    qel_vma) {
  calls += std::string(ctor ? "constructor " : "destructor ") + name + ";";
}
// Records only that a message came, so the tests do not depend on its wording or arguments.
void info_message(qel_link_info *, const char *format, ...) { calls += "info;"; }

// Slots not named here stay null. A test that leads the library to another callback has to fill
// that slot first, as the relocation test does with a table of its own.
const qel_link_callback_table callbacks = [] {
  qel_link_callback_table t{};
  t.on_multiple_definition = on_multiple_definition;
  t.on_multiple_common = on_multiple_common;
  t.on_warning = on_warning;
  t.on_set_element = on_set_element;
  t.on_constructor = on_constructor;
  t.info_message = info_message;
  return t;
}();

// The values index forms[] in add(), so both lists must keep the same order: COM is 4 and picks
// the fifth form, a global symbol in *COM*.
enum incoming { UND, WEAK_UND, DEF, WEAK_DEF, COM, IND, WARN, SET };

struct table_fixture : generic_link_fixture {
  qel *input = nullptr;
  asection *text = nullptr;

  table_fixture() : generic_link_fixture("link-table-") {}
  // Also called directly by the action table test, which needs a new table for each row. The
  // string is cleared last, so a test starts with no calls recorded.
  void SetUp() override {
    open_output(&callbacks);
    input = qel_open_write(dir.file("in.bin").c_str(), "binary");
    ASSERT_TRUE(input && qel_start_format(input, FORMAT_OBJECT));
    text = qel_new_section_with_flags(input, ".text", SECTION_ALLOCATED);
    calls.clear();
  }
  // The input is closed after the output, because entries of the link's table can refer to the
  // input's .text section.
  void TearDown() override {
    close_output();
    qel_close_without_writing(input);
  }

  // `value` is a definition's value or a common's size. `string` is the target of an indirect
  // symbol or the text of a warning; left null, the symbol's own name is passed. `collect` turns
  // on the recognition of constructor names. The result is the library's: false means that the
  // symbol was refused.
  bool add(incoming kind, const char *name, qel_vma value = 0,
           const char *string = nullptr, bool collect = false) {
    static const struct {
      flagword flags;
      int section;  // 0 .text, 1 *UND*, 2 *COM*, 3 *IND*
    } forms[] = {{SYMBOL_GLOBAL, 1}, {SYMBOL_WEAK, 1}, {SYMBOL_GLOBAL, 0},
                 {SYMBOL_WEAK, 0},   {SYMBOL_GLOBAL, 2}, {SYMBOL_INDIRECT, 3},
                 {SYMBOL_WARNING, 0}, {SYMBOL_CTOR, 0}};
    // In the order of the section numbers used in forms[].
    asection *sections[] = {text, QEL_UND_SECTION, QEL_COM_SECTION, QEL_IND_SECTION};
    qel_link_hash_entry *h = nullptr;
    return _qel_generic_link_add_one_symbol(&link, input, name, forms[kind].flags,
                                            sections[forms[kind].section], value,
                                            string ? string : name, true, collect, &h);
  }
  // Looks up without creating, so a null result shows that the table has no such entry. With
  // `follow`, an indirect entry gives the entry it leads to.
  qel_link_hash_entry *entry(const char *name, bool follow = false) {
    return qel_link_symbol_lookup(link.hash, name, false, false, follow);
  }
};

TEST_F(table_fixture, ActionTableByExistingKindAndIncomingSymbol) {
  // The first symbol is added with 1 and the second with 2, so the value left in the entry tells
  // which one won: a strong definition after a weak one leaves 2, a second strong definition
  // leaves 1 and is reported.
  struct row {
    incoming first, second;
    unsigned kind;   // the entry's kind afterwards
    qel_vma value;   // value (defined) or size (common)
    const char *calls;
  } rows[] = {
      {UND, UND, LINK_HASH_UNDEFINED, 0, ""},
      {UND, WEAK_UND, LINK_HASH_UNDEFINED, 0, ""},
      {WEAK_UND, UND, LINK_HASH_UNDEFINED, 0, ""},
      {UND, DEF, LINK_HASH_DEFINED, 2, ""},
      {DEF, UND, LINK_HASH_DEFINED, 1, ""},
      {DEF, DEF, LINK_HASH_DEFINED, 1, "multiple-definition s;"},
      {WEAK_DEF, DEF, LINK_HASH_DEFINED, 2, ""},
      {DEF, WEAK_DEF, LINK_HASH_DEFINED, 1, ""},
      {WEAK_DEF, WEAK_DEF, LINK_HASH_DEFWEAK, 1, ""},
      {UND, WEAK_DEF, LINK_HASH_DEFWEAK, 2, ""},
      {UND, COM, LINK_HASH_COMMON, 2, ""},
      {COM, UND, LINK_HASH_COMMON, 1, ""},
      {COM, DEF, LINK_HASH_DEFINED, 2, "multiple-common s 3 0;"},
      {DEF, COM, LINK_HASH_DEFINED, 1, "multiple-common s 5 2;"},
      {COM, COM, LINK_HASH_COMMON, 2, "multiple-common s 5 2;"},
      {COM, WEAK_DEF, LINK_HASH_COMMON, 1, ""},
      {DEF, SET, LINK_HASH_DEFINED, 1, "set s;"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.first << " then " << r.second);
    ASSERT_TRUE(add(r.first, "s", 1));
    // Drops what the first symbol caused, so that the row's text covers the second one alone.
    calls.clear();
    ASSERT_TRUE(add(r.second, "s", 2));
    qel_link_hash_entry *h = entry("s");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->kind, r.kind);
    // Only the member of `u` that belongs to the entry's kind is read. The 0 in the undefined rows
    // is a filler that nothing compares.
    if (r.kind == LINK_HASH_DEFINED || r.kind == LINK_HASH_DEFWEAK)
      EXPECT_EQ(h->u.def.value, r.value);
    if (r.kind == LINK_HASH_COMMON) EXPECT_EQ(h->u.c.size, r.value);
    EXPECT_EQ(calls, r.calls);
    // The next row uses the name "s" again and must not meet this row's entry. The last turn
    // leaves a newly opened fixture for the framework's own TearDown(), as does a row that stops
    // at a failed assertion with its fixture still open.
    TearDown();
    SetUp();
  }
}

// The alignment follows from the size as a power of two, with 4 as its upper end here: size 2
// gives 1, size 16 gives 4, and 1 << 20 still gives 4 instead of 20. Growing from 8 to 16 raises
// the alignment along with the size.
TEST_F(table_fixture, CommonsKeepTheLargestSizeAndItsAlignment) {
  ASSERT_TRUE(add(COM, "c", 8));
  ASSERT_TRUE(add(COM, "c", 16));
  qel_link_hash_entry *h = entry("c");
  EXPECT_EQ(h->u.c.size, 16u);
  EXPECT_EQ(h->u.c.p->alignment_power, 4u);
  ASSERT_TRUE(add(COM, "small", 2));
  EXPECT_EQ(entry("small")->u.c.p->alignment_power, 1u);
  ASSERT_TRUE(add(COM, "huge", 1 << 20));
  EXPECT_EQ(entry("huge")->u.c.p->alignment_power, 4u);
  EXPECT_STREQ(entry("c")->u.c.p->section->name, "COMMON");
}

TEST_F(table_fixture, CommonPlacementAlignsAndGrowsTheSection) {
  ASSERT_TRUE(add(COM, "c", 24));
  qel_link_hash_entry *h = entry("c");
  h->u.c.p->alignment_power = 3;
  // Taken before the call, because placement turns the entry into a definition and `u.c` no longer
  // applies.
  asection *common = h->u.c.p->section;
  // An odd size makes the padding visible: 5 is rounded up to 8 for alignment 2^3, the symbol gets
  // value 8, and the section grows to 8 + 24 = 32. The section also takes over the symbol's
  // alignment.
  common->size = 5;
  ASSERT_TRUE(_qel_generic_place_common_symbol(output, &link, h));
  EXPECT_EQ(h->kind, LINK_HASH_DEFINED);
  EXPECT_EQ(h->u.def.section, common);
  EXPECT_EQ(h->u.def.value, 8u);
  EXPECT_EQ(common->size, 32u);
  EXPECT_EQ(common->alignment_power, 3u);
}

TEST_F(table_fixture, IndirectSymbolsFollowAndRefuseLoops) {
  ASSERT_TRUE(add(IND, "a", 0, "b"));
  EXPECT_EQ(entry("a")->kind, LINK_HASH_INDIRECT);
  // Naming b as the target was enough to enter it as undefined, so the link still looks for a
  // definition.
  EXPECT_EQ(entry("b")->kind, LINK_HASH_UNDEFINED);
  // An undefined reference to a goes on to b.
  ASSERT_TRUE(add(UND, "a"));
  EXPECT_EQ(entry("a", true), entry("b"));
  // Defining b is seen through a, since following a ends at the same entry.
  ASSERT_TRUE(add(DEF, "b", 7));
  EXPECT_EQ(entry("a", true)->u.def.value, 7u);

  calls.clear();
  // With x leading to y, letting y lead to x would close a circle that a following lookup could
  // not leave. The error is reset in between, so the code checked comes from the refused call.
  ASSERT_TRUE(add(IND, "x", 0, "y"));
  qel_set_error(QEL_E_OK);
  EXPECT_FALSE(add(IND, "y", 0, "x"));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
}

TEST_F(table_fixture, WarningsComeWithTheFirstReference) {
  // Warned about before any reference: the warning waits for one.
  ASSERT_TRUE(add(WARN, "w", 0, "do not use w"));
  EXPECT_EQ(calls, "");
  ASSERT_TRUE(add(UND, "w"));
  EXPECT_EQ(calls, "warning do not use w w;");
  // The first reference used the warning up; a second one must stay silent.
  calls.clear();
  ASSERT_TRUE(add(UND, "w"));
  EXPECT_EQ(calls, "");
  // Already referenced: the warning comes at once, and with garbage
  // collection a note follows.
  link.flags |= LINK_GC_SECTIONS;
  // This reference comes before the warning, the reverse of w above.
  ASSERT_TRUE(add(UND, "v"));
  ASSERT_TRUE(add(WARN, "v", 0, "v is old"));
  EXPECT_EQ(calls, "warning v is old v;info;");
}

TEST_F(table_fixture, ConstructorsAreCollectedByName) {
  ASSERT_TRUE(add(DEF, "_GLOBAL_$I$main", 0, nullptr, true));
  ASSERT_TRUE(add(DEF, "__GLOBAL_.D.x", 0, nullptr, true));
  ASSERT_TRUE(add(DEF, "_GLOBAL_$I.x", 0, nullptr, true));
  EXPECT_EQ(calls, "constructor _GLOBAL_$I$main;destructor __GLOBAL_.D.x;");
}

TEST_F(table_fixture, WrappedNamesAndTheirRealCounterparts) {
  qel_hash_table wrap{};
  ASSERT_TRUE(qel_hash_init(&wrap, qel_hash_new_entry, sizeof(qel_hash_entry)));
  // Creates the entry: being in this table is what makes "foo" a wrapped name.
  qel_hash_find(&wrap, "foo", true, true);
  link.wrap_list = &wrap;
  ASSERT_TRUE(add(UND, "foo"));
  // The reference went to __wrap_foo alone; no entry is made under the plain name.
  EXPECT_EQ(entry("foo"), nullptr);
  qel_link_hash_entry *wrapped = entry("__wrap_foo");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->kind, LINK_HASH_UNDEFINED);
  EXPECT_TRUE(wrapped->flags & LINK_HASH_WRAPPED);
  // The opposite direction: __real_foo reaches the plain "foo", which is entered here for the
  // first time.
  ASSERT_TRUE(add(UND, "__real_foo"));
  qel_link_hash_entry *real = entry("foo");
  ASSERT_TRUE(real);
  EXPECT_TRUE(real->flags & LINK_HASH_WRAPPED_REAL);
  // Unwrapping leads from the __wrap_foo entry back to the entry of the real symbol.
  EXPECT_EQ(qel_link_symbol_unwrap(&link, input, wrapped), real);
  // A leading wrap character is kept in front of the new names.
  link.wrap_char = '_';
  // The '_' is taken off, "foo" is found in the wrap table, and '_' + "__wrap_" + "foo" gives
  // three leading underscores.
  ASSERT_TRUE(add(UND, "_foo"));
  EXPECT_TRUE(entry("___wrap_foo"));
  // Definitions are not wrapped.
  ASSERT_TRUE(add(DEF, "foo", 3));
  EXPECT_EQ(entry("foo")->kind, LINK_HASH_DEFINED);
  // The wrap table is a local of this test, so the link must let go of it before it is released
  // and before the fixture closes the link.
  link.wrap_list = nullptr;
  qel_hash_release(&wrap);
}

TEST_F(table_fixture, PruningDropsWeakAndUnusedEntriesFromTheUndefinedList) {
  ASSERT_TRUE(add(UND, "a"));
  ASSERT_TRUE(add(UND, "b"));
  ASSERT_TRUE(add(UND, "c"));
  // The kinds are changed by hand while the entries stay on the list, in the middle and at the
  // tail.
  entry("b")->kind = LINK_HASH_UNDEFWEAK;
  entry("c")->kind = LINK_HASH_NEW;
  qel_link_prune_undefined_list(link.hash);
  EXPECT_EQ(link.hash->undefs, entry("a"));
  // The tail has to move back as well: if it still named c, a later append would hang the new
  // entry on one that is off the list.
  EXPECT_EQ(link.hash->undefs_tail, entry("a"));
  EXPECT_EQ(entry("a")->u.next, nullptr);
}

TEST_F(table_fixture, BoundsSymbolsDefineOnlyUndefinedEntries) {
  ASSERT_TRUE(add(UND, "__start_x"));
  ASSERT_TRUE(add(DEF, "__stop_x", 4));
  // The result is the entry when this call defined it. It is null for a symbol that already has a
  // definition and for a name the table does not hold.
  EXPECT_EQ(_qel_generic_define_bounds_symbol(&link, "__start_x", text), entry("__start_x"));
  EXPECT_EQ(entry("__start_x")->kind, LINK_HASH_DEFINED);
  EXPECT_EQ(_qel_generic_define_bounds_symbol(&link, "__stop_x", text), nullptr);
  EXPECT_EQ(_qel_generic_define_bounds_symbol(&link, "absent", text), nullptr);
}

TEST(LinkVersions, GlobalStarAndLocalExactName) {
  // Walks the patterns step by step: a null `previous` starts at the head, otherwise the search
  // goes on after it, and null ends it. A caller can thus visit every match for a name, not just
  // the first.
  auto match = [](qel_version_pattern *patterns, qel_version_pattern *previous,
                  const char *name) -> qel_version_pattern * {
    for (qel_version_pattern *p = previous ? previous->next : patterns; p; p = p->next)
      if (strcmp(p->text, "*") == 0 || strcmp(p->text, name) == 0) return p;
    return nullptr;
  };
  qel_version_pattern star{nullptr, "*", 0}, hidden{nullptr, "secret", 1};
  // The star stands in the first node's global list and "secret" in the second node's local list.
  // The first node's star matches "secret" too, yet the exact name in the later node has to win.
  qel_version_node local_node{nullptr, nullptr, &hidden, match};
  qel_version_node global_node{&local_node, &star, nullptr, match};
  bool hide = false;
  EXPECT_EQ(qel_version_node_for_symbol(&global_node, "secret", &hide), &local_node);
  EXPECT_TRUE(hide);
  // `hide` is still true from the lookup before, so this also checks that false is written and not
  // merely left alone.
  EXPECT_EQ(qel_version_node_for_symbol(&global_node, "open", &hide), &global_node);
  EXPECT_FALSE(hide);
  // The pattern started with no flags, so the lookup itself set this bit.
  EXPECT_TRUE(star.flags & 4);
  EXPECT_TRUE(qel_version_script_hides(&global_node, "secret"));
}

}  // namespace

namespace {

// Adds to the same string as the callbacks above; the unnamed namespaces of one source file are
// one namespace.
void on_unattached(qel_link_info *, const char *name, qel *, asection *, qel_vma) {
  calls += "unattached " + std::string(name) + ";";
}

// Relocation link orders of a relocatable output: a section relocation
// joins the output section's array; a symbol relocation needs a written
// entry.
TEST(LinkRelocOrders, SectionAndSymbolRelocations) {
  testlib::scratch_dir dir{"link-reloc-"};
  qel *output = qel_open_write(dir.file("out.o").c_str(), "elf32-little");
  ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
  qel_link_callback_table cb{};
  cb.on_unattached_reloc = on_unattached;
  qel_link_info link{};
  link.callbacks = &cb;
  link.output_file = output;
  link.flags = LINK_OUTPUT_RELOCATABLE;
  link.hash = _qel_generic_new_link_table(output);
  ASSERT_TRUE(link.hash);
  asection *out = qel_new_section_with_flags(output, ".ctors",
                                             SECTION_ALLOCATED | SECTION_HAS_CONTENTS);
  ASSERT_TRUE(out);
  // Room for the relocations is the caller's to provide. The first order fills room[0] and raises
  // the section's count to 1.
  arelent *room[2] = {};
  out->output_relocations = room;

  // The order's offset 4 becomes the relocation's address and the 12 its addend. The target
  // section is stood for by its section symbol.
  qel_link_order_reloc by_section{QEL_RELOC_CTOR, {}, 12};
  by_section.target.section = out;
  qel_link_order *order = qel_append_link_order(output, out);
  order->kind = LINK_ORDER_SECTION_RELOC;
  order->offset = 4;
  order->u.reloc.p = &by_section;
  ASSERT_TRUE(_qel_generic_reloc_link_order(output, &link, out, order));
  ASSERT_EQ(out->reloc_count, 1u);
  EXPECT_STREQ(room[0]->howto->name, "VRT32");
  EXPECT_EQ(room[0]->address, 4u);
  EXPECT_EQ(room[0]->addend, 12u);
  EXPECT_EQ(*room[0]->symbol, out->section_symbol);

  qel_link_order_reloc by_name{QEL_RELOC_CTOR, {}, 0};
  // The link's table is empty, so the name cannot be resolved: the callback is told, the call
  // fails and the error is set.
  by_name.target.name = "nowhere";
  qel_link_order *named = qel_append_link_order(output, out);
  named->kind = LINK_ORDER_SYMBOL_RELOC;
  named->u.reloc.p = &by_name;
  calls.clear();
  qel_set_error(QEL_E_OK);
  EXPECT_FALSE(_qel_generic_reloc_link_order(output, &link, out, named));
  EXPECT_EQ(calls, "unattached nowhere;");
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
  // Counted from the list of orders, so the one that failed is included.
  EXPECT_EQ(qel_count_reloc_link_orders(out->link_order_head), 2u);

  // The array is a local of this test, so the section gives it up before the output is closed.
  out->output_relocations = nullptr;
  out->reloc_count = 0;
  _qel_generic_link_table_free(output);
  qel_close_without_writing(output);
}

}  // namespace

namespace {

// The final link into a format that keeps symbols: the inputs' globals
// come out through the table walk; strip mode 3 writes none but still
// copies every section.
TEST(LinkFinish, OutputSymbolsFollowTheStripMode) {
  testlib::scratch_dir dir{"link-finish-"};
  std::string in_path = dir.file("blob.bin");
  {
    FILE *f = fopen(in_path.c_str(), "wb");
    fwrite("\x11\x22\x33\x44", 1, 4, f);
    fclose(f);
  }
  for (unsigned strip : {0u, 3u}) {
    SCOPED_TRACE(strip);
    qel *input = qel_open_read(in_path.c_str(), "binary");
    ASSERT_TRUE(input && qel_identify_format(input, FORMAT_OBJECT));
    std::string out_path = dir.file("out" + std::to_string(strip) + ".bin");
    qel *output = qel_open_write(out_path.c_str(), "binary");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    // A copy, so that allowing symbols does not change the vector that other files of this format
    // share.
    qel_target_vector with_symbols = *output->target;
    with_symbols.allowed_file_flags |= FILE_HAS_SYMBOLS;
    output->target = &with_symbols;
    qel_link_info link{};
    link.callbacks = &callbacks;
    link.output_file = output;
    link.input_files = input;
    // Widened before the shift, so that the mode is moved within a 64-bit value.
    link.flags = uint64_t(strip) << LINK_STRIP_SHIFT;
    link.hash = _qel_generic_new_link_table(output);
    ASSERT_TRUE(link.hash);
    ASSERT_TRUE(_qel_generic_add_link_symbols(input, &link));
    asection *out = qel_new_section_with_flags(
        output, ".data", SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS);
    asection *in = input->sections_first;
    // Both links are needed: the input section names its place in the output, and the indirect
    // order tells the final link to copy that section's contents.
    in->output_section = out;
    qel_link_order *order = qel_append_link_order(output, out);
    order->kind = LINK_ORDER_INDIRECT;
    order->size = in->size;
    order->u.indirect.section = in;
    // The output section gets its size before the final link writes the contents into it.
    ASSERT_TRUE(qel_section_set_size(out, in->size));
    ASSERT_TRUE(_qel_generic_finish_link(output, &link));
    if (strip == 0) {
      // The binary input brings three global symbols of its own. The array has one more slot than
      // the count, holding the null that ends it.
      ASSERT_EQ(output->symbol_count, 3u);
      EXPECT_EQ(output->output_symbols[3], nullptr);
      for (unsigned i = 0; i < 3; i++)
        EXPECT_TRUE(output->output_symbols[i]->flags & SYMBOL_GLOBAL);
    } else {
      EXPECT_EQ(output->symbol_count, 0u);
    }
    _qel_generic_link_table_free(output);
    output->target = with_symbols.opposite_endian_twin ? with_symbols.opposite_endian_twin
                                                       : &binary_vec;
    ASSERT_TRUE(qel_close_file(output));
    qel_close_file(input);
    FILE *f = fopen(out_path.c_str(), "rb");
    // Larger than the four bytes expected, so that surplus output would show in the count read.
    unsigned char bytes[8] = {};
    size_t n = fread(bytes, 1, sizeof bytes, f);
    fclose(f);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[3], 0x44);
  }
}

}  // namespace
