// Damaged objects that used to reach assertions of the generic ELF link
// (the .eh_frame rewrite, the segment map, the output symbol table), an
// addend overflow of --emit-relocs, and link messages that named no file
// or only the output.  Each input is compiled here by clang-19 and one
// field of a copy is changed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "qel-ld-outcome.h"
#include "samples.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

// Little-endian ELF64 fields.
struct elf64 {
  bytes &b;
  uint64_t get(size_t at, unsigned width) const {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint64_t(b[at + i]) << (8 * i);
    return v;
  }
  void put(size_t at, unsigned width, uint64_t v) {
    for (unsigned i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
  }
  size_t header(unsigned i) const { return size_t(get(0x28, 8)) + 64 * i; }
  unsigned count() const { return unsigned(get(0x3c, 2)); }
  uint64_t offset(unsigned i) const { return get(header(i) + 0x18, 8); }
  uint64_t size(unsigned i) const { return get(header(i) + 0x20, 8); }
  std::string name(unsigned i) const {
    const size_t names = size_t(offset(unsigned(get(0x3e, 2))));
    return reinterpret_cast<const char *>(&b[names + get(header(i), 4)]);
  }
  unsigned find(const std::string &wanted) const {
    for (unsigned i = 1; i < count(); ++i)
      if (name(i) == wanted) return i;
    return 0;
  }
  size_t flags_at(unsigned i) const { return header(i) + 8; }
  // The index of the section symbol of section `shndx`; 0 when none.
  unsigned section_symbol(unsigned shndx) const {
    const unsigned symtab = find(".symtab");
    for (unsigned k = 1; symtab && 24 * (k + 1) <= size(symtab); ++k) {
      const size_t at = size_t(offset(symtab)) + 24 * k;
      if ((b[at + 4] & 0xf) == 3 /* STT_SECTION */ && get(at + 6, 2) == shndx) return k;
    }
    return 0;
  }
  size_t symbol_at(unsigned k) const { return size_t(offset(find(".symtab"))) + 24 * k; }
};

constexpr uint32_t SHT_PROGBITS = 1, SHT_LLVM_ADDRSIG = 0x6fff4c03;
constexpr uint64_t SHF_ALLOC = 2, SHF_TLS = 0x400;

std::string build(const std::string &name, const std::string &source, const std::string &flags) {
  const std::string dir = scratch_dir();
  write_file(dir + "/" + name + ".c", bytes(source.begin(), source.end()));
  int status = 0;
  const std::string log = run("clang-19 --target=aarch64-linux-gnu " + flags + " -c '" + dir +
                                  "/" + name + ".c' -o '" + dir + "/" + name + ".o' 2>&1",
                              &status);
  EXPECT_EQ(status, 0) << log;
  return dir + "/" + name + ".o";
}

// A static program with data, zero-filled data, TLS and unwind tables.
const std::string &program() {
  static const std::string path = build("fixa-prog", R"(
int counter = 3;
int table[16];
__thread int tls_v;
__attribute__((noinline)) int hidden_fn(int x) { return x + counter; }
__attribute__((noinline)) int helper(int x) { return hidden_fn(x) * 2 + table[x & 15]; }
void _start(void) { helper(tls_v); for (;;) {} }
)",
                                        "-O1 -g -fasynchronous-unwind-tables");
  return path;
}

// Data nothing refers to, zero-filled and thread-local data, and a
// program-property note.
const std::string &extra() {
  static const std::string path = build("fixa-extra",
                                        "int spare_data = 5;\nint spare_zero[8];\n"
                                        "__thread int spare_tls = 1;\n"
                                        "int spare_fn(int x) { return x + spare_tls; }\n",
                                        "-O1 -mbranch-protection=bti");
  return path;
}

// Data without a program-property note: merging the notes drops them all.
const std::string &plain() {
  static const std::string path = build("fixa-plain", "int plain_value = 1;\n", "-O1");
  return path;
}

// An indirect function whose address sits in read-only data: a PIE of it
// has text relocations.
const std::string &ifunc_in_rodata() {
  static const std::string path = build("fixa-ifunc", R"(
static int fast(void) { return 1; }
static int (*resolve(void))(void) { return fast; }
int chosen(void) __attribute__((ifunc("resolve")));
asm(".section .rodata.p,\"a\"\n.p2align 3\n.quad chosen\n.text\n");
int main(void) { return chosen(); }
)",
                                        "-O1 -fPIE");
  return path;
}

struct link_run {
  testlib::process_result r;
  bool output_left;
};

