// The small ELF link utilities: the discarded-target action by section,
// the kept twin of a discarded duplicate, section-type matching, the
// DT_NEEDED list of an ld.lld-19 shared object against llvm-readelf-19 -d,
// and the complex relocation applier.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "link-test-util.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-section.h"
#include "tests/testlib/scratch.h"

namespace {

// Runs the small link helpers on hand-filled sections and on tiny objects that are assembled and
// linked for the test. The first two tests need no file: they fill sections and their ELF data on
// the stack. shared_fixture wraps the assembler, ld.lld-19 and the readelf parse for the
// needed-list and section-type checks, and complex_fixture adds one open object whose byte order
// the complex relocations use. complex_addend packs a field description into the addend, and the
// two tests over it compare the bytes afterwards as well as the status.
TEST(DiscardedRelocAction, BySectionNameTypeAndDebugFlag) {
  // A dot or the end of the name has to follow .eh_frame: .eh_frame.text.f counts as frame data,
  // while .eh_frame_hdr and .eh_framex get the same complain-and-pretend action as .text.
  struct row {
    const char *name;
    flagword flags;
    uint32_t type;
    unsigned action;
  } rows[] = {
      {".debug_info", SECTION_DEBUG_INFO, 1, ELF_DISCARDED_PRETEND},
      {".eh_frame", 0, 1, 0},
      {".eh_frame.text.f", 0, 1, 0},
      {".eh_frame_hdr", 0, 1, ELF_DISCARDED_COMPLAIN | ELF_DISCARDED_PRETEND},
      {".eh_framex", 0, 1, ELF_DISCARDED_COMPLAIN | ELF_DISCARDED_PRETEND},
      {".gcc_except_table", 0, 1, 0},
      {".sframe", 0, SHT_GNU_SFRAME, 0},
      {".text", 0, 1, ELF_DISCARDED_COMPLAIN | ELF_DISCARDED_PRETEND},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    elf_section_info info{};
    info.this_hdr.sh_type = r.type;
    asection s{};
    s.name = r.name;
    s.flags = r.flags;
    s.section_data = &info;
    EXPECT_EQ(_qel_elf_discarded_reloc_action(&s), r.action);
  }
}

TEST(KeptTwin, FollowsTheChainWhenSizesAgree) {
  asection discarded{}, kept{}, last{};
  discarded.size = kept.size = last.size = 16;
  EXPECT_EQ(_qel_elf_find_kept_twin(&discarded, nullptr), nullptr);
  discarded.kept_section = &kept;
  kept.kept_section = &last;
  EXPECT_EQ(_qel_elf_find_kept_twin(&discarded, nullptr), &last);
  EXPECT_EQ(discarded.kept_section, &last);  // stored for the next call

  // The size before relaxation is what counts when there is one.
  asection relaxed{}, other{};
  // The relaxed size is 8 and the original 16. The 16 bytes of other match the original, so it
  // qualifies; with 12 bytes it matches neither and there is no twin.
  relaxed.size = 8;
  relaxed.rawsize = 16;
  relaxed.kept_section = &other;
  other.size = 16;
  EXPECT_EQ(_qel_elf_find_kept_twin(&relaxed, nullptr), &other);
  other.size = 12;
  relaxed.kept_section = &other;
  EXPECT_EQ(_qel_elf_find_kept_twin(&relaxed, nullptr), nullptr);

  // A kept group whose member cannot be chosen gives no twin.
  asection group{};
  group.flags = SECTION_IS_GROUP;
  // The size equals that of discarded, so a null answer comes from the group offering no member
  // and not from a size mismatch.
  group.size = 16;
  discarded.kept_section = &group;
  EXPECT_EQ(_qel_elf_find_kept_twin(&discarded, nullptr), nullptr);
}

struct shared_fixture : testing::Test {
  testlib::scratch_dir dir{"elf-link-utils"};

