// Separate debug files: the CRC, the candidate places, files made by
// llvm-objcopy-19 --only-keep-debug and --add-gnu-debuglink found by link
// and by build identifier in a scratch tree (never the machine's own debug
// directory), the alternate link, and the debug-link section written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objfile/qel.h"
#include "tests/objfile-containers/containers.h"

namespace {

using namespace containers;

// Checks how a program is matched with debug information kept in another file. The first tests
// need no tools: they check the checksum, and the search order through a callback that refuses
// every candidate. The fixture then builds a small linked program, its debug file and a stripped
// copy carrying a link, and its tests place good, damaged or unrelated files in the searched
// directories to see which one is chosen. The last test creates a link section through the library
// and compares its checksum with the one llvm-objcopy-19 stores.
TEST(DebugLink, Crc32) {
  const qel_byte abc[] = {'a', 'b', 'c'};
  // 0x352441C2 is the common CRC-32 of "abc", the value zlib also gives, with 0 as the starting
  // value.
  EXPECT_EQ(qel_crc32_update(0, abc, 3), 0x352441C2u);
  // Continued over two buffers, the same.
  EXPECT_EQ(qel_crc32_update(qel_crc32_update(0, abc, 1), abc + 1, 2), 0x352441C2u);
  // With no bytes to add, the running value comes back unchanged.
  EXPECT_EQ(qel_crc32_update(7, abc, 0), 7u);
}

// Records every candidate and accepts none.
struct recorder {
  std::vector<std::string> seen;
  // A static member fits the plain function pointer the search takes, so the recorder itself
  // travels as the void pointer. Answering false sends the search on to the next candidate.
  static bool check(const char *path, void *self) {
    static_cast<recorder *>(self)->seen.push_back(path);
    return false;
  }
};

// Both name functions ignore the file and return fixed relative names, one bare and one with
// directories in it, so the recorded paths depend only on the search.
char *fixed_name(qel *, void *) { return strdup("prog.debug"); }
char *build_id_text(qel *, void *) { return strdup(".build-id/ab/cdef.debug"); }

TEST(DebugLink, CandidatePlacesInOrder) {
  qel *file = _qel_new_file_record();
  ASSERT_NE(qel_assign_filename(file, "/opt/app/bin/prog"), nullptr);
  recorder r;
  // With true, the program's own directory becomes part of the candidates: /opt/app/bin is also
  // appended to the system debug directories. The null debug directory shows up as "." in the last
  // candidate.
  EXPECT_EQ(_qel_find_separate_debug_file(file, nullptr, true, fixed_name, recorder::check, &r),
            nullptr);
  EXPECT_EQ(r.seen, (std::vector<std::string>{
                        "/opt/app/bin/prog.debug", "/opt/app/bin/.debug/prog.debug",
                        "/usr/lib/debug/opt/app/bin/prog.debug",
                        "/usr/lib/debug/usr/opt/app/bin/prog.debug",
                        "./opt/app/bin/prog.debug"}));
  // The recorder is used again, and without this the five earlier paths would still be at the
  // front.
  r.seen.clear();
  // With false, the program's directory is left out: the first candidate is the bare relative
  // name, and the others put a debug directory straight before it. The directory passed in, /dbg,
  // comes last.
  _qel_find_separate_debug_file(file, "/dbg", false, build_id_text, recorder::check, &r);
  ASSERT_EQ(r.seen.size(), 5u);
  EXPECT_EQ(r.seen[0], ".build-id/ab/cdef.debug");
  EXPECT_EQ(r.seen[2], "/usr/lib/debug/.build-id/ab/cdef.debug");
  EXPECT_EQ(r.seen[4], "/dbg/.build-id/ab/cdef.debug");
  _qel_delete_record(file);
}

class SeparateDebug : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip inside SetUp also keeps the test body from running, so the tests can rely on the
    // files made below.
    REQUIRE_TOOLS("clang-19", "ld.lld-19", "llvm-objcopy-19", "llvm-readelf-19");
    ASSERT_TRUE(run("mkdir -p " + dir_.file("bin/.debug") + " " + dir_.file("dbg")));
    ASSERT_TRUE(compile(dir_, "prog.c", "int main(void) { return 3; }\n", "prog.o", "-g"));
    // Using main as the entry point lets the program link without startup files or a C library.
    // The sha1 style gives the 20-byte identifier that the build-identifier test expects.
    ASSERT_TRUE(run("ld.lld-19 -e main --build-id=sha1 " + dir_.file("prog.o") + " -o " +
                    dir_.file("full")));
    // The debug file stays at the top of the scratch tree, outside bin and dbg, so a search finds
    // it only after a test has copied it to a candidate place.
    ASSERT_TRUE(run("llvm-objcopy-19 --only-keep-debug " + dir_.file("full") + " " +
                    dir_.file("prog.debug")));
    // The stripped program names its debug file with the right CRC.
    ASSERT_TRUE(run("cd " + dir_.path() + " && llvm-objcopy-19 --strip-debug " +
                    "--add-gnu-debuglink=prog.debug full bin/prog"));
  }
  std::string program() const { return dir_.file("bin/prog"); }
  ScratchDir dir_;
};

