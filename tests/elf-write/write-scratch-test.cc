// ELF files made from scratch through the library's API: an object that
// ld.lld-19 links into a running program, an executable whose segments
// follow the layout rules, extended section numbering, group contents,
// and the write errors.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "elf-fixtures.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-link.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel.h"
#include "write-fixtures.h"

namespace {

using elf_test::run;
using elf_test::scratch_dir;

// 257 is the number the AArch64 ELF ABI gives R_AARCH64_ABS64. The tests point their relocations
// straight at this entry instead of asking the target for one, and being static it outlives every
// file that refers to it.
const reloc_howto_type abs64 = {257, 8, 64, 0, 0, OVERFLOW_BITFIELD, 0, 0, 0,
                                0, 0, 0, ~0ull, nullptr, "R_AARCH64_ABS64"};

// An output file being built; closing writes it.
struct output {
  // Null once close() has run, whether or not the write succeeded.
  qel *file = nullptr;
  std::string path;
  // Kept in order of creation, and relocations point at its elements, as in &out.symbols[1].
  // Growing the vector may move them, so take such addresses only after install(), which appends
  // the last element.
  std::vector<asymbol *> symbols;
  // Failures here are EXPECTs because gtest's ASSERT macros return from the function, which a
  // constructor does not allow. The name is placed in the shared scratch directory, so two tests
  // must not use the same one.
  output(const std::string &name, const char *target,
         flagword flags = FILE_NO_FLAGS) {
    path = scratch_dir() + "/" + name;
    file = qel_open_write(path.c_str(), target);
    EXPECT_NE(file, nullptr);
    EXPECT_TRUE(qel_start_format(file, FORMAT_OBJECT));
    EXPECT_TRUE(file->target->set_machine(file, ARCH_AARCH64, 0));
    qel_assign_file_flags(file, flags);
  }
  // Covers tests that leave early through a failed ASSERT or never mean to write: the file is
  // released without output. After close() the pointer is null and nothing happens here.
  ~output() {
    if (file) qel_close_without_writing(file);
  }
  // align is a power of two, not a byte count: 3 means 8 bytes. The load address is set equal to
  // the virtual address.
  asection *section(const char *name, flagword flags, unsigned align,
                    qel_size_type size, qel_vma vma = 0) {
    asection *s = qel_add_section_with_flags(file, name, flags);
    EXPECT_NE(s, nullptr);
    s->alignment_power = align;
    s->size = size;
    s->vma = s->lma = vma;
    return s;
  }
  // Only the pointer to the name is stored in the symbol, so the string must live until the file
  // is closed; the tests pass literals.
  asymbol *symbol(const char *name, asection *s, qel_vma value,
                  flagword flags) {
    asymbol *sym = file->target->new_symbol(file);
    sym->name = name;
    sym->section = s;
    sym->value = value;
    sym->flags = flags;
    symbols.push_back(sym);
    return sym;
  }
  // The null entry ends the list but is not counted, hence size() - 1. Call this once, after the
  // last symbol, since a later one would land behind the terminator. A failed ASSERT here leaves
  // only this helper; the test is marked failed but runs on.
  void install() {
    symbols.push_back(nullptr);
    ASSERT_TRUE(qel_install_symbol_table(file, symbols.data(),
                                         unsigned(symbols.size() - 1)));
  }
  void store(asection *s, const void *data, qel_size_type n) {
    ASSERT_TRUE(qel_section_store_contents(file, s, data, 0, n));
  }
  // The pointer is cleared on failure too, so that the destructor does not release the same file a
  // second time.
  bool close() {
    bool ok = qel_close_file(file);
    file = nullptr;
    return ok;
  }
};

constexpr flagword kCode = SECTION_ALLOCATED | SECTION_LOADED |
                           SECTION_READ_ONLY | SECTION_CODE |
                           SECTION_HAS_CONTENTS;
constexpr flagword kRodata = SECTION_ALLOCATED | SECTION_LOADED |
                             SECTION_READ_ONLY | SECTION_DATA |
                             SECTION_HAS_CONTENTS;
// Lacking SECTION_READ_ONLY, sections with these flags are writable, and in the executable test
// they end up in a different PT_LOAD from code and read-only data.
constexpr flagword kData =
    SECTION_ALLOCATED | SECTION_LOADED | SECTION_DATA | SECTION_HAS_CONTENTS;

// The .text bytes and the "msgptr" offset of the guest, built by clang-19.
struct guest_code {
  std::vector<unsigned char> text;
  qel_vma msgptr = 0;
};
// Builds the assembly, opens the object with the library and copies out the .text bytes alone.
// Relocations would be lost that way, so .text must have none; that is why the literal form leaves
// a plain zero at msgptr.
guest_code assemble_guest(const std::string &name, const std::string &message,
                          bool literal) {
  guest_code g;
  std::string obj = elf_test::build(name, write_test::guest_source(message, literal),
                                    "aarch64-none-elf", "", "", "assembler");
  elf_test::opened in(obj);
  EXPECT_TRUE(in.identified);
  asection *text = qel_section_named(in.file, ".text");
  EXPECT_NE(text, nullptr);
  EXPECT_FALSE(text->flags & SECTION_HAS_RELOCS);
  g.text.resize(text->size);
  EXPECT_TRUE(qel_section_fetch_contents(in.file, text, g.text.data(), 0, text->size));
  for (const auto &s : elf_test::symbols_of(in.file))
    if (s.name == "msgptr") g.msgptr = s.value;
  return g;
}

TEST(ElfWriteScratch, RelocatableObjectLinksIntoARunningProgram) {
  const std::string message = "built by the library\n";
  guest_code g = assemble_guest("scratch-rel", message, true);
  // _start sits at offset 0 of .text, so msgptr can never be there; 0 means the label was not
  // found.
  ASSERT_NE(g.msgptr, 0u);
  output out("scratch.o", "elf64-littleaarch64");
  // Power 3 matches the .p2align 3 in the guest source: msgptr is 8-byte aligned within .text
  // only, so the section itself has to start on such a boundary too.
  asection *text = out.section(".text", kCode | SECTION_HAS_RELOCS, 3, g.text.size());
  asection *rodata = out.section(".rodata", kRodata, 0, message.size());
  asymbol *start = out.symbol("_start", text, 0, SYMBOL_GLOBAL | SYMBOL_FUNCTION);
  out.symbol("message", rodata, 0, SYMBOL_GLOBAL | SYMBOL_DATA_OBJECT);
  out.install();
  (void)start;
  // Index 1 is "message", the second symbol created. The linker will store its address, with
  // addend 0, in the 8 bytes at msgptr, where the guest's ldr reads it. Both reloc and relocs are
  // locals that the section only points to, so they must stay alive until close().
  arelent reloc{&out.symbols[1], g.msgptr, 0, &abs64};
  arelent *relocs[] = {&reloc, nullptr};
  text->use_rela = 1;
  text->output_relocations = relocs;
  text->reloc_count = 1;
  out.store(text, g.text.data(), g.text.size());
  out.store(rodata, message.data(), message.size());
  ASSERT_TRUE(out.close());

  std::string relocs_text = write_test::readelf_clean("-r -s", out.path);
  EXPECT_NE(relocs_text.find("R_AARCH64_ABS64"), std::string::npos) << relocs_text;
  EXPECT_NE(relocs_text.find("message + 0"), std::string::npos) << relocs_text;

  // The check on the object's contents is completed by use: the guest prints the message only if
  // symbol, relocation and both sections survived the link.
  const std::string exe = scratch_dir() + "/scratch-rel.elf";
  int status = 0;
  std::string log = run("ld.lld-19 -static -e _start " + out.path + " -o " + exe + " 2>&1",
                        &status);
  ASSERT_EQ(status, 0) << log;
  write_test::run_result q = write_test::run_qemu(exe);
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.out, message);
#ifdef QEL_SIM
  write_test::run_result s = write_test::run_sim(exe);
  EXPECT_EQ(s.status, q.status);
  EXPECT_EQ(s.out, q.out);
#endif
}