  std::string build_object(const std::string &name, const std::string &asm_text) {
    std::string src = dir.file(name + ".s"), obj = dir.file(name + ".o"), log;
    linktest::write_file(src, asm_text);
    // EXPECT instead of ASSERT, because a fatal assertion returns without a value and cannot stand
    // in a function that returns a string.
    EXPECT_TRUE(linktest::assemble(src, obj, &log)) << log;
    return obj;
  }
  std::string link_shared(const std::string &name, const std::string &inputs) {
    bool ok = false;
    std::string out = dir.file(name);
    // Runs inside the scratch directory so that inputs can be given by bare name. The soname is
    // what a later link records as NEEDED, so the parsed lists hold bare names too.
    std::string log = linktest::shell("cd '" + dir.path() +
                                          "' && ld.lld-19 -shared -soname " +
                                          name + " " + inputs + " -o '" + out +
                                          "' 2>&1",
                                      &ok);
    EXPECT_TRUE(ok) << log;
    return out;
  }
  // NEEDED names in .dynamic order.
  std::vector<std::string> readelf_needed(const std::string &path) {
    std::string out = linktest::shell("llvm-readelf-19 -d '" + path + "'");
    std::vector<std::string> names;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (line.find("(NEEDED)") == std::string::npos) continue;
      // Cuts the name out of the brackets: for "[liba.so]" open + 1 skips the bracket and close -
      // open - 1 is 7.
      size_t open = line.find('['), close = line.find(']');
      names.push_back(line.substr(open + 1, close - open - 1));
    }
    return names;
  }
};

TEST_F(shared_fixture, NeededEntriesMatchReadelfNewestFirst) {
  std::string a = build_object("a", ".globl fa\n.type fa,%function\nfa: ret\n");
  std::string b = build_object("b", ".globl fb\n.type fb,%function\nfb: ret\n");
  std::string c = build_object("c", ".globl fc\nfc: bl fa\n bl fb\n ret\n");
  link_shared("liba.so", "a.o");
  link_shared("libb.so", "b.o");
  std::string libc_ = link_shared("libc3.so", "c.o liba.so libb.so");
  std::vector<std::string> expected = readelf_needed(libc_);
  ASSERT_EQ(expected.size(), 2u);

  qel *file = linktest::open_object(libc_);
  ASSERT_TRUE(file);
  // A value that is not a list, so a call that left it unwritten could not pass for an empty one.
  elf_needed_entry *list = reinterpret_cast<elf_needed_entry *>(1);
  ASSERT_TRUE(qel_elf_needed_entries(file, &list));
  std::vector<std::string> got;
  for (elf_needed_entry *e = list; e; e = e->next) {
    EXPECT_EQ(e->file, file);
    // Inserting at the front turns the newest-first list back into .dynamic order, which is how
    // readelf_needed collects it.
    got.insert(got.begin(), e->name);  // each entry went to the head
  }
  EXPECT_EQ(got, expected);
  qel_close_file(file);

  // An object without .dynamic: an empty list, and success.
  qel *object = linktest::open_object(a);
  ASSERT_TRUE(object);
  ASSERT_TRUE(qel_elf_needed_entries(object, &list));
  // Until the call above, list still held the entries of the file closed before it, so the null
  // shows that the head is reset.
  EXPECT_EQ(list, nullptr);

  // Section types: PROGBITS against NOBITS, and the permissive cases.
  std::string d = build_object("d", ".text\nnop\n.bss\n.zero 8\n.data\n.word 1\n");
  qel *two = linktest::open_object(d);
  ASSERT_TRUE(two);
  asection *text = qel_section_named(two, ".text");
  asection *bss = qel_section_named(two, ".bss");
  asection *data = qel_section_named(two, ".data");
  asection *text_a = qel_section_named(object, ".text");
  EXPECT_TRUE(qel_elf_sections_same_type(two, text, object, text_a));
  EXPECT_TRUE(qel_elf_sections_same_type(two, text, two, data));
  EXPECT_FALSE(qel_elf_sections_same_type(two, text, two, bss));
  EXPECT_TRUE(qel_elf_sections_same_type(two, text, two, nullptr));
  qel_close_file(two);
  qel_close_file(object);
}

// Complex relocations on a little-endian AArch64 object's byte order.
struct complex_fixture : shared_fixture {
  qel *file = nullptr;
  void SetUp() override {
    file = linktest::open_object(build_object("k", ".text\nnop\n"));
    ASSERT_TRUE(file);
  }
  void TearDown() override {
    if (file) qel_close_file(file);
  }
};

uint64_t complex_addend(unsigned start, unsigned length, unsigned word,
                        unsigned chunk, bool lsb0, bool is_signed,
                        bool truncate) {
  // Packs start at bit 0, length at 6, word at 18, chunk at 22 and the three flags at 27 to 29.
  // Start 7, length 8, word 4 and chunk 2 with lsb0 give 0x7 + 0x200 + 0x100000 + 0x800000 +
  // 0x8000000 = 0x8900207.
  return start | (length << 6) | (uint64_t(word) << 18) |
         (uint64_t(chunk) << 22) | (uint64_t(lsb0) << 27) |
         (uint64_t(is_signed) << 28) | (uint64_t(truncate) << 29);
}

