// qel-copy on files built by clang-19 and ld.lld-19: the copy shows the
// same facts under llvm-readelf-19 (normalised as write-fixtures.h says),
// gives no warning, and a copied program runs as the original does.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "elf-fixtures.h"
#include "write-fixtures.h"

namespace {

using elf_test::scratch_dir;

// `same_layout`: the program headers must be equal, offsets included;
// otherwise only their addresses, sizes, flags and sections.
void expect_same_facts(const std::string &original, const std::string &copy,
                       bool same_layout = true) {
  write_test::facts a = write_test::facts_of(original);
  write_test::facts b = write_test::facts_of(copy);
  EXPECT_EQ(b.warnings, "");
  EXPECT_EQ(a.sections, b.sections);
  EXPECT_EQ(a.symbols, b.symbols);
  if (same_layout) {
    EXPECT_EQ(a.segments, b.segments);
  } else {
    EXPECT_EQ(a.segment_shape, b.segment_shape);
  }
  EXPECT_EQ(a.notes, b.notes);
  EXPECT_EQ(a.groups, b.groups);
  EXPECT_EQ(a.relocs, b.relocs);
  EXPECT_EQ(a.dumps, b.dumps);
}

// The copy of an object is linked; the copy of a program is run.
void expect_same_run(const std::string &original, const std::string &copy) {
  write_test::run_result q = write_test::run_qemu(original);
  write_test::run_result c = write_test::run_qemu(copy);
  EXPECT_EQ(c.status, q.status);
  EXPECT_EQ(c.out, q.out);
#ifdef QEL_SIM
  write_test::run_result s = write_test::run_sim(copy);
  EXPECT_EQ(s.status, q.status);
  EXPECT_EQ(s.out, q.out);
#endif
}

// Copies `in`; true when the copy succeeded without a message.
bool copied(const std::string &in, const std::string &out,
            const std::string &target = "") {
  std::string err;
  int status = write_test::copy(in, out, target, &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");
  return status == 0;
}

const char *const kProgram = R"src(
static const char text[] = "copied program output\n";
static char buffer[64];
static long semihost(long op, void *block) {
  register long x0 __asm__("x0") = op;
  register void *x1 __asm__("x1") = block;
  __asm__ volatile("hlt #0xf000" : "+r"(x0) : "r"(x1) : "memory");
  return x0;
}
void _start(void) {
  long open_block[3] = {(long)":tt", 4, 3};
  semihost(1, open_block);
  open_block[1] = 8;
  semihost(1, open_block);
  long fd = 1;  /* standard output in the simulator and in QEMU */
  for (unsigned i = 0; i < sizeof text; i++) buffer[i] = text[i];
  long write_block[3] = {fd, (long)buffer, sizeof text - 1};
  semihost(5, write_block);
  long exit_block[2] = {0x20026, 0};
  semihost(0x18, exit_block);
  for (;;) {}
}
)src";

struct program_case {
  const char *name;
  const char *triple;
  const char *target;  // qel-copy -O, or "" for the input's own
  bool runs;
};

TEST(QelCopy, ExecutablesKeepTheirContentsAndProgramHeaders) {
  const program_case cases[] = {
      {"le-exe", "aarch64-none-elf", "", true},
      {"be-exe", "aarch64_be-none-elf", "", false},
      {"generic-exe", "aarch64-none-elf", "elf64-little", true},
      {"x86-exe", "x86_64-none-elf", "elf64-little", false},
  };
  for (const program_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = c.triple[0] == 'x' ? "void _start(void) { for (;;) {} }\n"
                                            : kProgram;
    std::string exe = elf_test::build(c.name, source, c.triple, "exe",
                                      c.triple[0] == 'x' ? "" : "-mgeneral-regs-only");
    std::string out = scratch_dir() + "/" + c.name + ".copy";
    ASSERT_TRUE(copied(exe, out, c.target));
    // The generic target's page size is 1: its copy is packed tighter.
    bool repaged = std::string(c.target) == "elf64-little" && c.triple[0] == 'a';
    expect_same_facts(exe, out, !repaged);
    if (c.runs) expect_same_run(exe, out);
  }
}

TEST(QelCopy, SharedObjectKeepsItsDynamicSections) {
  std::string so = elf_test::build("shared", "int shared_value = 3;\n"
                                             "int get(void) { return shared_value; }\n",
                                   "aarch64-none-elf", "shared", "-fPIC");
  std::string out = scratch_dir() + "/shared.copy";
  ASSERT_TRUE(copied(so, out));
  expect_same_facts(so, out);
  int status = 0;
  std::string dyn = elf_test::run("llvm-readelf-19 -d --dyn-syms " + out + " 2>&1", &status);
  EXPECT_NE(dyn.find("shared_value"), std::string::npos) << dyn;

  // Through the generic target the program headers are rebuilt (without
  // GNU_RELRO); the dynamic tables still agree with their sections.
  std::string generic = scratch_dir() + "/shared.generic";
  ASSERT_TRUE(copied(so, generic, "elf64-little"));
  write_test::facts a = write_test::facts_of(so), b = write_test::facts_of(generic);
  EXPECT_EQ(b.warnings, "");
  EXPECT_EQ(a.sections, b.sections);
  EXPECT_EQ(a.symbols, b.symbols);
  EXPECT_EQ(a.dumps, b.dumps);
  EXPECT_EQ(b.segment_shape.find("GNU_RELRO"), std::string::npos) << b.segment_shape;
  EXPECT_NE(write_test::readelf_clean("--dyn-syms", generic).find("shared_value"),
            std::string::npos);
}

TEST(QelCopy, ElfClass32FilesOfBothByteOrders) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big" : "little");
    std::string in = elf_test::write_file(big ? "ilp32-be.elf" : "ilp32-le.elf",
                                          elf_test::make_elf32(big));
    std::string out = in + ".copy";
    ASSERT_TRUE(copied(in, out));
    expect_same_facts(in, out);
  }
}

