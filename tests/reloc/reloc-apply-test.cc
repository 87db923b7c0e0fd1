// Applying relocations as the machine does: an object's sections relocated
// with the symbol addresses ld.lld-19 gave the same object in an executable
// equal the executable's bytes; and the overflow rules at the edges of
// their fields.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "objfile/elf-link/elf-merge.h"
#include "objfile/qel.h"
#include "tests/reloc/reloc-fixtures.h"

using namespace reloc_test;

namespace {

// Every symbol is global and every section starts with a label, so that
// the executable's symbol table gives each address the object needs.
const char *const program = R"(
  .text
  .globl text_start, ext, far, g, h, data_start, sub
text_start:
  bl ext
  b far
  add x0, x0, :lo12:g
  add x1, x1, :lo12:h + 4
  bl sub
sub:
  ret
  .data
data_start:
  .xword g + 8
  .word h
  .hword g
  .xword ext - .
  .word far - . + 16
  .hword g - .
  .xword -3
)";
// The definitions stand in a second object so that the first one keeps relocations against them.
// far lies 4 + 4096 = 4100 bytes after ext, and h lies 4 bytes after g.
const char *const others = R"(
  .text
  .globl ext, far
ext:
  ret
  .space 4096
far:
  ret
  .data
  .globl g, h
g:
  .word 1
h:
  .word 2
)";

// Relocations whose descriptions say where the value goes in the word:
// data of all widths, the 26-bit branches and the shifted ADD immediate.
// Instruction words are little-endian in either byte order while the
// generic field access follows the data byte order, so in big-endian files
// only the data relocations apply generically.
const std::set<std::string> data_kinds = {
    "R_AARCH64_ABS64",  "R_AARCH64_ABS32",  "R_AARCH64_ABS16",
    "R_AARCH64_PREL64", "R_AARCH64_PREL32", "R_AARCH64_PREL16"};
const std::set<std::string> code_kinds = {
    "R_AARCH64_CALL26", "R_AARCH64_JUMP26", "R_AARCH64_ADD_ABS_LO12_NC"};

// The linker's output is the reference: the same object is linked, its symbol addresses are read
// back from the executable, and the library applies the object's relocations with those addresses.
// The patched fields must then match the executable byte for byte.
TEST(RelocApply, RelocatedObjectEqualsLinkedExecutable) {
  for (const char *target : {"aarch64-none-elf", "aarch64_be-none-elf"}) {
    SCOPED_TRACE(target);
    // The suffix keeps the files of the two runs apart and later decides whether the code
    // relocations are applied.
    const std::string suffix = strstr(target, "_be") ? "_be" : "_le";
    std::string log;
    std::string obj = compile("apply" + suffix + ".s", program, target, "", &log);
    ASSERT_FALSE(obj.empty()) << log;
    std::string defs = compile("apply_defs" + suffix + ".s", others, target, "", &log);
    ASSERT_FALSE(defs.empty()) << log;
    // The fixed addresses are low on purpose: .hword g needs the address of g to fit in 16 bits,
    // which holds for a .data section that starts at 0x8000.
    std::string exe = link("apply" + suffix + ".elf", {obj, defs},
                           "--emit-relocs -e text_start -Ttext=0x1000 -Tdata=0x8000",
                           &log);
    ASSERT_FALSE(exe.empty()) << log;

    object_file o(obj), x(exe);
    ASSERT_TRUE(o.file && x.file);
    // Symbol values are relative to their section, so the section's address is added to get what a
    // relocation needs.
    std::map<std::string, qel_vma> address;
    for (asymbol *s : x.symbols)
      if (s && s->name && s->section) address[s->name] = s->value + s->section->vma;
    // Without this check a missing label would go unnoticed, because operator[] on the map inserts
    // an address of 0.
    ASSERT_TRUE(address.count("text_start") && address.count("data_start"));
    const std::map<std::string, std::string> start_of = {
        {".text", "text_start"}, {".data", "data_start"}};

    std::set<std::string> generic_kinds = data_kinds;
    if (suffix == "_le") generic_kinds.insert(code_kinds.begin(), code_kinds.end());
    std::set<std::string> applied;
    for (auto [name, label] : start_of) {
      asection *in = qel_section_named(o.file, name.c_str());
      asection *out = qel_section_named(x.file, name.c_str());
      ASSERT_TRUE(in && out);
      // The object's section sits at its label in the executable.
      in->output_section = out;
      // PC-relative kinds compute their place from the output section's address, this offset and
      // the relocation's own address. With data_start at 0x8000 in a section at 0x8000, the offset
      // is 0.
      in->output_offset = address[label] - out->vma;
      std::vector<qel_byte> bytes = o.contents(in);
      std::vector<qel_byte> linked = x.contents(out);
      std::vector<arelent *> relocs;
      long count = o.relocs(name.c_str(), relocs);
      ASSERT_GT(count, 0);
      for (long i = 0; i < count; i++) {
        arelent *r = relocs[i];
        // Kinds left out of the set are skipped, not failed; the comparison after the loops makes
        // sure that this hides no kind that was meant to be applied.
        if (!generic_kinds.count(r->howto->name)) continue;
        asymbol *s = *r->symbol;
        ASSERT_TRUE(address.count(s->name)) << s->name;
        // The symbol's address and the addend are passed separately. The section's bytes are
        // changed in place, so later relocations see the earlier results in the same buffer.
        EXPECT_EQ(_qel_link_apply_relocation(r->howto, o.file, in, bytes.data(),
                                             r->address, address[s->name],
                                             r->addend),
                  RELOC_STATUS_OK)
            << r->howto->name;
        // The offset of the same field in the executable's section. It is bounds-checked together
        // with the field size before the bytes are compared.
        qel_vma at = in->output_offset + r->address;
        ASSERT_LE(at + r->howto->size, linked.size());
        EXPECT_EQ(0, memcmp(bytes.data() + r->address, linked.data() + at,
                            r->howto->size))
            << r->howto->name << " at 0x" << std::hex << r->address;
        applied.insert(r->howto->name);
      }
    }
    // Equality means that each expected kind occurred at least once: nine kinds in the
    // little-endian run and six in the big-endian one. Changing the assembly so that a kind
    // disappears fails here.
    EXPECT_EQ(applied, generic_kinds);
  }
}