// Byte-identical output from one run to the next.
TEST(ElfWriteScratch, SameInputGivesTheSameBytes) {
  // Builds the whole file anew on each call. The two outputs differ only in their path, which must
  // not leak into the bytes. This case also exercises the big-endian target.
  auto make = [](const char *name) {
    output out(name, "elf64-bigaarch64");
    asection *a = out.section(".text.x", kCode, 2, 8);
    asection *b = out.section(".data.y", kData, 3, 8);
    out.symbol("alpha_tail", a, 4, SYMBOL_GLOBAL);
    out.symbol("tail", b, 0, SYMBOL_LOCAL);
    out.symbol("undefined_one", QEL_UND_SECTION, 0, 0);
    out.install();
    const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    out.store(a, bytes, 8);
    out.store(b, bytes, 8);
    EXPECT_TRUE(out.close());
    return elf_test::read_file(out.path);
  };
  std::vector<unsigned char> first = make("same-1.o"), second = make("same-2.o");
  // Two unreadable files could compare equal as empty vectors, so emptiness is ruled out first.
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  // "tail" shares the bytes of "alpha_tail" in .strtab.
  std::string symbols = write_test::readelf_clean("-s", scratch_dir() + "/same-1.o");
  // The leading space keeps this from matching the end of "alpha_tail".
  EXPECT_NE(symbols.find(" tail\n"), std::string::npos) << symbols;
  EXPECT_NE(symbols.find(" alpha_tail\n"), std::string::npos) << symbols;
}

