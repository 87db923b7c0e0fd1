// PE/COFF files built by the LLVM tools, read through the library and
// compared with llvm-readobj-19: sections, symbols, relocations, image
// headers, the CodeView build id, COMDAT sections and the large-object
// form; and the simulator's refusal of PE/COFF programs.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>

#include "coff-fixtures.h"
#include "tests/testlib/process.h"

using namespace coff_test;

namespace {

// "name (2E 74 ...)" and "name (3)" lose their bracketed tail.
std::string before_bracket(const std::string &text) {
  // The search runs from the right, so an earlier " (" inside the name survives and only the last
  // bracket goes. Text with no " (" comes back whole.
  size_t cut = text.rfind(" (");
  return cut == std::string::npos ? text : text.substr(0, cut);
}

// Accepts both forms readobj prints: "External (0x2)" is cut to "0x2)" and parsing stops at the
// bracket, giving 2, while a bare "0x200" or "16" is parsed as it stands. Base 0 lets the prefix
// choose the radix. Text that does not start with a number gives 0.
uint64_t number(const std::string &text) {
  size_t open = text.rfind("(0x");
  const std::string digits = open == std::string::npos ? text : text.substr(open + 1);
  return std::strtoull(digits.c_str(), nullptr, 0);
}

// Common symbols share the undefined name because COFF has no section number of their own for
// them: they are stored as undefined with a nonzero value.
std::string library_section_name(const asection *s) {
  if (qel_is_und_section(s)) return "IMAGE_SYM_UNDEFINED";
  if (qel_is_abs_section(s)) return "IMAGE_SYM_ABSOLUTE";
  if (qel_is_com_section(s)) return "IMAGE_SYM_UNDEFINED";
  return s->name;
}

// Walks readobj's blocks and the library's section list in step, so the order must agree as well
// as the contents. A failed ASSERT leaves this helper but not the calling test, which goes on with
// its next statement.
void expect_sections_match(const std::string &path, qel *file) {
  auto blocks = readobj_blocks(path, "--sections", "Section");
  ASSERT_EQ(blocks.size(), file->section_count);
  const bool image = coff_file_is_image(file);
  // readobj prints addresses relative to the image base, while the library's vma includes it.
  const qel_vma base = pe_data(file)->extras.image_base;
  asection *s = file->sections_first;
  for (auto &b : blocks) {
    SCOPED_TRACE(b["Name"]);
    // The count was compared with section_count, not with the list itself, so a list that ends
    // early has to be caught before s is used.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(before_bracket(b["Name"]), s->name);
    const uint64_t raw = number(b["RawDataSize"]);
    const uint64_t virtual_size = number(b["VirtualSize"]);
    const uint64_t characteristics = number(b["Characteristics"]);
    uint64_t size = raw;
    // The expected size starts as the raw size. A section with the 0x80 characteristic takes its
    // virtual size instead, in an object whenever that is nonzero, in an image only when no raw
    // data is stored.
    if (virtual_size && ((characteristics & 0x80) && (!image || raw == 0)))
      size = virtual_size;
    // Raw data in an image is padded to the file alignment, so the smaller virtual size wins: raw
    // 0x200 with virtual 0x123 gives 0x123. With virtual 0x1234 the size stays 0x200.
    if (virtual_size && image && raw > virtual_size) size = virtual_size;
    EXPECT_EQ(s->size, size);
    EXPECT_EQ(uint64_t(s->file_position), number(b["PointerToRawData"]));
    EXPECT_EQ(s->reloc_count, number(b["RelocationCount"]));
    const uint64_t address = number(b["VirtualAddress"]);
    // Address 0 stays 0 without the base added. With base 0x140000000, address 0x1000 becomes
    // 0x140001000.
    EXPECT_EQ(s->vma, address ? address + base : 0);
    ASSERT_NE(coff_section_data_of(s), nullptr);
    EXPECT_EQ(coff_section_data_of(s)->pe->characteristics, characteristics);
    // Either of the two bits is enough to make the section code.
    EXPECT_EQ((s->flags & SECTION_CODE) != 0, (characteristics & 0x20000020) != 0);
    // The flags have opposite senses: the characteristic grants writing, the library's flag denies
    // it.
    EXPECT_EQ((s->flags & SECTION_READ_ONLY) == 0, (characteristics & 0x80000000) != 0);
    EXPECT_EQ((s->flags & SECTION_LINK_ONCE) != 0, (characteristics & 0x1000) != 0);
    // The four-bit field holds the alignment power plus one: 0x60500020 gives 5, so power 4, or 16
    // bytes. Field values 0 and 15 name no alignment and are not compared.
    const unsigned align = (characteristics >> 20) & 0xf;
    if (align >= 1 && align <= 14) {
      EXPECT_EQ(s->alignment_power, align - 1);
    }
    s = s->next;
  }
}

TEST(CoffRead, ObjectSectionsMatchReadobj) {
  for (const char *name : {"obj", "other_obj"}) {
    SCOPED_TRACE(name);
    opened f(fixture(name));
    ASSERT_TRUE(f.ok()) << qel_error_text(f.error());
    // No target was asked for, so this name is the result of identification.
    EXPECT_STREQ(f.file()->target->name, "pe-aarch64-little");
    EXPECT_EQ(qel_arch_of(f.file()), unsigned(ARCH_AARCH64));
    expect_sections_match(fixture(name), f.file());
  }
}

TEST(CoffRead, LongSectionNamesComeFromTheStringTable) {
  opened f(fixture("obj"));
  ASSERT_TRUE(f.ok());
  // The name has 24 characters, and a section header has room for eight, so finding it whole
  // proves the string table was consulted.
  EXPECT_NE(qel_section_named(f.file(), ".text$a_rather_long_name"), nullptr);
  EXPECT_TRUE(coff_data(f.file())->long_section_names);
}

TEST(CoffRead, ObjectSymbolsMatchReadobj) {
  opened f(fixture("obj"));
  ASSERT_TRUE(f.ok());
  std::vector<asymbol *> symbols = f.symbols();
  auto blocks = readobj_blocks(fixture("obj"), "--symbols", "Symbol");
  // The one extra entry is the null that ends the table, where the loops in other tests stop.
  ASSERT_EQ(symbols.size(), blocks.size() + 1);
  for (size_t i = 0; i < blocks.size(); i++) {
    auto &b = blocks[i];
    SCOPED_TRACE(b["Name"]);
    // Pairing by index relies on auxiliary records getting no entry of their own on either side.
    const asymbol *sym = symbols[i];
    const combined_entry_type *native = coff_symbol_of(symbols[i])->native;
    ASSERT_NE(native, nullptr);
    // A file symbol's name is the file name its aux entries hold.
    if (native->u.syment.storage_class != C_FILE) {
      EXPECT_EQ(b["Name"], sym->name);
    }
    EXPECT_EQ(number(b["Value"]), sym->value);
    const std::string section = b["Section"];
    // The section number is decimal in brackets, as in ".text (1)" or "IMAGE_SYM_ABSOLUTE (-1)",
    // and may be negative. number() looks for "(0x" and would not find it.
    const long section_number = strtol(section.substr(section.rfind('(') + 1).c_str(), nullptr, 10);
    EXPECT_EQ(native->u.syment.section_number, section_number);
    if (section_number > 0) {
      EXPECT_EQ(before_bracket(section), library_section_name(sym->section));
    } else if (section_number == 0) {
      // Section number 0 covers both undefined and common symbols, so either section is accepted.
      EXPECT_TRUE(qel_is_und_section(sym->section) || qel_is_com_section(sym->section));
    } else {
      // All negative section numbers are expected to land in the absolute section.
      EXPECT_TRUE(qel_is_abs_section(sym->section));
    }
    EXPECT_EQ(native->u.syment.storage_class, number(b["StorageClass"]));
    EXPECT_EQ(native->u.syment.aux_count, number(b["AuxSymbolCount"]));
    const unsigned storage_class = native->u.syment.storage_class;
    // An undefined external is a mere reference, so the global flag is demanded just for the
    // others.
    if (storage_class == C_EXT && sym->section != QEL_UND_SECTION) {
      EXPECT_TRUE(sym->flags & SYMBOL_GLOBAL);
    }
    if (storage_class == C_STAT) {
      EXPECT_TRUE(sym->flags & SYMBOL_LOCAL);
    }
    if (storage_class == C_FILE) {
      EXPECT_TRUE(sym->flags & SYMBOL_SOURCE_FILE);
      // A substring is compared because the recorded file name may carry a directory.
      EXPECT_NE(strstr(sym->name, "obj.cc"), nullptr);
    }
  }
}

TEST(CoffRead, NativeEntriesThroughThePublicAccessors) {
  opened f(fixture("obj"));
  ASSERT_TRUE(f.ok());
  std::vector<asymbol *> symbols = f.symbols();
  int section_symbols = 0;
  for (asymbol *sym : symbols) {
    if (!sym) break;
    internal_syment s;
    ASSERT_TRUE(qel_coff_get_syment(f.file(), sym, &s));
    qel_symbol_info info{};
    f.file()->target->describe_symbol(f.file(), sym, &info);
    if (strcmp(sym->name, "main") == 0) {
      // The letters follow nm: upper-case T is a global symbol in code, U an undefined one.
      EXPECT_EQ(info.class_letter, 'T');
    }
    if (strcmp(sym->name, "helper") == 0) {
      EXPECT_EQ(info.class_letter, 'U');
    }
    // A section symbol is recognised by being static, of type 0, with exactly one auxiliary entry
    // and the name of its own section. Other static symbols carry no section length to compare.
    if (s.storage_class != C_STAT || s.type != 0 || s.aux_count != 1 ||
        strcmp(sym->name, sym->section->name) != 0)
      continue;
    // A section symbol's aux entry gives the section's length.
    internal_aux_entry aux;
    ASSERT_TRUE(qel_coff_get_auxent(f.file(), sym, 0, &aux));
    EXPECT_EQ(aux.section.length, sym->section->size) << sym->name;
    // With aux_count 1 the valid index is 0, so index 1 must fail and set the error instead of
    // reading the next symbol's record.
    EXPECT_FALSE(qel_coff_get_auxent(f.file(), sym, 1, &aux));
    EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
    section_symbols++;
  }
  // Guards against the filter above matching next to nothing, which would let the loop pass
  // without testing anything.
  EXPECT_GT(section_symbols, 3);
}

TEST(CoffRead, WeakExternalsWithADefaultAreDefined) {
  opened f(fixture("obj"));
  ASSERT_TRUE(f.ok());
  std::vector<asymbol *> symbols = f.symbols();
  int weak = 0;
  for (asymbol *sym : symbols) {
    if (!sym) break;
    const bool is_weak = coff_symbol_of(sym)->native->u.syment.storage_class == C_WEAKEXT;
    if (is_weak) {
      weak++;
      EXPECT_TRUE(sym->flags & SYMBOL_WEAK) << sym->name;
    }
    // Checked for ordinary symbols too, which must answer false.
    EXPECT_EQ(qel_coff_weak_external_has_definition(f.file(), sym), is_weak) << sym->name;
  }
  EXPECT_EQ(weak, 1);
}

TEST(CoffRead, RelocationsMatchReadobj) {
  for (const char *name : {"obj", "other_obj"}) {
    SCOPED_TRACE(name);
    opened f(fixture(name));
    ASSERT_TRUE(f.ok());
    std::vector<asymbol *> symbols = f.symbols();
    std::ostringstream ours;
    for (asection *s = f.file()->sections_first; s; s = s->next) {
      // The size is in bytes and includes a slot for the closing null, so it is above zero even
      // for a section without relocations.
      long room = qel_reloc_table_bytes(f.file(), s);
      ASSERT_GT(room, 0);
      std::vector<arelent *> relocs(size_t(room) / sizeof(arelent *));
      // The relocations refer to their symbols through the table passed here, so symbols has to
      // outlive relocs.
      long count = qel_read_section_relocs(f.file(), s, relocs.data(), symbols.data());
      ASSERT_GE(count, 0) << s->name;
      for (long i = 0; i < count; i++)
        ours << s->name << " 0x" << std::hex << std::uppercase << relocs[i]->address
             << " " << relocs[i]->howto->name << " " << (*relocs[i]->symbol)->name
             << "\n";
    }
    // "    0x18 IMAGE_REL_ARM64_PAGEBASE_REL21 table (12)" under
    // "  Section (1) .text {".
    std::istringstream in(shell("llvm-readobj-19 --relocs '" + fixture(name) + "'"));
    std::ostringstream theirs;
    std::string line, section;
    const std::regex heading(R"(^\s*Section \(\d+\) (\S+) \{$)");
    // The greedy name group runs up to the last bracketed symbol index, which is dropped. The
    // sample line above becomes ".text 0x18 IMAGE_REL_ARM64_PAGEBASE_REL21 table", the same shape
    // as the library's lines.
    const std::regex entry(R"(^\s*0x([0-9A-Fa-f]+) (\S+) (.*) \(\d+\)$)");
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_match(line, m, heading)) section = m[1];
      else if (std::regex_match(line, m, entry)) {
        std::string offset = m[1];
        // Upper case matches the std::uppercase used for the library's addresses; the "0x" is
        // added separately and stays lower case.
        for (char &c : offset) c = char(toupper(c));
        theirs << section << " 0x" << offset << " " << m[2] << " " << m[3] << "\n";
      }
    }
    // Two empty listings would compare equal, so the main fixture must yield at least one
    // relocation.
    if (strcmp(name, "obj") == 0) {
      EXPECT_FALSE(theirs.str().empty());
    }
    // Comparing whole listings also checks the order of sections and of relocations within them.
    EXPECT_EQ(ours.str(), theirs.str());
  }
}