TEST(QelCopy, ObjectWithoutRelocationsLinksAndRuns) {
  std::string obj = elf_test::build("plain-obj", write_test::guest_source("from a copied object\n", false),
                                    "aarch64-none-elf", "", "", "assembler");
  std::string out = scratch_dir() + "/plain-obj.copy.o";
  ASSERT_TRUE(copied(obj, out));
  expect_same_facts(obj, out);
  int status = 0;
  std::string a = scratch_dir() + "/plain-obj.elf", b = scratch_dir() + "/plain-copy.elf";
  elf_test::run("ld.lld-19 -static -e _start " + obj + " -o " + a + " 2>&1", &status);
  ASSERT_EQ(status, 0);
  std::string log = elf_test::run("ld.lld-19 -static -e _start " + out + " -o " + b + " 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  expect_same_run(a, b);
}

TEST(QelCopy, ComdatGroupsAndNotesOfAnObject) {
  std::string obj = elf_test::build(
      "group-obj",
      "    .section .text.keep,\"axG\",%progbits,keep,comdat\n"
      "    .globl keep\n"
      "keep:\n"
      "    ret\n"
      "    .section .data.keep,\"awG\",%progbits,keep,comdat\n"
      "    .word 7\n"
      "    .section .note.test,\"a\",%note\n"
      "    .word 4, 4, 1\n"
      "    .asciz \"TST\"\n"
      "    .word 0x11223344\n",
      "aarch64-none-elf", "", "", "assembler");
  std::string out = scratch_dir() + "/group-obj.copy.o";
  ASSERT_TRUE(copied(obj, out));
  expect_same_facts(obj, out);
  write_test::facts f = write_test::facts_of(out);
  EXPECT_NE(f.groups.find("COMDAT group section [.group] `.group' [keep] contains 2 sections"),
            std::string::npos)
      << f.groups;
}

// Objects of other machines go through the generic targets; an ARM
// object keeps its attributes section.
TEST(QelCopy, ObjectsOfOtherMachines) {
  struct other {
    const char *name;
    const char *triple;
    const char *source;
  } cases[] = {
      {"arm-obj", "armv7a-none-eabi", "    .text\n    bx lr\n    .data\n    .word 1\n"},
      {"armbe-obj", "armebv7a-none-eabi", "    .text\n    bx lr\n"},
      {"x86-obj", "x86_64-none-elf",
       "    .text\n    .globl f\nf:\n    ret\n    .section .rodata\n    .byte 9\n"},
  };
  for (const other &c : cases) {
    SCOPED_TRACE(c.name);
    std::string obj = elf_test::build(c.name, c.source, c.triple, "", "", "assembler");
    std::string out = scratch_dir() + "/" + c.name + ".copy.o";
    ASSERT_TRUE(copied(obj, out));
    expect_same_facts(obj, out);
    if (c.triple[0] == 'a') {
      std::string a = write_test::readelf_clean("-A", obj);
      EXPECT_NE(a.find("TagName: CPU_arch"), std::string::npos) << a;
      EXPECT_EQ(write_test::readelf_clean("-A", out), a);
    }
  }
}

// An OS-specific flag the library has no name for is kept, with a warning.
TEST(QelCopy, UnknownSectionFlagIsRetained) {
  std::string obj = elf_test::build("flag-obj", "    .text\n    .globl f\nf:\n    ret\n",
                                    "aarch64-none-elf", "", "", "assembler");
  std::vector<unsigned char> bytes = elf_test::read_file(obj);
  size_t at = elf_test::section_header_at(bytes, elf_test::section_index(bytes, ".text"));
  elf_test::put64(bytes, at + 8, elf_test::get64(bytes, at + 8, false) | 0x100, false);
  std::string in = elf_test::write_file("flag-obj-0x100.o", bytes);
  std::string out = scratch_dir() + "/flag-obj.copy.o";
  std::string err;
  EXPECT_EQ(write_test::copy(in, out, "", &err), 0) << err;
  EXPECT_NE(err.find(":.text: warning: retaining unknown section flag(s) 0x100"),
            std::string::npos)
      << err;
  std::string sections = write_test::readelf_clean("-S", out);
  EXPECT_NE(sections.find("AXO"), std::string::npos) << sections;
}

// A rebuild of the program headers reports a loadable segment that holds
// nothing; the segment map then drops it, as it drops every empty PT_LOAD
// that does not hold the program headers.
TEST(QelCopy, RebuildReportsAnEmptyLoadableSegment) {
  std::string exe = elf_test::build("empty-load", kProgram, "aarch64-none-elf", "exe",
                                    "-mgeneral-regs-only");
  std::vector<unsigned char> bytes = elf_test::read_file(exe);
  uint64_t phoff = elf_test::get64(bytes, 32, false);
  unsigned phnum = unsigned(elf_test::get16(bytes, 56, false));
  size_t last_load = 0;
  for (unsigned i = 0; i < phnum; i++)
    if (elf_test::get32(bytes, phoff + 56 * i, false) == 1) last_load = phoff + 56 * i;
  ASSERT_NE(last_load, 0u);
  // Move the last PT_LOAD away from every section; give it file bytes.
  elf_test::put64(bytes, last_load + 16, 0x900000, false);
  elf_test::put64(bytes, last_load + 24, 0x900000, false);
  elf_test::put64(bytes, last_load + 32, 0x10, false);
  elf_test::put64(bytes, last_load + 40, 0x10, false);
  std::string in = elf_test::write_file("empty-load.elf", bytes);
  std::string out = scratch_dir() + "/empty-load.copy";
  std::string err;
  EXPECT_EQ(write_test::copy(in, out, "elf64-little", &err), 0) << err;
  EXPECT_NE(err.find("warning: empty loadable segment detected at vaddr=0x900000, is this "
                     "intentional?"),
            std::string::npos)
      << err;
  EXPECT_EQ(write_test::readelf_clean("-l", out).find("0x0000000000900000"),
            std::string::npos);
}

// ILP32 objects of both byte orders, assembled by llvm-mc-19.
TEST(QelCopy, Ilp32Objects) {
  const std::string source = "    .text\n    .globl f\nf:\n    ret\n"
                             "    .data\n    .word 5\n";
  std::string src = elf_test::write_file(
      "ilp32.s", std::vector<unsigned char>(source.begin(), source.end()));
  for (const char *triple : {"aarch64-linux-gnu_ilp32", "aarch64_be-linux-gnu_ilp32"}) {
    SCOPED_TRACE(triple);
    std::string obj = scratch_dir() + "/" + triple + ".o";
    int status = 0;
    std::string log = elf_test::run(std::string("llvm-mc-19 -filetype=obj -triple=") +
                                        triple + " " + src + " -o " + obj + " 2>&1",
                                    &status);
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(write_test::readelf_clean("-h", obj).find("ELF32"), std::string::npos);
    std::string out = obj + ".copy";
    ASSERT_TRUE(copied(obj, out));
    expect_same_facts(obj, out);
  }
}

// Data relocations, a secondary relocation section and a property note
// of an ELF64 object, copied into ELF32 and back.
const char *const kClassCopySource =
    "    .text\n"
    "    .globl _start\n"
    "_start:\n"
    "    ret\n"
    "    .data\n"
    "    .globl x, y\n"
    "x:\n"
    "    .word x\n"
    "    .word y + 4\n"
    "    .hword x\n"
    "    .word _start - .\n"
    "y:\n"
    "    .word 0\n"
    "    .section .rodata,\"a\"\n"
    "    .word x + 8\n"
    "    .hword y\n"
    "    .section .note.gnu.property,\"a\",%note\n"
    "    .p2align 3\n"
    "    .word 4, 16, 5\n"
    "    .asciz \"GNU\"\n"
    "    .word 0xc0000000, 4, 3, 0\n";

// The relocation types llvm-readelf-19 lists under one relocation section.
std::vector<std::string> reloc_types(const std::string &listing,
                                     const std::string &section) {
  std::vector<std::string> types;
  std::istringstream lines(listing);
  std::string line;
  bool in = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Relocation section", 0) == 0) {
      in = line.find("'" + section + "'") != std::string::npos;
      continue;
    }
    std::istringstream words(line);
    std::string offset, info, type;
    if (in && words >> offset >> info >> type && type.rfind("R_", 0) == 0)
      types.push_back(type);
  }
  return types;
}