// A 4-byte little-endian field of an object opened for its data accessors.
struct field_fixture : testing::Test {
  static object_file *file;
  // The object is compiled and opened once for the whole suite. The tests share it, so one that
  // changes a section's name or placement must put it back.
  static void SetUpTestSuite() {
    std::string log;
    std::string obj = compile("field.s", ".text\n.word 0\n", "aarch64-none-elf", "", &log);
    file = new object_file(obj);
  }
  static void TearDownTestSuite() { delete file; }
};
object_file *field_fixture::file = nullptr;

// Builds a description from the parts the tests vary; everything else stays zero, so the result is
// not PC-relative unless the caller sets that. A source mask of 0 means that the old field does
// not take part in the sum, and the destination mask selects the bits that are replaced.
reloc_howto_type howto_of(unsigned size, unsigned bits, unsigned shift,
                          unsigned bitpos, unsigned rule, uint64_t src,
                          uint64_t dst) {
  reloc_howto_type h{};
  h.size = size;
  h.bit_size = bits;
  h.right_shift = shift;
  h.bit_position = bitpos;
  h.overflow_rule = rule;
  h.source_mask = src;
  h.destination_mask = dst;
  h.name = "test";
  return h;
}

// Each rule is tried on both sides of a limit. In 16 bits the signed rule takes -0x8000 to 0x7fff
// and the unsigned rule stops at 0xffff, while the bitfield rule accepts both -0x8000 and 0xffff.
// A width of 0 bits switches the check off.
TEST(RelocOverflow, CheckOverflowAtTheEdgesOfEachRule) {
  struct row {
    unsigned rule, bits, shift;
    qel_vma value;
    qel_reloc_status_type expected;
  } rows[] = {
      {OVERFLOW_SIGNED, 16, 0, 0xffffffffffff8000ull, RELOC_STATUS_OK},
      {OVERFLOW_SIGNED, 16, 0, 0x7fff, RELOC_STATUS_OK},
      {OVERFLOW_SIGNED, 16, 0, 0x8000, RELOC_STATUS_OVERFLOW},
      {OVERFLOW_SIGNED, 16, 0, 0xffffffffffff7fffull, RELOC_STATUS_OVERFLOW},
      {OVERFLOW_UNSIGNED, 16, 0, 0xffff, RELOC_STATUS_OK},
      {OVERFLOW_UNSIGNED, 16, 0, 0x10000, RELOC_STATUS_OVERFLOW},
      {OVERFLOW_BITFIELD, 16, 0, 0xffff, RELOC_STATUS_OK},
      {OVERFLOW_BITFIELD, 16, 0, 0xffffffffffff8000ull, RELOC_STATUS_OK},
      {OVERFLOW_BITFIELD, 16, 0, 0x10000, RELOC_STATUS_OVERFLOW},
      {OVERFLOW_NONE, 16, 0, 0x123456789ull, RELOC_STATUS_OK},
      {OVERFLOW_SIGNED, 0, 0, 0x123456789ull, RELOC_STATUS_OK},
      // A branch: 26 bits of word offset.
      {OVERFLOW_SIGNED, 26, 2, 0x7fffffc, RELOC_STATUS_OK},
      {OVERFLOW_SIGNED, 26, 2, 0x8000000, RELOC_STATUS_OVERFLOW},
      {OVERFLOW_SIGNED, 26, 2, qel_vma(-0x8000000), RELOC_STATUS_OK},
      {OVERFLOW_SIGNED, 26, 2, qel_vma(-0x8000004), RELOC_STATUS_OVERFLOW},
  };
  // 64 is the address width. The shift comes before the range test: 0x7fffffc >> 2 is 0x1ffffff,
  // the largest signed 26-bit number, and 0x8000000 >> 2 is one more.
  for (const row &r : rows)
    EXPECT_EQ(qel_check_overflow(r.rule, r.bits, r.shift, 64, r.value), r.expected)
        << "rule " << r.rule << " value 0x" << std::hex << r.value;
}