TEST(CoffRead, ComdatSectionsAreLinkOnceWithTheirSymbol) {
  opened f(fixture("obj"));
  ASSERT_TRUE(f.ok());
  int comdats = 0;
  for (asection *s = f.file()->sections_first; s; s = s->next) {
    if (!(coff_section_data_of(s)->pe->characteristics & 0x1000)) continue;
    comdats++;
    EXPECT_TRUE(s->flags & SECTION_LINK_ONCE) << s->name;
    const coff_comdat_info *info = coff_section_data_of(s)->comdat;
    // The symbol is demanded for COMDAT sections named .text; others need just the link-once flag.
    // An ordinary .text was already skipped above.
    if (strcmp(s->name, ".text") == 0) {
      ASSERT_NE(info, nullptr);
      EXPECT_NE(strstr(info->name, "twice"), nullptr) << info->name;
    }
  }
  EXPECT_GT(comdats, 0);
}

// The library's reports name a COMDAT section with its symbol.
std::string print_section(const asection *section, ...) {
  char buffer[256] = {};
  qel_print_window window = {buffer, sizeof buffer};
  va_list args;
  // The named parameter merely anchors va_start and is not formatted. "%pA" consumes the first
  // argument after it, which is why the caller passes the section twice.
  va_start(args, section);
  _qel_doprnt(_qel_window_printf, &window, "%pA", args);
  va_end(args);
  return buffer;
}

