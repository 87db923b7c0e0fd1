// ARM Linux core notes: hand-made status and process-information
// descriptors read by the ARM readers from an elf32-littlearm or
// elf32-bigarm core, and the notes the ARM maker builds read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core-builder.h"
#include "objfile/arm/elf32-arm.h"
#include "objfile/elf/elf-core.h"
#include "objfile/qel-core.h"
#include "objfile/qel-section.h"
#include "tests/elf/elf-fixtures.h"

namespace {

using namespace core_test;

constexpr unsigned char REG_FILL = 0x5a;

bytes arm_prstatus(int signal, uint32_t thread, size_t size, bool big) {
  bytes d(size, 0);
  put(d, 12, uint64_t(signal), 2, big);
  put(d, 24, thread, 4, big);
  for (size_t i = 72; i < 72 + 72 && i < size; ++i) d[i] = REG_FILL;
  return d;
}

bytes arm_prpsinfo(uint32_t pid, const std::string &program,
                   const std::string &arguments, size_t size, bool big) {
  bytes d(size, 0);
  put(d, 12, pid, 4, big);
  memcpy(d.data() + 28, program.data(), std::min<size_t>(program.size(), 16));
  memcpy(d.data() + 44, arguments.data(), std::min<size_t>(arguments.size(), 80));
  return d;
}

// An empty ARM core of the given byte order, opened.
struct arm_core {
  qel *file = nullptr;
  bytes image;
  explicit arm_core(bool big) {
    static int serial = 0;
    image = make_core({}, {}, {.machine = 40, .min_size = 0x400, .big = big, .elf32 = true});
    std::string path = elf_test::write_file("armcore" + std::to_string(serial++), image);
    file = qel_open_read(path.c_str(), big ? "elf32-bigarm" : "elf32-littlearm");
    if (file && !qel_identify_format(file, FORMAT_CORE)) {
      qel_close_file(file);
      file = nullptr;
    }
  }
  ~arm_core() {
    if (file) qel_close_file(file);
  }
};

Elf_Internal_NoteEntry entry(uint32_t type, const bytes &desc, uint64_t position = 0) {
  Elf_Internal_NoteEntry n{};
  n.namesz = 5;
  n.namedata = "CORE";
  n.type = type;
  n.descsz = desc.size();
  n.descdata = reinterpret_cast<const char *>(desc.data());
  n.descpos = position;
  return n;
}

TEST(ArmCoreNotes, StatusNotesBySize) {
  const struct {
    size_t size;
    bool big, read;
  } rows[] = {
      {148, false, true}, {156, false, true}, {148, true, true},
      {150, false, false}, {124, false, false}, {0, false, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.size << (r.big ? " big" : " little"));
    arm_core c(r.big);
    ASSERT_TRUE(c.file);
    bytes d = arm_prstatus(11, 0x1234, r.size, r.big);
    Elf_Internal_NoteEntry n = entry(1, d, 0x100);
    EXPECT_EQ(elf32_arm_read_prstatus(c.file, &n), r.read);
    asection *reg = qel_section_named(c.file, ".reg");
    if (!r.read) {
      EXPECT_EQ(reg, nullptr);
      continue;
    }
    EXPECT_EQ(qel_core_signal(c.file), 11);
    EXPECT_EQ(elf_tdata(c.file)->core->lwpid, 0x1234);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->size, 72u);
    EXPECT_EQ(reg->file_position, 0x100u + 72);
    EXPECT_NE(qel_section_named(c.file, ".reg/4660"), nullptr);
  }
}

TEST(ArmCoreNotes, ProcessInformation) {
  const std::string long_arguments(90, 'a');
  const struct {
    size_t size;
    bool big;
    const char *arguments;
    bool read;
    const char *command;
  } rows[] = {
      {124, false, "prog -x arg ", true, "prog -x arg"},
      {124, true, "prog a  ", true, "prog a "},
      {124, false, "prog", true, "prog"},
      // 80 bytes of arguments without a terminator are cut at 80.
      {124, false, long_arguments.c_str(), true, nullptr},
      {128, false, "prog", false, nullptr},
      {120, false, "prog", false, nullptr},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.size << " '" << r.arguments << "'");
    arm_core c(r.big);
    ASSERT_TRUE(c.file);
    bytes d = arm_prpsinfo(4321, "a-program-name-that-is-long", r.arguments, r.size, r.big);
    Elf_Internal_NoteEntry n = entry(3, d);
    ASSERT_EQ(elf32_arm_read_psinfo(c.file, &n), r.read);
    if (!r.read) continue;
    EXPECT_EQ(qel_core_process_id(c.file), 4321);
    EXPECT_STREQ(elf_tdata(c.file)->core->program, "a-program-name-t");
    if (r.command) {
      EXPECT_STREQ(qel_core_command(c.file), r.command);
    } else {
      EXPECT_EQ(strlen(qel_core_command(c.file)), 80u);
    }
  }
}

// The maker's notes parse back through the readers, in both byte orders.
TEST(ArmCoreNotes, MadeNotesReadBack) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big" : "little");
    arm_core c(big);
    ASSERT_TRUE(c.file);
    unsigned char registers[72];
    memset(registers, REG_FILL, sizeof registers);
    int size = 0;
    char *buffer = elf32_arm_emit_core_note(c.file, nullptr, &size, 3, "prog", "prog 1 2");
    ASSERT_TRUE(buffer);
    buffer = elf32_arm_emit_core_note(c.file, buffer, &size, 1, 77L, 6, registers);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(elf32_arm_emit_core_note(c.file, buffer, &size, 4), nullptr);
    // Two notes of 12 header bytes and "CORE\0" padded to 8.
    ASSERT_EQ(size, 12 + 8 + 124 + 12 + 8 + 148);
    auto word = [&](int at) {
      const unsigned char *p = reinterpret_cast<unsigned char *>(buffer) + at;
      return big ? uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]
                 : uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
    };
    EXPECT_EQ(word(4), 124u);
    EXPECT_EQ(word(8), 3u);
    const int second = 12 + 8 + 124;
    EXPECT_EQ(word(second + 4), 148u);
    EXPECT_EQ(word(second + 8), 1u);
    bytes psinfo(buffer + 20, buffer + 20 + 124);
    bytes prstatus(buffer + second + 20, buffer + second + 20 + 148);
    Elf_Internal_NoteEntry n3 = entry(3, psinfo), n1 = entry(1, prstatus);
    ASSERT_TRUE(elf32_arm_read_psinfo(c.file, &n3));
    ASSERT_TRUE(elf32_arm_read_prstatus(c.file, &n1));
    EXPECT_EQ(qel_core_signal(c.file), 6);
    EXPECT_EQ(elf_tdata(c.file)->core->lwpid, 77);
    EXPECT_STREQ(qel_core_command(c.file), "prog 1 2");
    EXPECT_EQ(memcmp(prstatus.data() + 72, registers, 72), 0);
    free(buffer);
  }
}

}  // namespace
