// Hand-made core files: see core-builder.h.
#include "core-builder.h"

#include <cstring>

namespace core_test {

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
  const bytes data = note_bytes(notes, big);
  const size_t phnum = 1 + segments.size();
  const size_t notes_at = 64 + phnum * 56;
  bytes b(notes_at + data.size(), 0);
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', 2, uint8_t(big ? 2 : 1),
                                 options.ei_version};
  memcpy(b.data(), ident, sizeof ident);
  put(b, 16, 4, 2, big);  // ET_CORE
  put(b, 18, options.machine, 2, big);
  put(b, 20, 1, 4, big);
  put(b, 32, 64, 8, big);  // e_phoff
  put(b, 52, 64, 2, big);
  put(b, 54, 56, 2, big);
  put(b, 56, options.extended_phnum ? 0xffff : phnum, 2, big);
  auto phdr = [&](size_t i, const segment &s) {
    size_t at = 64 + i * 56;
    put(b, at, s.type, 4, big);
    put(b, at + 4, s.flags, 4, big);
    put(b, at + 8, s.offset, 8, big);
    put(b, at + 16, s.vaddr, 8, big);
    put(b, at + 32, s.filesz, 8, big);
    put(b, at + 40, s.memsz, 8, big);
    put(b, at + 48, s.align, 8, big);
  };
  phdr(0, {4, 0, notes_at, 0, data.size(), 0, 4});
  for (size_t i = 0; i < segments.size(); i++) phdr(i + 1, segments[i]);
  if (!data.empty()) memcpy(&b[notes_at], data.data(), data.size());
  if (options.extended_phnum) {
    // Section header 0 holds the real count in sh_info.
    size_t at = (b.size() + 7) & ~size_t(7);
    b.resize(at + 64, 0);
    put(b, 40, at, 8, big);  // e_shoff
    put(b, 58, 64, 2, big);  // e_shentsize
    put(b, at + 44, phnum, 4, big);
  }
  if (b.size() < options.min_size) b.resize(options.min_size, 0);
  return b;
}

bytes prstatus(int signal, uint32_t thread, unsigned char register_fill,
               size_t size, bool big) {
  bytes d(size, 0);
  put(d, 12, uint64_t(signal), 2, big);
  put(d, 32, thread, 4, big);
  for (size_t i = 112; i < 112 + 272 && i < size; i++) d[i] = register_fill;
  return d;
}

bytes prpsinfo(uint32_t pid, const std::string &program,
               const std::string &arguments, bool big) {
  bytes d(136, 0);
  put(d, 24, pid, 4, big);
  memcpy(&d[40], program.data(), std::min<size_t>(program.size(), 16));
  memcpy(&d[56], arguments.data(), std::min<size_t>(arguments.size(), 80));
  return d;
}

}  // namespace core_test