// The value is shifted right, moved to its bit position and merged under the destination mask. For
// the ADD row, 0x12345 << 10 cut by 0x3ffc00 leaves 0xd1400, which joins 0x91000000 as 0x910d1400:
// the low 12 bits, 0x345, survive.
TEST_F(field_fixture, RelocateContentsPlacesAndChecksTheField) {
  struct row {
    reloc_howto_type howto;
    uint32_t before;
    qel_vma value;
    qel_reloc_status_type status;
    // The word is written on overflow too, with the value cut to the field. 0x8000000 >> 2 is
    // 0x2000000, which gives 0x96000000. In the partial in-place rows 0x7ff0 + 0x9000 = 0x10ff0
    // leaves 0x0ff0, and 0x10 + 0xfff0 = 0x10000 leaves 0.
    uint32_t after;
  } rows[] = {
      // CALL26: bits 0-25 of a BL, value >> 2.
      {howto_of(4, 26, 2, 0, OVERFLOW_SIGNED, 0, 0x3ffffff), 0x94000000, 0x7fffffc,
       RELOC_STATUS_OK, 0x95ffffff},
      {howto_of(4, 26, 2, 0, OVERFLOW_SIGNED, 0, 0x3ffffff), 0x94000000,
       qel_vma(-4), RELOC_STATUS_OK, 0x97ffffff},
      {howto_of(4, 26, 2, 0, OVERFLOW_SIGNED, 0, 0x3ffffff), 0x94000000, 0x8000000,
       RELOC_STATUS_OVERFLOW, 0x96000000},
      // ADD immediate: 12 bits at bit 10, never checked.
      {howto_of(4, 12, 0, 10, OVERFLOW_NONE, 0, 0x3ffc00), 0x91000000, 0x12345,
       RELOC_STATUS_OK, 0x910d1400},
      // A 16-bit unsigned field keeps the bits around it.
      {howto_of(4, 16, 0, 0, OVERFLOW_UNSIGNED, 0, 0xffff), 0xabcd0000, 0xffff,
       RELOC_STATUS_OK, 0xabcdffff},
      {howto_of(4, 16, 0, 0, OVERFLOW_UNSIGNED, 0, 0xffff), 0xabcd0000, 0x10000,
       RELOC_STATUS_OVERFLOW, 0xabcd0000},
      // Partial in place: the old field joins the sum and the overflow test.
      {howto_of(4, 16, 0, 0, OVERFLOW_BITFIELD, 0xffff, 0xffff), 0x00000010, 0x20,
       RELOC_STATUS_OK, 0x00000030},
      {howto_of(4, 16, 0, 0, OVERFLOW_BITFIELD, 0xffff, 0xffff), 0x00007ff0, 0x9000,
       RELOC_STATUS_OVERFLOW, 0x00000ff0},
      {howto_of(4, 16, 0, 0, OVERFLOW_UNSIGNED, 0xffff, 0xffff), 0x00000010, 0xfff0,
       RELOC_STATUS_OVERFLOW, 0x00000000},
  };
  for (const row &r : rows) {
    qel_byte word[4];
    memcpy(word, &r.before, 4);  // the host is little-endian, like the file
    // The call changes the local copy of the word, and the row's status and stored word are
    // checked separately, because a failing status does not mean an untouched field.
    EXPECT_EQ(_qel_relocate_contents(&r.howto, file->file, r.value, word), r.status)
        << std::hex << r.value;
    uint32_t after;
    memcpy(&after, word, 4);
    EXPECT_EQ(after, r.after) << std::hex << r.value;
  }
}

