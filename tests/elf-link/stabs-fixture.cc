// Hand-made stabs objects: entries to assembly, and merged output back
// to entries.
#include "tests/elf-link/stabs-fixture.h"

#include <cstdio>
#include <cstring>

#include "objfile/qel-section.h"
#include "objfile/qel-target.h"
#include "tests/testlib/build.h"

namespace stabs_fixture {

// Converts between entry lists and 12-byte stab records in both directions. build_object lays out
// the records and their strings as assembler text, assembles it and opens the result, while
// read_entries decodes an opened object by taking records from read_raw and looking up each index
// in .stabstr. A missing section or failed read of .stab gives an empty list, so a reader sees no
// difference between that and no entries.
qel *build_object(const testlib::scratch_dir &dir, const std::string &base,
                  const std::string &source, const std::vector<entry> &entries,
                  unsigned stab_extra) {
  std::string strings = ".byte 0\n", stabs;
  // Offset 0 is the lone zero byte that starts the table, so the first real string lands at 1.
  uint32_t next = 1;
  // Returns the string's offset and moves on by its length plus the terminator: "a.c" gets 1 and
  // the next text gets 5. Equal texts are stored again, each with its own index.
  auto add = [&](const entry &e) {
    uint32_t index = 0;
    if (!e.text.empty()) {
      index = next;
      strings += ".asciz \"" + e.text + "\"\n";
      next += uint32_t(e.text.size() + 1);
    }
    return index;
  };
  uint32_t header_index = add({source, 0});
  for (const entry &e : entries)
    stabs += ".long " + std::to_string(add(e)) + "\n.byte " + std::to_string(e.type) +
             ", 0\n.short " + std::to_string(e.desc) + "\n.long " +
             std::to_string(e.value) + "\n";
  // Built after the loop because its last field is the full string table size, known only once
  // every text has been added.
  std::string header = ".long " + std::to_string(header_index) + "\n.byte 0, 0\n.short " +
                       std::to_string(entries.size()) + "\n.long " + std::to_string(next) +
                       "\n";
  std::string text = ".section .stab,\"\",@progbits\n" + header + stabs;
  for (unsigned i = 0; i < stab_extra; ++i) text += ".byte 0\n";
  text += ".section .stabstr,\"\",@progbits\n" + strings;

  std::string asm_path = dir.file(base + ".s"), object = dir.file(base + ".o");
  FILE *f = fopen(asm_path.c_str(), "w");
  if (!f) return nullptr;
  fputs(text.c_str(), f);
  fclose(f);
  std::string out;
  if (!testlib::assemble_object(asm_path, object, out)) return nullptr;
  qel *file = qel_open_read(object.c_str(), nullptr);
  if (file && !qel_identify_format(file, FORMAT_OBJECT)) {
    qel_close_file(file);
    return nullptr;
  }
  return file;
}

std::vector<raw_entry> read_raw(qel *file) {
  std::vector<raw_entry> out;
  asection *stab = qel_section_named(file, ".stab");
  if (!stab) return out;
  std::vector<qel_byte> bytes(stab->size);
  if (!qel_section_fetch_contents(file, stab, bytes.data(), 0, bytes.size())) return out;
  const qel_target_vector *t = file->target;
  // A tail shorter than 12 bytes is ignored: 40 bytes give three records.
  for (size_t at = 0; at + 12 <= bytes.size(); at += 12)
    out.push_back({uint32_t(t->data_get32(&bytes[at])), bytes[at + 4],
                   uint16_t(t->data_get16(&bytes[at + 6])),
                   uint32_t(t->data_get32(&bytes[at + 8]))});
  return out;
}

std::vector<entry> read_entries(qel *file) {
  std::vector<entry> out;
  asection *str = qel_section_named(file, ".stabstr");
  if (!str) return out;
  // The spare zero byte ends the last string even if the section does not.
  std::vector<char> strings(str->size + 1, 0);
  if (!qel_section_fetch_contents(file, str, strings.data(), 0, str->size)) return out;
  for (const raw_entry &r : read_raw(file))
    out.push_back({r.index < str->size ? std::string(&strings[r.index]) : "<bad>",
                   r.type, r.desc, r.value});
  return out;
}

}  // namespace stabs_fixture