TEST(ElfWriteScratch, ExecutableSegmentsFollowTheLayoutRules) {
  const std::string message = "an executable made from scratch\n";
  guest_code g = assemble_guest("scratch-exe", message, false);
  output out("scratch.elf", "elf64-littleaarch64",
             FILE_EXECUTABLE | FILE_DEMAND_PAGED);
  elf_tdata(out.file)->o->stack_flags = 6;  // PF_R | PF_W
  // The 0x200 bytes below .text leave room for the headers in the same page: 64 bytes of ELF
  // header and five program headers of 56 make 344, or 0x158. The first PT_LOAD can therefore
  // start at 0x210000 and file offset 0.
  asection *text = out.section(".text", kCode, 3, g.text.size(), 0x210200);
  asection *note = out.section(".note.test", kRodata, 2, 20, 0x210300);
  // The section type, not the name, marks this as a note, and the test expects a PT_NOTE for it
  // besides its place in the first PT_LOAD.
  note->elf_type = SHT_NOTE;
  asection *data = out.section(".data", kData, 3, 16, 0x220000);
  asection *tdata = out.section(".tdata", kData | SECTION_TLS, 3, 8, 0x220010);
  // .tbss takes memory in the TLS segment but none in PT_LOAD. Its 16 bytes would end at 0x220028,
  // and .bss follows at the next multiple of 16, 0x220030.
  asection *tbss = out.section(".tbss", SECTION_ALLOCATED | SECTION_TLS, 3, 16, 0x220018);
  asection *bss = out.section(".bss", SECTION_ALLOCATED, 4, 0x100, 0x220030);
  (void)tbss;
  (void)bss;
  out.symbol("_start", text, 0, SYMBOL_GLOBAL | SYMBOL_FUNCTION);
  out.install();
  qel_set_entry_address(out.file, 0x210200);
  out.store(text, g.text.data(), g.text.size());
  // A complete note record: name size 4, descriptor size 4, type 1, the name "TST" with its zero,
  // and four descriptor bytes, 12 + 4 + 4 = 20 in all.
  const unsigned char note_bytes[20] = {4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0,
                                        'T', 'S', 'T', 0, 1, 2, 3, 4};
  out.store(note, note_bytes, 20);
  const unsigned char zeros[16] = {};
  out.store(data, zeros, 16);
  out.store(tdata, zeros, 8);
  ASSERT_TRUE(out.close());

  std::string headers = write_test::readelf_clean("-l", out.path);
  // One line per segment in map order; the first PT_LOAD holds the headers.
  std::vector<std::string> types;
  std::istringstream in(headers);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::vector<std::string> f;
    for (std::string x; w >> x;) f.push_back(x);
    // Two hex words after the type tell a program header row from titles and from the section
    // mapping, which also appear in this output.
    if (f.size() >= 7 && f[1].rfind("0x", 0) == 0 && f[2].rfind("0x", 0) == 0)
      rows.push_back(f);
  }
  ASSERT_EQ(rows.size(), 5u) << headers;
  const char *expected_types[] = {"LOAD", "LOAD", "NOTE", "TLS", "GNU_STACK"};
  for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(rows[i][0], expected_types[i]);
  EXPECT_EQ(rows[0][1], "0x000000");  // offset: holds the ELF header
  EXPECT_EQ(rows[0][2], "0x0000000000210000");
  // Offsets congruent with addresses modulo the 64 KiB page.
  for (int i : {0, 1}) {
    uint64_t off = std::stoull(rows[i][1], nullptr, 16);
    uint64_t va = std::stoull(rows[i][2], nullptr, 16);
    EXPECT_EQ(off % 0x10000, va % 0x10000) << headers;
  }
  EXPECT_EQ(rows[1][2], "0x0000000000220000");
  EXPECT_EQ(rows[1][4], "0x000018");  // .data and .tdata in the file
  // .bss ends at 0x220030 + 0x100 = 0x220130, and the segment starts at 0x220000.
  EXPECT_EQ(rows[1][5], "0x000130");  // through the end of .bss, without .tbss
  EXPECT_EQ(rows[3][2], "0x0000000000220010");
  // 8 bytes of .tdata plus 16 of .tbss make 24. This memory size does include .tbss, unlike that
  // of the PT_LOAD above.
  EXPECT_EQ(rows[3][5], "0x000018");  // .tdata and .tbss
  EXPECT_EQ(rows[4][6], "RW");
  EXPECT_NE(headers.find("00     .text .note.test"), std::string::npos) << headers;
  EXPECT_NE(headers.find("02     .note.test"), std::string::npos) << headers;
  EXPECT_NE(headers.find("03     .tdata .tbss"), std::string::npos) << headers;

  write_test::run_result q = write_test::run_qemu(out.path);
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.out, message);
#ifdef QEL_SIM
  write_test::run_result s = write_test::run_sim(out.path);
  EXPECT_EQ(s.status, q.status);
  EXPECT_EQ(s.out, q.out);