TEST(CoffRead, ReportsNameComdatSectionsWithTheirSymbol) {
  opened f(fixture("obj"));
  ASSERT_TRUE(f.ok());
  int named = 0;
  for (asection *s = f.file()->sections_first; s; s = s->next) {
    const coff_comdat_info *info = coff_section_data_of(s)->comdat;
    const std::string text = print_section(s, s);
    if (info) {
      // A section .text whose COMDAT symbol is "twice" must print as ".text[twice]".
      EXPECT_EQ(text, std::string(s->name) + "[" + info->name + "]");
      named++;
    } else {
      EXPECT_EQ(text, s->name);
    }
  }
  EXPECT_GT(named, 0);
}

TEST(CoffRead, ImageHeadersSectionsAndBuildIdMatchReadobj) {
  opened f(fixture("exe"));
  ASSERT_TRUE(f.ok()) << qel_error_text(f.error());
  qel *file = f.file();
  EXPECT_STREQ(file->target->name, "pei-aarch64-little");
  auto optional = readobj_blocks(fixture("exe"), "--file-headers", "ImageOptionalHeader");
  // Stops the test before optional[0] is used on an empty result.
  ASSERT_EQ(optional.size(), 1u);
  const pe_optional_extras &pe = pe_data(file)->extras;
  EXPECT_EQ(pe.image_base, number(optional[0]["ImageBase"]));
  EXPECT_EQ(pe.section_alignment, number(optional[0]["SectionAlignment"]));
  EXPECT_EQ(pe.file_alignment, number(optional[0]["FileAlignment"]));
  EXPECT_EQ(pe.image_size, number(optional[0]["SizeOfImage"]));
  EXPECT_EQ(file->start_address,
            pe.image_base + number(optional[0]["AddressOfEntryPoint"]));
  EXPECT_TRUE(file->flags & FILE_EXECUTABLE);
  expect_sections_match(fixture("exe"), file);

  // "PDBGUID: {EC9AD0AA-BD59-2214-4C4C-44205044422E}" is the canonical
  // byte order of the build id.
  std::string debug = shell("llvm-readobj-19 --coff-debug-directory '" + fixture("exe") + "'");
  std::smatch m;
  // The match holds iterators into debug, so the output is kept in a named string rather than
  // searched as a temporary.
  ASSERT_TRUE(std::regex_search(debug, m, std::regex(R"(PDBGUID: \{([0-9A-F-]+)\})")));
  std::string guid = m[1];
  // Dropping the hyphens leaves 32 hex digits, two for each of the 16 build id bytes.
  guid.erase(std::remove(guid.begin(), guid.end(), '-'), guid.end());
  ASSERT_NE(file->build_id, nullptr);
  ASSERT_EQ(file->build_id->size, 16u);
  char ours[33];
  // Each call writes two digits and a terminator that the next call overwrites; the last
  // terminator fills the 33rd char.
  for (int i = 0; i < 16; i++) snprintf(ours + 2 * i, 3, "%02X", file->build_id->data[i]);
  EXPECT_EQ(ours, guid);
}

