// Hand-made core files: segment sections, extended program-header counts,
// the notes of each owner and flavour, the AArch64 status and
// process-information notes (read, and made by the note maker), and the
// program match.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core-builder.h"
#include "objfile/aarch64/elf-aarch64.h"
#include "objfile/elf/elf-core.h"
#include "tests/elf/elf-fixtures.h"

namespace {

using namespace core_test;

// Feeds hand-made core files to the ELF reader and checks the sections and process facts it
// derives from them. Each test describes notes and segments, has make_core turn them into bytes,
// and passes those to opened_core, which writes them to a file, opens it for a named target and
// identifies its format. Tests then look up sections by name or call the core accessors.
// Descriptors for the other systems are zeroed buffers with single fields put at fixed offsets.
// The last steps go the other way and read back notes from the library's own note maker.
struct opened_core {
  qel *file = nullptr;
  bool ok = false;
  qel_error_type error = QEL_E_OK;
  opened_core(const bytes &b, const char *target = "elf64-littleaarch64",
              qel_format_kind kind = FORMAT_CORE) {
    // Shared by all instances, so two cores open in the same test never use the same file name.
    static int serial = 0;
    std::string path = elf_test::write_file("core" + std::to_string(serial++), b);
    file = qel_open_read(path.c_str(), target);
    // After a failed open, file stays null and error stays QEL_E_OK; only a failed identification
    // records a code. Tests therefore check ok before they use section or info.
    if (!file) return;
    ok = qel_identify_format(file, kind);
    // Saved at once, before a later library call can replace the last error.
    if (!ok) error = qel_last_error();
  }
  ~opened_core() {
    // The object owns the handle, so it must not be copied: both copies would close it.
    if (file) qel_close_file(file);
  }
  asection *section(const char *name) const { return qel_section_named(file, name); }
  elf_core_info *info() const { return elf_tdata(file)->core; }
};

bytes filled(size_t size, unsigned char value = 0) { return bytes(size, value); }

// Flags 5, 6 and 4 are read-execute, read-write and read-only. A segment with more memory than
// file bytes is split: the second has 0x1000 of 0x3000 bytes in the file, so load2a covers those
// and load2b starts at 0x500000 + 0x1000 with the remaining 0x2000. With no file bytes at all
// there is nothing to split, and the plain name load1 is kept.
TEST(CoreSegments, SplitAndEmptyLoadSegmentsGetTheirNames) {
  // Index 0 is the note segment; 1 has no file bytes, 2 is split, 3 full.
  bytes b = make_core({}, {{1, 5, 0x1000, 0x400000, 0, 0x2000, 0x1000},
                           {1, 6, 0x1000, 0x500000, 0x1000, 0x3000, 0x1000},
                           {1, 4, 0x2000, 0x600000, 0x800, 0x800, 0x1000}},
                     {.min_size = 0x3000});
  opened_core c(b);
  ASSERT_TRUE(c.ok) << qel_error_text(c.error);
  struct expect {
    const char *name;
    uint64_t vma, size, filepos;
    bool contents, code, read_only;
  } table[] = {
      {"load1", 0x400000, 0x2000, 0x1000, false, true, true},
      {"load2a", 0x500000, 0x1000, 0x1000, true, false, false},
      {"load2b", 0x501000, 0x2000, 0x2000, false, false, false},
      {"load3", 0x600000, 0x800, 0x2000, true, false, true},
  };
  for (const expect &e : table) {
    asection *s = c.section(e.name);
    ASSERT_NE(s, nullptr) << e.name;
    EXPECT_EQ(s->vma, e.vma) << e.name;
    EXPECT_EQ(s->size, e.size) << e.name;
    EXPECT_EQ(uint64_t(s->file_position), e.filepos) << e.name;
    EXPECT_EQ((s->flags & SECTION_HAS_CONTENTS) != 0, e.contents) << e.name;
    EXPECT_EQ((s->flags & SECTION_CODE) != 0, e.code) << e.name;
    EXPECT_EQ((s->flags & SECTION_READ_ONLY) != 0, e.read_only) << e.name;
    EXPECT_TRUE(s->flags & SECTION_ALLOCATED) << e.name;
  }
  // The alignment is kept as a power of two: 0x1000 is 2 to the 12th.
  EXPECT_EQ(c.section("load2a")->alignment_power, 12u);
}

TEST(CoreSegments, ExtendedCountAndVersionByteAndTruncation) {
  std::vector<segment> loads = {{1, 4, 0x1000, 0x1000, 0x10, 0x10, 0x1000},
                                {1, 4, 0x1000, 0x2000, 0x10, 0x10, 0x1000}};
  {
    opened_core c(make_core({}, loads, {.extended_phnum = true, .min_size = 0x2000}));
    ASSERT_TRUE(c.ok) << qel_error_text(c.error);
    EXPECT_NE(c.section("load2"), nullptr);
    // The header field itself holds 0xffff; 3 is the note segment plus two loads, taken from
    // section header 0.
    EXPECT_EQ(elf_elfheader(c.file)->e_phnum, 3u);
  }
  {
    // EI_VERSION 0: still a core file, never an object file.
    bytes b = make_core({}, loads, {.ei_version = 0, .min_size = 0x2000});
    // The temporary lives to the end of the statement, which is long enough to read ok and then
    // close the file.
    EXPECT_TRUE(opened_core(b).ok);
    EXPECT_FALSE(opened_core(b, "elf64-littleaarch64", FORMAT_OBJECT).ok);
  }
  {
    // A segment past the end of the file: one warning, still a core.
    elf_test::capture messages;
    // Both loads span 0x1000 to 0x1010 in a file of 0x1008 bytes, so each one runs 8 bytes over.
    opened_core c(make_core({}, loads, {.min_size = 0x1008}));
    EXPECT_TRUE(c.ok);
    EXPECT_NE(messages.text().find("has a segment extending past end of file"),
              std::string::npos);
    // The first and last match being the same place proves the warning came once, not once per
    // segment.
    EXPECT_EQ(messages.text().find("extending past"),
              messages.text().rfind("extending past"));
  }
  // An object file is not a core, and a core is no object.
  EXPECT_FALSE(opened_core(elf_test::make_elf32(false), "elf32-littleaarch64").ok);
}

TEST(CoreNotes, AArch64StatusAndProcessInformation) {
  // Thread 77 here and process 4321 in the other note differ on purpose, so a reader that confuses
  // the two is caught.
  bytes regs = prstatus(11, 77, 0x5a);
  opened_core c(make_core({{"CORE", 1, regs},
                           {"CORE", 3, prpsinfo(4321, "prog", "prog -x arg ")}}));
  ASSERT_TRUE(c.ok) << qel_error_text(c.error);
  EXPECT_EQ(qel_core_signal(c.file), 11);
  EXPECT_EQ(qel_core_process_id(c.file), 4321);
  EXPECT_EQ(c.info()->lwpid, 77);
  EXPECT_STREQ(qel_core_command(c.file), "prog -x arg");
  EXPECT_STREQ(c.info()->program, "prog");
  // The registers appear under the thread's own name and under the plain name that stands for the
  // current thread.
  for (const char *name : {".reg/77", ".reg"}) {
    asection *s = c.section(name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->size, 272u);
    unsigned char block[272];
    ASSERT_TRUE(qel_section_fetch_contents(c.file, s, block, 0, sizeof block));
    // The first and last bytes of the block suffice: a section placed one byte off would take in a
    // zero from outside the filled range.
    EXPECT_EQ(block[0], 0x5a);
    EXPECT_EQ(block[271], 0x5a);
  }
}

TEST(CoreNotes, CommandLineLosesOneTrailingBlankOnly) {
  // Two blanks go in and one must remain, unlike the test above, where the single blank
  // disappears.
  opened_core c(make_core({{"CORE", 3, prpsinfo(1, "p", "p a  ")}}));
  ASSERT_TRUE(c.ok);
  EXPECT_STREQ(qel_core_command(c.file), "p a ");
}

TEST(CoreNotes, StatusNotesOfTwoThreadsAndWrongSizes) {
  opened_core c(make_core({{"CORE", 1, prstatus(6, 10, 0x10)},
                           {"CORE", 1, prstatus(6, 11, 0x20)},
                           {"CORE", 1, prstatus(6, 12, 0x30, 400)}}));
  ASSERT_TRUE(c.ok) << qel_error_text(c.error);
  ASSERT_NE(c.section(".reg/10"), nullptr);
  ASSERT_NE(c.section(".reg/11"), nullptr);
  EXPECT_EQ(c.section(".reg/12"), nullptr);  // 400 bytes: no AArch64 status
  // The plain section stays with the first thread. The second thread's registers lie 12 + 8 + 392
  // = 412 bytes further on, so equal positions rule it out.
  EXPECT_EQ(c.section(".reg")->file_position, c.section(".reg/10")->file_position);
}

// One note after a status note of thread 1234: the sections it makes.
struct note_case {
  // Also becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char *label;
  note extra;
  // Each of these must exist; further sections are not checked.
  std::vector<const char *> sections;
};

class CoreNoteOwners : public ::testing::TestWithParam<note_case> {};

TEST_P(CoreNoteOwners, MakeTheirSections) {
  const note_case &t = GetParam();
  // The status note has to come first: a following note that carries no thread number takes 1234
  // from it for its section name.
  opened_core c(make_core({{"CORE", 1, prstatus(11, 1234)}, t.extra}));
  ASSERT_TRUE(c.ok) << t.label << ": " << qel_error_text(c.error);
  for (const char *name : t.sections)
    EXPECT_NE(c.section(name), nullptr) << t.label << ": " << name;
}

// Makes a thread note: a leading kind word of 2, the thread number, the active flag, and then 28
// zero bytes that become the register section.
bytes win32_thread(uint32_t thread, bool active) {
  bytes d(40, 0);
  put(d, 0, 2, 4);
  put(d, 4, thread, 4);
  put(d, 8, active, 4);
  return d;
}

// The owner decides how a type is read, so the same number can recur under different owners. Most
// per-thread sections end in /1234 from the status note. The win32 case brings thread 99 in its
// descriptor, the NetBSD case takes 5 from after the @ in its owner, and the SPU case uses the
// owner itself as section name.
INSTANTIATE_TEST_SUITE_P(
    Owners, CoreNoteOwners,
    ::testing::Values(
        note_case{"linux_sve", {"LINUX", 0x405, filled(64)}, {".reg-aarch-sve/1234", ".reg-aarch-sve"}},
        note_case{"linux_tls", {"LINUX", 0x401, filled(8)}, {".reg-aarch-tls/1234"}},
        note_case{"fpregs", {"CORE", 2, filled(528)}, {".reg2/1234", ".reg2"}},
        note_case{"auxv", {"CORE", 6, filled(64)}, {".auxv"}},
        note_case{"siginfo", {"CORE", 0x53494749, filled(128)}, {".note.linuxcore.siginfo/1234"}},
        note_case{"files", {"CORE", 0x46494c45, filled(32)}, {".note.linuxcore.file"}},
        note_case{"riscv_csr", {"RYT", 0x900, filled(16)}, {".reg-riscv-csr/1234"}},
        note_case{"win32_active", {"win32", 18, win32_thread(99, true)}, {".reg/99", ".reg"}},
        note_case{"freebsd_tls", {"FreeBSD", 0x401, filled(8)}, {".reg-aarch-tls/1234"}},
        note_case{"openbsd_regs", {"OpenBSD", 20, filled(272)}, {".reg"}},
        note_case{"openbsd_cookie", {"OpenBSD", 23, filled(8)}, {".wcookie"}},
        note_case{"netbsd_regs", {"NetBSD-CORE@5", 32, filled(272)}, {".reg/5"}},
        note_case{"qnx_info", {"QNX", 7, filled(32)}, {".qnx_core_info/1234"}},
        note_case{"spu", {"SPU/3/regs", 1, filled(16)}, {"SPU/3/regs"}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(CoreNotes, Win32ThreadWithActiveFlagClearMakesOnlyItsSection) {
  opened_core c(make_core({{"win32", 18, win32_thread(42, false)}}));
  ASSERT_TRUE(c.ok);
  EXPECT_NE(c.section(".reg/42"), nullptr);
  EXPECT_EQ(c.section(".reg"), nullptr);
  // The 40-byte descriptor less its three leading words of 4 bytes.
  EXPECT_EQ(c.section(".reg/42")->size, 28u);
}

TEST(CoreNotes, Win32ShortNotesWarn) {
  bytes small(8, 0);
  // Kind 1 is the process note; 8 bytes hold the kind and one more word. The note is skipped with
  // a warning and the file still counts as a core.
  put(small, 0, 1, 4);
  elf_test::capture messages;
  opened_core c(make_core({{"win32", 18, small}}));
  EXPECT_TRUE(c.ok);
  EXPECT_NE(messages.text().find("warning: win32pstatus NOTE_INFO_PROCESS of size 8 bytes is too small"),
            std::string::npos)
      << messages.text();
}

// A 48-byte head followed by 272 bytes of registers. The register size is a parameter so that a
// test can claim more than the note holds.
bytes freebsd_status(uint32_t version, uint64_t register_size, uint32_t signal,
                     uint32_t thread) {
  bytes d(48 + 272, 0);
  put(d, 0, version, 4);
  put(d, 16, register_size, 8);
  put(d, 36, signal, 4);
  put(d, 40, thread, 4);
  return d;
}

TEST(CoreNotes, FreeBsdStatusAndProcessInformation) {
  // The program name starts at 16 and the arguments at 33; the process number fills the last four
  // bytes. The strings are copied without a NUL and rely on the zeroed buffer to end them.
  bytes info(120, 0);
  put(info, 0, 1, 4);
  memcpy(&info[16], "daemon", 6);
  memcpy(&info[33], "daemon -f", 9);
  put(info, 116, 555, 4);
  opened_core c(make_core({{"FreeBSD", 1, freebsd_status(1, 272, 6, 100101)},
                           {"FreeBSD", 3, info}}));
  ASSERT_TRUE(c.ok) << qel_error_text(c.error);
  EXPECT_EQ(qel_core_signal(c.file), 6);
  EXPECT_EQ(qel_core_process_id(c.file), 555);
  EXPECT_STREQ(qel_core_command(c.file), "daemon -f");
  ASSERT_NE(c.section(".reg/100101"), nullptr);
  EXPECT_EQ(c.section(".reg")->size, 272u);

  // Version 2 and a register size beyond the note are refused.
  EXPECT_FALSE(opened_core(make_core({{"FreeBSD", 1, freebsd_status(2, 272, 6, 1)}})).ok);
  // 48 + 273 is one byte more than the 320-byte note, the smallest excess there can be.
  EXPECT_FALSE(opened_core(make_core({{"FreeBSD", 1, freebsd_status(1, 273, 6, 1)}})).ok);
}

TEST(CoreNotes, NetBsdOpenBsdQnxAndSolarisProcessFacts) {
  // Signal at 8, process at 80, and a name from 124 to the end, which makes 156 bytes the least
  // the reader accepts.
  bytes netbsd(156, 0);
  put(netbsd, 8, 9, 4);
  put(netbsd, 80, 321, 4);
  memcpy(&netbsd[124], "nbprog", 6);
  opened_core n(make_core({{"NetBSD-CORE", 1, netbsd}}));
  ASSERT_TRUE(n.ok);
  EXPECT_EQ(qel_core_signal(n.file), 9);
  EXPECT_EQ(qel_core_process_id(n.file), 321);
  EXPECT_STREQ(qel_core_command(n.file), "nbprog");
  // One byte short, and here the whole file is refused rather than just the note.
  EXPECT_FALSE(opened_core(make_core({{"NetBSD-CORE", 1, bytes(155, 0)}})).ok);

  // The same facts at other offsets: process at 32 and the name at 72.
  bytes openbsd(104, 0);
  put(openbsd, 8, 4, 4);
  put(openbsd, 32, 77, 4);
  memcpy(&openbsd[72], "obprog", 6);
  opened_core o(make_core({{"OpenBSD", 10, openbsd}}));
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(qel_core_process_id(o.file), 77);
  EXPECT_STREQ(qel_core_command(o.file), "obprog");

  // Process, thread and a 16-bit signal at 14. The register note after it is all zeros and names
  // no thread, so .reg/3 can only get its number from this status note, which must come first.
  bytes qnx(16, 0);
  put(qnx, 0, 88, 4);
  put(qnx, 4, 3, 4);
  put(qnx, 14, 11, 2);
  opened_core q(make_core({{"QNX", 8, qnx}, {"QNX", 9, filled(64)}}));
  ASSERT_TRUE(q.ok);
  EXPECT_EQ(qel_core_signal(q.file), 11);
  EXPECT_NE(q.section(".qnx_core_status/3"), nullptr);
  EXPECT_NE(q.section(".reg/3"), nullptr);
  EXPECT_NE(q.section(".reg"), nullptr);

  // Shares owner CORE and type 1 with the AArch64 status note; its size of 432 bytes instead of
  // 392 sets it apart. The signal is a 16-bit field at 136, the process is at 216 and the thread
  // at 308.
  bytes solaris(432, 0);
  put(solaris, 136, 8, 2);
  put(solaris, 216, 600, 4);
  put(solaris, 308, 2, 4);
  opened_core s(make_core({{"CORE", 1, solaris}}));
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(qel_core_signal(s.file), 8);
  EXPECT_EQ(qel_core_process_id(s.file), 600);
  ASSERT_NE(s.section(".reg/2"), nullptr);
  EXPECT_EQ(s.section(".reg")->size, 76u);
}

TEST(CoreNotes, BuildIdentifierDecidesTheProgramMatch) {
  bytes id = {1, 2, 3, 4, 5, 6, 7, 8};
  // Both notes have type 3: under GNU it is the build identifier, under CORE the process
  // information.
  opened_core c(make_core({{"GNU", 3, id}, {"CORE", 3, prpsinfo(1, "prog", "prog")}}));
  ASSERT_TRUE(c.ok);
  ASSERT_NE(c.file->build_id, nullptr);
  EXPECT_EQ(c.file->build_id->size, 8u);

  // A program of another name but the same identifier matches; without
  // identifiers only the base name counts.
  opened_core other(make_core({}), "elf64-littleaarch64");
  ASSERT_TRUE(other.ok);
  qel_assign_filename(other.file, "/usr/bin/other");
  // Only the core has an identifier so far, so the names decide, and prog is not other.
  EXPECT_FALSE(qel_elf64_core_matches_program(c.file, other.file));
  // The identifier's bytes follow the structure, hence the added size. The memory belongs to the
  // file's arena and must not be freed here.
  qel_build_ident *same = static_cast<qel_build_ident *>(
      qel_arena_alloc(other.file, sizeof(qel_build_ident) + id.size()));
  same->size = id.size();
  memcpy(same->data, id.data(), id.size());
  other.file->build_id = same;
  EXPECT_TRUE(qel_elf64_core_matches_program(c.file, other.file));
  // Both identifiers are removed so that the remaining checks rest on the names alone.
  other.file->build_id = nullptr;
  c.file->build_id = nullptr;
  qel_assign_filename(other.file, "/usr/bin/prog");
  EXPECT_TRUE(qel_elf64_core_matches_program(c.file, other.file));
  // The core's name is a prefix of this one, so a comparison that stops at the shorter name would
  // wrongly match.
  qel_assign_filename(other.file, "/usr/bin/prog2");
  EXPECT_FALSE(qel_elf64_core_matches_program(c.file, other.file));
}

TEST(CoreNotes, AccessorsRefuseObjectFiles) {
  elf_test::opened object(elf_test::write_file("plain32", elf_test::make_elf32(false)));
  ASSERT_TRUE(object.identified);
  // A signal of 0 is also a possible answer for a real core, so the error code is what shows the
  // refusal; it is cleared first.
  qel_set_error(QEL_E_OK);
  EXPECT_EQ(qel_core_signal(object.file), 0);
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
}

TEST(CoreNotes, MadeNotesReadBack) {
  // The note maker the core writer calls, read back through a core.
  const elf_backend_data *bed = &elf64_aarch64_backend_record;
  opened_core holder(make_core({}));
  ASSERT_TRUE(holder.ok);
  unsigned char registers[272];
  // Each byte differs from its neighbours, so shifted registers would not compare equal.
  for (int i = 0; i < 272; i++) registers[i] = uint8_t(i);
  int size = 0;
  // The arguments after the type depend on it: thread, signal and registers for type 1, program
  // and command line for type 3. A null buffer with size 0 starts a new one; each call appends a
  // note, updates size and returns the buffer to use from then on.
  char *buffer = bed->make_core_note(holder.file, nullptr, &size, 1, 900L, 7,
                                     static_cast<const void *>(registers));
  ASSERT_NE(buffer, nullptr);
  buffer = bed->make_core_note(holder.file, buffer, &size, 3, "tool", "tool --go");
  ASSERT_NE(buffer, nullptr);
  // Type 2 is not made here. The null result is not assigned, because buffer still holds the two
  // earlier notes, and size must stay as it was.
  EXPECT_EQ(bed->make_core_note(holder.file, buffer, &size, 2), nullptr);
  // Each note has a 12-byte head, "CORE" with its NUL padded to 8, and its descriptor: 412 + 156 =
  // 568.
  ASSERT_EQ(size, 12 + 8 + 392 + 12 + 8 + 136);

  // Wrap the notes in a core file by hand.
  bytes notes(buffer, buffer + size);
  // The caller owns the buffer, and the notes have been copied out by now.
  free(buffer);
  bytes b = make_core({});
  // With no notes the core is 64 + 56 = 120 bytes long and its note segment already points to
  // offset 120. Appending the notes therefore puts them in the right place, and only the size
  // needs patching.
  put(b, 64 + 32, notes.size(), 8);  // the note segment's p_filesz
  b.insert(b.end(), notes.begin(), notes.end());
  opened_core c(b);
  ASSERT_TRUE(c.ok) << qel_error_text(c.error);
  EXPECT_EQ(qel_core_signal(c.file), 7);
  EXPECT_EQ(c.info()->lwpid, 900);
  EXPECT_STREQ(qel_core_command(c.file), "tool --go");
  unsigned char back[272];
  ASSERT_TRUE(qel_section_fetch_contents(c.file, c.section(".reg/900"), back, 0, 272));
  EXPECT_EQ(memcmp(back, registers, 272), 0);
}

}  // namespace

namespace {

// Auxiliary vectors after a leading word: a note too short for the word
// makes no section instead of one of a wrapped-around size.
TEST(CoreNotes, AuxiliaryVectorsShorterThanTheirLeadingWord) {
  for (const char *owner : {"FreeBSD", "NetBSD-CORE"}) {
    // The auxiliary vector has a different type number under each owner.
    const uint32_t type = std::string(owner) == "FreeBSD" ? 16 : 2;
    // Two bytes cannot hold the 4-byte word; the note is passed over and the file remains a core.
    opened_core c(make_core({{owner, type, bytes(2, 0)}}));
    ASSERT_TRUE(c.ok) << owner;
    EXPECT_EQ(c.section(".auxv"), nullptr) << owner;
    opened_core whole(make_core({{owner, type, bytes(20, 0)}}));
    ASSERT_TRUE(whole.ok) << owner;
    ASSERT_NE(whole.section(".auxv"), nullptr) << owner;
    // The 20 bytes less the leading word.
    EXPECT_EQ(whole.section(".auxv")->size, 16u) << owner;
  }
}

}  // namespace

namespace {

TEST(CoreNotes, BigEndianCoresReadTheirFieldsInFileOrder) {
  const bool big = true;
  // The bytes of these numbers all differ, so a wrong byte order shows: 0x10203 read backwards
  // would be 0x3020100.
  opened_core c(make_core({{"CORE", 1, prstatus(11, 0x10203, 0x33, 392, big)},
                           {"CORE", 3, prpsinfo(0x40506, "bigprog", "bigprog -v", big)}},
                          {{1, 4, 0x1000, 0x400000, 0x10, 0x10, 0x1000}},
                          {.min_size = 0x1010, .big = big}),
                "elf64-bigaarch64");
  ASSERT_TRUE(c.ok) << qel_error_text(c.error);
  EXPECT_EQ(qel_core_signal(c.file), 11);
  EXPECT_EQ(c.info()->lwpid, 0x10203);
  EXPECT_EQ(qel_core_process_id(c.file), 0x40506);
  EXPECT_STREQ(qel_core_command(c.file), "bigprog -v");
  // Section names give the thread in decimal: 0x10203 is 66051.
  EXPECT_NE(c.section(".reg/66051"), nullptr);
  EXPECT_NE(c.section("load1"), nullptr);
  // The little-endian vector does not take it.
  EXPECT_FALSE(opened_core(make_core({}, {}, {.big = big})).ok);
}

}  // namespace

namespace {

TEST(CoreNotes, Elf32CoresOfTheIlp32Targets) {
  // The status and process descriptors keep the layout used for ELF64; only the file and program
  // headers change. The extended count is used too, so the ELF32 position of the count in section
  // header 0 is covered.
  opened_core c(make_core({{"CORE", 1, prstatus(5, 31)},
                           {"CORE", 3, prpsinfo(30, "small", "small 1")}},
                          {{1, 5, 0x1000, 0x8000, 0x100, 0x400, 0x1000},
                           {1, 6, 0x1100, 0x9000, 0x20, 0x20, 0x10}},
                          {.extended_phnum = true, .min_size = 0x1200, .elf32 = true}),
                "elf32-littleaarch64");
  ASSERT_TRUE(c.ok) << qel_error_text(c.error);
  EXPECT_EQ(elf_elfheader(c.file)->e_phnum, 3u);
  EXPECT_EQ(qel_core_signal(c.file), 5);
  EXPECT_EQ(qel_core_process_id(c.file), 30);
  EXPECT_STREQ(qel_core_command(c.file), "small 1");
  ASSERT_NE(c.section(".reg/31"), nullptr);
  ASSERT_NE(c.section("load1a"), nullptr);
  // The first load has 0x100 of its 0x400 bytes in the file, so the rest starts at 0x8000 + 0x100
  // and is 0x300 long.
  EXPECT_EQ(c.section("load1b")->vma, 0x8100u);
  EXPECT_EQ(c.section("load1b")->size, 0x300u);
  // Alignment 0x10 is 2 to the 4th.
  EXPECT_EQ(c.section("load2")->alignment_power, 4u);
  // ELF64 vectors do not take an ELF32 core.
  EXPECT_FALSE(opened_core(make_core({}, {}, {.elf32 = true})).ok);
}

}  // namespace