// Index and sh_info of each section of `path`, by name.
std::map<std::string, std::pair<unsigned, unsigned>> section_numbers(
    const std::string &path) {
  std::map<std::string, std::pair<unsigned, unsigned>> numbers;
  std::istringstream lines(write_test::readelf_clean("-S", path));
  std::string line;
  while (std::getline(lines, line)) {
    size_t open = line.find('['), close = line.find(']');
    if (open == std::string::npos || close == std::string::npos ||
        line.find("Nr]") != std::string::npos)
      continue;
    std::vector<std::string> w;
    std::istringstream words(line.substr(close + 1));
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() < 9) continue;
    numbers[w[0]] = {unsigned(std::stoul(line.substr(open + 1, close - open - 1))),
                     unsigned(std::stoul(w[w.size() - 2]))};
  }
  return numbers;
}

// The object with its .rela.rodata turned into a second relocation
// section of .data.
std::string with_secondary_relocs(const std::string &obj) {
  std::vector<unsigned char> bytes = elf_test::read_file(obj);
  int data = elf_test::section_index(bytes, ".data");
  int rela = elf_test::section_index(bytes, ".rela.rodata");
  EXPECT_GT(data, 0);
  EXPECT_GT(rela, 0);
  elf_test::put32(bytes, elf_test::section_header_at(bytes, rela) + 44,
                  unsigned(data), false);
  return elf_test::write_file(obj.substr(obj.rfind('/') + 1) + ".secondary.o", bytes);
}

