// Builds AArch64 objects with clang-19 and reads their .eh_frame through
// the object-file library.
#include "eh-frame-fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "objfile/qel.h"
#include "objfile/qel-section.h"
#include "tests/testlib/process.h"

namespace eh_fixture {

// Shells out to the compiler, reads the resulting section back through the object-file library,
// and goes the other way by assembling a small ELF image byte by byte that llvm-dwarfdump-19 can
// read. A test passes the object path given to compile on to read_eh_frame, and the path given to
// write_image on to dumped_fdes. Failures come back as a false result, an unset ok or an empty
// list, so callers have to check them.
bool compile(const std::string &source, bool cxx, const std::string &object,
             const std::string &flags) {
  const std::string path = object + (cxx ? ".cc" : ".c");
  std::ofstream(path) << source;
  std::string out;
  int status = 0;
  // The caller's flags follow the default target, so a --target among them overrides it.
  testlib::shell_capture(std::string("clang-19") + (cxx ? " -x c++" : "") +
                             " --target=aarch64-none-elf -O1 -c " + flags + " '" + path +
                             "' -o '" + object + "' 2>&1",
                         out, status);
  return status == 0;
}

// The flag ok is set at one place, after the symbols, contents and relocations have all been read,
// so bytes may be filled while ok is still false.
eh_section read_eh_frame(const std::string &object) {
  eh_section r;
  qel *file = qel_open_read(object.c_str(), nullptr);
  if (!file) return r;
  if (!qel_identify_format(file, FORMAT_OBJECT)) {
    qel_close_file(file);
    return r;
  }
  const qel_target_vector *t = file->target;
  asection *s = qel_section_named(file, ".eh_frame");
  long sym_bytes = t->symbol_table_bytes(file);
  if (s && sym_bytes > 0) {
    // The extra slot keeps the array non-empty even when the division gives zero; the relocation
    // array below does the same.
    std::vector<asymbol *> symbols(size_t(sym_bytes) / sizeof(asymbol *) + 1);
    long nsym = t->read_symbols(file, symbols.data());
    r.bytes.resize(s->size);
    long rel_bytes = qel_reloc_table_bytes(file, s);
    if (nsym >= 0 && rel_bytes >= 0 &&
        qel_section_fetch_contents(file, s, r.bytes.data(), 0, r.bytes.size())) {
      std::vector<arelent *> relocs(size_t(rel_bytes) / sizeof(arelent *) + 1);
      long n = qel_read_section_relocs(file, s, relocs.data(), symbols.data());
      for (long i = 0; i < n; ++i) r.relocs.push_back({relocs[i]->address, 1});
      std::sort(r.relocs.begin(), r.relocs.end(),
                [](auto &a, auto &b) { return a.offset < b.offset; });
      // A negative count skips the loop and leaves ok false, while a section with zero relocations
      // still counts as read.
      r.ok = n >= 0;
    }
  }
  qel_close_file(file);
  return r;
}

namespace {

template <typename T>
void put(std::vector<uint8_t> &out, size_t at, T value) {
  // Grows the buffer with zeros when the field ends past it and never shrinks it, so fields can be
  // written in any order.
  if (out.size() < at + sizeof value) out.resize(at + sizeof value);
  memcpy(&out[at], &value, sizeof value);  // the host is little-endian, as the image
}

}  // namespace

// File order is ELF header, program headers, section contents from 0x1000, section names, then
// section headers. Fields that are not written keep the zeros the buffer was filled with.
bool write_image(const std::string &path, const std::vector<image_section> &sections) {
  const size_t ehdr = 64, phdr = 56, shdr = 64;
  const bool has_hdr = std::any_of(sections.begin(), sections.end(),
                                   [](const image_section &s) { return s.name == ".eh_frame_hdr"; });
  const unsigned nphdr = has_hdr ? 2 : 1;
  std::vector<uint8_t> out(ehdr + nphdr * phdr, 0);
  // Section contents, each at file offset = address - base, base page aligned.
  uint64_t lo = ~uint64_t(0), hi = 0;
  for (const image_section &s : sections) {
    lo = std::min(lo, s.address);
    hi = std::max(hi, s.address + s.bytes.size());
  }
  // One page below the page of the lowest section, which leaves the first 0x1000 file bytes for
  // the headers. With lo = 0x500010, base is 0x4ff000 and that section lands at file offset
  // 0x1010.
  const uint64_t base = (lo & ~uint64_t(0xfff)) - 0x1000;
  const size_t data_at = 0x1000;
  out.resize(data_at + (hi - base - 0x1000), 0);
  if (lo - base < 0x1000) return false;
  for (const image_section &s : sections)
    std::copy(s.bytes.begin(), s.bytes.end(), out.begin() + (s.address - base));
  // Offset 0 must be an empty name for the null section header. A single .eh_frame then gets name
  // offset 1, and .shstrtab gets 11.
  std::string shstr(1, '\0');
  std::vector<uint32_t> names;
  for (const image_section &s : sections) {
    names.push_back(uint32_t(shstr.size()));
    shstr += s.name + '\0';
  }
  const uint32_t shstrtab_name = uint32_t(shstr.size());
  shstr += ".shstrtab";
  shstr += '\0';
  const size_t shstr_at = out.size();
  out.insert(out.end(), shstr.begin(), shstr.end());
  while (out.size() % 8) out.push_back(0);
  const size_t sh_at = out.size();
  // Two more than the caller's sections: the null header at index 0, left all zero, and the string
  // table in the last slot.
  const unsigned nsec = unsigned(sections.size()) + 2;
  out.resize(sh_at + nsec * shdr, 0);
  for (size_t i = 0; i < sections.size(); ++i) {
    const size_t at = sh_at + (i + 1) * shdr;
    put<uint32_t>(out, at, names[i]);
    put<uint32_t>(out, at + 4, 1);  // SHT_PROGBITS
    put<uint64_t>(out, at + 8, 2);  // SHF_ALLOC
    put<uint64_t>(out, at + 16, sections[i].address);
    put<uint64_t>(out, at + 24, sections[i].address - base);
    put<uint64_t>(out, at + 32, sections[i].bytes.size());
    put<uint64_t>(out, at + 48, 4);
  }
  const size_t st = sh_at + (nsec - 1) * shdr;
  put<uint32_t>(out, st, shstrtab_name);
  put<uint32_t>(out, st + 4, 3);  // SHT_STRTAB
  put<uint64_t>(out, st + 24, shstr_at);
  put<uint64_t>(out, st + 32, shstr.size());
  put<uint64_t>(out, st + 48, 1);

  const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0};
  std::copy(ident, ident + 16, out.begin());
  put<uint16_t>(out, 16, 2);    // ET_EXEC
  put<uint16_t>(out, 18, 183);  // EM_AARCH64
  put<uint32_t>(out, 20, 1);
  put<uint64_t>(out, 24, lo);
  put<uint64_t>(out, 32, ehdr);
  put<uint64_t>(out, 40, sh_at);
  put<uint16_t>(out, 52, ehdr);
  put<uint16_t>(out, 54, phdr);
  put<uint16_t>(out, 56, uint16_t(nphdr));
  put<uint16_t>(out, 58, shdr);
  put<uint16_t>(out, 60, uint16_t(nsec));
  put<uint16_t>(out, 62, uint16_t(nsec - 1));
  // PT_LOAD of the whole file from `base`.
  put<uint32_t>(out, ehdr, 1);
  put<uint32_t>(out, ehdr + 4, 4);  // PF_R
  put<uint64_t>(out, ehdr + 16, base);
  put<uint64_t>(out, ehdr + 24, base);
  // Both sizes come to hi - base, so the segment ends with the last section; the name table and
  // section headers lie after it.
  put<uint64_t>(out, ehdr + 32, data_at + (hi - base - 0x1000));
  put<uint64_t>(out, ehdr + 40, data_at + (hi - base - 0x1000));
  put<uint64_t>(out, ehdr + 48, 0x1000);
  if (has_hdr)
    for (const image_section &s : sections)
      if (s.name == ".eh_frame_hdr") {
        // The second program header slot, at 64 + 56 = 120, which was reserved because nphdr is 2
        // here.
        const size_t at = ehdr + phdr;
        put<uint32_t>(out, at, 0x6474e550);  // PT_GNU_EH_FRAME
        put<uint32_t>(out, at + 4, 4);
        put<uint64_t>(out, at + 8, s.address - base);
        put<uint64_t>(out, at + 16, s.address);
        put<uint64_t>(out, at + 24, s.address);
        put<uint64_t>(out, at + 32, s.bytes.size());
        put<uint64_t>(out, at + 40, s.bytes.size());
        put<uint64_t>(out, at + 48, 4);
      }
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
  return bool(f);
}

// Standard error is captured too, so a caller can search the text in all for error messages; the
// tool's exit status is not reported.
std::vector<std::string> dumped_fdes(const std::string &path, std::string *all) {
  std::string out;
  int status = 0;
  testlib::shell_capture("llvm-dwarfdump-19 --eh-frame '" + path + "' 2>&1", out, status);
  if (all) *all = out;
  std::vector<std::string> r;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find(" FDE cie=");
    if (at != std::string::npos) r.push_back(line.substr(at + 1));
  }
  return r;
}

}  // namespace eh_fixture
