// The "ihex" target: reading records into sections, writing them back, the
// errors of damaged files, and agreement with the LLVM tools.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "objfile/qel.h"
#include "tests/objfile-formats/fixtures.h"

namespace {

using fixtures::ReportCapture;
using fixtures::ScratchDir;

// Reads Intel Hex text into sections and a start address, and writes sections back out as records.
// Reading tests put literal text in a scratch file and open it through open_text, or call the
// probe directly when its error and messages matter; Opened closes the file when the test ends,
// even after a failed assertion. Writing tests hand pieces to write_hex and compare the exact
// text. The last group checks both directions against images made by the LLVM tools. An Opened is
// passed by pointer, since a copy would close the same file twice, and is declared after its
// ScratchDir so that it closes first.
struct Opened {
  qel *file = nullptr;
  ~Opened() {
    if (file) qel_close_file(file);
  }
};

// Opens `text` as an Intel Hex file; the file stays NULL when it is not
// recognised.
void open_text(const ScratchDir &dir, const std::string &text, Opened *o,
               const char *target = "ihex") {
  // The name is fixed, so a second call in the same directory replaces the text behind a file that
  // is still open.
  fixtures::write_file(dir.file("in.hex"), text);
  o->file = fixtures::open_object(dir.file("in.hex"), target);
}

TEST(IhexRead, EndRecordOnly) {
  ScratchDir dir;
  Opened o;
  open_text(dir, ":00000001FF\r\n", &o);
  ASSERT_NE(o.file, nullptr);
  EXPECT_EQ(o.file->section_count, 0u);
  EXPECT_EQ(o.file->start_address, 0u);
  EXPECT_STREQ(o.file->target->name, "ihex");
  EXPECT_EQ(o.file->target->flavour, unsigned(FLAVOUR_IHEX));
}

TEST(IhexRead, ContiguousRecordsMakeOneSectionAndGapsMakeTwo) {
  ScratchDir dir;
  Opened o;
  open_text(dir,
            ":10000000000102030405060708090A0B0C0D0E0F78\n"
            ":10001000101112131415161718191A1B1C1D1E1F68\n"
            ":00002000E0\n"  // count 0: no section of its own
            ":0200400041423B\n"
            ":00000001FF\n",
            &o, nullptr);  // found by identification with the default target
  ASSERT_NE(o.file, nullptr);
  EXPECT_STREQ(o.file->target->name, "ihex");
  auto sections = fixtures::sections_of(o.file);
  // The first two records meet at 0x10 and join into 32 bytes. The empty record at 0x20 adds
  // nothing, and the jump to 0x40 starts the second section.
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_STREQ(sections[0]->name, ".sec1");
  EXPECT_EQ(sections[0]->vma, 0u);
  EXPECT_EQ(sections[0]->size, 32u);
  // The position is that of the first record's `:` in the text, not of decoded bytes; the contents
  // are decoded from there when they are fetched.
  EXPECT_EQ(sections[0]->file_position, 0);
  EXPECT_EQ(sections[0]->flags, flagword(SECTION_ALLOCATED | SECTION_LOADED |
                                         SECTION_HAS_CONTENTS));
  std::string expected;
  for (int i = 0; i < 32; i++) expected += char(i);
  EXPECT_EQ(fixtures::contents_of(o.file, sections[0]), expected);
  EXPECT_STREQ(sections[1]->name, ".sec2");
  EXPECT_EQ(sections[1]->vma, 0x40u);
  EXPECT_EQ(sections[1]->lma, 0x40u);
  EXPECT_EQ(fixtures::contents_of(o.file, sections[1]), "AB");
  // A part of the decoded contents.
  char middle[3];
  // Offset 15 with count 3 crosses the record boundary: the last byte of the first record and two
  // bytes of the second.
  ASSERT_TRUE(qel_section_fetch_contents(o.file, sections[0], middle, 15, 3));
  EXPECT_EQ(std::string(middle, 3), "\x0f\x10\x11");
}

TEST(IhexRead, LowerCaseReadsLikeUpperCase) {
  ScratchDir dir;
  Opened upper, lower;
  open_text(dir, ":04100A000102ABCD67\n:00000001FF\n", &upper);
  ASSERT_NE(upper.file, nullptr);
  // Taken as a copy now, because the next open_text overwrites in.hex while `upper` is still open.
  std::string u = fixtures::contents_of(upper.file, upper.file->sections_first);
  open_text(dir, ":04100a000102abcd67\n:00000001ff\n", &lower);
  ASSERT_NE(lower.file, nullptr);
  EXPECT_EQ(fixtures::contents_of(lower.file, lower.file->sections_first), u);
  EXPECT_EQ(lower.file->sections_first->vma, 0x100au);
}

TEST(IhexRead, BaseAndStartRecords) {
  const struct {
    const char *text;
    // The base plus the record's own address: 0x10000 + 0x10 in the segment case and 0x100000 + 2
    // in the linear one.
    qel_vma section_address;
    // A segment start adds up the same way: CS 0x1000 << 4 plus IP 0x2345 is 0x12345.
    qel_vma start;
  } cases[] = {
      // The end record's address counts only without an earlier start.
      {":0100000055AA\n:00123401B9\n", 0, 0x1234},
      {":0400000300001000E9\n:0100000055AA\n:00123401B9\n", 0, 0x1000},
      // Segment base 0x1000 << 4 and a segment start CS:IP.
      {":020000021000EC\n:01001000559A\n:040000031000234581\n:00000001FF\n",
       0x10010, 0x12345},
      // Linear base 0x0010 << 16 and a linear start.
      {":020000040010EA\n:01000200AA53\n:0400000512345678E3\n:00000001FF\n",
       0x100002, 0x12345678},
  };
  for (const auto &c : cases) {
    ScratchDir dir;
    Opened o;
    open_text(dir, c.text, &o);
    ASSERT_NE(o.file, nullptr) << c.text;
    ASSERT_NE(o.file->sections_first, nullptr) << c.text;
    EXPECT_EQ(o.file->sections_first->vma, c.section_address) << c.text;
    EXPECT_EQ(o.file->start_address, c.start) << c.text;
  }
}

// Probes `text` directly and answers the reported messages; the probe's
// error code goes to *error.
std::string probe_messages(const std::string &text, qel_error_type *error) {
  ScratchDir dir;
  fixtures::write_file(dir.file("bad.hex"), text);
  qel *file = qel_open_read(dir.file("bad.hex").c_str(), "ihex");
  EXPECT_NE(file, nullptr);
  ReportCapture reports;
  // Cleared just before the probe, so that the code read after it was set by the probe and not by
  // opening the file.
  qel_clear_error();
  probe_cleanup result = file->target->probe_object(file);
  *error = qel_last_error();
  EXPECT_EQ(result, nullptr) << text;
  // A refused probe must leave no private data on the file, or a later user of the file would find
  // state for a format it does not have.
  EXPECT_EQ(file->format_data, nullptr);
  qel_close_file(file);
  return reports.all();
}

TEST(IhexRead, DamagedFilesAreRefusedWithTheirMessage) {
  const struct {
    // In the first case the bytes before the checksum sum to 0x01 + 0x55 = 0x56, whose two's
    // complement is 0xAA = 170, while the text says 0xAB = 171.
    const char *text;
    qel_error_type error;
    const char *message;  // without the file name
  } cases[] = {
      {":0100000055AB\n", QEL_E_BAD_VALUE,
       ":1: bad checksum in Intel Hex file (expected 170, found 171)"},
      {":00000001FF\n", QEL_E_OK, ""},  // control: accepted
      {":0100000055AA\nx", QEL_E_BAD_VALUE,
       ":2: unexpected character `x' in Intel Hex file"},
      {":0100000055AA\n\n\x01", QEL_E_BAD_VALUE,
       ":3: unexpected character `\\001' in Intel Hex file"},
      {":01000000G5AA\n", QEL_E_BAD_VALUE,
       ":1: unexpected character `G' in Intel Hex file"},
      {":03000002100000EB\n", QEL_E_BAD_VALUE,
       ":1: bad extended address record length in Intel Hex file"},
      {":020000031000EB\n", QEL_E_BAD_VALUE,
       ":1: bad extended start address length in Intel Hex file"},
      {":0100000410EB\n", QEL_E_BAD_VALUE,
       ":1: bad extended linear address record length in Intel Hex file"},
      {":030000051234565C\n", QEL_E_BAD_VALUE,
       ":1: bad extended linear start address length in Intel Hex file"},
      {":00000001FF\n", QEL_E_OK, ""},
      {":0100000055AA\n:00000006FA\n", QEL_E_BAD_VALUE,
       ":2: unrecognized ihex type 6 in Intel Hex file"},
      // A count that lies about the data: the next record's ':' is no digit.
      {":0400000055AA\n:00000001FF\n", QEL_E_BAD_VALUE,
       ":1: unexpected character `\\012' in Intel Hex file"},
      // Cut off inside a record: the read error of the I/O layer.
      {":10000000000102", QEL_E_TRUNCATED, ""},
  };
  for (const auto &c : cases) {
    // Accepted texts are passed over, since probe_messages expects a refusal.
    if (c.error == QEL_E_OK) continue;
    qel_error_type error;
    std::string messages = probe_messages(c.text, &error);
    EXPECT_EQ(error, c.error) << c.text;
    // An empty message demands silence: a read that runs short is told by the error code alone.
    if (*c.message) {
      EXPECT_NE(messages.find(c.message), std::string::npos)
          << c.text << " gave " << messages;
      EXPECT_NE(messages.find("bad.hex"), std::string::npos) << messages;
    } else {
      EXPECT_EQ(messages, "") << c.text;
    }
  }
}

TEST(IhexRead, NotIntelHexIsTheWrongFormat) {
  // These fail within the colon and the eight header digits, or have an unknown type in the first
  // record, so the file counts as another format. Type 6 on a later line is QEL_E_BAD_VALUE
  // instead, as in the table of damaged files, because by then the file has been taken for Intel
  // Hex.
  for (const char *text : {"", ":0000", "hello world\n", ":00000006FA\n",
                           ":0000x001FF\n"}) {
    ScratchDir dir;
    fixtures::write_file(dir.file("x.hex"), text);
    qel *file = qel_open_read(dir.file("x.hex").c_str(), "ihex");
    ASSERT_NE(file, nullptr);
    qel_clear_error();
    EXPECT_EQ(file->target->probe_object(file), nullptr) << text;
    EXPECT_EQ(qel_last_error(), QEL_E_WRONG_FORMAT) << text;
    EXPECT_FALSE(qel_identify_format(file, FORMAT_OBJECT));
    qel_close_file(file);
  }
}

// After the scan the file is rewritten under the library (its stream was
// closed by the cache); decoding must never write past the section.
TEST(IhexRead, FileChangedAfterTheScanFailsInsteadOfOverrunning) {
  const struct {
    // The section was scanned as 16 bytes. The replacements offer a record of 0x20 = 32 bytes, a
    // base record where data belongs, and a header that promises 8 bytes with nothing behind it.
    const char *replacement;
    const char *message;
  } cases[] = {
      // A longer record at the same place than the section holds.
      {":20000000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
       "F0\n:00000001FF\n",
       "bad section length in ihex_read_section"},
      {":020000040010EA\n", "internal error in ihex_read_section"},
      {":08000000", "bad section length in ihex_read_section"},
  };
  for (const auto &c : cases) {
    ScratchDir dir;
    Opened o;
    open_text(dir, ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n", &o);
    ASSERT_NE(o.file, nullptr);
    asection *s = o.file->sections_first;
    ASSERT_EQ(s->size, 16u);
    // With the stream closed, the next fetch has to open the path again and so meets the replaced
    // text.
    ASSERT_TRUE(qel_cache_close_file(o.file));
    fixtures::write_file(dir.file("in.hex"), c.replacement);
    ReportCapture reports;
    char buffer[64];
    memset(buffer, 0x77, sizeof buffer);
    qel_clear_error();
    EXPECT_FALSE(qel_section_fetch_contents(o.file, s, buffer, 0, 16));
    EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
    EXPECT_NE(reports.all().find(c.message), std::string::npos) << reports.all();
  }
}

// Every truncation and many one-byte corruptions of a small file: each is
// either read or refused, and whatever sections it yields decode within
// their sizes.
TEST(IhexRead, TruncatedAndCorruptedVariantsNeverMisbehave) {
  const std::string good =
      ":020000021000EC\n:10000000000102030405060708090A0B0C0D0E0F78\n"
      ":0200400041423B\n:040000031000234581\n:00000001FF\n";
  std::vector<std::string> variants;
  // Cuts at 0 up to size - 1, so the empty file is included and the whole one is not.
  for (size_t n = 0; n < good.size(); n++) variants.push_back(good.substr(0, n));
  for (size_t i = 0; i < good.size(); i++)
    for (char c : {'0', 'F', ':', '\n', 'x', '\0'}) {
      std::string v = good;
      v[i] = c;
      variants.push_back(v);
    }
  ScratchDir dir;
  ReportCapture quiet;
  for (const auto &v : variants) {
    fixtures::write_file(dir.file("v.hex"), v);
    // Tries the named target and then identification with the default one. The cast gives both
    // list elements the same type, which the deduction of the braced list needs.
    for (const char *target : {"ihex", static_cast<const char *>(nullptr)}) {
      qel *file = fixtures::open_object(dir.file("v.hex"), target);
      // A refusal is a proper outcome here, and open_object has already closed the file.
      if (!file) continue;
      for (asection *s = file->sections_first; s; s = s->next) {
        // A data byte takes two hex digits, so a section can never be larger than the text it came
        // from. This also bounds the buffer below.
        ASSERT_LE(s->size, v.size());
        // Eight marker bytes follow the section's own space; a decode that ran past the size would
        // change them.
        std::string bytes(s->size + 8, '\x5a');
        if (qel_section_fetch_contents(file, s, bytes.data(), 0, s->size)) {
          EXPECT_EQ(bytes.substr(s->size), std::string(8, '\x5a'));
        }
      }
      qel_close_file(file);
    }
  }
}

// ---- writing ----

constexpr flagword LOADABLE =
    SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS;

// One section to be written; its load address also serves as its vma, and without explicit flags
// it is loadable.
struct Piece {
  qel_vma lma;
  std::string bytes;
  flagword flags = LOADABLE;
};

std::string write_hex(const ScratchDir &dir, const std::vector<Piece> &pieces,
                      qel_vma start, bool *ok, const std::string &name = "out.hex") {
  std::string path = dir.file(name);
  qel *out = qel_open_write(path.c_str(), "ihex");
  EXPECT_NE(out, nullptr);
  EXPECT_TRUE(qel_start_format(out, FORMAT_OBJECT));
  // A start of 0 yields no start record, as the expected texts of the tests that pass 0 show.
  qel_set_entry_address(out, start);
  *ok = true;
  // Every section is made before the first store: output then has begun.
  std::vector<asection *> made;
  for (const auto &p : pieces) {
    // The name comes from the output file's arena because the section has to keep a valid name
    // until the close; a local buffer would be gone after this pass.
    char *section_name = static_cast<char *>(qel_arena_alloc(out, 16));
    snprintf(section_name, 16, ".s%zu", made.size());
    asection *s = qel_new_section_with_flags(out, section_name, p.flags);
    EXPECT_NE(s, nullptr);
    // EXPECT_NE does not leave the function, so the null is caught here. The store loop then runs
    // over `made`, which may be shorter than `pieces`.
    if (!s) break;
    s->vma = s->lma = p.lma;
    s->size = p.bytes.size();
    made.push_back(s);
  }
  for (size_t i = 0; i < made.size(); i++)
    *ok &= qel_section_store_contents(out, made[i], pieces[i].bytes.data(), 0,
                                      pieces[i].bytes.size());
  *ok &= qel_close_file(out);
  // Pieces stored out of order come out sorted, so the text is complete only after the close,
  // whose result counts in *ok as well.
  return fixtures::read_file(path);
}

std::string bytes_from(int first, int count) {
  std::string s;
  for (int i = 0; i < count; i++) s += char(first + i);
  return s;
}

TEST(IhexWrite, RecordsForSegmentAddresses) {
  ScratchDir dir;
  bool ok;
  // 0x12345 splits into segment base 0x1000 (0x1000 << 4 = 0x10000) and offset 0x2345. Records
  // hold 16 bytes, so the 20 bytes become 16 at 0x2345 and 4 at 0x2355.
  std::string text = write_hex(dir, {{0x12345, bytes_from(0, 20)}}, 0, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(text,
            ":020000021000EC\r\n"
            ":10234500000102030405060708090A0B0C0D0E0F10\r\n"
            ":04235500101112133E\r\n"
            ":00000001FF\r\n");
}

TEST(IhexWrite, StartAddressRecords) {
  const struct {
    qel_vma start;
    const char *record;
  } cases[] = {{0x12345, ":040000031000234581\r\n"},
               {0x12345678, ":0400000512345678E3\r\n"}};
  for (const auto &c : cases) {
    ScratchDir dir;
    bool ok;
    std::string text = write_hex(dir, {}, c.start, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, std::string(c.record) + ":00000001FF\r\n");
  }
}

TEST(IhexWrite, PiecesNeverCrossA64KBoundary) {
  ScratchDir dir;
  bool ok;
  // A record's address has 16 bits. Eight bytes fill 0xfff8 to 0xffff, then base 0x1000 is written
  // and the other eight start at offset 0.
  std::string text = write_hex(dir, {{0xfff8, bytes_from(0x40, 16)}}, 0, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(text,
            ":08FFF8004041424344454647E5\r\n"
            ":020000021000EC\r\n"
            ":0800000048494A4B4C4D4E4F9C\r\n"
            ":00000001FF\r\n");
}

TEST(IhexWrite, LinearBasesAndSixtyFourBitAddresses) {
  ScratchDir dir;
  bool ok;
  // Above 1 MiB: a linear base; going back below it keeps the linear form.
  std::string text = write_hex(dir, {{0x100000, "A"}, {0x20, "B"}}, 0, &ok);
  EXPECT_TRUE(ok);
  // Queued by address: 0x20 first (no base needed), then 0x100000.
  EXPECT_EQ(text,
            ":01002000429D\r\n"
            ":020000040010EA\r\n"
            ":0100000041BE\r\n"
            ":00000001FF\r\n");

  std::string sign_extended =
      write_hex(dir, {{0xffffffff80000010ull, "Z"}}, 0, &ok, "se.hex");
  EXPECT_TRUE(ok);
  EXPECT_EQ(sign_extended,
            ":0200000480007A\r\n"
            ":010010005A95\r\n"
            ":00000001FF\r\n");

  ReportCapture reports;
  write_hex(dir, {{0x100000000ull, "Z"}}, 0, &ok, "big.hex");
  EXPECT_FALSE(ok);
  EXPECT_NE(reports.all().find("64-bit address 0x100000000 out of range for "
                               "Intel Hex file"),
            std::string::npos)
      << reports.all();
}

TEST(IhexWrite, AfterASegmentBaseALinearBaseClearsItFirst) {
  ScratchDir dir;
  bool ok;
  // 0x10000 is below 1 MiB and gets segment base 0x1000. 0x200000 needs linear base 0x20, and the
  // segment is set back to 0 first so that a reader does not add both bases.
  std::string text =
      write_hex(dir, {{0x10000, "a"}, {0x200000, "b"}}, 0, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(text,
            ":020000021000EC\r\n"
            ":01000000619E\r\n"
            ":020000020000FC\r\n"
            ":020000040020DA\r\n"
            ":01000000629D\r\n"
            ":00000001FF\r\n");
}

TEST(IhexWrite, UnloadedSectionsAndEmptyWritesAreSkipped) {
  ScratchDir dir;
  bool ok;
  // The first piece has contents but lacks SECTION_LOADED, and the second is loadable but has no
  // bytes. Neither gives a record, and neither counts as a failure.
  std::string text = write_hex(
      dir, {{0x10, "x", SECTION_ALLOCATED | SECTION_HAS_CONTENTS}, {0x20, ""}}, 0,
      &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, ":00000001FF\r\n");
}

TEST(IhexWrite, QueuedOutOfOrderComesOutSorted) {
  ScratchDir dir;
  bool ok;
  std::string text =
      write_hex(dir, {{0x30, "c"}, {0x10, "a"}, {0x20, "b"}, {0x40, "d"}}, 0, &ok);
  // The pieces lie 0x10 apart and are one byte long, so reading back keeps four sections, listed
  // in the order of their records.
  EXPECT_TRUE(ok);
  Opened back;
  fixtures::write_file(dir.file("in.hex"), text);
  back.file = fixtures::open_object(dir.file("in.hex"), "ihex");
  ASSERT_NE(back.file, nullptr);
  auto sections = fixtures::sections_of(back.file);
  ASSERT_EQ(sections.size(), 4u);
  const char *order = "abcd";
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(sections[i]->vma, qel_vma(0x10 * (i + 1)));
    EXPECT_EQ(fixtures::contents_of(back.file, sections[i]), std::string(1, order[i]));
  }
}

// ---- agreement with the LLVM tools ----

struct LlvmImage : testing::Test {
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a machine without these tools
    // reports a skip and not a failure.
    for (const char *tool : {"clang-19", "ld.lld-19", "llvm-objcopy-19",
                             "llvm-readelf-19"})
      if (!fixtures::have_tool(tool)) GTEST_SKIP() << tool << " not installed";
    // Sections below 64 KiB, across a 64 KiB boundary, above 1 MiB.
    fixtures::write_file(dir.file("prog.s"),
                         "  .text\n  .globl _start\n_start:\n"
                         "  mov x0, #1\n  ret\n"
                         "  .section .rodata,\"a\"\n"
                         "  .ascii \"rodata crossing a 64K boundary....\"\n"
                         "  .data\n  .quad 0x1122334455667788, 42\n"
                         "  .section .tail,\"aw\"\n  .fill 37, 1, 0xa5\n");
    // The 34 bytes of .rodata at 0xfff0 end at 0x10012 and so cross the 64 KiB line, while .tail
    // at 0x100100 lies above 1 MiB and needs a linear base. The gaps keep the four from merging.
    fixtures::write_file(dir.file("prog.ld"),
                         "ENTRY(_start)\nSECTIONS {\n"
                         "  .text 0x8000 : { *(.text) }\n"
                         "  .rodata 0xfff0 : { *(.rodata) }\n"
                         "  .data 0x20010 : { *(.data) }\n"
                         "  .tail 0x100100 : { *(.tail) }\n}\n");
    std::string d = dir.path();
    ASSERT_TRUE(fixtures::run("clang-19 --target=aarch64-none-elf -c " + d +
                              "/prog.s -o " + d + "/prog.o"));
    ASSERT_TRUE(fixtures::run("ld.lld-19 -T " + d + "/prog.ld " + d +
                              "/prog.o -o " + d + "/prog.elf"));
    ASSERT_TRUE(fixtures::run("llvm-objcopy-19 -O ihex " + d + "/prog.elf " + d +
                              "/prog.hex"));
    ASSERT_TRUE(fixtures::run("llvm-objcopy-19 -O binary " + d + "/prog.elf " +
                              d + "/prog.bin"));
  }
  ScratchDir dir;
};

TEST_F(LlvmImage, SectionsOfTheHexFileMakeTheBinaryImage) {
  Opened o;
  o.file = fixtures::open_object(dir.file("prog.hex"), nullptr);
  ASSERT_NE(o.file, nullptr);
  EXPECT_STREQ(o.file->target->name, "ihex");
  std::string expected = fixtures::read_file(dir.file("prog.bin"));
  ASSERT_FALSE(expected.empty());
  auto sections = fixtures::sections_of(o.file);
  ASSERT_GE(sections.size(), 4u);
  qel_vma low = sections[0]->lma;
  // A raw image begins at the lowest load address, so positions in it are counted from there.
  for (asection *s : sections) low = std::min(low, s->lma);
  EXPECT_EQ(low, 0x8000u);
  // Filled with zeros to match the gaps between sections in the image from objcopy.
  std::string image(expected.size(), '\0');
  for (asection *s : sections) {
    ASSERT_LE(s->lma - low + s->size, image.size()) << s->name;
    std::string bytes = fixtures::contents_of(o.file, s);
    image.replace(s->lma - low, s->size, bytes);
  }
  EXPECT_EQ(image, expected);

  // The start address is the ELF entry point.
  std::string header = fixtures::run_output("llvm-readelf-19 -h " +
                                            dir.file("prog.elf"));
  size_t at = header.find("Entry point address:");
  ASSERT_NE(at, std::string::npos);
  // 20 is the length of "Entry point address:". strtoull skips the blanks after it and accepts the
  // 0x prefix in base 16.
  qel_vma entry = strtoull(header.c_str() + at + 20, nullptr, 16);
  EXPECT_EQ(o.file->start_address, entry);
  EXPECT_EQ(entry, 0x8000u);
}

TEST_F(LlvmImage, WrittenHexFileReadsBackThroughObjcopy) {
  Opened o;
  o.file = fixtures::open_object(dir.file("prog.hex"), "ihex");
  ASSERT_NE(o.file, nullptr);
  std::vector<Piece> pieces;
  for (asection *s : fixtures::sections_of(o.file))
    pieces.push_back({s->lma, fixtures::contents_of(o.file, s)});
  bool ok;
  write_hex(dir, pieces, o.file->start_address, &ok, "ours.hex");
  ASSERT_TRUE(ok);
  ASSERT_TRUE(fixtures::run("llvm-objcopy-19 -I ihex -O binary " +
                            dir.file("ours.hex") + " " + dir.file("ours.bin")));
  // The memory images are compared rather than the hex text, since two writers may split the same
  // bytes into different records.
  EXPECT_EQ(fixtures::read_file(dir.file("ours.bin")),
            fixtures::read_file(dir.file("prog.bin")));
  // And objcopy sees the same start address.
  ASSERT_TRUE(fixtures::run("llvm-objcopy-19 -I ihex -O elf64-littleaarch64 " +
                            dir.file("ours.hex") + " " + dir.file("ours.elf")));
  std::string header =
      fixtures::run_output("llvm-readelf-19 -h " + dir.file("ours.elf"));
  EXPECT_NE(header.find("0x8000"), std::string::npos) << header;
}

TEST_F(LlvmImage, ObjcopyBinaryReadWithTheBinaryTarget) {
  Opened o;
  o.file = fixtures::open_object(dir.file("prog.bin"), "binary");
  ASSERT_NE(o.file, nullptr);
  std::string bytes = fixtures::read_file(dir.file("prog.bin"));
  // The raw file has no inner structure, so gaps and all it reads back as a single section of the
  // file's full size.
  ASSERT_EQ(o.file->sections_first->size, bytes.size());
  EXPECT_EQ(fixtures::contents_of(o.file, o.file->sections_first), bytes);
}

}  // namespace