TEST_F(field_fixture, FieldsOutsideTheSectionAreOutOfRange) {
  asection *text = qel_section_named(file->file, ".text");
  ASSERT_TRUE(text);
  // The offsets below are chosen for a section of exactly four bytes, which one word fills.
  ASSERT_EQ(text->size, 4u);
  reloc_howto_type word = howto_of(4, 32, 0, 0, OVERFLOW_NONE, 0, 0xffffffff);
  EXPECT_TRUE(qel_reloc_offset_fits(&word, file->file, text, 0));
  EXPECT_FALSE(qel_reloc_offset_fits(&word, file->file, text, 1));
  // The largest offset plus 4 wraps round to 3, so a plain "offset + size <= limit" would accept
  // it. The check has to hold without relying on that sum.
  EXPECT_FALSE(qel_reloc_offset_fits(&word, file->file, text, ~qel_size_type(0)));
  qel_byte contents[4] = {};
  text->output_section = text;
  EXPECT_EQ(_qel_link_apply_relocation(&word, file->file, text, contents, 1, 0, 0),
            RELOC_STATUS_OUT_OF_RANGE);
  // Clearing a field obeys the same bound as applying one: offset 2 plus 4 bytes ends at 6, beyond
  // the section's 4.
  EXPECT_EQ(_qel_zero_reloc_field(&word, file->file, text, contents, 2),
            RELOC_STATUS_OUT_OF_RANGE);
  // The section belongs to the shared file, so it goes back to being unplaced for the tests that
  // follow.
  text->output_section = nullptr;
}

// In .debug_ranges a pair of zeros ends the list, so clearing both fields of a pair to 0 would
// hide the entries after it. The field gets 1 there, and 0 in .text.
TEST_F(field_fixture, ClearedFieldsKeepRangeListsWellFormed) {
  asection *text = qel_section_named(file->file, ".text");
  reloc_howto_type word = howto_of(4, 32, 0, 0, OVERFLOW_NONE, 0, 0xffffffff);
  qel_byte contents[4] = {0xaa, 0xbb, 0xcc, 0xdd};
  EXPECT_EQ(_qel_zero_reloc_field(&word, file->file, text, contents, 0), RELOC_STATUS_OK);
  EXPECT_EQ(qel_load_le32(contents), 0u);
  // The function recognises the range section by its name, so the shared section is renamed for
  // one call and renamed back before the result is checked.
  const char *name = text->name;
  text->name = ".debug_ranges";
  // Filling the bytes again makes sure that the 1 is written over the whole word and does not lean
  // on the zeros of the previous call.
  memset(contents, 0xee, 4);
  EXPECT_EQ(_qel_zero_reloc_field(&word, file->file, text, contents, 0), RELOC_STATUS_OK);
  text->name = name;
  EXPECT_EQ(qel_load_le32(contents), 1u);
}

}  // namespace

