// Core notes built by the library: the note layout, the Linux and AArch64
// process-information and status descriptors, the register-note table,
// and the notes as llvm-readelf-19 reads them from a written file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "elf-fixtures.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/elf/elf-notes-write.h"
#include "objfile/qel-arch.h"
#include "objfile/qel.h"
#include "write-fixtures.h"

namespace {

// Tests that build core notes in a malloc'd buffer and compare the bytes at fixed offsets, then
// write notes and a tag segment to real core files and read those back. Each note call takes the
// buffer so far and its size, and returns the buffer with one more note at the end, so calls chain
// through the returned pointer. The in-memory tests need an open file just for its target, which
// sets byte order and descriptor layout. The last two need the file closed before anything can
// read it.
struct note_file {
  qel *file;
  explicit note_file(const char *target) {
    qel_init();
    std::string path = elf_test::scratch_dir() + "/notes-" + target;
    file = qel_open_write(path.c_str(), target);
    EXPECT_TRUE(file && qel_start_format(file, FORMAT_OBJECT));
  }
  // These tests look at the note buffer alone, so the file is dropped without producing output.
  ~note_file() { qel_close_without_writing(file); }
};

// A new AArch64 core file being written, or NULL.
qel *new_core(const std::string &path) {
  qel_init();
  qel *file = qel_open_write(path.c_str(), "elf64-littleaarch64");
  // The format is set before the machine, and a failure of either closes the file here, so a
  // caller that gets NULL has nothing to release.
  if (file && (!qel_start_format(file, FORMAT_CORE) ||
               !file->target->set_machine(file, ARCH_AARCH64, 0))) {
    qel_close_without_writing(file);
    return nullptr;
  }
  return file;
}

// Each byte goes through uint8_t first: where char is signed, a byte such as 0xff would otherwise
// widen to 0xffffffff and spoil the higher bits.
uint32_t le32(const char *p) {
  return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 |
         uint32_t(uint8_t(p[2])) << 16 | uint32_t(uint8_t(p[3])) << 24;
}

// A note is three 4-byte words (name size, descriptor size, type), then name and descriptor, each
// padded to 4 bytes. The sizes in the header are the unpadded ones: "CORE" counts 5 with its NUL
// but fills 8, and 7 descriptor bytes fill 8, so the note takes 12 + 8 + 8 = 28.
TEST(CoreNoteWriting, AppendPadsNameAndDescriptor) {
  note_file f("elf64-littleaarch64");
  int size = 0;
  char *buffer = qel_elf_core_append_note(f.file, nullptr, &size, "CORE", 9,
                                          "1234567", 7);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 28);
  EXPECT_EQ(le32(buffer), 5u);
  EXPECT_EQ(le32(buffer + 4), 7u);
  EXPECT_EQ(le32(buffer + 8), 9u);
  EXPECT_EQ(memcmp(buffer + 12, "CORE\0\0\0\0", 8), 0);
  EXPECT_EQ(buffer[27], 0);
  // The size passed in is where the new note starts. Without a name the descriptor follows the
  // header directly: 12 + 0 + 4 = 16 bytes, with "ab" at 28 + 12 = 40.
  buffer = qel_elf_core_append_note(f.file, buffer, &size, nullptr, 2, "ab", 2);
  EXPECT_EQ(size, 28 + 16);
  EXPECT_EQ(le32(buffer + 28), 0u);  // no owner name
  EXPECT_EQ(memcmp(buffer + 40, "ab\0\0", 4), 0);
  free(buffer);
}

TEST(CoreNoteWriting, BigEndianHeaderWords) {
  note_file f("elf64-bigaarch64");
  int size = 0;
  char *buffer = qel_elf_core_append_note(f.file, nullptr, &size, "CORE", 1, "x", 1);
  ASSERT_NE(buffer, nullptr);
  // In big-endian order the low byte of a word comes last, so the name size shows at byte 3 and
  // the type at byte 11.
  EXPECT_EQ(buffer[3], 5);
  EXPECT_EQ(buffer[11], 1);
  free(buffer);
}

