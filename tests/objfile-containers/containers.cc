// Helpers of the container and text-format tests (see containers.h).
#include "tests/objfile-containers/containers.h"

#include <cstring>

namespace containers {

// Small tools for building inputs and looking at them byte by byte. Sources are written into a
// scratch directory and compiled there, and an opened file is either identified and held until
// scope end or left null. The little-endian reader and writer work on a whole file held in a
// string, and the section lookup is built on the reader, so a test can find a header, patch its
// fields and write the bytes back. Section writing goes the other way, from pieces in memory to a
// file.
bool compile(const ScratchDir &dir, const std::string &source_name,
             const std::string &source, const std::string &object,
             const std::string &flags) {
  write_file(dir.file(source_name), source);
  return run("clang-19 --target=aarch64-none-elf -c " + flags + " '" +
             dir.file(source_name) + "' -o '" + dir.file(object) + "'");
}

opened::opened(const std::string &path, flagword flags, const char *target,
               qel_format_kind kind) {
  file = qel_open_read(path.c_str(), target);
  if (!file) return;
  file->flags |= flags;
  if (!qel_identify_format(file, kind)) {
    // The pointer is cleared after the close, so the destructor doesn't close the file a second
    // time and callers see a failed identification as null.
    qel_close_file(file);
    file = nullptr;
  }
}

opened::~opened() {
  if (file) qel_close_file(file);
}

uint64_t get_le(const std::string &bytes, size_t at, int width) {
  uint64_t value = 0;
  // Goes from the highest byte down: for the bytes 34 12 and width 2, value is 0x12 and then
  // 0x1234. An offset past the end throws from at().
  for (int i = width - 1; i >= 0; i--)
    value = value << 8 | (unsigned char)bytes.at(at + i);
  return value;
}

void put_le(std::string &bytes, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; i++) bytes.at(at + i) = char(value >> (8 * i));
}

bool find_elf64_section(const std::string &bytes, const std::string &name,
                        elf64_section *out) {
  // An ELF64 header is 64 bytes, so the fixed offsets read below are all inside the string.
  if (bytes.size() < 64) return false;
  uint64_t shoff = get_le(bytes, 0x28, 8);
  unsigned shentsize = get_le(bytes, 0x3a, 2), shnum = get_le(bytes, 0x3c, 2),
           shstrndx = get_le(bytes, 0x3e, 2);
  if (shoff + uint64_t(shnum) * shentsize > bytes.size()) return false;
  // The section-name table is itself a section; 0x18 is where a section header keeps its file
  // offset.
  uint64_t strings = get_le(bytes, shoff + shstrndx * shentsize + 0x18, 8);
  for (unsigned i = 0; i < shnum; i++) {
    size_t at = shoff + i * shentsize;
    uint64_t name_at = strings + get_le(bytes, at, 4);
    if (name_at >= bytes.size()) continue;
    if (strcmp(bytes.c_str() + name_at, name.c_str()) != 0) continue;
    *out = {at, get_le(bytes, at + 8, 8), get_le(bytes, at + 0x18, 8),
            get_le(bytes, at + 0x20, 8)};
    return true;
  }
  return false;
}

}  // namespace containers

namespace containers {

bool write_pieces(const std::string &path, const char *target,
                  const std::vector<piece> &pieces, qel_vma start,
                  asymbol **symbols, unsigned symbol_count) {
  qel *out = qel_open_write(path.c_str(), target);
  if (!out) return false;
  bool ok = qel_start_format(out, FORMAT_OBJECT);
  qel_set_entry_address(out, start);
  if (ok && symbols) ok = qel_install_symbol_table(out, symbols, symbol_count);
  std::vector<asection *> made;
  for (size_t i = 0; ok && i < pieces.size(); i++) {
    const char *name = pieces[i].name;
    if (!name) {
      // The generated name comes from the output file's arena, so it outlasts this pass of the
      // loop. Sixteen bytes hold ".s", up to 13 digits and the NUL.
      char *made_name = static_cast<char *>(qel_arena_alloc(out, 16));
      snprintf(made_name, 16, ".s%zu", i);
      name = made_name;
    }
    asection *s = qel_new_section_with_flags(out, name, pieces[i].flags);
    ok = s != nullptr;
    if (!s) break;
    s->vma = s->lma = pieces[i].lma;
    s->size = pieces[i].bytes.size();
    made.push_back(s);
  }
  // made[i] belongs to pieces[i], because the first loop adds one section per piece in order and
  // any failure there clears ok.
  for (size_t i = 0; ok && i < made.size(); i++)
    ok = qel_section_store_contents(out, made[i], pieces[i].bytes.data(), 0,
                                    pieces[i].bytes.size());
  // The file is closed even after a failed step, and a failing close makes the whole write fail.
  bool closed = qel_close_file(out);
  return ok && closed;
}

}  // namespace containers