link_run link(std::vector<std::string> args, const std::string &out) {
  std::remove(out.c_str());
  args.insert(args.end(), {"-o", out});
  link_run l{testlib::run_process(QEL_LD, args), access(out.c_str(), F_OK) == 0};
  expect_clean_link_outcome(l.r, 0, out);
  return l;
}

// Writes a damaged copy of `input`; empty when the field is missing.
std::string damaged_copy(const std::string &input, const std::string &tag,
                         const std::function<bool(elf64 &)> &damage) {
  bytes data = read_file(input);
  elf64 e{data};
  if (!damage(e)) return {};
  const std::string path = scratch_dir() + "/fixa-" + tag + ".o";
  write_file(path, data);
  return path;
}

// The FDE encoding byte of the first "zR" CIE of .eh_frame.
size_t fde_encoding_at(const elf64 &e) {
  const unsigned i = e.find(".eh_frame");
  if (!i) return 0;
  const size_t at = size_t(e.offset(i));
  // length, CIE id 0, version 1, "zR", code and data alignment, return
  // register, augmentation length 1, then the encoding.
  if (e.get(at + 4, 4) != 0 || e.b[at + 8] != 1 || memcmp(&e.b[at + 9], "zR", 3) != 0) return 0;
  size_t p = at + 12;
  while (e.b[p] & 0x80) ++p;  // code alignment
  ++p;
  while (e.b[p] & 0x80) ++p;  // data alignment
  ++p;
  ++p;  // return register (version 1)
  if (e.b[p] != 1) return 0;
  return p + 1;
}

struct refused_case {
  const char *what;
  const std::string &(*input)();
  std::function<bool(elf64 &)> damage;
  std::vector<std::string> options;  // before the damaged input
  std::vector<std::string> after;    // undamaged inputs after it
  std::string message;               // after "qel-ld: " and the damaged file
};

// Each is refused with status 1, one line naming the damaged file, no
// output; each used to end in an assertion.
TEST(FixaLinkClasses, DamagedInputsRefusedNamingTheInput) {
  const std::vector<refused_case> cases = {
      {"text-relative FDE pointers meet the search table", program,
       [](elf64 &e) {
         const size_t at = fde_encoding_at(e);
         if (!at || e.b[at] != 0x1b) return false;
         e.b[at] = 0x2b;  // DW_EH_PE_textrel | sdata4
         return true;
       },
       {"-static", "--eh-frame-hdr"}, {},
       "(.eh_frame): FDE at offset 0x14 uses a text-relative pointer encoding, which "
       ".eh_frame_hdr cannot index"},
      {"thread-local data named as the program-property note", extra,
       [](elf64 &e) {
         const unsigned note = e.find(".note.gnu.property"), tdata = e.find(".tdata");
         if (!note || !tdata) return false;
         e.put(e.header(tdata), 4, e.get(e.header(note), 4));
         return true;
       },
       {"-static", "-e", "spare_fn"}, {plain()},
       ": section `.note.gnu.property' is thread-local (SHF_TLS) and goes to note section "
       "`.note.gnu.property'"},
      {"a data section typed as an address-significance table", extra,
       [](elf64 &e) {
         const unsigned i = e.find(".data");
         if (!i) return false;
         e.put(e.header(i) + 4, 4, SHT_LLVM_ADDRSIG);
         return true;
       },
       {"-static", "-e", "spare_fn"}, {},
       ": section `.data' is allocated but typed as an address-significance table "
       "(SHT_LLVM_ADDRSIG)"},
      {"section names without a string table", extra,
       [](elf64 &e) {
         e.put(0x3e, 2, 0);
         return true;
       },
       {"-static", "-e", "spare_fn"}, {},
       ": corrupt string table index 0: section names cannot be read"},
      {"a program property running past its note", extra,
       [](elf64 &e) {
         const unsigned i = e.find(".note.gnu.property");
         if (!i || e.size(i) < 24) return false;
         e.put(size_t(e.offset(i)) + 20, 4, 0x1000);  // pr_datasz
         return true;
       },
       {"-static", "-e", "spare_fn"}, {},
       ": corrupt GNU_PROPERTY_TYPE (5) type (0xc0000000) datasz: 0x1000"},
      {"thread-local data that is not allocated", extra,
       [](elf64 &e) {
         const unsigned i = e.find(".tdata");
         if (!i) return false;
         e.put(e.flags_at(i), 8, e.get(e.flags_at(i), 8) & ~SHF_ALLOC);
         return true;
       },
       {"-static", "-e", "spare_fn"}, {},
       ": section `.tdata' is thread-local (SHF_TLS) but not allocated (SHF_ALLOC)"},
      {"unwind relocations with a part entry at the end", program,
       [](elf64 &e) {
         const unsigned i = e.find(".rela.eh_frame");
         if (!i || e.size(i) < 48) return false;
         e.put(e.header(i) + 0x20, 8, e.size(i) - 24 + 1);
         return true;
       },
       {"-static", "--eh-frame-hdr"}, {},
       ": relocation section `.rela.eh_frame' has a size (0x31) that is not a multiple of its "
       "entry size (24)"},
      {"an unwind relocation moved into the CIE's header", program,
       [](elf64 &e) {
         const unsigned i = e.find(".rela.eh_frame");
         if (!i || e.size(i) < 24) return false;
         e.put(size_t(e.offset(i)), 8, 8);  // r_offset of the first
         return true;
       },
       {"-static", "--eh-frame-hdr"}, {},
       "(.eh_frame): corrupt .eh_frame: relocation in CIE header"},
      {"unwind relocations that relocate no section", program,
       [](elf64 &e) {
         const unsigned i = e.find(".rela.eh_frame");
         if (!i) return false;
         e.put(e.header(i) + 0x2c, 4, 0);  // sh_info
         return true;
       },
       {"-static", "--eh-frame-hdr"}, {},
       ": relocation section `.rela.eh_frame' (index RELA) has invalid sh_info (0)"},
  };
  for (const refused_case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = damaged_copy(c.input(), std::to_string(&c - cases.data()), c.damage);
    ASSERT_FALSE(path.empty()) << "the field to damage is missing";
    std::vector<std::string> args = c.options;
    args.push_back(path);
    args.insert(args.end(), c.after.begin(), c.after.end());
    const link_run l = link(args, path + ".out");
    EXPECT_EQ(l.r.status, 1) << l.r.err;
    EXPECT_FALSE(l.output_left);
    std::string message = c.message;
    if (const size_t at = message.find("(index RELA)"); at != std::string::npos) {
      bytes data = read_file(path);
      elf64 e{data};
      message.replace(at, 12, "(index " + std::to_string(e.find(".rela.eh_frame")) + ")");
    }
    EXPECT_EQ(l.r.err, "qel-ld: " + path + message + "\n");
  }
}