TEST(QelCopy, ObjectIntoTheOtherClass) {
  std::string obj = elf_test::build("class-copy", kClassCopySource,
                                    "aarch64-linux-gnu", "", "", "assembler");
  std::string secondary = with_secondary_relocs(obj);
  std::string elf32 = scratch_dir() + "/class-copy.elf32.o";
  ASSERT_TRUE(copied(secondary, elf32, "elf32-littleaarch64"));

  std::string listing = write_test::readelf_clean("-r", elf32);
  EXPECT_EQ(reloc_types(listing, ".rela.data"),
            (std::vector<std::string>{"R_AARCH64_P32_ABS32", "R_AARCH64_P32_ABS32",
                                      "R_AARCH64_P32_ABS16", "R_AARCH64_P32_PREL32"}))
      << listing;
  EXPECT_EQ(reloc_types(listing, ".rela.rodata"),
            (std::vector<std::string>{"R_AARCH64_P32_ABS32", "R_AARCH64_P32_ABS16"}))
      << listing;
  auto numbers = section_numbers(elf32);
  EXPECT_EQ(numbers[".rela.rodata"].second, numbers[".data"].first);
  // The note in the ELF32 layout: 4-byte alignment, no padding.
  std::string notes = write_test::readelf_clean("-n", elf32);
  EXPECT_NE(notes.find("aarch64 feature: BTI, PAC"), std::string::npos) << notes;
  EXPECT_EQ(notes.find("corrupt"), std::string::npos) << notes;
  std::string headers = write_test::readelf_clean("-S", elf32);
  EXPECT_TRUE(std::regex_search(
      headers, std::regex(R"(\.note\.gnu\.property +NOTE +0+ [0-9a-f]+ 00001c 00 +A +0 +0 +4\n)")))
      << headers;

  // Back into ELF64: the same relocations, and ld.lld-19 links it to the
  // bytes it makes of the original.
  std::string back = scratch_dir() + "/class-copy.back.o";
  ASSERT_TRUE(copied(elf32, back, "elf64-littleaarch64"));
  EXPECT_EQ(write_test::facts_of(back).relocs, write_test::facts_of(secondary).relocs);
  std::string plain32 = scratch_dir() + "/class-copy.plain32.o";
  std::string plain64 = scratch_dir() + "/class-copy.plain64.o";
  ASSERT_TRUE(copied(obj, plain32, "elf32-littleaarch64"));
  ASSERT_TRUE(copied(plain32, plain64, "elf64-littleaarch64"));
  std::string dumps[2];
  for (int i = 0; i < 2; i++) {
    std::string exe = scratch_dir() + "/class-copy." + std::to_string(i) + ".exe";
    int status = 0;
    std::string log = elf_test::run(
        "ld.lld-19 -static -Ttext=0x1000 -Tdata=0x2000 --section-start=.rodata=0x3000 " +
            std::string(i ? plain64 : obj) + " -o " + exe + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << log;
    dumps[i] = write_test::readelf_clean("-x .data -x .rodata", exe);
  }
  EXPECT_EQ(dumps[1], dumps[0]);
}

// A relocation the other class cannot express is refused, in a section's
// own relocations and in a secondary section alike.
TEST(QelCopy, RelocationTheOtherClassLacksIsRefused) {
  struct refusal {
    const char *name;
    const char *extra;  // appended to the source
    std::vector<std::string> messages;
  } cases[] = {
      {"primary", "    .data\n    .xword y\n", {"R_AARCH64_ABS64 unsupported"}},
      {"secondary", "    .section .rodata,\"a\"\n    .xword x\n",
       {"R_AARCH64_ABS64 unsupported",
        "(.rela.rodata): error: secondary reloc 2 references a deleted symbol"}},
  };
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.name);
    std::string obj = elf_test::build(std::string("class-refuse-") + c.name,
                                      std::string(kClassCopySource) + c.extra,
                                      "aarch64-linux-gnu", "", "", "assembler");
    std::string in = std::string(c.name) == "secondary" ? with_secondary_relocs(obj) : obj;
    std::string err;
    EXPECT_EQ(write_test::copy(in, scratch_dir() + "/class-refuse.o",
                               "elf32-littleaarch64", &err),
              1);
    for (const std::string &m : c.messages)
      EXPECT_NE(err.find(m), std::string::npos) << err;
  }
}

TEST(QelCopy, ObjectsWithRelocationsAndGroups) {
  std::string obj = elf_test::build(
      "reloc-obj",
      "__attribute__((noinline)) inline int twice(int x) { return 2 * x; }\n"
      "extern \"C\" int use(int y) { return twice(y) + 1; }\n",
      "aarch64-none-elf", "", "-fno-addrsig", "c++");
  std::string out = scratch_dir() + "/reloc-obj.copy.o";
  ASSERT_TRUE(copied(obj, out));
  expect_same_facts(obj, out);
}

}  // namespace