namespace {

// The error callback receives no user pointer of the test's own, so the messages are collected in
// a global. It is not cleared between tests.
std::string link_errors;
// The format string alone is kept and the variadic arguments are ignored; that is enough to see
// whether an error was reported.
void record_error(qel_link_info *, const char *format, ...) { link_errors += format; }

// The relocated contents the debug reader asks for: debug sections of an
// object relocated in place, fields against a discarded section cleared
// (to 1 in .debug_ranges).
TEST(RelocContents, DebugSectionsOfAnObjectRelocatedInPlace) {
  const char *source = R"(
  .text
  .space 8
f:
  ret
  .data
g:
  .word 0
  .section .debug_info,"",@progbits
  .xword f + 4
  .xword g
  .section .debug_ranges,"",@progbits
  .xword f
  .xword g
)";
  std::string log;
  std::string obj = compile("contents.s", source, "aarch64-none-elf", "", &log);
  ASSERT_FALSE(obj.empty()) << log;
  object_file o(obj);
  ASSERT_TRUE(o.file);
  // Making each section its own output section leaves it where it was, so the results are offsets
  // within the object's own sections.
  for (asection *s = o.file->sections_first; s; s = s->next) s->output_section = s;
  asection *data = qel_section_named(o.file, ".data");
  // An output section of QEL_ABS_SECTION marks the input as dropped. It must be set after the loop
  // above, which would otherwise overwrite it.
  data->output_section = QEL_ABS_SECTION;  // discarded
  qel_link_callback_table callbacks{};
  callbacks.error_message = record_error;
  qel_link_info link{};
  link.callbacks = &callbacks;
  link.input_files = o.file;
  // f stands 8 bytes into .text, so f + 4 gives 12 in .debug_info and plain f gives 8 in
  // .debug_ranges. The second field refers to g in the discarded .data and takes the cleared
  // value, 0 or 1.
  struct row {
    const char *section;
    uint64_t first, second;
  } rows[] = {{".debug_info", 12, 0}, {".debug_ranges", 8, 1}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.section);
    asection *s = qel_section_named(o.file, r.section);
    ASSERT_TRUE(s);
    // An indirect link order stands for "copy this input section"; the function takes the section
    // to read from it.
    qel_link_order order{};
    order.kind = LINK_ORDER_INDIRECT;
    order.u.indirect.section = s;
    order.size = s->size;
    // With a null buffer argument the function allocates the result itself, and the caller frees
    // it.
    qel_byte *contents = _qel_generic_relocated_contents(o.file, &link, &order, nullptr,
                                                         false, o.symbols.data());
    ASSERT_TRUE(contents);
    EXPECT_EQ(qel_load_le64(contents), r.first);
    EXPECT_EQ(qel_load_le64(contents + 8), r.second);
    free(contents);
  }
  // Discarded targets are an ordinary case here: the fields are cleared without calling the error
  // callback.
  EXPECT_EQ(link_errors, "");
}

}  // namespace

namespace {

// A relocation against a merged string section's symbol lands on the
// string's place in the merged copy.
TEST(RelocContents, SectionSymbolsOfMergedStringsFollowTheMerge) {
  const char *source = R"(
  .section .rodata.str1.1,"aMS",@progbits,1
.Labc:
  .asciz "abc"
.Lbc:
  .asciz "bc"
.Lx:
  .asciz "x"
  .data
  .xword .Labc
  .xword .Lbc
  .xword .Lx
)";
  std::string log;
  std::string obj = compile("merged.s", source, "aarch64-none-elf", "", &log);
  ASSERT_FALSE(obj.empty()) << log;
  object_file o(obj);
  ASSERT_TRUE(o.file);
  asection *strings = qel_section_named(o.file, ".rodata.str1.1");
  // Merging needs the strings flag and an entity size, here one byte per character; without them
  // the section would be left as it is and the test would prove nothing.
  ASSERT_TRUE(strings && (strings->flags & SECTION_MERGE_STRINGS));
  ASSERT_EQ(strings->entity_size, 1u);

  qel *output = qel_open_write((scratch() + "/merged-out.bin").c_str(), "binary");
  ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
  // The binary target does not merge sections by itself, so the output gets a copy of its vector
  // with merging switched on. The copy is a local, and the output must not keep its address after
  // the test.
  qel_target_vector merging = *output->target;
  merging.merges_sections = 1;
  output->target = &merging;
  qel_link_callback_table callbacks{};
  callbacks.error_message = record_error;
  qel_link_info link{};
  link.callbacks = &callbacks;
  link.output_file = output;
  link.input_files = o.file;
  // The link hash table is made for the output file and must exist before the merge, which
  // receives it through the link info.
  link.hash = _qel_generic_new_link_table(output);
  ASSERT_TRUE(link.hash);
  for (asection *s = o.file->sections_first; s; s = s->next) s->output_section = s;
  // The merge comes before the contents are fetched, because it decides where each string ends up.
  // It also shrinks the section from 4 + 3 + 2 = 9 bytes to 6, since "bc" can share the tail of
  // "abc".
  ASSERT_TRUE(_qel_merge_link_sections(output, &link));
  EXPECT_EQ(strings->size, 6u);  // "abc\0x\0"