#endif
}

TEST(ElfWriteScratch, SeventyThousandSectionsUseExtendedNumbering) {
  // Well beyond 0xff00 (65280), where ELF's reserved section indices begin, so neither the section
  // count nor the last index fits the 16-bit fields.
  constexpr int kSections = 70000;
  output out("many.o", "elf64-littleaarch64");
  // Sized up front and declared outside the loop, so the strings passed as section names stay in
  // place until the file is closed.
  std::vector<std::string> names(kSections);
  asection *last = nullptr;
  for (int i = 0; i < kSections; i++) {
    names[i] = ".s" + std::to_string(i);
    last = out.section(names[i].c_str(), SECTION_HAS_CONTENTS | SECTION_READ_ONLY, 0, 1);
  }
  // The null section has index 0 and .s0 index 1, so .s69999 is section 70000. That does not fit a
  // symbol's 16-bit index and has to go through .symtab_shndx.
  out.symbol("in_the_last", last, 0, SYMBOL_GLOBAL);
  out.install();
  const unsigned char byte = 0x5a;
  out.store(last, &byte, 1);
  ASSERT_TRUE(out.close());

  std::string header = write_test::readelf_clean("-h", out.path);
  // 70000 sections, the null one, .symtab, .symtab_shndx, .strtab, .shstrtab.
  EXPECT_NE(header.find("Number of section headers:         0 (70005)"), std::string::npos)
      << header;
  // 65535 is SHN_XINDEX: the real index is kept in section header 0, as is the real count when
  // e_shnum is 0. .shstrtab comes last, so its index is 70005 - 1.
  EXPECT_NE(header.find("Section header string table index: 65535 (70004)"),
            std::string::npos)
      << header;
  std::string symbols = write_test::readelf_clean("-s", out.path);
  EXPECT_NE(symbols.find("70000 in_the_last"), std::string::npos) << symbols;
  std::string dump = write_test::readelf_clean("-x .s69999", out.path);
  EXPECT_NE(dump.find("5a"), std::string::npos) << dump;

  // The library's own reader takes the file back.
  elf_test::opened back(out.path);
  ASSERT_TRUE(back.identified);
  // Only the sections made above are counted; the null section, the symbol tables and the string
  // tables do not appear as sections of the opened file.
  EXPECT_EQ(back.file->section_count, unsigned(kSections));
}

TEST(ElfWriteScratch, GroupListsMembersWithTheirRelocationSections) {
  output out("group.o", "elf64-littleaarch64");
  // 20 bytes are one flag word and four members of 4 bytes each: the two code sections and the
  // relocation section of each. No contents are stored for the group, so the writer has to produce
  // them.
  asection *group = out.section(".group", SECTION_IS_GROUP | SECTION_COMDAT, 2, 20);
  asection *a = out.section(".text.a", kCode | SECTION_HAS_RELOCS, 2, 8);
  asection *b = out.section(".text.b", kCode | SECTION_HAS_RELOCS, 2, 8);
  // The group points at its first member and the members form a ring, a to b and back to a. The
  // last link must return to the first member rather than be null.
  elf_section_data(group)->next_in_group = a;
  elf_section_data(a)->next_in_group = b;
  elf_section_data(b)->next_in_group = a;
  for (asection *m : {a, b}) {
    elf_section_data(m)->group_name = "sig";
    elf_section_data(m)->group_section = group;
    m->use_rela = 1;
  }
  asymbol *sig = out.symbol("sig", a, 0, SYMBOL_GLOBAL);
  elf_section_data(group)->group_key = sig;
  out.install();
  arelent ra{&out.symbols[0], 0, 0, &abs64}, rb{&out.symbols[0], 0, 4, &abs64};
  arelent *la[] = {&ra, nullptr}, *lb[] = {&rb, nullptr};
  a->output_relocations = la;
  a->reloc_count = 1;
  b->output_relocations = lb;
  b->reloc_count = 1;
  const unsigned char zeros[8] = {};
  out.store(a, zeros, 8);
  out.store(b, zeros, 8);
  ASSERT_TRUE(out.close());

  std::string groups = write_test::readelf_clean("-g", out.path);
  EXPECT_NE(groups.find("COMDAT group section [    1] `.group' [sig] contains 4 sections:"),
            std::string::npos)
      << groups;
  // Members in chain order as the reader sees them: the first member last.
  size_t rela_b = groups.find(".rela.text.b"), text_a = groups.find("] .text.a");
  EXPECT_NE(rela_b, std::string::npos) << groups;
  EXPECT_LT(rela_b, text_a) << groups;
}