namespace {

// Damaged inputs: the copy either succeeds or fails with a message, and
// never crashes.  Fixed seed; each variant flips a few bytes of a program
// or an object.
TEST(QelCopy, DamagedInputsFailCleanly) {
  std::string exe = elf_test::build("damage-exe", kProgram, "aarch64-none-elf", "exe",
                                    "-mgeneral-regs-only");
  std::string obj = elf_test::build(
      "damage-obj",
      "    .section .text.keep,\"axG\",%progbits,keep,comdat\n"
      "    .globl keep\nkeep:\n    ret\n"
      "    .section .note.test,\"a\",%note\n    .word 4, 4, 1\n    .asciz \"TST\"\n"
      "    .word 1\n",
      "aarch64-none-elf", "", "", "assembler");
  unsigned seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int crashes = 0;
  for (const std::string &path : {exe, obj}) {
    std::vector<unsigned char> original = elf_test::read_file(path);
    for (int variant = 0; variant < 60; variant++) {
      std::vector<unsigned char> bytes = original;
      int flips = 1 + int(next() % 4);
      for (int i = 0; i < flips; i++) {
        // Mostly the headers, where the layout comes from.
        size_t limit = next() % 2 ? std::min<size_t>(bytes.size(), 0x200) : bytes.size();
        bytes[next() % limit] = uint8_t(next());
      }
      std::string in = elf_test::write_file("damaged.in", bytes);
      std::string out = scratch_dir() + "/damaged.out";
      std::string err;
      int status = write_test::copy(in, out, "", &err);
      if (status != 0 && status != 1) {
        crashes++;
        ADD_FAILURE() << path << " variant " << variant << " status " << status << ": "
                      << err;
      }
    }
  }
  EXPECT_EQ(crashes, 0);
}

// Debug sections compressed or decompressed on the way.  Each case starts
// from the -g program, optionally compressed first by llvm-objcopy-19,
// copies it with a qel-copy option and checks the header the copy's
// .debug_info starts with; the copy then turns back into the original
// (llvm-objcopy-19 --decompress-debug-sections for ELF headers, qel-copy
// itself for the legacy "ZLIB" form, which that tool does not read).
struct compression_case {
  const char *name;
  const char *triple;
  const char *before;  // llvm-objcopy-19 --compress-debug-sections=, or ""
  const char *option;  // of qel-copy
  const char *info;    // name of the debug info section in the copy
  const char *header;  // the first word of that section, as readelf dumps it
  bool flagged;        // SHF_COMPRESSED on the copy's debug info
};

std::string first_word(const std::string &path, const std::string &section) {
  std::string dump = write_test::readelf_clean("-x " + section, path);
  size_t at = dump.find("0x00000000 ");
  return at == std::string::npos ? "" : dump.substr(at + 11, 8);
}

std::string section_line(const std::string &path, const std::string &section) {
  std::string table = write_test::readelf_clean("-S", path);
  size_t at = table.find(" " + section + " ");
  if (at == std::string::npos) return "";
  return table.substr(at, table.find('\n', at) - at);
}

// The legacy header has no alignment field: a section that went through it
// comes back with alignment 1, or keeps the alignment of the compressed
// input it was stored plain from.  Rule: the last column (alignment) of
// the debug sections is dropped before the sections are compared.
void expect_same_legacy_round_trip(const std::string &original,
                                   const std::string &back) {
  auto unaligned = [](std::vector<std::string> sections) {
    for (std::string &line : sections)
      if (line.rfind(".debug_", 0) == 0) line.erase(line.rfind(' '));
    return sections;
  };
  write_test::facts a = write_test::facts_of(original);
  write_test::facts b = write_test::facts_of(back);
  EXPECT_EQ(b.warnings, "");
  EXPECT_EQ(unaligned(a.sections), unaligned(b.sections));
  EXPECT_EQ(a.symbols, b.symbols);
  EXPECT_EQ(a.segments, b.segments);
  EXPECT_EQ(a.dumps, b.dumps);
}

TEST(QelCopy, DebugSectionsCompressedAndBack) {
  const compression_case cases[] = {
      {"zlib", "aarch64-none-elf", "", "--compress-debug-sections=zlib", ".debug_info",
       "01000000", true},
      {"default", "aarch64-none-elf", "", "--compress-debug-sections", ".debug_info",
       "01000000", true},
      {"zstd", "aarch64-none-elf", "", "--compress-debug-sections=zstd", ".debug_info",
       "02000000", true},
      {"zstd-be", "aarch64_be-none-elf", "", "--compress-debug-sections=zstd",
       ".debug_info", "00000002", true},
      {"zlib-be", "aarch64_be-none-elf", "", "--compress-debug-sections=zlib",
       ".debug_info", "00000001", true},
      {"gnu", "aarch64-none-elf", "", "--compress-debug-sections=zlib-gnu",
       ".zdebug_info", "5a4c4942", false},
      {"zlib-to-zstd", "aarch64-none-elf", "zlib", "--compress-debug-sections=zstd",
       ".debug_info", "02000000", true},
      {"zstd-to-zlib", "aarch64-none-elf", "zstd", "--compress-debug-sections=zlib",
       ".debug_info", "01000000", true},
      {"zlib-kept", "aarch64-none-elf", "zlib", "--compress-debug-sections=zlib",
       ".debug_info", "01000000", true},
      {"zlib-to-gnu", "aarch64-none-elf", "zlib", "--compress-debug-sections=zlib-gnu",
       ".zdebug_info", "5a4c4942", false},
      {"decompress-zlib", "aarch64-none-elf", "zlib", "--decompress-debug-sections",
       ".debug_info", "", false},
      {"decompress-zstd", "aarch64_be-none-elf", "zstd", "--decompress-debug-sections",
       ".debug_info", "", false},
      {"none", "aarch64-none-elf", "zstd", "--compress-debug-sections=none",
       ".debug_info", "", false},
  };
  for (const compression_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("debug-") + c.name;
    std::string exe = elf_test::build(name, kProgram, c.triple, "exe",
                                      "-g -mgeneral-regs-only");
    std::string in = exe;
    if (*c.before) {
      in = exe + ".z";
      int status = 0;
      std::string said = elf_test::run("llvm-objcopy-19 --compress-debug-sections=" +
                                           std::string(c.before) + " " + exe + " " + in +
                                           " 2>&1",
                                       &status);
      ASSERT_EQ(status, 0) << said;
    }
    std::string out = scratch_dir() + "/" + name + ".copy";
    std::string err;
    ASSERT_EQ(write_test::copy(in, out, "", &err, {c.option}), 0) << err;
    EXPECT_EQ(err, "");
    std::string line = section_line(out, c.info);
    ASSERT_NE(line, "");
    // The flags column of -S: "C" marks SHF_COMPRESSED.
    EXPECT_EQ(line.find(" C ") != std::string::npos, c.flagged) << line;
    if (*c.header) {
      EXPECT_EQ(first_word(out, c.info), c.header);
    }

    std::string back = out;
    if (c.flagged) {
      back = out + ".back";
      int status = 0;
      std::string said = elf_test::run(
          "llvm-objcopy-19 --decompress-debug-sections " + out + " " + back + " 2>&1",
          &status);
      ASSERT_EQ(status, 0) << said;
    } else if (*c.header) {
      back = out + ".back";
      ASSERT_EQ(write_test::copy(out, back, "", &err, {"--decompress-debug-sections"}), 0)
          << err;
    }
    if (std::string(c.header) == "5a4c4942") {
      expect_same_legacy_round_trip(exe, back);
    } else {
      expect_same_facts(exe, back);
    }
    if (c.triple[7] != '_') expect_same_run(exe, out);
  }
}

// Objects: the same, and the copy's debug relocations still link.
TEST(QelCopy, DebugSectionsOfAnObjectCompressed) {
  std::string obj = elf_test::build("debug-obj", kProgram, "aarch64-none-elf", "",
                                    "-g -mgeneral-regs-only");
  for (const char *type : {"zlib", "zstd"}) {
    SCOPED_TRACE(type);
    std::string out = scratch_dir() + "/debug-obj." + type + ".o";
    std::string err;
    int status = write_test::copy(obj, out, "", &err,
                                  {std::string("--compress-debug-sections=") + type});
    ASSERT_EQ(status, 0) << err;
    EXPECT_EQ(first_word(out, ".debug_info"), std::string(type) == "zlib" ? "01000000"
                                                                          : "02000000");
    std::string back = out + ".back";
    elf_test::run("llvm-objcopy-19 --decompress-debug-sections " + out + " " + back);
    // Compared with a plain copy, so that only the compression is checked.
    std::string plain = out + ".plain";
    ASSERT_EQ(write_test::copy(obj, plain, "", &err), 0) << err;
    expect_same_facts(plain, back);
    // The relocations of the debug sections survive: the copy links.
    std::string exe = out + ".exe";
    int linked = 0;
    std::string said = elf_test::run("ld.lld-19 -e _start -o " + exe + " " + out + " 2>&1",
                                     &linked);
    ASSERT_EQ(linked, 0) << said;
    expect_same_run(elf_test::build(std::string("debug-obj-") + type, kProgram,
                                    "aarch64-none-elf", "exe", "-g -mgeneral-regs-only"),
                    exe);
  }
}

// A compression type the copy does not know, and compressed data that is
// damaged: a message and a failure status, never a crash or a copy
// reported as made.
TEST(QelCopy, CompressionErrors) {
  std::string exe = elf_test::build("debug-bad", kProgram, "aarch64-none-elf", "exe",
                                    "-g -mgeneral-regs-only");
  std::string err;
  EXPECT_EQ(write_test::copy(exe, exe + ".x", "", &err,
                             {"--compress-debug-sections=lzma"}),
            2);
  EXPECT_NE(err.find("unknown compression type 'lzma'"), std::string::npos) << err;

  std::string zlib = exe + ".zlib";
  elf_test::run("llvm-objcopy-19 --compress-debug-sections=zlib " + exe + " " + zlib);
  std::vector<unsigned char> bytes = elf_test::read_file(zlib);
  int index = elf_test::section_index(bytes, ".debug_info");
  ASSERT_GT(index, 0);
  size_t header = elf_test::section_header_at(bytes, index);
  size_t offset = elf_test::get64(bytes, header + 24, false);
  size_t size = elf_test::get64(bytes, header + 32, false);
  ASSERT_GT(size, 40u);
  // The compressed stream after the 24-byte header and zlib's 2-byte one.
  for (size_t i = 26; i < size; i += 3) bytes[offset + i] ^= 0x5a;
  std::string damaged = elf_test::write_file("debug-damaged", bytes);
  const struct {
    const char *option;
    const char *said;
  } damaged_cases[] = {
      {"--compress-debug-sections=zstd", "unable to compress section .debug_info"},
      {"--decompress-debug-sections", "cannot read section .debug_info"},
  };
  for (const auto &c : damaged_cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(write_test::copy(damaged, damaged + ".out", "", &err, {c.option}), 1);
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
  }
}

// Program headers of copies whose sections were left out or grew, as
// llvm-readelf-19 -l shows them: one line per header, "TYPE VADDR FILESZ
// MEMSZ FLAGS" (offsets and alignments dropped: the layout may move
// segments in the file).
std::vector<std::string> words(const std::string &line) {
  std::vector<std::string> w;
  std::istringstream in(line);
  for (std::string word; in >> word;) w.push_back(word);
  return w;
}

std::vector<std::string> segment_list(const std::string &path) {
  std::string text = write_test::readelf_clean("-l", path);
  std::vector<std::string> list;
  size_t at = text.find("Program Headers:");
  size_t end = text.find("Section to Segment");
  if (at == std::string::npos) return list;
  size_t line_start = text.find('\n', text.find('\n', at) + 1) + 1;
  while (line_start < end) {
    size_t line_end = text.find('\n', line_start);
    std::vector<std::string> w = words(text.substr(line_start, line_end - line_start));
    // Type Offset VirtAddr PhysAddr FileSiz MemSiz Flg... Align
    if (w.size() >= 7 && w[1].rfind("0x", 0) == 0) {
      std::string flags;
      for (size_t i = 6; i + 1 < w.size(); i++) flags += w[i];
      list.push_back(w[0] + " " + w[2] + " " + w[4] + " " + w[5] + " " + flags);
    }
    line_start = line_end + 1;
  }
  return list;
}

std::string hex(uint64_t v) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, "0x%06llx", (unsigned long long)v);
  return buffer;
}

