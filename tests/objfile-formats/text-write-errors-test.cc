// Every failing operation of the text formats and the raw binary answers
// with the library's error code: a table of the ways each one fails
// (sections it cannot hold, reads past a section, symbols it cannot
// write, addresses it cannot encode, a full device, a file changed under
// the reader, a machine it does not know), each run with the code cleared
// just before the operation, so that a failure reported as "no error"
// fails the test.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "objfile/format-text.h"
#include "objfile/qel.h"
#include "tests/objfile-formats/fixtures.h"

namespace {

using fixtures::ScratchDir;

constexpr flagword LOADABLE =
    SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS | SECTION_DATA;

// A file being written with `target`, its format started; closed (and
// written) at the end unless the case closes it.
struct Output {
  qel *file = nullptr;
  Output(const std::string &path, const char *target) {
    file = qel_open_write(path.c_str(), target);
    EXPECT_NE(file, nullptr) << target;
    if (file) {
      EXPECT_TRUE(qel_start_format(file, FORMAT_OBJECT));
    }
  }
  ~Output() {
    if (file) qel_close_without_writing(file);
  }
  asection *add(const char *name, qel_vma lma, qel_size_type size, flagword flags) {
    asection *s = qel_new_section_with_flags(file, name, flags);
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    s->vma = s->lma = lma;
    s->size = size;
    return s;
  }
  // Closes (writes) the file; the result of the close.
  bool close() {
    qel *f = file;
    file = nullptr;
    return qel_close_file(f);
  }
};

struct Input {
  qel *file = nullptr;
  explicit Input(const std::string &path, const char *target)
      : file(fixtures::open_object(path, target)) {
    EXPECT_NE(file, nullptr) << path;
  }
  ~Input() {
    if (file) qel_close_file(file);
  }
};

// Stores `bytes` as one section at `lma` with `flags`, then closes.  The
// code is cleared before the store and again before the close only when
// the store succeeded, so a failure of either keeps its own code.
bool store_and_close(Output &out, qel_vma lma, const std::string &bytes,
                     flagword flags = LOADABLE) {
  asection *s = out.add(".data", lma, bytes.size(), flags);
  if (!s) return false;
  qel_clear_error();
  if (!qel_section_store_contents(out.file, s, bytes.data(), 0, bytes.size()))
    return false;
  qel_clear_error();
  return out.close();
}

// Writes `bytes` at `lma` to a file of `target`, for the readers' cases.
std::string written(const ScratchDir &dir, const char *target, qel_vma lma,
                    const std::string &bytes) {
  const std::string path = dir.file(std::string("in.") + target);
  Output out(path, target);
  EXPECT_TRUE(store_and_close(out, lma, bytes));
  return path;
}

// Reads four bytes from offset 2 of a three-byte section of `target`,
// through the target's own reader (the library's range check would stop
// the read before it).
bool read_past_the_section(const ScratchDir &dir, const char *target) {
  Input in(written(dir, target, 0x100, "abc"), target);
  if (!in.file) return false;
  char buffer[8];
  qel_clear_error();
  return in.file->target->read_section_contents(in.file, in.file->sections_first, buffer,
                                                2, 4);
}

// Writes 5000 bytes with `target` to a device that takes none.
bool onto_a_full_device(const char *target) {
  Output out("/dev/full", target);
  return store_and_close(out, 0x10, std::string(5000, 'q'));
}

struct FailingCase {
  const char *what;
  qel_error_type expected;  // QEL_E_OK: any code will do
  std::function<bool(const ScratchDir &)> run;
};

const std::vector<FailingCase> &cases() {
  static const std::vector<FailingCase> table = {
      {"tekhex: storing a section it does not load", QEL_E_INVALID_OP,
       [](const ScratchDir &dir) {
         Output out(dir.file("out.tek"), "tekhex");
         return store_and_close(out, 0, "comment", SECTION_HAS_CONTENTS);
       }},
      {"tekhex: reading a section it does not load", QEL_E_INVALID_OP,
       [](const ScratchDir &dir) {
         Input in(written(dir, "tekhex", 0x100, "abc"), "tekhex");
         if (!in.file) return false;
         asection *s = qel_get_or_make_section(in.file, ".note");
         char buffer[4];
         qel_clear_error();
         return s && in.file->target->read_section_contents(in.file, s, buffer, 0, 1);
       }},
      {"tekhex: an undefined symbol", QEL_E_WRONG_FORMAT,
       [](const ScratchDir &dir) {
         Output out(dir.file("out.tek"), "tekhex");
         static asymbol undefined = {};
         undefined.name = "elsewhere";
         undefined.flags = SYMBOL_GLOBAL;
         undefined.section = QEL_UND_SECTION;
         static asymbol *symbols[] = {&undefined, nullptr};
         return qel_install_symbol_table(out.file, symbols, 1) &&
                store_and_close(out, 0, "x");
       }},
      {"tekhex: a full device", QEL_E_SYSCALL,
       [](const ScratchDir &) { return onto_a_full_device("tekhex"); }},
      {"ihex: an address past 32 bits", QEL_E_BAD_VALUE,
       [](const ScratchDir &dir) {
         Output out(dir.file("out.hex"), "ihex");
         return store_and_close(out, 0x100000000ull, "x");
       }},
      {"ihex: a full device", QEL_E_SYSCALL,
       [](const ScratchDir &) { return onto_a_full_device("ihex"); }},
      {"ihex: reading past the section", QEL_E_BAD_VALUE,
       [](const ScratchDir &dir) { return read_past_the_section(dir, "ihex"); }},
      {"srec: reading past the section", QEL_E_INVALID_OP,
       [](const ScratchDir &dir) { return read_past_the_section(dir, "srec"); }},
      {"srec: the file cut short after its scan", QEL_E_BAD_VALUE,
       [](const ScratchDir &dir) {
         const std::string path = written(dir, "srec", 0x100, "abcdef");
         Input in(path, "srec");
         if (!in.file || !qel_cache_close_file(in.file)) return false;
         fixtures::write_file(path, "S0030000FC\n");
         char buffer[8];
         qel_clear_error();
         return qel_section_fetch_contents(in.file, in.file->sections_first, buffer, 0, 6);
       }},
      {"srec: a full device", QEL_E_SYSCALL,
       [](const ScratchDir &) { return onto_a_full_device("srec"); }},
      {"verilog: a block off its word boundary", QEL_E_INVALID_OP,
       [](const ScratchDir &dir) {
         verilog_data_width = 4;
         Output out(dir.file("out.v"), "verilog");
         bool ok = store_and_close(out, 2, "abcd");
         verilog_data_width = 1;
         return ok;
       }},
      {"verilog: a full device", QEL_E_SYSCALL,
       [](const ScratchDir &) { return onto_a_full_device("verilog"); }},
      {"binary: the symbols of a file being written", QEL_E_INVALID_OP,
       [](const ScratchDir &dir) {
         Output out(dir.file("out.bin"), "binary");
         asymbol *symbols[4];
         qel_clear_error();
         return out.file->target->read_symbols(out.file, symbols) >= 0;
       }},
      {"binary: a full device", QEL_E_SYSCALL,
       [](const ScratchDir &) { return onto_a_full_device("binary"); }},
  };
  return table;
}

TEST(TextFormatErrors, EveryFailureSetsTheErrorCode) {
  for (const FailingCase &c : cases()) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    fixtures::ReportCapture reports;  // the messages are not what is tested
    EXPECT_FALSE(c.run(dir));
    const qel_error_type code = qel_last_error();
    EXPECT_NE(code, QEL_E_OK) << "failed with \"" << qel_error_text(code) << "\"";
    if (c.expected != QEL_E_OK) {
      EXPECT_EQ(code, c.expected) << qel_error_text(code);
    }
  }
}

TEST(TextFormatErrors, AMachineTheLibraryDoesNotKnowIsABadValue) {
  for (const char *target : {"tekhex", "ihex", "srec", "symbolsrec", "verilog", "binary"}) {
    SCOPED_TRACE(target);
    ScratchDir dir;
    Output out(dir.file("out"), target);
    qel_clear_error();
    EXPECT_FALSE(out.file->target->set_machine(out.file, 9999, 0));
    EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
    // The unknown architecture is the text formats' own (the raw binary
    // takes only what the list holds).
    if (strcmp(target, "binary") != 0) {
      EXPECT_TRUE(out.file->target->set_machine(out.file, ARCH_UNKNOWN, 0));
    }
  }
}

}  // namespace
