// Damaged link inputs through qel-ld, one field changed in an object that
// clang-19 made: each ends with status 1, one message that names the
// damaged file (and the section or symbol) and no output, or links as
// ld.lld-19 does.  Every case stands for a class: alignments no output
// can hold, damaged groups, flags that disagree inside one output
// section, compressed sections, corrupt .eh_frame and string tables,
// messages that named only the output, and errors after which the link
// used to go on to status 0.
#include <gtest/gtest.h>

#include <unistd.h>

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

// Reads and writes little-endian ELF files of either class.
struct elf_view {
  bytes &b;
  bool is64() const { return b[4] == 2; }
  uint64_t get(size_t at, unsigned width) const {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint64_t(b[at + i]) << (8 * i);
    return v;
  }
  void put(size_t at, unsigned width, uint64_t v) {
    for (unsigned i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
  }
  unsigned word() const { return is64() ? 8 : 4; }
  size_t shdr_size() const { return is64() ? 64 : 40; }
  size_t shoff() const { return get(is64() ? 0x28 : 0x20, word()); }
  unsigned count() const { return unsigned(get(is64() ? 0x3c : 0x30, 2)); }
  size_t header(unsigned i) const { return shoff() + shdr_size() * i; }
  // Fields of section header i.
  size_t flags_at(unsigned i) const { return header(i) + 8; }
  size_t offset_at(unsigned i) const { return header(i) + (is64() ? 0x18 : 0x10); }
  size_t size_at(unsigned i) const { return header(i) + (is64() ? 0x20 : 0x14); }
  size_t info_at(unsigned i) const { return header(i) + (is64() ? 0x2c : 0x1c); }
  size_t align_at(unsigned i) const { return header(i) + (is64() ? 0x30 : 0x20); }
  uint32_t type(unsigned i) const { return uint32_t(get(header(i) + 4, 4)); }
  uint64_t offset(unsigned i) const { return get(offset_at(i), word()); }
  uint64_t size(unsigned i) const { return get(size_at(i), word()); }
  std::string name(unsigned i) const {
    const unsigned strndx = unsigned(get(is64() ? 0x3e : 0x32, 2));
    const size_t names = get(offset_at(strndx), word());
    return reinterpret_cast<const char *>(&b[names + get(header(i), 4)]);
  }
  // The index of the first section named NAME (of TYPE when given); 0
  // when there is none.
  unsigned find(const std::string &wanted, uint32_t of_type = 0) const {
    for (unsigned i = 1; i < count(); ++i)
      if (name(i) == wanted && (!of_type || type(i) == of_type)) return i;
    return 0;
  }
  // The file offset of the symbol named NAME; 0 when there is none.
  size_t symbol(const std::string &wanted) const {
    const unsigned symtab = find(".symtab");
    if (!symtab) return 0;
    const unsigned strtab = unsigned(get(header(symtab) + (is64() ? 0x28 : 0x18), 4));
    const size_t entry = is64() ? 24 : 16;
    for (size_t at = offset(symtab); at + entry <= offset(symtab) + size(symtab); at += entry)
      if (reinterpret_cast<const char *>(&b[offset(strtab) + get(at, 4)]) == wanted) return at;
    return 0;
  }
  // Symbol fields (st_info, st_other, st_shndx).
  size_t value_of(size_t sym) const { return sym + (is64() ? 8 : 4); }
  size_t info_of(size_t sym) const { return sym + (is64() ? 4 : 12); }
  size_t other_of(size_t sym) const { return sym + (is64() ? 5 : 13); }
  size_t shndx_of(size_t sym) const { return sym + (is64() ? 6 : 14); }
};

constexpr uint64_t SHF_ALLOC = 2, SHF_TLS = 0x400, SHF_COMPRESSED = 0x800;
constexpr uint32_t SHT_GROUP = 17, SHT_RELA = 4;

// Compiles SOURCE (C, or C++ for a name ending in "++") for TARGET.
std::string build(const std::string &name, const std::string &source, const std::string &flags,
                  const std::string &target = "aarch64-linux-gnu") {
  const std::string dir = scratch_dir();
  const bool cxx = name.size() > 2 && name.compare(name.size() - 2, 2, "++") == 0;
  const std::string base = cxx ? name.substr(0, name.size() - 2) : name;
  const std::string src = dir + "/" + base + (cxx ? ".cc" : ".c");
  write_file(src, bytes(source.begin(), source.end()));
  int status = 0;
  const std::string log = run("clang-19 --target=" + target + " " + flags + " -c '" + src +
                                  "' -o '" + dir + "/" + base + ".o' 2>&1",
                              &status);
  EXPECT_EQ(status, 0) << log;
  return dir + "/" + base + ".o";
}

// A static program: data, zero-filled data, TLS, hidden functions (one
// called, one not), unwind tables.
const std::string &program_object() {
  static const std::string path = build("elflink-prog", R"(
int counter = 3;
int table[16];
__thread int tls_v;
__attribute__((noinline, visibility("hidden"))) int hidden_fn(int x) { return x + counter; }
__attribute__((noinline)) int helper(int x) { return hidden_fn(x) * 2 + table[x & 15]; }
__attribute__((visibility("hidden"))) int spare_fn(void) { return 7; }
void _start(void) { helper(tls_v); for (;;) {} }
)",
                                        "-O1 -fasynchronous-unwind-tables");
  return path;
}