  asection *data = qel_section_named(o.file, ".data");
  qel_link_order order{};
  order.kind = LINK_ORDER_INDIRECT;
  order.u.indirect.section = data;
  order.size = data->size;
  qel_byte *contents =
      _qel_generic_relocated_contents(output, &link, &order, nullptr, false, o.symbols.data());
  ASSERT_TRUE(contents);
  // The old offsets 0, 4 and 7 become 0, 1 and 4: "abc" stays first, "bc" starts at its second
  // character, and "x" follows the terminator.
  EXPECT_EQ(qel_load_le64(contents), 0u);
  EXPECT_EQ(qel_load_le64(contents + 8), 1u);
  EXPECT_EQ(qel_load_le64(contents + 16), 4u);
  free(contents);
  // The hash table is released through the output file while that file is still open, and the
  // stock vector is put back before closing.
  _qel_generic_link_table_free(output);
  output->target = &binary_vec;
  qel_close_without_writing(output);
}

}  // namespace

namespace {

// The callbacks append a tagged line to this string, so a test can tell which of them ran and
// would also notice a second call.
std::string reports;
void report_error(qel_link_info *, const char *format, ...) {
  reports += std::string("error ") + format;
}
void report_overflow(qel_link_info *, qel_link_hash_entry *, const char *name,
                     const char *howto, qel_vma, qel *, asection *, qel_vma) {
  reports += std::string("overflow ") + name + " " + howto;
}
// The flag becomes part of the recorded text, so the test also fixes that an undefined symbol is
// reported as an error and not as a warning.
void report_undefined(qel_link_info *, const char *name, qel *, asection *, qel_vma,
                      bool is_error) {
  reports += std::string("undefined ") + name + (is_error ? " error" : "");
}
void report_dangerous(qel_link_info *, const char *text, qel *, asection *, qel_vma) {
  reports += std::string("dangerous ") + text;
}

// Feeds each status to the reporting function with one fixed relocation and compares the complete
// record, so a report to the wrong callback fails as well as a missing one.
TEST(RelocReports, EachStatusGoesToItsCallback) {
  asymbol symbol{};
  symbol.name = "target";
  asymbol *pointer = &symbol;
  reloc_howto_type howto{};
  howto.name = "R_TEST";
  // The entry reaches its symbol through a pointer to a pointer; the overflow and undefined
  // reports take the name "target" from there.
  arelent entry{&pointer, 4, 0, &howto};
  asection section{};
  section.name = ".text";
  qel_link_callback_table callbacks{};
  callbacks.error_message = report_error;
  callbacks.on_reloc_overflow = report_overflow;
  callbacks.on_undefined_symbol = report_undefined;
  callbacks.on_reloc_dangerous = report_dangerous;
  qel_link_info link{};
  link.callbacks = &callbacks;
  struct row {
    qel_reloc_status_type status;
    const char *report;
  } rows[] = {
      {RELOC_STATUS_OK, ""},
      {RELOC_STATUS_OVERFLOW, "overflow target R_TEST"},
      {RELOC_STATUS_OUT_OF_RANGE,
       "error %X%P: %pB(%pA): relocation \"%pR\" goes out of range\n"},
      {RELOC_STATUS_NOT_SUPPORTED,
       "error %X%P: %pB(%pA): relocation \"%pR\" is not supported\n"},
      {RELOC_STATUS_UNDEFINED, "undefined target error"},
      {RELOC_STATUS_DANGEROUS, "dangerous too far"},
      {RELOC_STATUS_OTHER,
       "error %X%P: %pB(%pA): relocation \"%pR\" returns an unrecognized value %x\n"},
  };
  for (const row &r : rows) {
    reports.clear();
    // The text "too far" is passed with each status but shows up only for the dangerous one. The
    // file may be null here because these callbacks do not look at it.
    _qel_report_reloc_status(nullptr, &link, &section, &entry, "too far", r.status);
    EXPECT_EQ(reports, r.report) << r.status;
  }
}

}  // namespace