// The contents of `section` with `extra` zero bytes after them.
std::string grown_contents(const std::string &exe, const std::string &section,
                           size_t extra) {
  std::string path = exe + section + ".grown";
  elf_test::run("llvm-objcopy-19 --dump-section " + section + "=" + path + " " + exe);
  std::vector<unsigned char> bytes = elf_test::read_file(path);
  EXPECT_FALSE(bytes.empty());
  bytes.resize(bytes.size() + extra, 0);
  return elf_test::write_file(section.substr(1) + ".grown", bytes);
}

TEST(QelCopy, SectionsLeftOutKeepTheProgramHeaders) {
  std::string exe = elf_test::build("phdr-remove", kProgram, "aarch64-none-elf", "exe",
                                    "-mgeneral-regs-only");
  std::string out = scratch_dir() + "/phdr-remove.copy";
  std::string err;
  ASSERT_EQ(write_test::copy(exe, out, "", &err, {"-R", ".comment"}), 0) << err;
  EXPECT_EQ(segment_list(out), segment_list(exe));
  EXPECT_EQ(write_test::readelf_clean("-S", out).find(".comment"), std::string::npos);
  expect_same_run(exe, out);
}

// A loadable section that grows past its segment's end: the segment is
// rebuilt from the section's load address and the program still runs.
TEST(QelCopy, GrownSectionRebuildsItsSegment) {
  std::string exe = elf_test::build("phdr-grow", kProgram, "aarch64-none-elf", "exe",
                                    "-mgeneral-regs-only");
  std::string text = grown_contents(exe, ".text", 16);
  std::string out = scratch_dir() + "/phdr-grow.copy";
  std::string err;
  ASSERT_EQ(write_test::copy(exe, out, "", &err, {"--update-section", ".text=" + text}),
            0)
      << err;
  EXPECT_EQ(err, "");
  std::vector<std::string> before = segment_list(exe), after = segment_list(out);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); i++) {
    if (before[i].find("LOAD") == 0 && before[i].find(" RE") != std::string::npos) {
      // FILESZ and MEMSZ grow by the 16 bytes.
      std::vector<std::string> w = words(before[i]);
      uint64_t size = std::stoull(w[2], nullptr, 16);
      EXPECT_EQ(after[i], w[0] + " " + w[1] + " " + hex(size + 16) + " " +
                              hex(std::stoull(w[3], nullptr, 16) + 16) + " " + w[4]);
    } else {
      EXPECT_EQ(after[i], before[i]);
    }
  }
  expect_same_run(exe, out);
}