struct failure_case {
  const char *what;
  std::string message;
};

TEST(ElfWriteScratch, WriteErrorsAreReportedAndFail) {
  {
    // Each case has its own block, so its capture sees no messages from the others. The capture is
    // declared before the output and so is destroyed after it.
    elf_test::capture messages;
    output out("align63.o", "elf64-littleaarch64");
    // 63 and 62, the power in the next case, sit on either side of the limit: the first is refused
    // and the second is written.
    out.section(".wide", kData, 63, 8);
    EXPECT_FALSE(out.close());
    EXPECT_NE(messages.text().find("alignment power 63 of section `.wide' is too big"),
              std::string::npos)
        << messages.text();
  }
  {
    elf_test::capture messages;
    output out("align62.o", "elf64-littleaarch64");
    out.section(".wide", SECTION_ALLOCATED, 62, 8);
    EXPECT_TRUE(out.close()) << messages.text();
  }
  {
    elf_test::capture messages;
    output out("dynamic.elf", "elf64-littleaarch64", FILE_EXECUTABLE | FILE_DEMAND_PAGED);
    // .rela.dyn fills 0x200000 to 0x200018, just before .dynamic. Listing it first in a hand-made
    // PT_DYNAMIC header gives the writer a segment that does not begin with .dynamic, and the file
    // must be refused.
    asection *rela = out.section(".rela.dyn", kRodata, 3, 24, 0x200000);
    asection *dyn = out.section(".dynamic", kData, 3, 16, 0x200018);
    asection *both[] = {rela, dyn};
    ASSERT_TRUE(qel_record_program_header(out.file, PT_DYNAMIC, false, 0, false, 0,
                                          false, false, 2, both));
    EXPECT_FALSE(out.close());
    EXPECT_NE(messages.text().find(
                  "The first section in the PT_DYNAMIC segment is not the .dynamic section"),
              std::string::npos)
        << messages.text();
  }
  {
    elf_test::capture messages;
    output out("tls.elf", "elf64-littleaarch64", FILE_EXECUTABLE | FILE_DEMAND_PAGED);
    // .data lies by address between the two TLS sections, so one TLS segment could not cover both
    // without taking in ordinary data.
    out.section(".tdata", kData | SECTION_TLS, 3, 8, 0x200000);
    out.section(".data", kData, 3, 8, 0x200008);
    out.section(".tbss", SECTION_ALLOCATED | SECTION_TLS, 3, 8, 0x200010);
    EXPECT_FALSE(out.close());
    EXPECT_NE(messages.text().find("tls.elf: TLS sections are not adjacent:\n"
                                   "\t    TLS: .tdata\n\tnon-TLS: .data\n\t    TLS: .tbss"),
              std::string::npos)
        << messages.text();
  }
  {
    elf_test::capture messages;
    output out("addend.o", "elf32-littleaarch64");
    asection *text = out.section(".text", kCode | SECTION_HAS_RELOCS, 2, 8);
    out.symbol("target", QEL_UND_SECTION, 0, 0);
    out.install();
    // The addend is 2^32, one more than 32 bits can hold, in a 32-bit ELF file. The message gives
    // it in hexadecimal, and its ".text+4" comes from the address 4 here.
    arelent big{&out.symbols[0], 4, 0x100000000ull, &abs64};
    arelent *list[] = {&big, nullptr};
    text->use_rela = 1;
    text->output_relocations = list;
    text->reloc_count = 1;
    EXPECT_FALSE(out.close());
    EXPECT_NE(messages.text().find(".text+4: relocation addend 100000000 too large"),
              std::string::npos)
        << messages.text();
  }
  // An indirect function symbol needs an OS ABI that defines it. With 0, none chosen, the writer
  // marks the file as GNU itself; 97 is an explicit choice of something else, which it refuses
  // rather than overwrites.
  for (int osabi : {0, 97}) {
    elf_test::capture messages;
    std::string name = "ifunc-" + std::to_string(osabi) + ".o";
    output out(name, "elf64-littleaarch64");
    asection *text = out.section(".text", kCode, 2, 4);
    out.symbol("resolver", text, 0, SYMBOL_GLOBAL | SYMBOL_IFUNC);
    out.install();
    elf_elfheader(out.file)->e_ident[EI_OSABI] = uint8_t(osabi);
    const unsigned char ret[4] = {0xc0, 0x03, 0x5f, 0xd6};
    out.store(text, ret, 4);
    bool ok = out.close();
    if (osabi == 0) {
      EXPECT_TRUE(ok) << messages.text();
      std::string h = write_test::readelf_clean("-h", scratch_dir() + "/" + name);
      EXPECT_NE(h.find("UNIX - GNU"), std::string::npos) << h;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(messages.text().find(
                    "symbol type STT_GNU_IFUNC is supported only by GNU and FreeBSD targets"),
                std::string::npos)
          << messages.text();
    }
  }
}

}  // namespace