TEST_F(SeparateDebug, LinkNameAndCrcAsObjcopyWroteThem) {
  opened o(program(), 0);
  ASSERT_NE(o.file, nullptr);
  uint32_t crc = 0;
  char *name = qel_debuglink_info(o.file, &crc);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "prog.debug");
  free(name);
  std::string bytes = read_file(dir_.file("prog.debug"));
  // The checksum covers the whole debug file, not just its debug sections, so it is recomputed
  // here over every byte read back.
  EXPECT_EQ(crc, qel_crc32_update(0, reinterpret_cast<const qel_byte *>(bytes.data()),
                                  long(bytes.size())));
}

TEST_F(SeparateDebug, FoundByLinkAndAWrongCrcIsSkipped) {
  // The first candidate differs by one bit; the second is the real one.
  std::string good = read_file(dir_.file("prog.debug")), bad = good;
  // The damaged copy keeps its name and size, so only the checksum can tell it apart. A CRC-32
  // changes with any single flipped bit.
  bad[bad.size() / 2] ^= 1;
  write_file(dir_.file("bin/prog.debug"), bad);
  write_file(dir_.file("bin/.debug/prog.debug"), good);
  opened o(program(), 0);
  ASSERT_NE(o.file, nullptr);
  char *found = qel_find_debug_file_by_link(o.file, dir_.file("dbg").c_str());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), dir_.file("bin/.debug/prog.debug"));
  free(found);
  // The same search is repeated through the inspecting program, which has to print both the link
  // name and the path that was chosen.
  auto shown = testlib::run_process(
      QEL_INSPECT, {"--debug-file", program(), dir_.file("dbg")});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("debug link: prog.debug\n"), std::string::npos);
  EXPECT_NE(shown.out.find("found by link: " + dir_.file("bin/.debug/prog.debug") + "\n"),
            std::string::npos);
  // Only the damaged copy: none is found.
  unlink(dir_.file("bin/.debug/prog.debug").c_str());
  EXPECT_EQ(qel_find_debug_file_by_link(o.file, dir_.file("dbg").c_str()), nullptr);
}

TEST_F(SeparateDebug, FoundByBuildIdUnderTheDebugDirectory) {
  opened o(program(), 0);
  ASSERT_NE(o.file, nullptr);
  const qel_build_ident *id = qel_get_build_id(o.file);
  ASSERT_NE(id, nullptr);
  ASSERT_EQ(id->size, 20u);
  std::string shown = run_output("llvm-readelf-19 -n " + program());
  char hex[41] = {};
  // Each pass writes two digits and a NUL that the next pass overwrites. The last NUL lands at
  // index 40, hence the 41 characters.
  for (int i = 0; i < 20; i++) snprintf(hex + 2 * i, 3, "%02x", id->data[i]);
  EXPECT_NE(shown.find(hex), std::string::npos);
  // The first byte of the identifier names the directory and the rest the file, so ab cd ef would
  // give .build-id/ab/cdef.debug.
  std::string relative = std::string(".build-id/") + std::string(hex, 2) + "/" + (hex + 2) + ".debug";
  ASSERT_TRUE(run("mkdir -p " + dir_.file("dbg/.build-id/") + std::string(hex, 2)));
  // A file under the right name but of another identifier is passed over.
  ASSERT_TRUE(run("cp " + dir_.file("prog.o") + " " + dir_.file("dbg/" + relative)));
  EXPECT_EQ(qel_find_debug_file_by_build_id(o.file, dir_.file("dbg").c_str()), nullptr);
  // The real debug file replaces the other one under the same path, so the changed answer can only
  // come from the contents.
  ASSERT_TRUE(run("cp " + dir_.file("prog.debug") + " " + dir_.file("dbg/" + relative)));
  char *found = qel_find_debug_file_by_build_id(o.file, dir_.file("dbg").c_str());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), dir_.file("dbg/" + relative));
  free(found);
  // A file without the note has no identifier.
  opened plain(dir_.file("prog.o"), 0);
  EXPECT_EQ(qel_get_build_id(plain.file), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_NO_DEBUG_SECTION);
}

