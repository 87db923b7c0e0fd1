// Hand-made core files: see core-builder.h.
#include "core-builder.h"

#include <cstring>

namespace core_test {

// Builds an ELF core image in memory, field by field at literal offsets. Everything goes through
// put, which stores the low width bytes of a value in either byte order and grows the buffer with
// zeros when a field lies past its end. make_core lays out the file header, the program headers
// and the packed notes, then an optional section header and padding. prstatus and prpsinfo make
// descriptors to hand to it as note contents.
void put(bytes &b, size_t at, uint64_t value, int width, bool big) {
  if (b.size() < at + size_t(width)) b.resize(at + size_t(width));
  for (int i = 0; i < width; i++)
    b[at + size_t(i)] = uint8_t(value >> (8 * (big ? width - 1 - i : i)));
}

namespace {

size_t pad4(size_t n) { return (n + 3) & ~size_t(3); }

bytes note_bytes(const std::vector<note> &notes, bool big) {
  bytes out;
  for (const note &n : notes) {
    size_t at = out.size();
    // The stored name length counts the NUL but not the padding: "CORE" gives 5, while its
    // descriptor starts 8 bytes after the name.
    size_t name_length = n.owner.size() + 1;
    out.resize(at + 12 + pad4(name_length) + pad4(n.desc.size()));
    put(out, at, name_length, 4, big);
    put(out, at + 4, n.desc.size(), 4, big);
    put(out, at + 8, n.type, 4, big);
    memcpy(&out[at + 12], n.owner.c_str(), name_length);
    if (!n.desc.empty())
      memcpy(&out[at + 12 + pad4(name_length)], n.desc.data(), n.desc.size());
  }
  return out;
}

}  // namespace

bytes make_core(const std::vector<note> &notes,
                const std::vector<segment> &segments,
                const core_options &options) {
  const bool big = options.big;
  // Header and program-header layouts of the two classes.
  const bool wide = !options.elf32;
  const size_t ehdr = wide ? 64 : 52, phentsize = wide ? 56 : 32, word = wide ? 8 : 4;
  const size_t small = wide ? 52 : 40;  // e_ehsize and the 16-bit fields after it
  const bytes data = note_bytes(notes, big);
  const size_t phnum = 1 + segments.size();
  const size_t notes_at = ehdr + phnum * phentsize;
  bytes b(notes_at + data.size(), 0);
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', uint8_t(wide ? 2 : 1),
                                 uint8_t(big ? 2 : 1), options.ei_version};
  memcpy(b.data(), ident, sizeof ident);
  put(b, 16, 4, 2, big);  // ET_CORE
  put(b, 18, options.machine, 2, big);
  put(b, 20, 1, 4, big);
  put(b, wide ? 32 : 28, ehdr, int(word), big);  // e_phoff
  put(b, small, ehdr, 2, big);
  put(b, small + 2, phentsize, 2, big);
  // 0xffff tells the reader to take the count from section header 0, written further down.
  put(b, small + 4, options.extended_phnum ? 0xffff : phnum, 2, big);
  auto phdr = [&](size_t i, const segment &s) {
    size_t at = ehdr + i * phentsize;
    const int w = int(word);
    put(b, at, s.type, 4, big);
    // ELF32 keeps the flags near the end of the entry, ELF64 right after the type.
    put(b, wide ? at + 4 : at + 24, s.flags, 4, big);
    put(b, at + (wide ? 8 : 4), s.offset, w, big);
    put(b, at + (wide ? 16 : 8), s.vaddr, w, big);
    put(b, at + (wide ? 32 : 16), s.filesz, w, big);
    put(b, at + (wide ? 40 : 20), s.memsz, w, big);
    put(b, at + (wide ? 48 : 28), s.align, w, big);
  };
  phdr(0, {4, 0, notes_at, 0, data.size(), 0, 4});
  for (size_t i = 0; i < segments.size(); i++) phdr(i + 1, segments[i]);
  if (!data.empty()) memcpy(&b[notes_at], data.data(), data.size());
  if (options.extended_phnum) {
    // Section header 0 holds the real count in sh_info.
    const size_t shentsize = wide ? 64 : 40;
    // The section header goes right behind the notes, rounded up to 8, so this must run before the
    // padding to min_size moves the end of the buffer.
    size_t at = (b.size() + 7) & ~size_t(7);
    b.resize(at + shentsize, 0);
    put(b, wide ? 40 : 32, at, int(word), big);  // e_shoff
    put(b, small + 6, shentsize, 2, big);
    put(b, at + (wide ? 44 : 28), phnum, 4, big);
  }
  if (b.size() < options.min_size) b.resize(options.min_size, 0);
  return b;
}

bytes prstatus(int signal, uint32_t thread, unsigned char register_fill,
               size_t size, bool big) {
  bytes d(size, 0);
  put(d, 12, uint64_t(signal), 2, big);
  put(d, 32, thread, 4, big);
  // The registers take bytes 112 to 383. A smaller size cuts them short, a larger one leaves zeros
  // behind them.
  for (size_t i = 112; i < 112 + 272 && i < size; i++) d[i] = register_fill;
  return d;
}

bytes prpsinfo(uint32_t pid, const std::string &program,
               const std::string &arguments, bool big) {
  bytes d(136, 0);
  put(d, 24, pid, 4, big);
  // A name of 16 bytes or more fills its field and leaves no NUL.
  memcpy(&d[40], program.data(), std::min<size_t>(program.size(), 16));
  memcpy(&d[56], arguments.data(), std::min<size_t>(arguments.size(), 80));
  return d;
}

}  // namespace core_test