// A section that grows over the next one of its segment: that one moves
// to a segment of its own, and the program header table grows by one
// entry into the room before the first section; without room the copy
// fails with a message.
TEST(QelCopy, OverlappingSectionSplitsItsSegment) {
  std::string source = std::string("int counter = 5;\n") + kProgram;
  std::string roomy = source;
  const std::string plain_text = "static const char text[] =";
  roomy.replace(roomy.find(plain_text), plain_text.size(),
                "static const char text[] __attribute__((aligned(512))) =");
  struct {
    const char *name;
    const std::string &source;
    bool room;
  } cases[] = {{"phdr-split", roomy, true}, {"phdr-no-room", source, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string exe = elf_test::build(c.name, c.source, "aarch64-none-elf", "exe",
                                      "-mgeneral-regs-only");
    std::string data = grown_contents(exe, ".data", 100);
    std::string out = scratch_dir() + "/" + c.name + ".copy";
    std::string err;
    int status =
        write_test::copy(exe, out, "", &err, {"--update-section", ".data=" + data});
    if (!c.room) {
      EXPECT_EQ(status, 1);
      EXPECT_NE(err.find("not enough room for 6 program headers"), std::string::npos)
          << err;
      continue;
    }
    ASSERT_EQ(status, 0) << err;
    std::string sections = write_test::readelf_clean("-S", exe);
    auto address_of = [&sections](const std::string &name) {
      size_t at = sections.find(" " + name + " ");
      std::string rest = sections.substr(at + name.size() + 2);
      size_t start = rest.find_first_of("0123456789abcdef", rest.find(' '));
      return std::stoull(rest.substr(start, 16), nullptr, 16);
    };
    std::vector<std::string> before = segment_list(exe), after = segment_list(out);
    ASSERT_EQ(after.size(), before.size() + 1);
    auto has = [&after](const std::string &line) {
      return std::find(after.begin(), after.end(), line) != after.end();
    };
    char data_line[128], bss_line[128], phdr_line[128];
    size_t grown = elf_test::read_file(data).size();
    snprintf(data_line, sizeof data_line, "LOAD 0x%016llx %s %s RW",
             (unsigned long long)address_of(".data"), hex(grown).c_str(),
             hex(grown).c_str());
    snprintf(bss_line, sizeof bss_line, "LOAD 0x%016llx 0x000000 0x000040 RW",
             (unsigned long long)address_of(".bss"));
    snprintf(phdr_line, sizeof phdr_line, "PHDR 0x%016llx %s %s R", 0x200040ull,
             hex(6 * 56).c_str(), hex(6 * 56).c_str());
    std::string all;
    for (const std::string &line : after) all += line + "\n";
    EXPECT_TRUE(has(data_line)) << data_line << "\n" << all;
    EXPECT_TRUE(has(bss_line)) << bss_line;
    EXPECT_TRUE(has(phdr_line)) << phdr_line;
  }
}

// ELF32 files carry the 12-byte compression header.  A debug section is
// added to the ILP32 fixture with llvm-objcopy-19; the compressed copy
// turns back into it.
TEST(QelCopy, ElfClass32DebugSectionsCompressed) {
  std::string info;
  for (int i = 0; i < 64; i++) info += "ilp32 debug text ";
  std::string raw = elf_test::write_file(
      "ilp32-info.bin", std::vector<unsigned char>(info.begin(), info.end()));
  const struct {
    bool big;
    const char *type;
    const char *word;
  } cases[] = {{false, "zlib", "01000000"}, {true, "zstd", "00000002"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    std::string bare = elf_test::write_file("ilp32-debug.elf", elf_test::make_elf32(c.big));
    std::string in = bare + (c.big ? ".be" : ".le");
    int status = 0;
    std::string said = elf_test::run("llvm-objcopy-19 --add-section .debug_info=" + raw +
                                         " " + bare + " " + in + " 2>&1",
                                     &status);
    ASSERT_EQ(status, 0) << said;
    std::string out = in + ".copy";
    std::string err;
    ASSERT_EQ(write_test::copy(in, out, "", &err,
                               {std::string("--compress-debug-sections=") + c.type}),
              0)
        << err;
    EXPECT_EQ(first_word(out, ".debug_info"), c.word);
    // The 12-byte header: the size follows the type directly.
    std::string dump = write_test::readelf_clean("-x .debug_info", out);
    char size_word[16];
    unsigned n = unsigned(info.size());
    if (c.big)
      snprintf(size_word, sizeof size_word, "%08x", n);
    else
      snprintf(size_word, sizeof size_word, "%02x%02x%02x%02x", n & 0xff, (n >> 8) & 0xff,
               (n >> 16) & 0xff, n >> 24);
    EXPECT_NE(dump.find(std::string(c.word) + " " + size_word), std::string::npos) << dump;
    std::string back = out + ".back";
    said = elf_test::run("llvm-objcopy-19 --decompress-debug-sections " + out + " " + back +
                             " 2>&1",
                         &status);
    ASSERT_EQ(status, 0) << said;
    // The writer numbers .symtab after the sections the tool appended:
    // compared with a plain copy of the same input.
    std::string plain = in + ".plain";
    ASSERT_EQ(write_test::copy(in, plain, "", &err), 0) << err;
    expect_same_facts(plain, back);
  }
}

}  // namespace
