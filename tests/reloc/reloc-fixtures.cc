// Helpers of the relocation tests (see reloc-fixtures.h).
#include "tests/reloc/reloc-fixtures.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/wait.h>

#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace reloc_test {

// Builds small inputs with external tools, parses two relocation listings into the same
// listed_reloc form, and gives tests direct access to library objects and raw ELF section headers.
// The builders write a source into one shared directory and return the output path, which the next
// builder or a listing parser takes; an empty path stops that chain. Both parsers keep the entries
// in printed order, since callers compare them index by index. object_file loads its symbols on
// construction because the later relocation reads need them, while elf_image works on its own byte
// copy.
const std::string &scratch() {
  static testlib::scratch_dir dir("reloc-test-");
  return dir.path();
}

// A command that cannot start or is ended by a signal yields -1, so it cannot be mistaken for exit
// status 0. Output captured before a failure is still returned.
std::string shell(const std::string &command, int *status) {
  std::string out;
  int wait_status = -1;
  bool started = testlib::shell_capture(command, out, wait_status);
  if (status)
    *status = started && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return out;
}

namespace {

// Success rests on the exit status alone. The log receives the command and its merged output even
// on success, so a later step's log replaces an earlier one.
std::string run_tool(const std::string &command, const std::string &out,
                     std::string *log) {
  int status = 0;
  std::string text = shell(command + " 2>&1", &status);
  if (log) *log = command + "\n" + text;
  return status == 0 ? out : std::string();
}

}  // namespace

std::string compile(const std::string &name, const std::string &source,
                    const std::string &target, const std::string &flags,
                    std::string *log) {
  // The suffix is stripped so that outputs share one stem: "le_asm.s" gives le_asm.s and le_asm.o,
  // while "le_c" gives le_c.c and le_c.o.
  const bool assembly = name.size() > 2 && name.substr(name.size() - 2) == ".s";
  const std::string base = scratch() + "/" + (assembly ? name.substr(0, name.size() - 2) : name);
  const std::string src = base + (assembly ? ".s" : ".c");
  // The temporary stream closes at the end of this statement, so the source is flushed before the
  // compiler reads it. Reusing a name overwrites the earlier source.
  std::ofstream(src) << source;
  const std::string obj = base + ".o";
  return run_tool("clang-19 --target=" + target + " -c " + flags + " '" + src +
                      "' -o '" + obj + "'",
                  obj, log);
}

std::string assemble(const std::string &name, const std::string &source,
                     const std::string &triple, std::string *log) {
  const std::string base = scratch() + "/" + name;
  std::ofstream(base + ".s") << source;
  return run_tool("llvm-mc-19 -triple=" + triple + " -filetype=obj '" + base +
                      ".s' -o '" + base + ".o'",
                  base + ".o", log);
}

std::string link(const std::string &name, const std::vector<std::string> &objects,
                 const std::string &flags, std::string *log) {
  const std::string out = scratch() + "/" + name;
  std::string command = "ld.lld-19 " + flags;
  for (const std::string &o : objects) command += " '" + o + "'";
  return run_tool(command + " -o '" + out + "'", out, log);
}

// Offsets print in hex and addends in signed decimal; the switch back to dec keeps an addend of -8
// from printing as a huge hex number.
std::string to_string(const listed_reloc &r) {
  std::ostringstream s;
  s << r.group << " 0x" << std::hex << r.offset << " " << r.type << " "
    << r.symbol << " " << std::dec << r.addend;
  return s.str();
}