TEST(CoffRead, DllFlagAndImageWithoutDebugDirectory) {
  opened f(fixture("dll"));
  ASSERT_TRUE(f.ok()) << qel_error_text(f.error());
  EXPECT_EQ(pe_data(f.file())->dll, 1);
  EXPECT_TRUE(pe_data(f.file())->real_file_flags & 0x2000);
  // Without a debug directory the build id stays null, so code reading it has to check the pointer
  // first.
  EXPECT_EQ(f.file()->build_id, nullptr);
  expect_sections_match(fixture("dll"), f.file());
}

TEST(CoffRead, LargeObjectFormReadThroughItsTarget) {
  // The list does not hold the large-object target: identification by the
  // list refuses the file, its own vector reads it.
  opened listed(fixture("bigobj"));
  EXPECT_FALSE(listed.ok());
  opened f(fixture("bigobj"), &pe_bigobj_aarch64_le_vec);
  ASSERT_TRUE(f.ok()) << qel_error_text(f.error());
  auto header = readobj_blocks(fixture("bigobj"), "--file-headers", "ImageFileHeader");
  ASSERT_EQ(header.size(), 1u);
  EXPECT_EQ(f.file()->section_count, number(header[0]["SectionCount"]));
  // The header's count includes auxiliary records, so it is compared with the raw count and not
  // with symbols.size().
  EXPECT_EQ(coff_data(f.file())->raw_symbol_count, number(header[0]["SymbolCount"]));
  std::vector<asymbol *> symbols = f.symbols();
  ASSERT_FALSE(symbols.empty());
  const asymbol *last = nullptr;
  for (asymbol *s : symbols)
    if (s && strcmp(s->name, "f65299") == 0) last = s;
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last->section->name, ".text$f65299");
  EXPECT_TRUE(last->flags & SYMBOL_GLOBAL);
  // 0xff00 is 65280. The ordinary form keeps section numbers in 16 bits with the top values
  // reserved, so an index above this shows the wider field was read.
  EXPECT_GT(last->section->target_index, 0xff00u);
}