TEST(CoreNoteWriting, LinuxProcessInformation) {
  note_file f("elf64-littleaarch64");
  // Value initialization zeroes the fields the test leaves unset.
  elf_core_linux_process_info info{};
  info.state = 1;
  info.state_letter = 'S';
  info.nice = -2;
  info.flags = 0x400040;
  info.uid = 1000;
  info.gid = 100;
  info.pid = 42;
  info.ppid = 1;
  strcpy(info.program, "a-program-name-longer");
  strcpy(info.arguments, "a-program --flag");
  int size = 0;
  char *b = qel_elf_core_note_linux_prpsinfo64(f.file, nullptr, &size, &info);
  ASSERT_NE(b, nullptr);
  // The descriptor starts after the 12-byte header and the padded 8-byte name.
  const char *d = b + 20;
  EXPECT_EQ(le32(b + 4), 136u);
  EXPECT_EQ(d[1], 'S');
  // The cast keeps the check right where plain char is unsigned and the byte would read as 254.
  EXPECT_EQ(int8_t(d[3]), -2);
  EXPECT_EQ(le32(d + 4), 0u);  // padding after the nice byte
  EXPECT_EQ(le32(d + 8), 0x400040u);
  EXPECT_EQ(le32(d + 16), 1000u);
  EXPECT_EQ(le32(d + 24), 42u);
  // The program field is 16 bytes wide and the name fills it, so the string is built with an
  // explicit length; reading to a NUL would run into the arguments at offset 56.
  EXPECT_EQ(std::string(d + 40, 16), "a-program-name-l");  // cut, no NUL
  EXPECT_STREQ(d + 56, "a-program --flag");
  free(b);
  // A new buffer starts from size 0; the old size would place the note at a wrong offset.
  size = 0;
  b = qel_elf_core_note_linux_prpsinfo32(f.file, nullptr, &size, &info);
  EXPECT_EQ(le32(b + 4), 128u);
  // The 32-bit form has a 4-byte flags word and no padding before it, so the process id moves from
  // offset 24 to 16 and the descriptor shrinks by 8 bytes.
  EXPECT_EQ(le32(b + 20 + 16), 42u);
  free(b);
}

TEST(CoreNoteWriting, RegisterNotesByPseudoSection) {
  note_file f("elf64-littleaarch64");
  struct expect {
    const char *section;
    const char *owner;
    uint32_t type;
  } cases[] = {{".reg-aarch-sve", "LINUX", 0x405},
               {".reg2", "CORE", 2},
               {".reg-aarch-gcs", "LINUX", 0x410},
               {".reg-riscv-csr", "RYT", 0x900},
               {".ryt-tdesc", "RYT", 0xff000000u},
               {".reg-xstate", "LINUX", 0x202}};
  for (const expect &c : cases) {
    int size = 0;
    char *b = qel_elf_core_note_for_section(f.file, nullptr, &size, c.section, "data", 4);
    ASSERT_NE(b, nullptr) << c.section;
    EXPECT_EQ(le32(b + 8), c.type) << c.section;
    EXPECT_STREQ(b + 12, c.owner) << c.section;
    free(b);
  }
  int size = 0;
  // An unknown section name yields no note and leaves the size as it was.
  EXPECT_EQ(qel_elf_core_note_for_section(f.file, nullptr, &size, ".reg-nope", "x", 1),
            nullptr);
  EXPECT_EQ(size, 0);
}

TEST(CoreNoteWriting, GenericTargetHasNoProcessNotes) {
  note_file f("elf64-little");
  int size = 0;
  // A valid note comes first so that the failing call below has a buffer to dispose of.
  char *buffer = qel_elf_core_append_note(f.file, nullptr, &size, "CORE", 9, "x", 1);
  ASSERT_NE(buffer, nullptr);
  // The buffer is freed: nothing is left to the caller.
  EXPECT_EQ(qel_elf_core_note_prpsinfo(f.file, buffer, &size, "prog", "prog -x"),
            nullptr);
}