std::vector<listed_reloc> inspect_relocs(const std::string &path,
                                         bool absolute_static,
                                         std::string *raw) {
  testlib::process_result result =
      testlib::run_process(QEL_INSPECT, {"--relocs", path});
  if (raw) *raw = result.out + result.err;
  std::vector<listed_reloc> list;
  std::istringstream in(result.out);
  std::string line, group;
  // Group and base carry over from the latest heading to the entries below it.
  uint64_t base = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "relocations") {
      std::string of, at, address;
      words >> of >> group >> at >> address;
      // With a section at 0x10000, an entry at 0x8 becomes 0x10008. The dynamic and secondary
      // headings reset the base, so their offsets stay as printed.
      base = absolute_static ? std::stoull(address, nullptr, 16) : 0;
    } else if (first == "dynamic") {
      group = "dyn";
      base = 0;
    } else if (first == "secondary") {
      group = "secondary";
      base = 0;
    } else if (first.rfind("0x", 0) == 0) {
      listed_reloc r;
      std::string addend;
      words >> r.type >> r.symbol >> addend;
      r.group = group;
      r.offset = std::stoull(first, nullptr, 16) + base;
      // The first character must be a sign: "-0x8" is parsed as 0x8 and then negated.
      int64_t magnitude = int64_t(std::stoull(addend.substr(1), nullptr, 16));
      r.addend = addend[0] == '-' ? -magnitude : magnitude;
      list.push_back(r);
    }
  }
  return list;
}

std::vector<listed_reloc> readelf_relocs(const std::string &path) {
  std::string text = shell("llvm-readelf-19 -r '" + path + "'");
  std::vector<listed_reloc> list;
  std::istringstream in(text);
  std::string line, group;
  while (std::getline(in, line)) {
    if (line.rfind("Relocation section '", 0) == 0) {
      // The name starts at index 20, just past the opening quote. The ".rela" prefix is tested
      // before ".rel", because ".rela.text" matches both and would otherwise become "a.text"
      // instead of ".text".
      std::string name = line.substr(20, line.find('\'', 20) - 20);
      if (name == ".rela.dyn" || name == ".rela.plt" || name == ".rel.dyn" ||
          name == ".rel.plt")
        group = "dyn";
      else if (name.rfind(".rela", 0) == 0)
        group = name.substr(5);
      else if (name.rfind(".rel", 0) == 0)
        group = name.substr(4);
      else
        group = name;
      continue;
    }
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string t; words >> t;) w.push_back(t);
    // Column headings and blank lines fail this test, as an entry starts with a bare lowercase hex
    // offset.
    if (w.size() < 3 || w[0].find_first_not_of("0123456789abcdef") != std::string::npos)
      continue;
    listed_reloc r;
    r.group = group;
    r.offset = std::stoull(w[0], nullptr, 16);
    r.type = w[2];
    r.symbol = "-";
    r.addend = 0;
    // The word count tells the layouts apart: four is an addend alone, five a symbol without
    // addend, seven a symbol, a separate sign and a magnitude. Addends are hex, so "-10" means
    // -16.
    if (w.size() == 4) {  // no symbol: the addend alone
      bool negative = w[3][0] == '-';
      int64_t magnitude = int64_t(std::stoull(w[3].substr(negative), nullptr, 16));
      r.addend = negative ? -magnitude : magnitude;
    } else if (w.size() >= 5) {
      r.symbol = w[4];
      if (w.size() >= 7) {
        int64_t magnitude = int64_t(std::stoull(w[6], nullptr, 16));
        r.addend = w[5] == "-" ? -magnitude : magnitude;
      }
    }
    list.push_back(r);
  }
  return list;
}

// A failed open or identification leaves file null, which callers must check before using the
// other methods.
object_file::object_file(const std::string &path, const char *target) {
  file = qel_open_read(path.c_str(), target);
  if (!file) return;
  if (!qel_identify_format(file, FORMAT_OBJECT)) {
    qel_close_file(file);
    file = nullptr;
    return;
  }
  long bytes = file->target->symbol_table_bytes(file);
  // The extra slot leaves room for a terminating null and keeps data() valid when there are no
  // symbols.
  symbols.resize(bytes > 0 ? bytes / sizeof(asymbol *) + 1 : 1);
  if (bytes > 0) file->target->read_symbols(file, symbols.data());
}

object_file::~object_file() {
  if (file) qel_close_file(file);
}

// An empty result means either a failed read or a section of size zero.
std::vector<qel_byte> object_file::contents(asection *section) {
  std::vector<qel_byte> bytes(section->size);
  if (!qel_section_fetch_contents(file, section, bytes.data(), 0, section->size))
    bytes.clear();
  return bytes;
}

