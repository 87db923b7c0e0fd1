// What qel-ld says about damaged inputs: objects and a shared object made
// by clang-19 and ld.lld-19, each with one field changed, are refused with
// one message that names the file (and the section), status 1 and no
// output; no assertion or internal-error report, no reason "no error".
// An .eh_frame this linker does not understand costs only the search
// table, with a warning where one is built; a corrupt one fails a final
// link.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "samples.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

uint64_t get(const bytes &b, size_t at, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= uint64_t(b[at + i]) << (8 * i);
  return v;
}
void put(bytes &b, size_t at, unsigned width, uint64_t v) {
  for (unsigned i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// File offset of the header of the section NAME of a little-endian ELF64
// file; 0 when there is none.
size_t section_header(const bytes &b, const char *name) {
  const uint64_t shoff = get(b, 0x28, 8);
  const unsigned count = unsigned(get(b, 0x3c, 2)), strndx = unsigned(get(b, 0x3e, 2));
  const uint64_t names = get(b, shoff + 64 * strndx + 0x18, 8);
  for (unsigned i = 0; i < count; ++i) {
    const size_t h = shoff + 64 * i;
    if (strcmp(reinterpret_cast<const char *>(&b[names + get(b, h, 4)]), name) == 0) return h;
  }
  return 0;
}

// File offset of the first relocation of type FROM in the RELA section
// NAME; 0 when there is none.
size_t relocation_of_type(const bytes &b, const char *name, unsigned from) {
  const size_t h = section_header(b, name);
  if (!h) return 0;
  const uint64_t at = get(b, h + 0x18, 8), size = get(b, h + 0x20, 8);
  for (uint64_t r = at; r + 24 <= at + size; r += 24)
    if (get(b, r + 8, 4) == from) return r;
  return 0;
}

std::string build(const std::string &name, const std::string &source,
                  const std::string &flags) {
  const std::string dir = scratch_dir();
  write_file(dir + "/" + name + ".c", bytes(source.begin(), source.end()));
  int status = 0;
  const std::string log = run("cd '" + dir + "' && clang-19 --target=aarch64-linux-gnu " + flags +
                                  " -c " + name + ".c -o " + name + ".o 2>&1",
                              &status);
  EXPECT_EQ(status, 0) << log;
  return dir + "/" + name + ".o";
}

// A PIC library with a data word reached through the GOT, two pointers
// to it and a TLS word.
const std::string &library_object() {
  static const std::string path =
      build("diag-lib",
            "int value = 4;\nint *pointer = &value, *other = &value;\n__thread int tls;\n"
            "int func(void) { return value; }\n"
            "int func2(void) { return tls + func(); }\n",
            "-O1 -fPIC");
  return path;
}

// A program with debugging information, unwind tables and an allocated
// note.
const std::string &program_object() {
  static const std::string path =
      build("diag-main",
            "int main(void) { return 0; }\nvoid _start(void) { main(); }\n"
            "__asm__(\".section .note.diag,\\\"a\\\",@note\\n.long 0, 0, 0\\n.previous\");\n",
            "-O1 -g -fasynchronous-unwind-tables");
  return path;
}

// Sets FLAGS in the header of section NAME.
bool add_flags(bytes &b, const char *name, uint64_t flags) {
  const size_t h = section_header(b, name);
  if (h) put(b, h + 8, 8, get(b, h + 8, 8) | flags);
  return h != 0;
}

const std::string &shared_library() {
  static const std::string path = [] {
    const std::string out = scratch_dir() + "/libdiag.so";
    int status = 0;
    const std::string log = run("ld.lld-19 -shared -soname libdiag.so -o '" + out + "' '" +
                                    library_object() + "' 2>&1",
                                &status);
    EXPECT_EQ(status, 0) << log;
    return out;
  }();
  return path;
}

struct link_result {
  testlib::process_result run;
  bool output_left;
};

// Links with ARGS, the damaged file written at PATH first.
link_result link_with(const std::vector<std::string> &args, const std::string &out) {
  std::remove(out.c_str());
  std::vector<std::string> all = args;
  all.insert(all.end(), {"-o", out});
  link_result r{testlib::run_process(QEL_LD, all), access(out.c_str(), F_OK) == 0};
  std::remove(out.c_str());
  return r;
}

// Every line is the driver's; none is an assertion, an internal error or
// a failure without a reason.
void expect_plain_messages(const std::string &err) {
  size_t start = 0;
  while (start < err.size()) {
    const size_t end = err.find('\n', start);
    const std::string line = err.substr(start, end - start);
    EXPECT_EQ(line.rfind("qel-ld: ", 0), 0u) << line;
    for (const char *bad : {"assertion fail", "internal error", "no error",
                            "not recognized: file format not recognized"})
      EXPECT_EQ(line.find(bad), std::string::npos) << line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

struct refusal {
  const char *what;
  const std::string &(*input)();
  std::function<bool(bytes &)> damage;  // false: the field to damage is missing
  std::vector<std::string> options;
  std::string message;  // follows the damaged file's name
  std::string detail;   // and this, further on the same line
};

bool set_type(bytes &b, const char *section, unsigned from, unsigned to) {
  const size_t r = relocation_of_type(b, section, from);
  if (r) put(b, r + 8, 4, to);
  return r != 0;
}

TEST(QelLdDiagnostics, DamagedInputsAreRefusedWithTheirOwnMessage) {
  constexpr unsigned ABS32 = 0x102, PREL32 = 0x105, ADR_GOT_PAGE = 0x137,
                     TLSGD_ADD_LO12_NC = 0x202, TLSGD_MOVW_G1 = 0x203;
  const std::vector<refusal> cases = {
      {"code section marked SHF_EXCLUDE", library_object,
       [](bytes &b) { return add_flags(b, ".text", 0x80000000u); },
       {"-shared"},
       ": `func", "' is defined in section `.text', which SHF_EXCLUDE leaves out of the link"},
      {"TLS relocation against a data symbol", library_object,
       [](bytes &b) { return set_type(b, ".rela.text", ADR_GOT_PAGE, TLSGD_MOVW_G1); },
       {"-shared"},
       "(.text+", "): R_AARCH64_TLSGD_MOVW_G1 used with non-TLS symbol value"},
      {"TLS sequence that does not begin as its relocation says", library_object,
       [](bytes &b) {
         return set_type(b, ".rela.text", 0x232 /* TLSDESC_ADR_PAGE21 */,
                         0x231 /* TLSDESC_ADR_PREL21 */);
       },
       {"-static", "-e", "func2"},
       "(.text+",
       "): the TLS code sequence of R_AARCH64_TLSDESC_ADR_PREL21 is not as its relocations say"},
      {"GOT relocation in a debugging section", program_object,
       [](bytes &b) { return set_type(b, ".rela.debug_info", ABS32, ADR_GOT_PAGE); },
       {"-static"},
       "(.debug_info+", "): R_AARCH64_ADR_GOT_PAGE cannot be used in a non-allocated section"},
      {"TLS GOT relocation in a debugging section", program_object,
       [](bytes &b) { return set_type(b, ".rela.debug_info", ABS32, TLSGD_ADD_LO12_NC); },
       {"-static"},
       "(.debug_info+",
       "): R_AARCH64_TLSGD_ADD_LO12_NC cannot be used in a non-allocated section"},
      {"unknown relocation type in .rela.eh_frame", program_object,
       [](bytes &b) { return set_type(b, ".rela.eh_frame", PREL32, 0x409); },
       {"-static"},
       "(.eh_frame+", "): unrecognized relocation type 0x409"},
      {"unknown relocation type in .rela.eh_frame, -r", program_object,
       [](bytes &b) { return set_type(b, ".rela.eh_frame", PREL32, 0x409); },
       {"-r"},
       "(.eh_frame+", "): unrecognized relocation type 0x409"},
      {"unknown relocation type in .rela.data, packed relative relocations", library_object,
       [](bytes &b) { return set_type(b, ".rela.data", 0x101 /* ABS64 */, 0x409); },
       {"-shared", "-z", "pack-relative-relocs"},
       // The relocation scan refuses it before the packing pass reads it.
       "(.data+", "): unrecognized relocation type 0x409"},
      {"allocated note marked SHF_TLS", program_object,
       [](bytes &b) { return add_flags(b, ".note.diag", 0x400); },
       {"-static"},
       ": note section `.note.diag' is marked SHF_TLS", ""},
      {"symbol name outside the string table", library_object,
       [](bytes &b) {
         const size_t h = section_header(b, ".symtab");
         if (!h) return false;
         const uint64_t at = get(b, h + 0x18, 8), size = get(b, h + 0x20, 8);
         put(b, at + size - 24, 4, 0xff000000u);  // the last symbol, a global
         return true;
       },
       {"-shared"},
       ": invalid string offset 4278190080", " for section `.strtab'"},
  };
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.what);
    bytes data = read_file(c.input());
    ASSERT_TRUE(c.damage(data));
    const std::string path = scratch_dir() + "/diag-damaged.o";
    write_file(path, data);
    std::vector<std::string> args = c.options;
    args.push_back(path);
    const link_result r = link_with(args, path + ".out");
    EXPECT_EQ(r.run.status, 1) << r.run.err;
    EXPECT_FALSE(r.output_left);
    const size_t line = r.run.err.find("qel-ld: " + path + c.message);
    if (line == std::string::npos) {
      ADD_FAILURE() << r.run.err;
      continue;
    }
    EXPECT_NE(r.run.err.substr(line, r.run.err.find('\n', line) - line).find(c.detail),
              std::string::npos)
        << r.run.err;
    expect_plain_messages(r.run.err);
    // The file is named by the message that refuses it, and not again by
    // a driver line restating the failure.
    for (const char *restated : {"cannot add symbols", "final link failed", "cannot read relocations"})
      EXPECT_EQ(r.run.err.find(restated), std::string::npos) << r.run.err;
  }
}

// DT_SONAME naming the empty string (the library's DT_NULL retagged):
// refused, not turned into an empty DT_NEEDED.
TEST(QelLdDiagnostics, SharedObjectWithAnEmptySonameIsRefused) {
  bytes data = read_file(shared_library());
  const size_t h = section_header(data, ".dynamic");
  ASSERT_NE(h, 0u);
  const uint64_t at = get(data, h + 0x18, 8), size = get(data, h + 0x20, 8);
  size_t terminator = 0;
  for (uint64_t e = at; e + 16 <= at + size && !terminator; e += 16)
    if (get(data, e, 8) == 0) terminator = e;
  ASSERT_NE(terminator, 0u);
  put(data, terminator, 8, 14);  // DT_SONAME, string offset 0
  const std::string path = scratch_dir() + "/libdiag-empty.so";
  write_file(path, data);
  const std::string main = build("diag-use", "extern int func(void);\n"
                                             "int main(void) { return func(); }\n"
                                             "void _start(void) { main(); }\n",
                                 "-O1 -fPIC");
  const link_result r = link_with({"-pie", main, path}, scratch_dir() + "/diag-use.out");
  EXPECT_EQ(r.run.status, 1) << r.run.err;
  EXPECT_FALSE(r.output_left);
  EXPECT_NE(r.run.err.find("qel-ld: " + path + "(.dynamic): DT_SONAME names an empty string"),
            std::string::npos)
      << r.run.err;
  EXPECT_EQ(r.run.err.find("cannot add symbols"), std::string::npos) << r.run.err;
  expect_plain_messages(r.run.err);
}

// A data section marked SHF_EXCLUDE is discarded: a reference from
// debugging information is cancelled, one from code fails the link.
TEST(QelLdDiagnostics, SectionsMarkedExcludeAreDiscarded) {
  for (const bool from_code : {false, true}) {
    SCOPED_TRACE(from_code ? "referenced from code" : "referenced from debugging information");
    const std::string object = build(
        from_code ? "diag-excl-code" : "diag-excl-debug",
        std::string("static int counter __attribute__((used));\n") +
            (from_code ? "int bump(void) { return ++counter; }\n" : "int bump(void) { return 1; }\n") +
            "int main(void) { return bump(); }\nvoid _start(void) { main(); }\n",
        "-O1 -g -fdata-sections");
    bytes data = read_file(object);
    ASSERT_TRUE(add_flags(data, ".bss.counter", 0x80000000u));
    const std::string path = scratch_dir() + "/diag-excl.o";
    write_file(path, data);
    const link_result r = link_with({"-static", path}, path + ".out");
    expect_plain_messages(r.run.err);
    if (!from_code) {
      EXPECT_EQ(r.run.status, 0) << r.run.err;
      EXPECT_EQ(r.run.err, "");
      continue;
    }
    EXPECT_EQ(r.run.status, 1);
    EXPECT_FALSE(r.output_left);
    EXPECT_NE(r.run.err.find("referenced in section `.text' of " + path +
                             ": defined in discarded section `.bss.counter' of " + path),
              std::string::npos)
        << r.run.err;
  }
}

TEST(QelLdDiagnostics, UnrecognisedInputSaysSoOnce) {
  const std::string path = scratch_dir() + "/diag-text.o";
  const std::string text = "not an object file\n";
  write_file(path, bytes(text.begin(), text.end()));
  const link_result r = link_with({"-static", program_object(), path}, path + ".out");
  EXPECT_EQ(r.run.status, 1);
  EXPECT_FALSE(r.output_left);
  EXPECT_EQ(r.run.err, "qel-ld: " + path + ": file format not recognized\n");
}

// A CIE this linker does not understand (version 2): the section is
// copied as it is; only a link that builds .eh_frame_hdr hears of it,
// once, as a warning.  A CIE whose length runs past the section is
// corrupt: a final link fails naming the section, once (garbage
// collection parses it too); a relocatable link copies it.
TEST(QelLdDiagnostics, UnknownOrCorruptEhFrameFailsFinalLinks) {
  bytes data = read_file(program_object());
  const size_t h = section_header(data, ".eh_frame");
  ASSERT_NE(h, 0u);
  const size_t cie = size_t(get(data, h + 0x18, 8));
  ASSERT_EQ(data[cie + 8], 1);  // the CIE's version
  bytes unknown = data, corrupt = data;
  unknown[cie + 8] = 2;
  put(corrupt, cie, 4, 0x10000);
  const std::string unknown_path = scratch_dir() + "/diag-ehver.o",
                    corrupt_path = scratch_dir() + "/diag-ehlen.o";
  write_file(unknown_path, unknown);
  write_file(corrupt_path, corrupt);
  // A CIE version no unwinder reads fails a final link as the reference
  // linker's does; a relocatable link copies both sections as they are.
  const std::string unknown_error =
      "qel-ld: " + unknown_path + "(.eh_frame): corrupt .eh_frame: bad CIE version\n";
  const std::string error =
      "qel-ld: " + corrupt_path + "(.eh_frame): corrupt .eh_frame: entry runs past the section\n";
  const struct {
    std::vector<std::string> options;
    bool fails;
  } links[] = {
      {{"-static"}, true},
      {{"-r"}, false},
      {{"-r", "--eh-frame-hdr"}, false},
      {{"-static", "--eh-frame-hdr"}, true},
      {{"-static", "--eh-frame-hdr", "--gc-sections", "-e", "_start"}, true},
  };
  for (const auto &l : links) {
    std::string shown;
    for (const std::string &o : l.options) shown += o + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = l.options;
    args.push_back(unknown_path);
    link_result r = link_with(args, unknown_path + ".out");
    EXPECT_EQ(r.run.status, l.fails ? 1 : 0) << r.run.err;
    EXPECT_EQ(r.run.err, l.fails ? unknown_error : "");
    args.back() = corrupt_path;
    r = link_with(args, corrupt_path + ".out");
    EXPECT_EQ(r.run.status, l.fails ? 1 : 0) << r.run.err;
    EXPECT_EQ(r.output_left, !l.fails);
    EXPECT_EQ(r.run.err, l.fails ? error : "");
  }
}

// An FDE whose address range runs over the next function's: the search
// table cannot be written, which fails the link with a message naming the
// input the FDE came from.
TEST(QelLdDiagnostics, OverlappingFdesFailTheHeaderNamingTheInput) {
  bytes data = read_file(program_object());
  const size_t h = section_header(data, ".eh_frame");
  ASSERT_NE(h, 0u);
  const size_t at = size_t(get(data, h + 0x18, 8));
  // The CIE, then main's FDE: length, CIE pointer, start, range.
  const size_t fde = at + 4 + get(data, at, 4);
  ASSERT_LT(get(data, fde + 12, 4), 0x100u);
  put(data, fde + 12, 4, 0x100);
  const std::string path = scratch_dir() + "/diag-overlap.o";
  write_file(path, data);
  const std::string out = path + ".out";
  const link_result r = link_with({"-static", "--eh-frame-hdr", path}, out);
  EXPECT_EQ(r.run.status, 1);
  EXPECT_FALSE(r.output_left);
  EXPECT_NE(r.run.err.find("qel-ld: " + path + "(.eh_frame): .eh_frame_hdr refers to overlapping FDEs"),
            std::string::npos)
      << r.run.err;
  EXPECT_EQ(r.run.err.find(out), std::string::npos) << r.run.err;
  expect_plain_messages(r.run.err);
}

}  // namespace