// The AArch64 status and process-information notes, written into the
// PT_NOTE segment of a core file and read back by llvm-readelf-19.
TEST(CoreNoteWriting, AArch64NotesAsReadelfShowsThem) {
  std::string path = elf_test::scratch_dir() + "/aarch64.core";
  qel *file = new_core(path);
  ASSERT_NE(file, nullptr);
  unsigned char registers[272];
  // The values wrap after 255, so bytes 256 to 271 repeat 0 to 15; a copy shifted by a few bytes
  // would still not match.
  for (int i = 0; i < 272; i++) registers[i] = uint8_t(i);
  int size = 0;
  char *notes = qel_elf_core_note_prstatus(file, nullptr, &size, 77, 11, registers);
  ASSERT_NE(notes, nullptr);
  // The 392-byte descriptor holds 112 bytes before the registers, 272 bytes of registers and 8
  // after them.
  EXPECT_EQ(size, 12 + 8 + 392);
  const char *desc = notes + 20;
  EXPECT_EQ(le32(desc + 32), 77u);
  EXPECT_EQ(desc[12], 11);
  EXPECT_EQ(memcmp(desc + 112, registers, 272), 0);
  // The buffer may move as it grows, so desc must not be used past this call; the second note is
  // found from the new pointer, 412 bytes in.
  notes = qel_elf_core_note_prpsinfo(file, notes, &size, "sim-guest", "sim-guest --run ");
  ASSERT_NE(notes, nullptr);
  const char *info = notes + 412 + 20;
  EXPECT_STREQ(info + 40, "sim-guest");
  EXPECT_STREQ(info + 56, "sim-guest --run ");

  asection *s = qel_add_section_with_flags(file, ".note.core",
                                           SECTION_HAS_CONTENTS | SECTION_READ_ONLY);
  // The section gets its size before its contents are stored.
  s->size = qel_size_type(size);
  s->alignment_power = 2;
  s->elf_type = SHT_NOTE;
  ASSERT_TRUE(qel_record_program_header(file, PT_NOTE, false, 0, false, 0, false,
                                        false, 1, &s));
  ASSERT_TRUE(qel_section_store_contents(file, s, notes, 0, qel_size_type(size)));
  free(notes);
  ASSERT_TRUE(qel_close_file(file));
  std::string shown = write_test::readelf_clean("-n", path);
  EXPECT_NE(shown.find("CORE                 0x00000188\tNT_PRSTATUS (prstatus structure)"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("CORE                 0x00000088\tNT_PRPSINFO (prpsinfo structure)"),
            std::string::npos)
      << shown;
  // The library's core reader takes the notes back.
  qel *core = qel_open_read(path.c_str(), "elf64-littleaarch64");
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(qel_identify_format(core, FORMAT_CORE));
  EXPECT_EQ(qel_core_signal(core), 11);
  // The note keeps the trailing space of the arguments, but the reader drops it.
  EXPECT_STREQ(qel_core_command(core), "sim-guest --run");
  // The reader names the register section after the process id in the status note, and also offers
  // it as plain ".reg".
  asection *reg = qel_section_named(core, ".reg/77");
  ASSERT_NE(reg, nullptr);
  ASSERT_EQ(reg->size, 272u);
  unsigned char back[272];
  ASSERT_TRUE(qel_section_fetch_contents(core, reg, back, 0, 272));
  EXPECT_EQ(memcmp(back, registers, 272), 0);
  EXPECT_NE(qel_section_named(core, ".reg"), nullptr);
  qel_close_file(core);

  std::string headers = write_test::readelf_clean("-h -l", path);
  EXPECT_NE(headers.find("CORE (Core file)"), std::string::npos) << headers;
  // The notes start right after the 64-byte file header and one 56-byte program header, at 0x78.
  // Their size is 412 + 156 = 568, or 0x238.
  EXPECT_NE(headers.find("NOTE           0x000078 0x0000000000000000 0x0000000000000000 "
                         "0x000238 0x000000     0x1"),
            std::string::npos)
      << headers;
}

// A memory-tag segment of an AArch64 core describes the tagged range,
// not the packed tags the file holds.
TEST(CoreNoteWriting, MemoryTagSegmentOfAnAArch64Core) {
  std::string path = elf_test::scratch_dir() + "/memtag.core";
  qel *file = new_core(path);
  ASSERT_NE(file, nullptr);
  // A nonzero value is planted here so that the check for 0 below proves the writer resets it.
  elf_elfheader(file)->e_ident[EI_ABIVERSION] = 7;
  asection *tags = qel_add_section_with_flags(file, "memtag", SECTION_HAS_CONTENTS);
  // One 4-bit tag covers 16 bytes of memory, so 8192 bytes need 512 tags, packed into 256 bytes.
  // size becomes the segment's file size (0x100) and rawsize its memory size (0x2000).
  tags->size = 256;
  tags->rawsize = 8192;
  tags->vma = 0x40000000;
  tags->user_set_vma = 1;
  ASSERT_TRUE(qel_record_program_header(file, PT_AARCH64_MEMTAG_MTE, true, 4, false, 0,
                                        false, false, 1, &tags));
  std::string packed(256, '\x5a');
  ASSERT_TRUE(qel_section_store_contents(file, tags, packed.data(), 0, 256));
  ASSERT_TRUE(qel_close_file(file));
  std::string shown = write_test::readelf_clean("-h -l", path);
  EXPECT_NE(shown.find("ABI Version:                       0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("0x0000000040000000 0x0000000000000000 0x000100 0x002000     0x0"),
            std::string::npos)
      << shown;
}

}  // namespace