TEST(CoffRead, ImageAndObjectTargetsRefuseEachOther) {
  // Naming the target bypasses identification by the list, so the refusal comes from that target's
  // own check of the file.
  opened exe_as_object(fixture("exe"), "pe-aarch64-little");
  EXPECT_FALSE(exe_as_object.ok());
  opened object_as_image(fixture("obj"), "pei-aarch64-little");
  EXPECT_FALSE(object_as_image.ok());
}

TEST(CoffRead, InspectionCommandPrintsCoffFacts) {
  testlib::process_result r = testlib::run_process(QEL_INSPECT, {fixture("exe")});
  ASSERT_EQ(r.status, 0) << r.err;
  opened f(fixture("exe"));
  ASSERT_TRUE(f.ok());
  std::string id;
  char digits[3];
  for (uint64_t i = 0; i < f.file()->build_id->size; i++) {
    // The command prints the id in lower case, unlike the readobj GUID; three chars hold two
    // digits and the terminator.
    snprintf(digits, sizeof digits, "%02x", f.file()->build_id->data[i]);
    id += digits;
  }
  for (const std::string &line :
       {std::string("target: pei-aarch64-little"), "build id: " + id,
        std::string("coff section .text characteristics=0x60000020"),
        std::string("coff image base: 0x140000000")})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  r = testlib::run_process(QEL_INSPECT, {"--relocs", fixture("obj")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The leading space keeps the type name from matching as the tail of a longer word, and "+0x0"
  // requires the addend to be printed even when zero.
  EXPECT_NE(r.out.find(" IMAGE_REL_ARM64_BRANCH26 helper +0x0"), std::string::npos) << r.out;
}

#ifdef COFF_SIM
TEST(CoffRead, SimulatorRefusesPeCoffPrograms) {
  for (const char *name : {"obj", "exe"}) {
    testlib::process_result r = testlib::run_process(COFF_SIM, {fixture(name)});
    // Both the object and the linked image must end with status 1 and the message on standard
    // error, so neither gets as far as running.
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find("is not an object file: file format not recognized"),
              std::string::npos)
        << r.err;
  }
}
#endif

}  // namespace
