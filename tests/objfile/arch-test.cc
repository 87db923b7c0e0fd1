// Architecture records: name and number lookups, compatibility, address
// printing, the ARM architecture note (including lying note sizes) and
// the mapping-symbol tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objfile/qel-target-stock.h"
#include "objfile/qel.h"

namespace {

// Checks how the library identifies machines: lookups turn a text or a number into a shared
// constant record, the compatibility calls choose between two such records, and a file carries the
// record chosen for it. Because records are shared, most compatibility results are compared by
// pointer. The ARM note tests build a little-endian note byte by byte, place it in a memory-backed
// section, and then read the machine from it or have its text rewritten to suit the file's record.
// The files here are bare records that no path stands behind.
TEST(ArchLookup, ByString) {
  // Matching ignores case and also accepts processor names, which resolve to the record of their
  // architecture: "cortex-a53" finds ARM machine 23. A prefix must fit as well, so
  // "mips:cortex-a53" finds nothing although the bare name does.
  struct {
    const char *text;
    unsigned int arch;
    uint64_t machine;
    const char *display;  // NULL: no record
  } cases[] = {
      {"aarch64", ARCH_AARCH64, 0, "aarch64"},
      {"AArch64:ILP32", ARCH_AARCH64, 0x20, "aarch64:ilp32"},
      {"cortex-a76ae", ARCH_AARCH64, 0, "aarch64"},
      {"aarch64:aarch64", ARCH_AARCH64, 0x40, "aarch64:llp64"},
      {"aarch64:armv8-r", ARCH_AARCH64, 1, "aarch64:armv8-r"},
      {"cortex-a53", ARCH_ARM, 23, "armv8-a"},
      {"arm:cortex-m4", ARCH_ARM, 22, "armv7e-m"},
      {"arm_any", ARCH_ARM, 0, "arm"},
      {"armv6s-m", ARCH_ARM, 21, "armv6s-m"},
      {"arm", ARCH_ARM, 0, "arm"},
      {"x86-64", 0, 0, nullptr},
      {"mips:cortex-a53", 0, 0, nullptr},
  };
  for (const auto &c : cases) {
    const qel_arch_info *r = qel_find_arch_by_string(c.text);
    if (!c.display) {
      EXPECT_EQ(r, nullptr) << c.text;
      // A missing record has no fields to compare, so the row ends here before r is dereferenced.
      continue;
    }
    ASSERT_NE(r, nullptr) << c.text;
    EXPECT_EQ(r->arch, c.arch) << c.text;
    EXPECT_EQ(r->machine, c.machine) << c.text;
    EXPECT_STREQ(r->display_name, c.display) << c.text;
  }
}

TEST(ArchLookup, ByNumberAndNames) {
  // Machine 0 is first met on the list head.
  EXPECT_STREQ(qel_lookup_arch(ARCH_AARCH64, 0)->display_name, "aarch64");
  EXPECT_STREQ(qel_lookup_arch(ARCH_AARCH64, 0x40)->display_name,
               "aarch64:llp64");
  EXPECT_STREQ(qel_lookup_arch(ARCH_AARCH64, 0x20)->display_name,
               "aarch64:ilp32");
  EXPECT_STREQ(qel_lookup_arch(ARCH_ARM, 0)->display_name, "arm");
  EXPECT_EQ(qel_lookup_arch(ARCH_ARM, 11), nullptr);
  // Lookup answers null for a number without a record, while the printable form substitutes a
  // fixed text, so its result can be printed directly.
  EXPECT_STREQ(qel_printable_arch_mach(ARCH_ARM, 11), "UNKNOWN!");
  EXPECT_STREQ(qel_printable_arch_mach(ARCH_ARM, 28), "armv9-a");
  EXPECT_EQ(qel_arch_mach_octets_per_byte(ARCH_UNKNOWN, 0), 1u);

  const char **names = qel_list_arch_names();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> all;
  for (int i = 0; names[i]; ++i) all.push_back(names[i]);
  // The list ends with a null entry. Only the array is released; the strings were copied out first
  // and are not freed here.
  free(names);
  // The count and the positions depend on the record lists: four AArch64 records come first, which
  // puts "arm" at index 4. Adding a record means changing these numbers.
  ASSERT_EQ(all.size(), 33u);
  EXPECT_EQ(all.front(), "aarch64");
  EXPECT_EQ(all[4], "arm");
  EXPECT_EQ(all.back(), "arm_any");
}

// The default matcher ignores case but wants the whole name: neither digits nor a name with a ":x"
// suffix matches the unknown record.
TEST(ArchLookup, UnknownRecordMatchesDigitsItself) {
  EXPECT_TRUE(_qel_arch_default_matches_name(&qel_unknown_arch, "unknown"));
  EXPECT_TRUE(_qel_arch_default_matches_name(&qel_unknown_arch, "UNKNOWN"));
  EXPECT_FALSE(_qel_arch_default_matches_name(&qel_unknown_arch, "68000"));
  EXPECT_FALSE(_qel_arch_default_matches_name(&qel_unknown_arch, "unknown:x"));
}

// Covers the three outcomes of a choice. A default record gives way to a more specific one, of two
// ARM machines the higher number wins (7 against 19 gives 19), and null means that the pair cannot
// be combined, as with the ILP32 record or another architecture.
TEST(ArchCompat, PickCompatible) {
  const qel_arch_info *a64 = &qel_aarch64_arch_list[0];
  const qel_arch_info *llp64 = &qel_aarch64_arch_list[1];
  const qel_arch_info *ilp32 = &qel_aarch64_arch_list[2];
  const qel_arch_info *r8 = &qel_aarch64_arch_list[3];
  EXPECT_EQ(a64->pick_compatible(ilp32, a64), nullptr);
  EXPECT_EQ(a64->pick_compatible(a64, r8), r8);
  EXPECT_EQ(a64->pick_compatible(r8, r8), r8);
  EXPECT_EQ(a64->pick_compatible(llp64, llp64), llp64);
  EXPECT_EQ(a64->pick_compatible(a64, &qel_arm_arch_list[0]), nullptr);
  const qel_arch_info *arm = &qel_arm_arch_list[0];
  const qel_arch_info *v7 = qel_lookup_arch(ARCH_ARM, 19);
  const qel_arch_info *v5 = qel_lookup_arch(ARCH_ARM, 7);
  EXPECT_EQ(arm->pick_compatible(arm, v7), v7);  // default gives way
  EXPECT_EQ(arm->pick_compatible(v5, v7), v7);
  // The generic picker follows the same higher-number rule and also refuses a different
  // architecture.
  EXPECT_EQ(_qel_arch_pick_compatible(v5, v7), v7);
  EXPECT_EQ(_qel_arch_pick_compatible(v5, a64), nullptr);

  qel *a = _qel_new_file_record(), *b = _qel_new_file_record();
  a->target = b->target = &ihex_vec;
  // Neither file has an architecture yet. With the last argument false that is refused, even once
  // b has a record. Passing true accepts the unknown side and returns the other file's record.
  EXPECT_EQ(qel_arch_compatible_files(a, b, false), nullptr);
  qel_set_arch_record(b, v5);
  EXPECT_EQ(qel_arch_compatible_files(a, b, true), v5);
  EXPECT_EQ(qel_arch_compatible_files(a, b, false), nullptr);
  // The raw binary target lifts the refusal: the same call with false now yields b's record.
  a->target = &binary_vec;
  EXPECT_EQ(qel_arch_compatible_files(a, b, false), v5);
  _qel_delete_record(a);
  _qel_delete_record(b);
}

TEST(ArchFile, AccessorsAndAddressPrinting) {
  qel *file = _qel_new_file_record();
  file->target = &ihex_vec;
  // With no architecture set this target counts as 32 bits wide, so printing 0x123456789abc keeps
  // only the low eight digits.
  EXPECT_EQ(qel_file_class_bits(file), 32u);
  char buffer[32];
  qel_format_address(file, buffer, 0x123456789abcULL);
  EXPECT_STREQ(buffer, "56789abc");
  EXPECT_FALSE(_qel_set_arch_and_machine(file, ARCH_ARM, 11));
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
  // A refused machine number leaves the record at the unknown one, not at a half-set state.
  EXPECT_EQ(qel_arch_record_of(file), &qel_unknown_arch);
  ASSERT_TRUE(_qel_set_arch_and_machine(file, ARCH_AARCH64, 0x40));
  EXPECT_EQ(qel_machine_of(file), 0x40u);
  EXPECT_EQ(qel_address_bits_of(file), 64u);
  EXPECT_EQ(qel_byte_bits_of(file), 8u);
  EXPECT_STREQ(qel_printable_name(file), "aarch64:llp64");
  EXPECT_EQ(qel_file_class_bits(file), 64u);
  // The width now follows the AArch64 record: 64 bits print as sixteen digits padded with zeros.
  qel_format_address(file, buffer, 0x1234);
  EXPECT_STREQ(buffer, "0000000000001234");
  EXPECT_EQ(qel_octets_per_byte_of(file, nullptr), 1u);
  _qel_delete_record(file);
}

// A marker is '$', one letter, and then either the end or a dot, so "$x.foo" passes and "$xy" does
// not. The kind asked for must also fit the letter: "$b" counts for ARM only when other markers
// are wanted. Letter case matters, and "$d" is shared by both architectures while "$x" and "$t"
// are not.
TEST(MarkerSymbols, AArch64AndArm) {
  struct {
    const char *name;
    unsigned int kinds;
    bool aarch64, arm;
  } cases[] = {
      {"$x", MARKER_MAPPING, true, false},
      {"$x.foo", MARKER_MAPPING, true, false},
      {"$xy", MARKER_MAPPING, false, false},
      {"$d", MARKER_MAPPING, true, true},
      {"$d", MARKER_TAG, false, false},
      {"$m.1", MARKER_TAG, true, true},
      {"$t", MARKER_MAPPING, false, true},
      {"$b", MARKER_OTHER, false, true},
      {"$b", MARKER_MAPPING | MARKER_TAG, false, false},
      {"$B", MARKER_OTHER, false, false},
      {"x", 7, false, false},
      {"", 7, false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(qel_aarch64_marker_symbol_test(c.name, c.kinds), c.aarch64)
        << c.name << " " << c.kinds;
    EXPECT_EQ(qel_arm_marker_symbol_test(c.name, c.kinds), c.arm)
        << c.name << " " << c.kinds;
  }
}

// ---- ARM architecture notes ----

std::vector<qel_byte> note(uint32_t name_size, uint32_t descriptor_size,
                           const char *name, const std::string &descriptor) {
  // The layout is three 32-bit words, eight name bytes at offset 12 and the descriptor at offset
  // 20. The sizes in the header are written as given, independent of the real bytes, which lets
  // the cases below lie about them.
  std::vector<qel_byte> bytes(20 + descriptor.size());
  auto put = [&](size_t at, uint32_t v) {
    // Lowest byte first, to agree with the little-endian target the notes are read through.
    for (int i = 0; i < 4; ++i) bytes[at + i] = qel_byte(v >> (8 * i));
  };
  put(0, name_size);
  put(4, descriptor_size);
  put(8, 1);
  // Copies eight bytes whatever name_size says, so the name must have eight readable ones. "arch:
  // " has seven characters and its terminator.
  memcpy(bytes.data() + 12, name, 8);
  memcpy(bytes.data() + 20, descriptor.data(), descriptor.size());
  return bytes;
}

constexpr qel_target_vector note_vec = [] {
  qel_target_vector v =
      qel_stock_vector("note-test", FLAVOUR_UNKNOWN, QEL_ENDIAN_LITTLE, 0);
  // The stub answers true, so that note_file can start the object format on this minimal target.
  v.init_object = _qel_stub_true;
  return v;
}();

// A memory-backed file with one in-memory section holding `contents`.
struct note_file {
  qel *file;
  asection *section;
  // The order matters: the record needs its target before it is made writable, and the format is
  // started before the section is added.
  explicit note_file(const std::vector<qel_byte> &contents) {
    file = _qel_new_file_record();
    file->target = &note_vec;
    EXPECT_TRUE(qel_make_writable(file));
    EXPECT_TRUE(qel_start_format(file, FORMAT_OBJECT));
    section = qel_new_section_with_flags(
        file, ".note", SECTION_HAS_CONTENTS | SECTION_CONTENTS_IN_MEMORY);
    EXPECT_NE(section, nullptr);
    section->size = contents.size();
    // The in-memory flag promises that the contents pointer is valid. The block comes from the
    // file's arena, so it lives as long as the file and is not freed separately.
    section->contents =
        static_cast<qel_byte *>(qel_arena_alloc(file, contents.size()));
    memcpy(section->contents, contents.data(), contents.size());
  }
  // Needs a section of at least 20 bytes, because the subtraction is unsigned.
  std::string descriptor() const {
    return std::string(reinterpret_cast<char *>(section->contents + 20),
                       section->size - 20);
  }
  ~note_file() { qel_close_without_writing(file); }
};

// Six characters and two zero bytes make up the eight the notes declare. The spelling "arch:  "
// used elsewhere differs only in having a space as its seventh byte.
const char kName[8] = {'a', 'r', 'c', 'h', ':', ' ', 0, 0};

// Zero stands for every kind of failure. The size 0xfffffff8 is the subtle one: added to the 20
// bytes before the descriptor it wraps to 12 in 32 bits, which would seem to fit the 28-byte
// section. The honest sum for size 64 is 84 and runs past it. The descriptor size also bounds the
// text: "armv4tX" cut to 5 reads as "armv4", machine 5. Eleven bytes cannot even hold the three
// header words.
TEST(ArmNote, MachineFromNote) {
  struct {
    std::vector<qel_byte> contents;
    uint64_t machine;
  } cases[] = {
      {note(8, 8, kName, std::string("armv5te\0", 8)), 9},
      {note(8, 8, kName, std::string("iWMMXt2\0", 8)), 13},
      {note(8, 8, kName, std::string("ep9312\0\0", 8)), 6},
      // A descriptor that fills its room without a terminator.
      {note(8, 6, kName, "armv4t"), 6},
      // The text is bounded by the descriptor size.
      {note(8, 5, kName, "armv4tX"), 5},
      {note(8, 8, kName, std::string("armv9\0\0\0", 8)), 0},
      // Lying sizes: the sum wraps in 32 bits, or runs past the section.
      {note(8, 0xfffffff8u, kName, std::string("armv5te\0", 8)), 0},
      {note(8, 64, kName, std::string("armv5te\0", 8)), 0},
      {note(7, 8, kName, std::string("armv5te\0", 8)), 0},
      {note(8, 8, "arch:  ", std::string("armv5te\0", 8)), 0},
      {std::vector<qel_byte>(11, 0), 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    note_file f(cases[i].contents);
    EXPECT_EQ(qel_arm_machine_from_note(f.file, ".note"), cases[i].machine)
        << i;
  }
  note_file f(note(8, 8, kName, std::string("armv5te\0", 8)));
  // A section that does not exist gives the same 0 as a note that cannot be used.
  EXPECT_EQ(qel_arm_machine_from_note(f.file, ".missing"), 0u);
}

// Captures stderr for each test so that warnings can be compared. GoogleTest allows one capture at
// a time, so each test must call warnings() exactly once, after its last operation: reading the
// text also ends the capture.
class ArmNoteRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStderr();
  }
  std::string warnings() { return testing::internal::GetCapturedStderr(); }
};

TEST_F(ArmNoteRefresh, RewritesAWrongText) {
  note_file f(note(8, 8, kName, std::string("armv4\0\0\0", 8)));
  // Machine 9 is written as "armv5te", so the stored "armv4" is out of date and has to be
  // replaced.
  f.file->arch_info = qel_lookup_arch(ARCH_ARM, 9);
  EXPECT_TRUE(qel_arm_refresh_arch_note(f.file, ".note"));
  // The new text and its terminator fill the eight-byte descriptor exactly.
  EXPECT_EQ(f.descriptor(), std::string("armv5te\0", 8));
  // Already right: nothing to do.
  EXPECT_TRUE(qel_arm_refresh_arch_note(f.file, ".note"));
  EXPECT_TRUE(qel_arm_refresh_arch_note(f.file, ".missing"));
  EXPECT_EQ(warnings(), "");
}

TEST_F(ArmNoteRefresh, RefusesATextLongerThanTheDescriptor) {
  note_file f(note(8, 6, kName, std::string("armv4\0", 6)));
  // The name is needed because the expected warning quotes it.
  qel_assign_filename(f.file, "obj.o");
  f.file->arch_info = qel_lookup_arch(ARCH_ARM, 13);  // "iWMMXt2"
  // "iWMMXt2" takes seven characters and a terminator, but the descriptor has six bytes. The
  // update is refused as a whole, so the old text survives unchanged.
  EXPECT_FALSE(qel_arm_refresh_arch_note(f.file, ".note"));
  EXPECT_EQ(f.descriptor(), std::string("armv4\0", 6));
  EXPECT_EQ(warnings(),
            "QEL: warning: unable to update contents of .note section in "
            "obj.o\n");
}

TEST_F(ArmNoteRefresh, StoreFailureWarns) {
  note_file f(note(8, 8, kName, std::string("armv4\0\0\0", 8)));
  f.file->arch_info = qel_lookup_arch(ARCH_ARM, 7);
  qel_assign_filename(f.file, "obj.o");
  // The text differs and would be rewritten, but storing into a file open for reading is refused,
  // so this reaches the failure of the store itself.
  f.file->state.direction = OPEN_READ;  // cannot be stored any more
  EXPECT_FALSE(qel_arm_refresh_arch_note(f.file, ".note"));
  EXPECT_EQ(warnings(),
            "QEL: warning: unable to update contents of .note section in "
            "obj.o\n");
  // Put back before the destructor runs, so the file is closed in the direction it was set up
  // with.
  f.file->state.direction = OPEN_WRITE;
}

// An unreadable note also returns false but prints nothing, unlike a failed update. Callers
// therefore cannot count on a warning for each failure.
TEST_F(ArmNoteRefresh, NoteOfAnotherFormIsRefused) {
  note_file f(note(8, 8, "arch:  ", std::string("armv4\0\0\0", 8)));
  EXPECT_FALSE(qel_arm_refresh_arch_note(f.file, ".note"));
  // The same wrapping size as in the lookup table: it must be caught here too, before anything is
  // written.
  note_file big(note(8, 0xfffffff8u, kName, std::string("armv4\0\0\0", 8)));
  EXPECT_FALSE(qel_arm_refresh_arch_note(big.file, ".note"));
  EXPECT_EQ(warnings(), "");
}

// Merging moves the output only upwards: input 19 raises it from 7 to 19, and a later input of 5
// leaves it at 19. Both merges report success.
TEST(ArmMachines, MergeRaisesTheOutput) {
  qel *in = _qel_new_file_record(), *out = _qel_new_file_record();
  in->target = out->target = &note_vec;
  qel_set_arch_record(in, qel_lookup_arch(ARCH_ARM, 19));
  qel_set_arch_record(out, qel_lookup_arch(ARCH_ARM, 7));
  EXPECT_TRUE(qel_arm_merge_machine_numbers(in, out));
  EXPECT_EQ(qel_machine_of(out), 19u);
  qel_set_arch_record(in, qel_lookup_arch(ARCH_ARM, 5));
  EXPECT_TRUE(qel_arm_merge_machine_numbers(in, out));
  EXPECT_EQ(qel_machine_of(out), 19u);
  _qel_delete_record(in);
  _qel_delete_record(out);
}

}  // namespace