namespace {

// A global, because the assertion handler is a plain function with no argument to carry a counter.
// The test resets it before use.
int push_assertions = 0;
void count_push_assertion(const char *, const char *, const char *, int) {
  push_assertions++;
}

// Group sizes after members were dropped: 4 bytes per removed member,
// and a group left with only its flag word is excluded.
TEST(ElfWriteScratch, GroupSizesShrinkWithRemovedMembers) {
  output out("recount.o", "elf64-littleaarch64");
  // 12 bytes: the flag word and two members of 4 each. The layout never runs in this test, so the
  // header type and the ring of members are set by hand.
  asection *group = out.section(".group", SECTION_IS_GROUP, 2, 12);
  asection *a = out.section(".text.a", kCode, 2, 4);
  asection *b = out.section(".text.b", kCode, 2, 4);
  asection *gone = out.section(".discarded", kCode, 2, 4);
  elf_section_data(group)->this_hdr.sh_type = SHT_GROUP;
  elf_section_data(group)->next_in_group = a;
  elf_section_data(a)->next_in_group = b;
  elf_section_data(b)->next_in_group = a;
  group->output_section = group;
  // An output section equal to the one passed as discarded marks a member as dropped. Only b is
  // kept at first, so 12 - 4 = 8 bytes remain.
  a->output_section = gone;
  b->output_section = b;
  ASSERT_TRUE(_qel_elf_recount_group_sizes(out.file, gone));
  EXPECT_EQ(group->size, 8u);
  EXPECT_FALSE(group->flags & SECTION_EXCLUDED);
  // With both members gone just the 4-byte flag word would be left; the group must then get size
  // 0, not 4, and be excluded.
  b->output_section = gone;
  ASSERT_TRUE(_qel_elf_recount_group_sizes(out.file, gone));
  EXPECT_EQ(group->size, 0u);
  EXPECT_TRUE(group->flags & SECTION_EXCLUDED);
}

// Appending to a full relocation section reports and appends nothing (it
// used to write past the section's buffer).
TEST(ElfWriteScratch, PushRelaStopsAtTheSectionEnd) {
  output out("push.o", "elf64-littleaarch64");
  asection *rela = out.section(".rela.test", SECTION_HAS_CONTENTS, 3, 48);
  // The section holds two 24-byte Elf64_Rela entries. The 24 extra bytes after it are a guard: a
  // third entry written past the end would change their 0xee.
  std::vector<qel_byte> buffer(48 + 24, 0xee);
  rela->contents = buffer.data();
  // Offset 0x10, then symbol 1 in the upper half of the info word and type 257 in the lower, then
  // addend 5.
  Elf_Internal_Rela entry{0x10, (uint64_t(1) << 32) | 257, 5};
  qel_assertion_handler previous = qel_set_assertion_handler(count_push_assertion);
  push_assertions = 0;
  for (int i = 0; i < 3; i++) qel_elf_push_rela(out.file, rela, &entry);
  qel_set_assertion_handler(previous);
  EXPECT_EQ(push_assertions, 1);
  EXPECT_EQ(rela->reloc_count, 2u);
  // Each entry starts with its offset in little-endian order, so 0x10 at bytes 0 and 24 shows that
  // the second was appended after the first.
  EXPECT_EQ(buffer[0], 0x10);
  EXPECT_EQ(buffer[24], 0x10);
  for (size_t i = 48; i < buffer.size(); i++) EXPECT_EQ(buffer[i], 0xee) << i;
  // The vector owns this memory, so the pointer is taken away before the file is released.
  rela->contents = nullptr;
}

TEST(ElfWriteScratch, FileWithoutSectionHeaders) {
  output out("noshdr.o", "elf64-littleaarch64", FILE_NO_SECTION_HEADERS);
  asection *text = out.section(".text", kCode | SECTION_HAS_RELOCS, 2, 4);
  out.symbol("target", QEL_UND_SECTION, 0, 0);
  out.install();
  arelent reloc{&out.symbols[0], 0, 0, &abs64};
  arelent *list[] = {&reloc, nullptr};
  text->use_rela = 1;
  text->output_relocations = list;
  text->reloc_count = 1;
  const unsigned char ret[4] = {0xc0, 0x03, 0x5f, 0xd6};
  out.store(text, ret, 4);
  ASSERT_TRUE(out.close());
  // The ELF header takes 64 bytes and .text 4, and rounding 68 up to 8 gives 72. Two symbols of 24
  // bytes, the null one and "target", make 48. The string table is a zero byte and "target" with
  // its own, 8 bytes.
  std::vector<unsigned char> bytes = elf_test::read_file(out.path);
  // The header, .text, then the symbol and string tables the layout
  // placed; the relocations have no place without section headers.
  ASSERT_EQ(bytes.size(), 72u + 48 + 8);
  EXPECT_EQ(elf_test::get64(bytes, 40, false), 0u);  // e_shoff
  EXPECT_EQ(elf_test::get16(bytes, 60, false), 0u);  // e_shnum
}

// Contents of a section that the layout leaves to the writer (a debug
// section to be compressed in a link) are held by the header's buffer.
TEST(ElfWriteScratch, StoringIntoASectionWithoutFilePosition) {
  output out("delayed.o", "elf64-littleaarch64", FILE_COMPRESS_DEBUG);
  asection *debug = out.section(".debug_info", SECTION_HAS_CONTENTS | SECTION_DEBUG_INFO, 0, 20);
  // The relocatable link flag, linker_output and FILE_COMPRESS_DEBUG together make the layout
  // leave this section without a file offset, which -1 shows below. The layout is called directly
  // so that stores can be tried on its result.
  qel_link_info link{};
  link.flags = LINK_OUTPUT_RELOCATABLE;
  out.file->state.linker_output = 1;
  ASSERT_TRUE(_qel_elf_layout_file(out.file, &link));
  EXPECT_EQ(elf_section_data(debug)->this_hdr.sh_offset, uint64_t(-1));
  elf_test::capture messages;
  unsigned char bytes[16] = {};
  // Offset 8 plus 16 bytes is 24, past the section's 20.
  EXPECT_FALSE(_qel_elf_store_section_contents(out.file, debug, bytes, 8, 16));
  EXPECT_NE(messages.text().find(
                "delayed.o:.debug_info: error: attempting to write over the end of the section"),
            std::string::npos)
      << messages.text();
  // This range fits, but the header has no buffer yet, which is a separate error.
  EXPECT_FALSE(_qel_elf_store_section_contents(out.file, debug, bytes, 0, 4));
  EXPECT_NE(messages.text().find("attempting to write section into an empty buffer"),
            std::string::npos)
      << messages.text();
  unsigned char held[20] = {};
  elf_section_data(debug)->this_hdr.contents = held;
  // 16 + 4 = 20 reaches the end exactly and is still allowed.
  EXPECT_TRUE(_qel_elf_store_section_contents(out.file, debug, "abcd", 16, 4));
  EXPECT_EQ(memcmp(held + 16, "abcd", 4), 0);
  // held is on the stack, so the file must not keep it when the destructor releases the file.
  elf_section_data(debug)->this_hdr.contents = nullptr;
}

// Debug sections of a link output go through the compressor as the file
// is written: the ELF header forms (zlib, zstd) under their own names,
// turned back into the original bytes by llvm-objcopy-19, and the legacy
// form under a ".zdebug_" name, read back plain by the library.
TEST(ElfWriteScratch, DebugSectionsOfALinkAreWrittenCompressed) {
  // 200 entries of 14 bytes, 2800 in all, repeating every seven, so the compressed form is much
  // shorter.
  std::string info;
  for (int i = 0; i < 200; i++) info += "debug entry " + std::to_string(i % 7) + ";";
  // The first two starts are the ch_type word of an ELF compression header in little-endian order,
  // 1 for zlib and 2 for zstd. The legacy form has no such header and begins with the letters
  // "ZLIB".
  const struct {
    const char *name;
    flagword flags;
    const char *section;  // name in the output
    const char *start;    // first bytes of its contents, as readelf dumps them
  } cases[] = {
      {"zlib", FILE_ELF_COMPRESSION_HEADER, ".debug_info", "01000000"},
      {"zstd", FILE_ELF_COMPRESSION_HEADER | FILE_USE_ZSTD, ".debug_info", "02000000"},
      {"gnu", 0, ".zdebug_info", "5a4c4942"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("compressed-") + c.name + ".o";
    std::string path;
    {
      // The output lives in an inner block, with its path copied out, so the file is closed before
      // the tools below read it.
      output out(name, "elf64-littleaarch64", FILE_COMPRESS_DEBUG | c.flags);
      path = out.path;
      asection *debug = out.section(".debug_info",
                                    SECTION_HAS_CONTENTS | SECTION_DEBUG_INFO, 0,
                                    info.size());
      qel_link_info link{};
      link.flags = LINK_OUTPUT_RELOCATABLE;
      out.file->state.linker_output = 1;
      ASSERT_TRUE(_qel_elf_layout_file(out.file, &link));
      // What the link does for such a section: a buffer the writer hands
      // to the compressor with the section's contents.
      Elf_Internal_Shdr &h = elf_section_data(debug)->this_hdr;
      // Allocated with malloc and neither freed nor cleared here, unlike the stack buffer of the
      // test before. It must exist before the store, which has no file position to write to and
      // fills this buffer instead.
      h.contents = static_cast<qel_byte *>(malloc(info.size()));
      out.store(debug, info.data(), info.size());
      ASSERT_TRUE(out.close());
    }
    std::string sections = write_test::readelf_clean("-S", path);
    EXPECT_NE(sections.find(c.section), std::string::npos) << sections;
    std::string dump = write_test::readelf_clean(std::string("-x ") + c.section, path);
    EXPECT_NE(dump.find(std::string("0x00000000 ") + c.start), std::string::npos) << dump;

    std::string plain;
    if (c.flags) {
      std::string back = path + ".back", raw = path + ".info";
      int status = 0;
      // Two steps, so that the dumped bytes come from a copy that is already plain; && makes
      // status cover both tools.
      run("llvm-objcopy-19 --decompress-debug-sections " + path + " " + back +
              " && llvm-objcopy-19 --dump-section .debug_info=" + raw + " " + back,
          &status);
      ASSERT_EQ(status, 0);
      std::vector<unsigned char> bytes = elf_test::read_file(raw);
      plain.assign(bytes.begin(), bytes.end());
    } else {
      qel *file = qel_open_read(path.c_str(), nullptr);
      ASSERT_NE(file, nullptr);
      // Set before the format is identified, as the sections are read in by that step. The section
      // keeps its .zdebug_ name, but size and contents are those of the plain bytes.
      file->flags |= FILE_DECOMPRESS_DEBUG;
      ASSERT_TRUE(qel_identify_format(file, FORMAT_OBJECT));
      asection *s = qel_section_named(file, ".zdebug_info");
      qel_byte *bytes = nullptr;
      ASSERT_TRUE(s && qel_read_whole_section(file, s, &bytes));
      plain.assign(reinterpret_cast<char *>(bytes), s->size);
      free(bytes);
      qel_close_file(file);
    }
    EXPECT_EQ(plain, info);
  }
}

}  // namespace

// Placing a section: aligned up as asked, and no next offset that a file
// offset cannot hold (a damaged size of 2^63-1 once overflowed here).
TEST(ElfWriteScratch, PlacingSectionsNeverOverflowsTheOffset) {
  // offset is the input, placed the expected sh_offset and next the expected return value. In the
  // first row 0x41 is aligned to 0x48, and 0x10 bytes lead to 0x58; the NOBITS row is aligned to
  // 0x50 but adds nothing. INT64_MAX - 0x40 placed at 0x40 ends exactly at the largest offset and
  // is accepted, while larger sizes give -1.
  struct row {
    uint64_t type, size, align;
    file_ptr offset, placed, next;
  } rows[] = {
      {SHT_PROGBITS, 0x10, 8, 0x41, 0x48, 0x58},
      {SHT_NOBITS, 0x1000, 16, 0x41, 0x50, 0x50},
      {SHT_PROGBITS, uint64_t(INT64_MAX), 1, 0x40, 0x40, -1},
      {SHT_PROGBITS, uint64_t(INT64_MAX) - 0x40, 1, 0x40, 0x40, INT64_MAX},
      {SHT_PROGBITS, UINT64_MAX, 1, 0x40, 0x40, -1},
      {SHT_NOBITS, UINT64_MAX, 1, 0x40, 0x40, 0x40},
  };
  for (const row &r : rows) {
    Elf_Internal_Shdr h{};
    h.sh_type = uint32_t(r.type);
    h.sh_size = r.size;
    h.sh_addralign = r.align;
    EXPECT_EQ(_qel_elf_place_section_in_file(&h, r.offset, true, 0), r.next) << r.size;
    // sh_offset is set even when the end does not fit; only the returned offset signals that.
    EXPECT_EQ(h.sh_offset, uint64_t(r.placed)) << r.size;
  }
  // Once a section did not fit, the ones after it do not either.
  Elf_Internal_Shdr h{};
  h.sh_type = SHT_PROGBITS;
  h.sh_size = 1;
  // A size of 1 would fit at any ordinary offset, so the -1 returned here can only come from the
  // -1 passed in.
  EXPECT_EQ(_qel_elf_place_section_in_file(&h, -1, true, 0), -1);
}