// A relocatable link keeping a relocation against a section symbol that
// was made common: refused naming the input, the section and the symbol
// (it used to fail naming only the output).
TEST(FixaLinkClasses, SectionSymbolWithoutSectionInRelocatableLink) {
  unsigned symbol = 0;
  const std::string path = damaged_copy(program(), "secsym", [&](elf64 &e) {
    symbol = e.section_symbol(e.find(".debug_abbrev"));
    if (!symbol) return false;
    e.put(e.symbol_at(symbol) + 6, 2, 0xfff2);  // SHN_COMMON
    return true;
  });
  ASSERT_FALSE(path.empty());
  const link_run l = link({"-r", path}, path + ".out");
  EXPECT_EQ(l.r.status, 1) << l.r.err;
  EXPECT_FALSE(l.output_left);
  EXPECT_EQ(l.r.err, "qel-ld: " + path + ": a relocation of section `.debug_info' refers to "
                                         "section symbol " +
                         std::to_string(symbol) + ", which has no section\n");
}

// Zero-filled data named as thread-local but flagged as neither allocated
// nor thread-local: the output's header says what the section is, not
// what its name usually means (an allocated section in no segment).
TEST(FixaLinkClasses, UnallocatedSectionWithAThreadLocalName) {
  const std::string path = damaged_copy(program(), "tbss", [](elf64 &e) {
    const unsigned i = e.find(".tbss");
    if (!i) return false;
    e.put(e.flags_at(i), 8, e.get(e.flags_at(i), 8) & ~(SHF_ALLOC | SHF_TLS));
    return true;
  });
  ASSERT_FALSE(path.empty());
  const std::string out = path + ".out";
  const link_run l = link({"-static", path}, out);
  EXPECT_EQ(l.r.err, "");
  if (l.r.status == 0) {
    const std::string table = run("llvm-readelf-19 -S -W '" + out + "' | grep ' .tbss '");
    ASSERT_NE(table.find("NOBITS"), std::string::npos) << table;
    // Type, address, offset, size, entry size, then the flags.
    std::istringstream fields(table.substr(table.find("NOBITS")));
    std::string type, address, offset, size, entsize, flags;
    fields >> type >> address >> offset >> size >> entsize >> flags;
    EXPECT_EQ(flags.find('A'), std::string::npos) << table;
    EXPECT_EQ(flags.find('T'), std::string::npos) << table;
  }
}