// The symbols from the constructor are passed along so that entries can refer to them. On -1 or
// -2, out is left untouched.
long object_file::relocs(const char *section, std::vector<arelent *> &out) {
  asection *s = qel_section_named(file, section);
  if (!s) return -2;
  long room = file->target->reloc_table_bytes(file, s);
  if (room < 0) return -1;
  out.assign(room / sizeof(arelent *) + 1, nullptr);
  return file->target->read_relocs(file, s, out.data(), symbols.data());
}

}  // namespace reloc_test

namespace reloc_test {

namespace {

// Offsets are relative to the start of one section header; the widths differ too, as flags takes 8
// bytes in ELF64 but 4 in ELF32.
struct field_place {
  const char *name;
  unsigned off64, size64, off32, size32;
};
constexpr field_place shdr_fields[] = {
    {"name", 0, 4, 0, 4},      {"type", 4, 4, 4, 4},
    {"flags", 8, 8, 8, 4},     {"addr", 16, 8, 12, 4},
    {"offset", 24, 8, 16, 4},  {"size", 32, 8, 20, 4},
    {"link", 40, 4, 24, 4},    {"info", 44, 4, 28, 4},
    {"align", 48, 8, 32, 4},   {"entsize", 56, 8, 36, 4}};

}  // namespace

// Byte 4 of the ELF identification holds the class and byte 5 the data encoding, where 2 means
// 64-bit and big-endian. An image too short for them counts as 32-bit little-endian.
elf_image::elf_image(std::vector<unsigned char> b) : bytes(std::move(b)) {
  elf64 = bytes.size() > 4 && bytes[4] == 2;
  big = bytes.size() > 5 && bytes[5] == 2;
}

// Bytes 12 34 load as 0x1234 in a big-endian image and 0x3412 in a little-endian one. Reading past
// the end throws through at(), and size must not exceed 8.
uint64_t elf_image::load(uint64_t offset, unsigned size) const {
  uint64_t v = 0;
  for (unsigned i = 0; i < size; i++)
    v |= uint64_t(bytes.at(offset + i)) << (8 * (big ? size - 1 - i : i));
  return v;
}

// Mirrors load; value bits above the field width are dropped, and the image never grows.
void elf_image::store(uint64_t offset, unsigned size, uint64_t value) {
  for (unsigned i = 0; i < size; i++)
    bytes.at(offset + i) = (value >> (8 * (big ? size - 1 - i : i))) & 0xff;
}

unsigned elf_image::count() const { return unsigned(load(elf64 ? 60 : 48, 2)); }

// Uses the standard header sizes, 64 or 40 bytes: in ELF64, a table at 0x1000 puts header 3 at
// 0x10c0. The index is not compared with count().
static uint64_t header_at(const elf_image &e, unsigned index) {
  uint64_t shoff = e.load(e.elf64 ? 40 : 32, e.elf64 ? 8 : 4);
  return shoff + uint64_t(index) * (e.elf64 ? 64 : 40);
}

// An unknown field name gives 0, the same as a field holding zero.
uint64_t elf_image::get(unsigned index, const char *field) const {
  for (const field_place &f : shdr_fields)
    if (strcmp(f.name, field) == 0)
      return load(header_at(*this, index) + (elf64 ? f.off64 : f.off32),
                  elf64 ? f.size64 : f.size32);
  return 0;
}

// An unknown field name changes nothing.
void elf_image::set(unsigned index, const char *field, uint64_t value) {
  for (const field_place &f : shdr_fields)
    if (strcmp(f.name, field) == 0)
      store(header_at(*this, index) + (elf64 ? f.off64 : f.off32),
            elf64 ? f.size64 : f.size32, value);
}

// The search starts at after + 1, so header 0 is never returned and 0 can mean not found. Passing
// the last result back finds the next match.
unsigned elf_image::find(uint32_t type, unsigned after) const {
  for (unsigned i = after + 1; i < count(); i++)
    if (get(i, "type") == type) return i;
  return 0;
}

}  // namespace reloc_test