namespace {

// qel_apply_relocation on a 4-byte section of a real object: undefined
// and weak undefined symbols, PC-relative places, fields past the end,
// and relocatable output.
TEST_F(field_fixture, ApplyRelocationByCase) {
  asection *text = qel_section_named(file->file, ".text");
  ASSERT_TRUE(text);
  // This section lives on the stack while the shared file's .text points to it, so that link has
  // to be cut before the test ends.
  asection placed{};
  placed.name = ".placed";
  placed.vma = 0x1000;
  placed.output_section = &placed;
  text->output_section = &placed;
  text->output_offset = 0x20;
  reloc_howto_type abs32 = howto_of(4, 32, 0, 0, OVERFLOW_BITFIELD, 0, 0xffffffff);
  reloc_howto_type pcrel32 = howto_of(4, 32, 0, 0, OVERFLOW_SIGNED, 0, 0xffffffff);
  // With pc_offset set, the relocation's own address within the section is subtracted along with
  // the section's start.
  pcrel32.pc_relative = pcrel32.pc_offset = 1;
  asymbol defined{nullptr, "d", 0x10, SYMBOL_GLOBAL, text, {}};
  asymbol undefined{nullptr, "u", 0, SYMBOL_GLOBAL, QEL_UND_SECTION, {}};
  asymbol weak{nullptr, "w", 0, SYMBOL_WEAK, QEL_UND_SECTION, {}};
  struct row {
    asymbol *symbol;
    const reloc_howto_type *howto;
    qel_vma address, addend;
    qel_reloc_status_type status;
    // The field is checked for failures too. An undefined symbol counts as 0 and still leaves the
    // addend 4 in the field, whereas an out-of-range place leaves the bytes alone.
    uint32_t field;
  } rows[] = {
      // 0x10 in a section placed at 0x1000 + 0x20.
      {&defined, &abs32, 0, 4, RELOC_STATUS_OK, 0x1034},
      {&weak, &abs32, 0, 4, RELOC_STATUS_OK, 4},
      {&undefined, &abs32, 0, 4, RELOC_STATUS_UNDEFINED, 4},
      // The place is 0x1020: the symbol lies 0x10 after it.
      {&defined, &pcrel32, 0, 0, RELOC_STATUS_OK, 0x10},
      {&defined, &abs32, 1, 0, RELOC_STATUS_OUT_OF_RANGE, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.symbol->name);
    qel_byte data[4] = {};
    asymbol *pointer = r.symbol;
    // A fresh entry is built for each row, because applying a relocation can change the entry
    // itself, as the relocatable case below shows.
    arelent entry{&pointer, r.address, r.addend, r.howto};
    char *message = nullptr;
    // The null before the message pointer is the output file. Null asks for final contents; a file
    // there asks for relocatable output.
    EXPECT_EQ(qel_apply_relocation(file->file, &entry, data, text, nullptr, &message),
              r.status);
    EXPECT_EQ(qel_load_le32(data), r.field);
  }
  // Relocatable output: the addend takes the value, the contents stay.
  qel_byte data[4] = {};
  asymbol *pointer = &defined;
  arelent entry{&pointer, 0, 4, &abs32};
  char *message = nullptr;
  EXPECT_EQ(qel_apply_relocation(file->file, &entry, data, text, file->file, &message),
            RELOC_STATUS_OK);
  // 0x10 + 0x20 + 4 = 0x34. The base 0x1000 is left out because a later link adds it. The entry's
  // address moves by the section's offset as well, from 0 to 0x20.
  EXPECT_EQ(entry.addend, 0x34u);  // value + section offset + addend, no base
  EXPECT_EQ(entry.address, 0x20u);
  EXPECT_EQ(qel_load_le32(data), 0u);
  // A section not placed yet: a PC-relative place counts from its start.
  text->output_section = nullptr;
  // The offset goes back to 0 together with the output section. The place is then 0, and the
  // symbol at 0x10 lies 0x10 after it.
  text->output_offset = 0;
  arelent unplaced{&pointer, 0, 0, &pcrel32};
  EXPECT_EQ(qel_apply_relocation(file->file, &unplaced, data, text, nullptr, &message),
            RELOC_STATUS_OK);
  EXPECT_EQ(qel_load_le32(data), 0x10u);
}

}  // namespace
