// The "srec" and "symbolsrec" targets: files llvm-objcopy-19 writes read
// back to its binary image, files the library writes read by
// llvm-objcopy-19, the record-kind and record-length rules, symbol lines,
// and damaged files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "objfile/format-text.h"
#include "objfile/qel.h"
#include "tests/objfile-containers/containers.h"

namespace {

using namespace containers;

std::string bytes_from(int first, int count) {
  std::string s;
  for (int i = 0; i < count; i++) s += char(first + i);
  return s;
}

// Owns the opened file and closes it on scope exit, also when a failed ASSERT returns early. The
// tests declare it after the ScratchDir, so the file is closed before that object is destroyed. It
// is handed around by pointer: a copy would close the same file twice.
struct Opened {
  qel *file = nullptr;
  ~Opened() {
    if (file) qel_close_file(file);
  }
};

// Always writes to the name in.srec, so the messages expected below can begin with "in.srec:", and
// a second call in the same directory replaces the first text. With a null target the format has
// to be identified from the contents.
void open_text(const ScratchDir &dir, const std::string &text, Opened *o,
               const char *target = nullptr) {
  write_file(dir.file("in.srec"), text);
  o->file = fixtures::open_object(dir.file("in.srec"), target);
}

// A record with its count and checksum filled in.
std::string record(int kind, const std::string &address_hex, const std::string &data) {
  // The caller supplies the address at the width its kind needs (four digits for S1, six for S2,
  // eight for S3); nothing here checks it. An odd number of digits would shift every byte pair
  // summed below.
  std::string body = address_hex;
  static const char digits[] = "0123456789ABCDEF";
  // Reading the data as unsigned keeps bytes from 0x80 up from giving a negative index into
  // digits.
  for (unsigned char c : data) {
    body += digits[c >> 4];
    body += digits[c & 15];
  }
  // The count covers address, data and the checksum byte, hence the extra one. Bytes 1 to 4 at
  // 1000 give 2 + 4 + 1 = 7; the sum 07+10+00+01+02+03+04 is 0x21, and its complement is the
  // checksum DE. The count must stay within 255 to fit its two digits.
  unsigned count = body.size() / 2 + 1;
  unsigned sum = count;
  for (size_t i = 0; i < body.size(); i += 2) sum += std::stoul(body.substr(i, 2), nullptr, 16);
  char tail[8];
  snprintf(tail, sizeof tail, "%02X", ~sum & 0xff);
  char head[8];
  snprintf(head, sizeof head, "S%d%02X", kind, count);
  return head + body + tail + "\n";
}

TEST(SrecRead, ContiguousRecordsAndWhatSplitsThem) {
  ScratchDir dir;
  Opened o;
  // S1 at 0x1000 and 0x1010 make one section; an S5 splits the next pair;
  // an S4 between two contiguous records does not.
  open_text(dir,
            record(0, "0000", "hdr") + record(1, "1000", bytes_from(0, 16)) +
                record(1, "1010", bytes_from(16, 4)) + record(5, "0003", "") +
                record(1, "1014", "ab") + record(4, "00000000", "zz") +
                record(1, "1016", "cd") + record(1, "2000", "") +
                record(9, "1004", "") + record(1, "3000", "after the end"),
            &o);
  ASSERT_NE(o.file, nullptr);
  EXPECT_STREQ(o.file->target->name, "srec");
  auto sections = fixtures::sections_of(o.file);
  // The S9 record ends the reading, so the S1 at 0x3000 behind it adds no fourth section.
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_STREQ(sections[0]->name, ".sec1");
  EXPECT_EQ(sections[0]->vma, 0x1000u);
  EXPECT_EQ(fixtures::contents_of(o.file, sections[0]), bytes_from(0, 20));
  EXPECT_EQ(sections[1]->vma, 0x1014u);
  EXPECT_EQ(fixtures::contents_of(o.file, sections[1]), "abcd");
  // A record with no data bytes that continues nothing: a section of 0.
  EXPECT_EQ(sections[2]->vma, 0x2000u);
  EXPECT_EQ(sections[2]->size, 0u);
  EXPECT_EQ(o.file->start_address, 0x1004u);
  // A part of a section, and a range past its end.
  char part[3];
  // Offset 15 is the last byte of the first record and 16 the first of the second, so this read
  // has to join two records. The failing read below asks for bytes 19 to 21 of a section of 20.
  ASSERT_TRUE(qel_section_fetch_contents(o.file, sections[0], part, 15, 3));
  EXPECT_EQ(std::string(part, 3), "\x0f\x10\x11");
  EXPECT_FALSE(qel_section_fetch_contents(o.file, sections[0], part, 19, 3));
}

TEST(SrecRead, SymbolLinesGiveAbsoluteGlobals) {
  ScratchDir dir;
  Opened o;
  // One line may hold several symbols, the value may come with or without "$", a blank or a tab
  // may separate it from the name, and lines may end in CR LF or LF alone. The "$$" line adds no
  // symbol.
  open_text(dir,
            record(1, "1000", "ab") + " main $1000 start $0\r\n" + "$$ a comment\n" +
                 " other\t1f\n" + record(9, "0000", ""),
            &o);
  ASSERT_NE(o.file, nullptr);
  EXPECT_TRUE(o.file->flags & FILE_HAS_SYMBOLS);
  long bytes = o.file->target->symbol_table_bytes(o.file);
  std::vector<asymbol *> symbols(bytes / sizeof(asymbol *));
  ASSERT_EQ(o.file->target->read_symbols(o.file, symbols.data()), 3);
  const struct {
    const char *name;
    qel_vma value;
  } expected[] = {{"main", 0x1000}, {"start", 0}, {"other", 0x1f}};
  for (int i = 0; i < 3; i++) {
    EXPECT_STREQ(symbols[i]->name, expected[i].name);
    EXPECT_EQ(symbols[i]->value, expected[i].value);
    EXPECT_EQ(symbols[i]->flags, flagword(SYMBOL_GLOBAL));
    EXPECT_TRUE(qel_is_abs_section(symbols[i]->section));
  }
  // The symbol lines after the data record leave the section's contents as they were.
  EXPECT_EQ(fixtures::contents_of(o.file, fixtures::sections_of(o.file)[0]), "ab");
}

TEST(SrecRead, SymbolsrecRecognisesItsBlock) {
  ScratchDir dir;
  Opened o;
  open_text(dir, "$$ p\r\n  main $1000\r\n$$ \r\n" + record(1, "1000", "xy") +
                     record(9, "0000", ""),
            &o, "symbolsrec");
  ASSERT_NE(o.file, nullptr);
  EXPECT_EQ(o.file->symbol_count, 1u);
  Opened plain;
  // This overwrites the in.srec that o still has open, which is harmless only because o is not
  // read again. Without a leading "$$" block the same data record is refused under this target.
  open_text(dir, record(1, "1000", "xy"), &plain, "symbolsrec");
  EXPECT_EQ(plain.file, nullptr);
}

TEST(SrecRead, DamagedFilesAreRefusedWithTheirMessage) {
  // Each text has one defect, and the number after "in.srec:" is the line holding it. An S2 needs
  // at least 4 counted bytes (3 of address, 1 of checksum), so a count of 3 is refused; an S1
  // needs 3, so 2 is. Unprintable bytes are reported in octal, as \001. The last three texts
  // simply stop too early and need only be refused.
  static const struct {
    const char *what;
    std::string text;
    const char *message;  // empty: no message expected
  } cases[] = {
      {"bad checksum", "S107100001020304DF\n", "in.srec:1: bad checksum in S-record file"},
      {"bad digit in data", "S1071000010G0304DE\n",
       "in.srec:1: unexpected character `G' in S-record file"},
      {"bad count digit", "S107100001020304DE\nS1Z7100001020304DE\n",
       "in.srec:2: unexpected character `Z' in S-record file"},
      {"count too small for S2", "S203100000FC\n", "in.srec:1: byte count 3 too small"},
      {"count too small", "S102100000\n", "in.srec:1: byte count 2 too small"},
      {"unexpected byte", "S107100001020304DE\n#\n",
       "in.srec:2: unexpected character `#' in S-record file"},
      {"control byte", std::string("S107100001020304DE\n\x01\n"),
       "in.srec:2: unexpected character `\\001' in S-record file"},
      {"truncated record", "S107100001020304DE\nS10710000102", ""},
      {"comment without its end", "S107100001020304DE\n$$ no newline", ""},
      {"symbol without its end", "S107100001020304DE\n main $10", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ReportCapture reports;
    Opened o;
    open_text(dir, c.text, &o, "srec");
    EXPECT_EQ(o.file, nullptr);
    if (*c.message) {
      // Has to be an ASSERT, since back() on an empty list is undefined.
      ASSERT_FALSE(reports.messages().empty());
      // A substring search, because the message may name the file with its directory in front.
      EXPECT_NE(reports.messages().back().find(c.message), std::string::npos)
          << reports.all();
    }
  }
}

TEST(SrecRead, FileChangedAfterTheScanFailsInsteadOfOverrunning) {
  ScratchDir dir;
  Opened o;
  open_text(dir, record(1, "1000", "abcd") + record(9, "0000", ""), &o, "srec");
  ASSERT_NE(o.file, nullptr);
  asection *s = o.file->sections_first;
  // The record now claims more bytes than the scan found.
  write_file(dir.file("in.srec"), record(1, "1000", "abcdefgh") + record(9, "0000", ""));
  qel_cache_close_all();
  // The buffer holds just the four bytes the scan counted, while the rewritten record carries
  // eight. Copying that record whole would run past the buffer, so the fetch must compare it with
  // the section's size and fail.
  char buffer[4];
  EXPECT_FALSE(qel_section_fetch_contents(o.file, s, buffer, 0, 4));
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
}

// ---- writing ----

std::string write_srec(const ScratchDir &dir, const std::vector<piece> &pieces,
                       qel_vma start = 0, const char *target = "srec",
                       const char *name = "p", asymbol **symbols = nullptr,
                       unsigned symbol_count = 0) {
  EXPECT_TRUE(write_pieces(dir.file(name), target, pieces, start, symbols, symbol_count));
  return read_file(dir.file(name));
}

// Runs `body` with the scratch directory as the current directory, so
// that files are named without a directory.
template <typename F>
void in_directory(const ScratchDir &dir, F body) {
  // Needed because the writer puts the file name it was given into its output, and a scratch path
  // there would make the expected text differ from run to run.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // A failed ASSERT inside the lambda returns from the lambda only, so the previous directory is
  // still restored.
  body();
  ASSERT_EQ(chdir(previous), 0);
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  // Splits at CR LF only. Text after the last CR LF is dropped, and a lone LF stays inside its
  // line, so output with the wrong line ends shows up as too few lines.
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

TEST(SrecWrite, RecordExamples) {
  ScratchDir dir;
  in_directory(dir, [] {
    // The S0 record holds the name "hello": 2 address bytes, 5 characters and the checksum make
    // the count 08. The sum is 0x21C, whose low byte 1C complements to E3. The S9 record carries
    // start address 0.
    ASSERT_TRUE(write_pieces("hello", "srec", {{0x1000, "\x01\x02\x03\x04"}}));
    EXPECT_EQ(read_file("hello"), "S008000068656C6C6FE3\r\nS107100001020304DE\r\nS9030000FC\r\n");
  });
}

TEST(SrecWrite, RecordKindFollowsTheHighestAddress) {
  // One kind serves the whole file: a single byte at 0x10000 turns the record at 0x100 into S2 as
  // well. The first case ends exactly at 0xffff, the last address S1 can hold. Data and end kinds
  // add up to ten: S1 with S9, S2 with S8, S3 with S7.
  static const struct {
    const char *what;
    std::vector<piece> pieces;
    const char *data_kind;
    const char *end_kind;
  } cases[] = {
      {"up to 0xffff", {{0xfffe, "ab"}}, "S1", "S9"},
      {"one byte at 0x10000", {{0x100, "low"}, {0x10000, "x"}}, "S2", "S8"},
      {"0x1000000", {{0x100, "low"}, {0x1000000, "x"}}, "S3", "S7"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_TRUE(write_pieces(dir.file("out"), "srec", c.pieces, 0x100));
    auto lines = lines_of(read_file(dir.file("out")));
    ASSERT_GE(lines.size(), 3u);
    // Skips the header in front and the end record behind; the size check above guarantees at
    // least one data record between them.
    for (size_t i = 1; i + 1 < lines.size(); i++) EXPECT_EQ(lines[i].substr(0, 2), c.data_kind);
    EXPECT_EQ(lines.back().substr(0, 2), c.end_kind);
  }
}

TEST(SrecWrite, RecordLengthIsBoundedByTheKind) {
  ScratchDir dir;
  unsigned saved = srec_record_length;
  // The writer clamps this global in place, which is what the checks read back. A count byte
  // reaches 255 at most, and an S3 spends 4 on the address and 1 on the checksum, leaving 250; a
  // length of 0 becomes 1.
  srec_record_length = 300;
  srec_force_s3 = true;
  ASSERT_TRUE(write_pieces(dir.file("out"), "srec", {{0x10, std::string(600, 'z')}}));
  EXPECT_EQ(srec_record_length, 250u);
  srec_record_length = 0;
  srec_force_s3 = false;
  ASSERT_TRUE(write_pieces(dir.file("one"), "srec", {{0x10, "abc"}}));
  EXPECT_EQ(srec_record_length, 1u);
  // These settings are shared by every test in the process, so the old length goes back before the
  // output is examined.
  srec_record_length = saved;
  auto lines = lines_of(read_file(dir.file("out")));
  ASSERT_EQ(lines.size(), 5u);  // header, 250 + 250 + 100, end
  EXPECT_EQ(lines[1].substr(0, 4), "S3FF");  // 4 + 250 + 1 bytes
  // The remaining 100 bytes: 4 + 100 + 1 = 105, which is 0x69.
  EXPECT_EQ(lines[3].substr(0, 4), "S369");
  EXPECT_EQ(lines[4].substr(0, 2), "S7");
  EXPECT_EQ(lines_of(read_file(dir.file("one"))).size(), 5u);  // a byte a record
}

TEST(SrecWrite, SymbolsrecBlockComesFirst) {
  ScratchDir dir;
  in_directory(dir, [] {
    asymbol main_symbol = {};
    main_symbol.name = "main";
    main_symbol.value = 0x1000;
    main_symbol.flags = SYMBOL_GLOBAL;
    main_symbol.section = QEL_ABS_SECTION;
    asymbol *symbols[] = {&main_symbol, nullptr};
    ASSERT_TRUE(write_pieces("p", "symbolsrec", {{0x1000, "ab"}}, 0, symbols, 1));
    auto lines = lines_of(read_file("p"));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "$$ p");
    EXPECT_EQ(lines[1], "  main $1000");
    EXPECT_EQ(lines[2], "$$ ");
    // And the block reads back as the symbol.
    Opened o;
    // With no target named, identification alone has to pick symbolsrec. The file is closed at the
    // end of the lambda, while the relative name "p" still refers to the scratch directory.
    o.file = fixtures::open_object("p", nullptr);
    ASSERT_NE(o.file, nullptr);
    EXPECT_STREQ(o.file->target->name, "symbolsrec");
    EXPECT_EQ(o.file->symbol_count, 1u);
  });
}

// ---- agreement with llvm-objcopy-19 ----

struct LlvmSrec : ::testing::Test {
  // A failed ASSERT here keeps the test body from running, so the tests can rely on all four prog
  // files. The S-records and the binary image come from the same ELF file, which makes prog.bin
  // the reference for both tests.
  void SetUp() override {
    REQUIRE_TOOLS("clang-19", "ld.lld-19", "llvm-objcopy-19");
    write_file(dir.file("prog.s"),
               "  .text\n  .globl _start\n_start:\n  mov x0, #1\n  ret\n"
               "  .section .rodata,\"a\"\n  .ascii \"rodata crossing a 64K boundary....\"\n"
               "  .data\n  .quad 0x1122334455667788, 42\n"
               "  .section .tail,\"aw\"\n  .fill 37, 1, 0xa5\n");
    // The addresses exercise each width: .rodata has 34 bytes from 0xfff0 and so runs across
    // 0x10000, and .tail at 0x1000100 lies beyond three address bytes, which calls for S3 records.
    write_file(dir.file("prog.ld"),
               "ENTRY(_start)\nSECTIONS {\n  .text 0x8000 : { *(.text) }\n"
               "  .rodata 0xfff0 : { *(.rodata) }\n  .data 0x20010 : { *(.data) }\n"
               "  .tail 0x1000100 : { *(.tail) }\n}\n");
    std::string d = dir.path();
    ASSERT_TRUE(run("clang-19 --target=aarch64-none-elf -c " + d + "/prog.s -o " + d + "/prog.o"));
    ASSERT_TRUE(run("ld.lld-19 -T " + d + "/prog.ld " + d + "/prog.o -o " + d + "/prog.elf"));
    ASSERT_TRUE(run("llvm-objcopy-19 -O srec " + d + "/prog.elf " + d + "/prog.srec"));
    ASSERT_TRUE(run("llvm-objcopy-19 -O binary " + d + "/prog.elf " + d + "/prog.bin"));
  }
  ScratchDir dir;
};

TEST_F(LlvmSrec, ObjcopyRecordsReadBackToTheBinaryImage) {
  auto shown = testlib::run_process(
      QEL_INSPECT, {"--image", dir.file("ours.bin"), dir.file("prog.srec")});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("target: srec"), std::string::npos);
  EXPECT_NE(shown.out.find("start address: 0x0000000000008000"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("ours.bin")), read_file(dir.file("prog.bin")));
}

// llvm-objcopy-19 reads no S-records: what the library writes is compared
// with what llvm-objcopy-19 writes for the same image (after the header
// record, which carries each file's own name), and read back to the
// binary image by the library.
TEST_F(LlvmSrec, WrittenRecordsMatchObjcopyAndReadBack) {
  // Declared outside the block so that the pieces outlast the input file, which is closed before
  // anything is written.
  std::vector<piece> pieces;
  {
    Opened o;
    o.file = fixtures::open_object(dir.file("prog.srec"), nullptr);
    ASSERT_NE(o.file, nullptr);
    for (asection *s : fixtures::sections_of(o.file))
      pieces.push_back({s->lma, fixtures::contents_of(o.file, s)});
  }
  // The pieces carry no start address. It is passed separately as 0x8000, the address of _start,
  // or the end records would not match.
  ASSERT_TRUE(write_pieces(dir.file("ours.srec"), "srec", pieces, 0x8000));
  auto ours = lines_of(read_file(dir.file("ours.srec")));
  auto theirs = lines_of(read_file(dir.file("prog.srec")));
  ASSERT_GT(ours.size(), 2u);
  // Comparing whole lines also checks how the data is divided into records, the record kind, the
  // checksums and the end record.
  EXPECT_EQ(std::vector<std::string>(ours.begin() + 1, ours.end()),
            std::vector<std::string>(theirs.begin() + 1, theirs.end()));
  auto shown = testlib::run_process(
      QEL_INSPECT, {"--image", dir.file("back.bin"), dir.file("ours.srec")});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(read_file(dir.file("back.bin")), read_file(dir.file("prog.bin")));
}

}  // namespace