TEST_F(complex_fixture, FieldsWrittenChunkByChunk) {
  // In the first row bits 7 to 0 of 0x22114433 become 0xab, giving 0x221144ab, stored as the
  // chunks 0x2211 and 0x44ab: 11 22 ab 44. Without lsb0, start 0 counts from the top bit, so the
  // 0x22 byte is replaced instead. In the row with length 12, bits 11 to 0 of 0x44332211 become
  // 0xfff, giving 0x44332fff. Length 0 in the 8-byte row covers the full 64 bits.
  struct row {
    const char *what;
    unsigned start, length, word, chunk;
    bool lsb0, is_signed, truncate;
    uint64_t value;
    qel_reloc_status_type status;
    std::vector<uint8_t> after;  // of bytes 11 22 33 44 55 66 77 88
  } rows[] = {
      // Two 16-bit chunks in file order: the word is 0x22114433.
      {"low byte, two chunks", 7, 8, 4, 2, true, false, false, 0xab,
       RELOC_STATUS_OK, {0x11, 0x22, 0xab, 0x44, 0x55, 0x66, 0x77, 0x88}},
      {"top byte numbered from the top", 0, 8, 4, 2, false, false, false, 0xab,
       RELOC_STATUS_OK, {0x11, 0xab, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      {"one 4-byte chunk", 11, 12, 4, 4, true, false, false, 0xfff,
       RELOC_STATUS_OK, {0xff, 0x2f, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      {"unsigned overflow still writes", 7, 8, 4, 4, true, false, false, 0x1cd,
       RELOC_STATUS_OVERFLOW, {0xcd, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      {"truncate skips the check", 7, 8, 4, 4, true, false, true, 0x1cd,
       RELOC_STATUS_OK, {0xcd, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      {"signed fits", 7, 8, 4, 4, true, true, false, uint64_t(-2),
       RELOC_STATUS_OK, {0xfe, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      {"one 8-byte chunk, whole word", 63, 0, 8, 8, true, false, true,
       0x0102030405060708ull, RELOC_STATUS_OK,
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {"byte chunks", 15, 16, 2, 1, true, false, false, 0xbeef,
       RELOC_STATUS_OK, {0xbe, 0xef, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
  };
  asection section{};
  section.size = 8;
  section.owner = file;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> bytes = {0x11, 0x22, 0x33, 0x44,
                                  0x55, 0x66, 0x77, 0x88};
    Elf_Internal_Rela rel{0, 0,
                          int64_t(complex_addend(r.start, r.length, r.word,
                                                 r.chunk, r.lsb0, r.is_signed,
                                                 r.truncate))};
    EXPECT_EQ(qel_elf_apply_complex_reloc(file, &section, bytes.data(), &rel,
                                          r.value),
              r.status);
    EXPECT_EQ(bytes, r.after);
  }
}

TEST_F(complex_fixture, LayoutsThatCannotApplyAreRefused) {
  asection section{};
  section.size = 8;
  section.owner = file;
  // A refused layout must leave the buffer as it was, so this copy is compared after each row.
  std::vector<uint8_t> bytes(8, 0x5a), before = bytes;
  // The last two layouts are valid and fail on range: 5 + 4 = 9 and 1 + 8 = 9 both pass the
  // section's 8 bytes. Word 6 with chunk 4 fails earlier, since 6 % 4 is 2.
  struct row {
    unsigned word, chunk;
    uint64_t offset;
    qel_reloc_status_type status;
  } rows[] = {
      {4, 3, 0, RELOC_STATUS_NOT_SUPPORTED},  // not a chunk size
      {2, 4, 0, RELOC_STATUS_NOT_SUPPORTED},  // chunk wider than the word
      {6, 4, 0, RELOC_STATUS_NOT_SUPPORTED},  // not a divisor
      {4, 0, 0, RELOC_STATUS_NOT_SUPPORTED},
      {4, 4, 5, RELOC_STATUS_OUT_OF_RANGE},   // field past the section
      {8, 8, 1, RELOC_STATUS_OUT_OF_RANGE},
  };
  for (const row &r : rows) {
    // Makes a distinct trace number from the layout, such as 403 for word 4 with chunk 3.
    SCOPED_TRACE(r.word * 100 + r.chunk);
    Elf_Internal_Rela rel{r.offset, 0,
                          int64_t(complex_addend(7, 8, r.word, r.chunk, true,
                                                 false, false))};
    EXPECT_EQ(qel_elf_apply_complex_reloc(file, &section, bytes.data(), &rel,
                                          1),
              r.status);
    EXPECT_EQ(bytes, before);
  }
}

}  // namespace