// A second object with code, data and unwind tables of its own.
const std::string &second_object() {
  static const std::string path = build("elflink-second", R"(
int second_data = 5;
int second(int x) { return x * second_data; }
)",
                                        "-O1 -fasynchronous-unwind-tables");
  return path;
}

// Code that refers to `second' through data, as a function pointer.
const std::string &caller_object() {
  static const std::string path = build("elflink-caller", R"(
extern int second(int);
int (*const second_ptr)(int) = second;
void _start(void) { second_ptr(1); for (;;) {} }
)",
                                        "-O1");
  return path;
}

// Thread-local zero-filled data of its own.
const std::string &tls_object() {
  static const std::string path =
      build("elflink-tls", "__thread int tls_w;\nint get_w(void) { return tls_w; }\n", "-O1");
  return path;
}

// An indirect function called by the program and kept as a pointer.
const std::string &ifunc_object() {
  static const std::string path = build("elflink-ifunc", R"(
static int plain(int x) { return x + 1; }
static void *pick(void) { return (void *)plain; }
int chosen(int) __attribute__((ifunc("pick")));
int (*keep_chosen)(int) = chosen;
int main(void) { return chosen(2) + keep_chosen(3); }
)",
                                        "-O1 -fPIC");
  return path;
}

// Code and data with debugging sections, position-independent.
const std::string &debug_object() {
  static const std::string path =
      build("elflink-debug", "int dv = 1;\nint dfn(int x) { return x + dv; }\n", "-O1 -g -fPIC");
  return path;
}

// Data no code refers to, so that only its section's flags matter.
const std::string &data_object() {
  static const std::string path = build("elflink-data", "int spare_data = 5;\n", "-O1");
  return path;
}

// Code with a program-property note (BTI).
const std::string &bti_object() {
  static const std::string path =
      build("elflink-bti", "int bti_fn(int x) { return x + 1; }\n", "-O1 -mbranch-protection=bti");
  return path;
}

// A common symbol (its value its alignment), for both classes.
const std::string &common_object(int elf32) {
  static const std::string paths[2] = {
      build("elflink-common", "int cval;\nint get(void) { return cval; }\n", "-O1 -fcommon"),
      build("elflink-common-arm", "int cval;\nint get(void) { return cval; }\n", "-O1 -fcommon",
            "armv7a-linux-gnueabihf")};
  return paths[elf32];
}
const std::string &common64() { return common_object(0); }
const std::string &common32() { return common_object(1); }

bool set_common_alignment(elf_view &e, uint64_t value) {
  const size_t s = e.symbol("cval");
  if (!s || e.get(e.shndx_of(s), 2) != 0xfff2 /* SHN_COMMON */) return false;
  e.put(e.value_of(s), e.word(), value);
  return true;
}

// C++ with an inline function in a COMDAT group (and its relocations).
const std::string &group_object() {
  static const std::string path = build("elflink-group++", R"(
int value = 4;
inline int twice(int x) { return 2 * x + value; }
int use(int y) { return twice(y); }
)",
                                        "-O0");
  return path;
}