TEST_F(SeparateDebug, ShortAndUnterminatedSectionsAnswerNothing) {
  struct {
    const char *section;
    std::string bytes;
  } cases[] = {
      {".gnu_debuglink", std::string("abc\0\0\0\0", 7)},
      {".gnu_debuglink", std::string(12, 'x')},  // no NUL: no room for the CRC
      {".gnu_debugaltlink", std::string("abcdefg", 7)},
      {".gnu_debugaltlink", std::string(12, 'y')},  // no NUL inside the section
      {".gnu_debugaltlink", std::string("abcdefgh\0", 9)},  // no identifier
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.section) + " #" + std::to_string(n));
    // The number moves on only after the trace text has been built, so the trace and the output
    // file of a case carry the same number.
    std::string out = dir_.file("case" + std::to_string(n++));
    write_file(dir_.file("section.bin"), c.bytes);
    ASSERT_TRUE(run("llvm-objcopy-19 --add-section " + std::string(c.section) + "=" +
                    dir_.file("section.bin") + " " + dir_.file("prog.o") + " " + out));
    opened o(out, 0);
    ASSERT_NE(o.file, nullptr);
    uint32_t crc;
    qel_size_type length;
    qel_byte *id = nullptr;
    if (c.section[5] == 'd')
      EXPECT_EQ(qel_debuglink_info(o.file, &crc), nullptr);
    else
      EXPECT_EQ(qel_alt_debuglink_info(o.file, &length, &id), nullptr);
    EXPECT_EQ(id, nullptr);
  }
}

TEST_F(SeparateDebug, AlternateLinkNameAndIdentifier) {
  // The explicit length keeps the NUL inside the string: 9 characters of name, the NUL and 3
  // identifier bytes make 13. The reader should therefore report an identifier of length 3.
  write_file(dir_.file("section.bin"), std::string("alt.debug\0\x12\x34\x56", 13));
  ASSERT_TRUE(run("llvm-objcopy-19 --add-section .gnu_debugaltlink=" + dir_.file("section.bin") +
                  " " + dir_.file("prog.o") + " " + dir_.file("bin/withalt")));
  opened o(dir_.file("bin/withalt"), 0);
  ASSERT_NE(o.file, nullptr);
  qel_size_type length = 0;
  qel_byte *id = nullptr;
  char *name = qel_alt_debuglink_info(o.file, &length, &id);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "alt.debug");
  ASSERT_EQ(length, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(id), 3), "\x12\x34\x56");
  free(name);
  free(id);
  EXPECT_EQ(qel_find_alt_debug_file(o.file, dir_.file("dbg").c_str()), nullptr);
  // The contents are no object file at all, yet the file is found: this search goes by place and
  // name and compares no checksum or identifier.
  write_file(dir_.file("bin/.debug/alt.debug"), "anything");
  char *found = qel_find_alt_debug_file(o.file, dir_.file("dbg").c_str());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), dir_.file("bin/.debug/alt.debug"));
  free(found);
}

TEST_F(SeparateDebug, DebugLinkSectionWritten) {
  // A 9-character name: a section of 16 bytes with the CRC at 12.  The
  // binary target writes the section's bytes as they are when it loads.
  write_file(dir_.file("nine.char"), "debug data");
  qel *out = qel_open_write(dir_.file("link.bin").c_str(), "binary");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(qel_start_format(out, FORMAT_OBJECT));
  asection *s = qel_add_debuglink_section(out, dir_.file("nine.char").c_str());
  ASSERT_NE(s, nullptr);
  // The name and its NUL take 10 bytes, rounded up to 12 so that the checksum is aligned, and 4
  // more for the checksum give 16. The alignment power of 2 means 4 bytes.
  EXPECT_EQ(s->size, 16u);
  EXPECT_EQ(s->alignment_power, 2u);
  // A file can have one such section only, so a second request is refused while the first section
  // exists.
  EXPECT_EQ(qel_add_debuglink_section(out, dir_.file("nine.char").c_str()), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  s->flags |= SECTION_ALLOCATED | SECTION_LOADED;
  ASSERT_TRUE(qel_fill_debuglink_section(out, s, dir_.file("nine.char").c_str()));
  // The output is closed before it is read back, so that everything written has reached the file.
  ASSERT_TRUE(qel_close_file(out));
  std::string bytes = read_file(dir_.file("link.bin"));
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(bytes.substr(0, 12), std::string("nine.char\0\0\0", 12));
  const qel_byte data[] = {'d', 'e', 'b', 'u', 'g', ' ', 'd', 'a', 't', 'a'};
  uint32_t crc = qel_crc32_update(0, data, 10);
  // The highest byte comes first: a checksum of 0x11223344 would be stored as 11 22 33 44.
  EXPECT_EQ(bytes.substr(12), std::string({char(crc >> 24), char(crc >> 16), char(crc >> 8),
                                           char(crc)}));  // the target's order: big-endian
  // llvm-objcopy-19 computes the same CRC for the same file.
  ASSERT_TRUE(run("llvm-objcopy-19 --add-gnu-debuglink=" + dir_.file("nine.char") + " " +
                  dir_.file("prog.o") + " " + dir_.file("linked.o")));
  opened o(dir_.file("linked.o"), 0);
  // This object is little-endian, unlike the output above, so equal numbers here also show that
  // the reader follows the byte order of the file.
  uint32_t theirs = 0;
  char *name = qel_debuglink_info(o.file, &theirs);
  EXPECT_STREQ(name, "nine.char");
  free(name);
  EXPECT_EQ(theirs, crc);
}

}  // namespace