// Addends near 2^63 in relocations --emit-relocs keeps: the output's
// addends wrap as their fields do (the sanitizer build checks the sum).
TEST(FixaLinkClasses, EmittedRelocationsWithExtremeAddends) {
  const std::string path = damaged_copy(program(), "addend", [](elf64 &e) {
    const unsigned i = e.find(".rela.debug_addr");
    if (!i || e.size(i) < 24) return false;
    for (uint64_t at = e.offset(i); at + 24 <= e.offset(i) + e.size(i); at += 24)
      e.put(size_t(at + 16), 8, INT64_MAX);
    return true;
  });
  ASSERT_FALSE(path.empty());
  // Another object first, so that the damaged one's sections move.
  const link_run l =
      link({"-static", "--emit-relocs", "-e", "_start", extra(), path}, path + ".out");
  EXPECT_EQ(l.r.status, 0) << l.r.err;
  EXPECT_EQ(l.r.err, "");
}

// Warnings that do not fail the link name the input they are about.
TEST(FixaLinkClasses, WarningsNameTheirInput) {
  {
    SCOPED_TRACE("indirect functions with DT_TEXTREL");
    const std::string out = scratch_dir() + "/fixa-ifunc.out";
    const link_run l = link({"-pie", "-e", "main", ifunc_in_rodata()}, out);
    EXPECT_EQ(l.r.status, 0) << l.r.err;
    EXPECT_EQ(l.r.err, "qel-ld: " + ifunc_in_rodata() +
                           "(.rodata.p): warning: WEX indirect functions with DT_TEXTREL may "
                           "result in a segfault at runtime; recompile with -fPIE\n");
  }
  {
    SCOPED_TRACE("zero-filled data given contents");
    const std::string path = damaged_copy(extra(), "bss", [](elf64 &e) {
      const unsigned i = e.find(".bss");
      if (!i) return false;
      e.put(e.header(i) + 4, 4, SHT_PROGBITS);
      e.put(e.header(i) + 0x18, 8, 0x40);  // contents inside the file
      return true;
    });
    ASSERT_FALSE(path.empty());
    const link_run l = link({"-static", "-e", "_start", program(), path}, path + ".out");
    EXPECT_EQ(l.r.status, 0) << l.r.err;
    EXPECT_EQ(l.r.err, "qel-ld: " + path +
                           "(.bss): warning: section `.bss' type changed to PROGBITS\n");
  }
}

}  // namespace

namespace robustness {
namespace {

// An error reported before the output is written fails the link before
// it: an unwind table refused as corrupt, whose alignment of 2^27 would
// otherwise be laid out and written (128 MiB) first.
TEST(FixaLinkClasses, NothingIsWrittenAfterAnError) {
  const std::string path = damaged_copy(program(), "written", [](elf64 &e) {
    const unsigned i = e.find(".eh_frame");
    if (!i) return false;
    e.put(e.header(i) + 0x30, 8, uint64_t(1) << 27);        // sh_addralign
    e.put(size_t(e.offset(i)), 4, uint32_t(e.size(i)) + 64);  // the CIE runs past the end
    return true;
  });
  ASSERT_FALSE(path.empty());
  const std::string out = path + ".out";
  std::remove(out.c_str());
  int status = 0;
  // Under a file-size limit of 64 MiB the write would fail.
  const std::string err = run("ulimit -f 65536; '" QEL_LD "' -static '" + path + "' -o '" + out +
                                  "' 2>&1; echo \"status $?\"",
                              &status);
  EXPECT_EQ(err, "qel-ld: " + path +
                     "(.eh_frame): corrupt .eh_frame: entry runs past the section\nstatus 1\n");
  EXPECT_NE(access(out.c_str(), F_OK), 0);
}

// An output past the file-size limit fails the link by its write, with
// one message and no temporary file left (the signal of the limit would
// end the link with its file behind).
TEST(FixaLinkClasses, FileSizeLimitFailsTheWrite) {
  const std::string dir = scratch_dir() + "/fixa-limit";
  run("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
  const std::string out = dir + "/out";
  const std::string err =
      run("ulimit -f 2; '" QEL_LD "' -static '" + program() + "' -o '" + out +
          "' 2>&1; echo \"status $?\"; ls '" + dir + "'");
  EXPECT_EQ(err, "qel-ld: " + out + ": final link failed: File too large\nstatus 1\n");
}

}  // namespace
}  // namespace robustness