// ARM objects with build attributes.
const std::string &arm_object(int which) {
  static const std::string paths[2] = {
      build("elflink-arm-a", "int a_value = 1;\nint a_fn(int x) { return x + a_value; }\n",
            "-O1", "armv7a-linux-gnueabihf"),
      build("elflink-arm-b", "int b_fn(int x) { return x * 3; }\n", "-O1",
            "armv7a-linux-gnueabihf")};
  return paths[which];
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

struct section_facts {
  bool found = false;
  uint64_t address = 0, size = 0;
};

// The address and size of section NAME of FILE, as llvm-readelf-19 shows
// them.
section_facts facts_of(const std::string &file, const std::string &name) {
  const std::string table = run("llvm-readelf-19 -S -W '" + file + "'");
  section_facts f;
  for (const std::string &line : lines_of(table)) {
    const size_t bracket = line.find("] ");
    if (bracket == std::string::npos) continue;
    std::istringstream fields(line.substr(bracket + 2));
    std::string section, type, address, offset, size;
    fields >> section >> type >> address >> offset >> size;
    if (section != name) continue;
    f = {true, std::stoull(address, nullptr, 16), std::stoull(size, nullptr, 16)};
  }
  EXPECT_TRUE(f.found) << name << " in\n" << table;
  return f;
}

struct link_run {
  testlib::process_result r;
  bool output_left;
};

link_run link(const std::vector<std::string> &args, const std::string &out) {
  std::remove(out.c_str());
  std::vector<std::string> all = args;
  all.insert(all.end(), {"-o", out});
  link_run l{testlib::run_process(QEL_LD, all), access(out.c_str(), F_OK) == 0};
  expect_clean_link_outcome(l.r, 0, out);
  return l;
}

struct damaged_case {
  const char *what;
  const std::string &(*input)();
  // Damages the copy; false when the field to damage is missing.
  std::function<bool(elf_view &)> damage;
  std::vector<std::string> options;  // before the inputs
  const std::string &(*other)();     // a second, undamaged input, or NULL
  int status;
  // The one line of a refused link, after "qel-ld: " and the damaged
  // file's name; for a link that goes on, a line that must be there (or
  // nothing).
  std::string message;
  // What a link that goes on must have written, checked on the output
  // (some are large and sparse: only their section headers are read).
  std::function<void(const std::string &)> check = nullptr;
  bool other_first = false;  // the undamaged input comes first
};

const std::string &none() {
  static const std::string empty;
  return empty;
}
const std::string &arm_a() { return arm_object(0); }
const std::string &arm_b() { return arm_object(1); }

bool set_flags(elf_view &e, const char *section, uint64_t add, uint64_t clear = 0) {
  const unsigned i = e.find(section);
  if (!i) return false;
  e.put(e.flags_at(i), e.word(), (e.get(e.flags_at(i), e.word()) | add) & ~clear);
  return true;
}

// Moves the group section of a C++ inline function (flag word and two
// members) to the end of the file, with EXTRA entries ahead of its
// members.
bool regroup(elf_view &e, const std::vector<uint64_t> &extra) {
  const unsigned g = e.find(".group", SHT_GROUP);
  if (!g || e.size(g) != 12) return false;
  const size_t at = size_t(e.offset(g)), moved = e.b.size();
  std::vector<uint64_t> words = {e.get(at, 4)};
  words.insert(words.end(), extra.begin(), extra.end());
  words.insert(words.end(), {e.get(at + 4, 4), e.get(at + 8, 4)});
  e.b.resize(moved + 4 * words.size());
  for (size_t i = 0; i < words.size(); ++i) e.put(moved + 4 * i, 4, words[i]);
  e.put(e.offset_at(g), e.word(), moved);
  e.put(e.size_at(g), e.word(), 4 * words.size());
  return true;
}

bool set_align(elf_view &e, const char *section, uint64_t align) {
  const unsigned i = e.find(section);
  if (!i) return false;
  e.put(e.align_at(i), e.word(), align);
  return true;
}

// The first FDE's relocation moved from its initial location into its
// length.
bool fde_relocated_in_header(elf_view &e) {
  const unsigned i = e.find(".rela.eh_frame");
  if (!i || e.size(i) < 24) return false;
  const size_t first = size_t(e.offset(i));
  e.put(first, 8, e.get(first, 8) - 7);
  return true;
}

TEST(ElflinkDamagedInputs, RefusedOnceByNameOrLinkedAsTheReference) {
  const std::vector<damaged_case> cases = {
      {"code aligned to 2^32", program_object,
       [](elf_view &e) { return set_align(e, ".text", uint64_t(1) << 32); },
       {"-static"}, nullptr, 1,
       ": section `.text' has an sh_addralign of 0x100000000, more than a link output can "
       "hold (2^27)"},
      {"unwind table aligned to 2^32, PIE", program_object,
       [](elf_view &e) { return set_align(e, ".eh_frame", uint64_t(1) << 32); },
       {"-pie", "--eh-frame-hdr"}, nullptr, 1,
       ": section `.eh_frame' has an sh_addralign of 0x100000000, more than a link output can "
       "hold (2^27)"},
      {"common symbol aligned to 2^32", common64,
       [](elf_view &e) { return set_common_alignment(e, uint64_t(1) << 32); },
       {"-static", "-e", "get"}, nullptr, 1,
       ": common symbol `cval' asks for an alignment of 0x100000000, more than a link output can "
       "hold (2^27)"},
      {"code aligned to no power of two", program_object,
       [](elf_view &e) { return set_align(e, ".text", 0x18); },
       {"-static"}, nullptr, 1, ": section `.text' has an sh_addralign of 0x18, which is not a power of 2"},
      // Taking the lowest bit would hide the bits above it.
      {"alignment with garbage above a low bit", program_object,
       [](elf_view &e) { return set_align(e, ".eh_frame", 0x1b00000000000001ull); },
       {"-static"}, nullptr, 1,
       ": section `.eh_frame' has an sh_addralign of 0x1b00000000000001, which is not a power of 2"},
      // A 32-bit output holds 4 GiB: the strings of a section so aligned
      // would fill it with padding.
      {"ELF32 strings aligned to 2^28", arm_a,
       [](elf_view &e) { return set_align(e, ".comment", uint64_t(1) << 28); },
       {"-r"}, arm_b, 1,
       ": section `.comment' has an sh_addralign of 0x10000000, more than a link output can hold "
       "(2^27)"},
      {"common symbol of ELF32 aligned past 2^31", common32,
       [](elf_view &e) { return set_common_alignment(e, 0x80000001); },
       {"-e", "get"}, nullptr, 1,
       ": common symbol `cval' asks for an alignment of 0x80000001, more than a link output can "
       "hold (2^27)"},
      {"group listing members out of range", group_object,
       [](elf_view &e) { return regroup(e, {0xfffd, 0xfffe}); },
       {"-r"}, nullptr, 1, ": invalid entry (0xfffe) in group ["},
      // A member the link drops (the address-significance table): the
      // output group cannot list it.
      {"group listing a section the link drops", group_object,
       [](elf_view &e) {
         const unsigned drop = e.find(".llvm_addrsig");
         return drop && regroup(e, {drop});
       },
       {"-r"}, nullptr, 1, ": corrupted group section: `.group'"},
      {"group whose relocations moved to another section", group_object,
       [](elf_view &e) {
         // The group's relocation section now relocates .data, outside it.
         for (unsigned i = 1; i < e.count(); ++i)
           if (e.type(i) == SHT_RELA && e.name(i).find("_Z5twicei") != std::string::npos) {
             e.put(e.info_at(i), 4, e.find(".data"));
             return e.find(".data") != 0;
           }
         return false;
       },
       {"-r"}, nullptr, 1, ": corrupted group section: `.group'"},
      // Data, not code: a thread-local .text is refused first by the
      // relocations of .eh_frame that refer to it.
      {"data marked thread-local", data_object,
       [](elf_view &e) { return set_flags(e, ".data", SHF_TLS); },
       {"-static"}, program_object, 1,
       ": section `.data' is thread-local (SHF_TLS), unlike the other inputs of output section "
       "`.data'"},
      {"data marked compressed", second_object,
       [](elf_view &e) { return set_flags(e, ".data", SHF_COMPRESSED); },
       {"-static", "-e", "second"}, nullptr, 1,
       ": section `.data' is compressed in a way the link cannot read (SHF_COMPRESSED outside a "
       "debugging section, or an unknown kind)"},
      {"property note marked thread-local, not allocated", bti_object,
       [](elf_view &e) { return set_flags(e, ".note.gnu.property", SHF_TLS, SHF_ALLOC); },
       {"-static", "-e", "bti_fn", "-z", "force-bti"}, nullptr, 1,
       ": note section `.note.gnu.property' is marked SHF_TLS"},
      {"CIE code alignment running out of its entry", program_object,
       [](elf_view &e) {
         const unsigned i = e.find(".eh_frame");
         if (!i) return false;
         const size_t cie = size_t(e.offset(i));
         const size_t end = cie + 4 + e.get(cie, 4);
         // After the version and the augmentation string "zR".
         if (e.b[cie + 8] != 1 || memcmp(&e.b[cie + 9], "zR", 3) != 0) return false;
         for (size_t at = cie + 12; at < end; ++at) e.b[at] = 0x80;
         return true;
       },
       {"-static"}, nullptr, 1, "(.eh_frame): corrupt .eh_frame: truncated CIE"},
      // The first FDE's relocation moved from its initial location into
      // its length: the table is read as if the FDE had one at its start.
      {"FDE relocated in its header", program_object,
       fde_relocated_in_header,
       {"-static"}, nullptr, 1, "(.eh_frame): corrupt .eh_frame: relocation in FDE header"},
      // A relocatable link copies such a table as it stands (it asserted).
      {"FDE relocated in its header, -r", program_object,
       fde_relocated_in_header,
       {"-r"}, nullptr, 0, ""},
      // A section type the layout skips (the address-significance table's):
      // the reference of the undamaged input is not its fault.
      {"code section typed as an address-significance table", second_object,
       [](elf_view &e) {
         const unsigned i = e.find(".text");
         if (!i) return false;
         e.put(e.header(i) + 4, 4, 0x6fff4c03);
         return true;
       },
       {"-static"}, caller_object, 1,
       ": section `.text' is allocated but typed as an address-significance table "
       "(SHT_LLVM_ADDRSIG)",
       nullptr, true},
      {"code section made an unallocated address-significance table", second_object,
       [](elf_view &e) {
         const unsigned i = e.find(".text");
         if (!i) return false;
         e.put(e.header(i) + 4, 4, 0x6fff4c03);
         return set_flags(e, ".text", 0, SHF_ALLOC);
       },
       {"-static"}, caller_object, 1,
       ": symbol `second' is defined in section `.text', which the link does not place", nullptr,
       true},
      // The indirect function moved into a section the link does not place.
      {"indirect function defined in .note.GNU-stack, PIE", ifunc_object,
       [](elf_view &e) {
         const size_t sym = e.symbol("chosen");
         const unsigned note = e.find(".note.GNU-stack");
         if (!sym || !note) return false;
         e.put(e.shndx_of(sym), 2, note);
         return true;
       },
       {"-pie", "-e", "main"}, nullptr, 1,
       ": symbol `chosen' is defined in section `.note.GNU-stack', which the link does not place"},
      // A thread-local descriptor type on a debugging section's relocation
      // against symbol 0, in a link with a GOT: the scan gave the input no
      // local GOT entries (the TLS GOT pass read a missing table).
      {"debugging relocation made a TLS descriptor access, shared", debug_object,
       [](elf_view &e) {
         for (unsigned i = 1; i < e.count(); ++i)
           if (e.type(i) == 4 /* SHT_RELA */ && e.name(i).rfind(".rela.debug", 0) == 0 &&
               e.size(i) >= 24) {
             e.put(size_t(e.offset(i)) + 8, 8, 0x239);  // R_AARCH64_TLSDESC_LD64_LO12, symbol 0
             return true;
           }
         return false;
       },
       {"-shared"}, nullptr, 0, ""},
      {"string table without its terminator", program_object,
       [](elf_view &e) {
         const unsigned i = e.find(".strtab");
         if (!i) return false;
         e.b[size_t(e.offset(i) + e.size(i) - 1)] = 'x';
         return true;
       },
       {"-static"}, nullptr, 1, ": string table ["},
      {"hidden function left undefined", program_object,
       [](elf_view &e) {
         const size_t s = e.symbol("spare_fn");
         if (!s) return false;
         e.put(e.shndx_of(s), 2, 0);
         return true;
       },
       {"-static"}, nullptr, 1, ": hidden symbol `spare_fn' isn't defined"},
      {"called function made a complex expression", program_object,
       [](elf_view &e) {
         const size_t s = e.symbol("hidden_fn");
         if (!s) return false;
         e.b[e.info_of(s)] = uint8_t((e.b[e.info_of(s)] & 0xf0) | 8);  // STT_RELC
         return true;
       },
       {"-static"}, nullptr, 1, ": unknown operator 'h' in complex symbol"},
      // A binary operator whose second operand is missing.
      {"called function made a complex expression cut short", program_object,
       [](elf_view &e) {
         const size_t s = e.symbol("hidden_fn");
         const unsigned symtab = e.find(".symtab");
         if (!s || !symtab) return false;
         const unsigned strtab = unsigned(e.get(e.header(symtab) + 0x28, 4));
         const size_t name = size_t(e.offset(strtab) + e.get(s, 4));
         memcpy(&e.b[name], "+#1", 4);  // over "hidden_fn", its terminator included
         e.b[e.info_of(s)] = uint8_t((e.b[e.info_of(s)] & 0xf0) | 8);  // STT_RELC
         return true;
       },
       {"-static"}, nullptr, 1, ": complex symbol expression cut short"},
      {"unknown mandatory ARM attribute in the first input", arm_a,
       [](elf_view &e) {
         // The first tag of the "aeabi" subsection's file attributes
         // (after its size) made tag 2, an unknown one with an integer.
         const unsigned i = e.find(".ARM.attributes");
         if (!i) return false;
         const size_t at = size_t(e.offset(i));
         if (e.b[at] != 'A' || memcmp(&e.b[at + 5], "aeabi", 6) != 0 || e.b[at + 11] != 1)
           return false;
         // Tag_conformance (67, a string) comes first: the integer tag
         // after it becomes 2.
         size_t p = at + 16;
         if (e.b[p] != 67) return false;
         p += 1 + strlen(reinterpret_cast<const char *>(&e.b[p + 1])) + 1;
         if (e.b[p] != 6) return false;  // Tag_CPU_arch
         e.b[p] = 2;
         return true;
       },
       {"-r"}, arm_b, 1, ": unknown mandatory EABI object attribute 2"},
      // Links that go on.
      {"unknown bits in a symbol's st_other", program_object,
       [](elf_view &e) {
         const size_t s = e.symbol("helper");
         if (!s) return false;
         e.b[e.other_of(s)] |= 0x08;
         return true;
       },
       {"-static"}, nullptr, 0, ": warning: unknown attribute for symbol `helper': 0x08"},
      // An output section placed by its first input alone: unallocated
      // at address 0, outside the loaded segments that the program
      // headers need.
      {"comment section marked allocated, PIE", program_object,
       [](elf_view &e) { return set_flags(e, ".comment", SHF_ALLOC, 0x30 /* merge, strings */); },
       {"-pie", "-dynamic-linker", "/lib/ld-linux-aarch64.so.1", "-e", "_start"}, second_object,
       0, "", nullptr, true},
      {"unwind table aligned to 2^24", second_object,
       [](elf_view &e) { return set_align(e, ".eh_frame", uint64_t(1) << 24); },
       {"-static", "--eh-frame-hdr"}, program_object, 0, "",
       // The output section moves; its entries follow each other, as
       // the reference writes them, unpadded.
       [](const std::string &out) {
         const section_facts eh = facts_of(out, ".eh_frame");
         EXPECT_EQ(eh.address % (uint64_t(1) << 24), 0u);
         EXPECT_LT(eh.size, 0x200u);
         EXPECT_TRUE(facts_of(out, ".eh_frame_hdr").found);
       },
       true},
      // The largest alignment a link input may ask for: the output is
      // large but sparse, as the reference writes it.
      {"unwind table aligned to 2^27, PIE", second_object,
       [](elf_view &e) { return set_align(e, ".eh_frame", uint64_t(1) << 27); },
       {"-pie", "-e", "second", "--eh-frame-hdr"}, program_object, 0, "",
       [](const std::string &out) {
         const section_facts eh = facts_of(out, ".eh_frame");
         EXPECT_EQ(eh.address, uint64_t(1) << 27);
         EXPECT_LT(eh.size, 0x200u);
       },
       true},
      {"zero-filled data of 64 GiB", program_object,
       [](elf_view &e) {
         const unsigned i = e.find(".bss");
         if (!i) return false;
         e.put(e.size_at(i), 8, uint64_t(1) << 36);
         return true;
       },
       {"-static"}, nullptr, 0, ""},
      // Sizes that wrap the 64-bit address space, after the section's own
      // place or inside its output section.
      {"zero-filled data sized to the end of the address space", program_object,
       [](elf_view &e) {
         const unsigned i = e.find(".bss");
         if (!i) return false;
         e.put(e.size_at(i), 8, ~uint64_t(0));
         return true;
       },
       {"-static"}, nullptr, 1, ": section `.bss' at 0x"},
      {"thread-local zero-fill sized to wrap after others", program_object,
       [](elf_view &e) {
         const unsigned i = e.find(".tbss");
         if (!i) return false;
         e.put(e.size_at(i), 8, ~uint64_t(0) - 2);
         return true;
       },
       {"-static"}, tls_object, 1,
       ": section `.tbss' of size 0xfffffffffffffffd is past the end of the address space", nullptr,
       true},
  };
  for (const damaged_case &c : cases) {
    SCOPED_TRACE(c.what);
    bytes data = read_file(c.input());
    elf_view view{data};
    ASSERT_TRUE(c.damage(view));
    const std::string path = scratch_dir() + "/elflink-damaged.o";
    write_file(path, data);
    std::vector<std::string> args = c.options;
    if (c.other && c.other_first) args.push_back(c.other());
    args.push_back(path);
    if (c.other && !c.other_first) args.push_back(c.other());
    const std::string out = path + ".out";
    const link_run l = link(args, out);
    EXPECT_EQ(l.r.status, c.status) << l.r.err;
    const std::vector<std::string> lines = lines_of(l.r.err);
    if (c.status == 1) {
      EXPECT_FALSE(l.output_left);
      // One line, naming the damaged file.
      EXPECT_EQ(lines.size(), 1u) << l.r.err;
      EXPECT_EQ(lines.empty() ? "" : lines[0].substr(0, ("qel-ld: " + path + c.message).size()),
                "qel-ld: " + path + c.message)
          << l.r.err;
    } else if (c.message.empty()) {
      EXPECT_EQ(l.r.err, "");
    } else {
      EXPECT_EQ(l.r.err, "qel-ld: " + path + c.message + "\n");
    }
    if (c.check && l.output_left) c.check(out);
    std::remove(out.c_str());
  }
}

// Compressed debugging sections are read plain: the output's debugging
// information is what the uncompressed input gives.
TEST(ElflinkDamagedInputs, CompressedDebuggingSectionsLinkPlain) {
  const std::string plain = build("elflink-debug", "int seen = 2;\nvoid _start(void) { seen++; }\n",
                                  "-O1 -g");
  const std::string packed = scratch_dir() + "/elflink-debug-z.o";
  int status = 0;
  const std::string log = run("llvm-objcopy-19 --compress-debug-sections=zlib '" + plain + "' '" +
                                  packed + "' 2>&1",
                              &status);
  ASSERT_EQ(status, 0) << log;
  std::string sections[2];
  for (int i = 0; i < 2; ++i) {
    const std::string out = scratch_dir() + "/elflink-debug.out";
    const link_run l = link({"-static", i ? packed : plain}, out);
    ASSERT_EQ(l.r.status, 0) << l.r.err;
    sections[i] = run("llvm-readelf-19 -x .debug_info '" + out + "'");
    std::remove(out.c_str());
  }
  EXPECT_NE(sections[0].find("Hex dump of section '.debug_info'"), std::string::npos) << sections[0];
  EXPECT_EQ(sections[1], sections[0]);
}

}  // namespace
