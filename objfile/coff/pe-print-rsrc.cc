// The .rsrc step of the PE private-data printer: each resource directory
// tree with its named and ID entries and data leaves, every read checked
// against the end of the section so that a damaged tree ends in a message.
#include <cstdlib>
#include <memory>

#include "objfile/coff/pe-print.h"

using pe_print::data16;
using pe_print::data32;

namespace {

// State of one walk over the contents; positions are offsets from the
// contents' start, and `end + 1` is the answer for a corrupt tree.
struct rsrc_walk {
  qel *file;
  FILE *out;
  const qel_byte *data;
  qel_size_type end;
  // The RVA that corresponds to offset 0, so subtracting it turns an RVA into an offset: with a
  // bias of 0x3000, RVA 0x3050 is offset 0x50.
  qel_vma rva_bias;
  qel_size_type first_string = 0;
  bool saw_string = false;
  qel_size_type first_data = 0;
  bool saw_data = false;

  // One past `end`, because `end` itself is a real answer: a leaf's data may stop exactly where
  // the section does.
  qel_size_type corrupt() const { return end + 1; }
  uint32_t u16(qel_size_type at) const { return data16(file, data + at); }
  uint32_t u32(qel_size_type at) const { return data32(file, data + at); }
};

// Directories and entries call each other, each passing its level plus one, so tables sit at
// levels 0, 2 and 4. A table at level 6 is refused, which also ends a tree whose offsets lead back
// to an earlier table.
qel_size_type pe_print_rsrc_directory(rsrc_walk &w, int level, qel_size_type table);

qel_size_type print_rsrc_name(rsrc_walk &w, uint32_t value) {
  // A name offset is either relative to the section (top bit) or an RVA.
  const qel_size_type name = (value & 0x80000000u)
                                 ? qel_size_type(value & 0x7FFFFFFF)
                                 : qel_size_type(qel_vma(value) - w.rva_bias);
  // An RVA below the bias wraps to a huge offset and fails the second test, which has to come
  // before the subtraction in the third.
  if (name == 0 || name > w.end || w.end - name <= 2) {
    fprintf(w.out, "<corrupt string offset: %#lx>\n", (unsigned long)name);
    return w.corrupt();
  }
  // Keeps the first name met in walk order, which need not be the one with the lowest offset.
  if (!w.saw_string) {
    w.first_string = name;
    w.saw_string = true;
  }
  const uint32_t length = w.u16(name);
  fprintf(w.out, "name: [val: %08lx len %d]: ", (unsigned long)value, int(length));
  // The length counts two-byte units after a two-byte count: a name at 0x100 with length 5 needs
  // 0x100 + 2 + 10 = 0x10c to be below `end`.
  if (name + 2 + 2 * qel_size_type(length) >= w.end) {
    fprintf(w.out, "<corrupt string length: %#x>\n", length);
    return w.corrupt();
  }
  for (uint32_t i = 0; i < length; i++) {
    const char c = char(w.data[name + 2 + 2 * qel_size_type(i)]);
    if (c > 0 && c < 32)
      fprintf(w.out, "^%c", c | 0x40);
    else
      fprintf(w.out, "%.1s", &c);
  }
  return 0;
}

qel_size_type pe_print_rsrc_entry(rsrc_walk &w, int level, qel_size_type entry,
                                  bool named) {
  if (entry >= w.end || w.end - entry <= 8) return w.corrupt();
  fprintf(w.out, "%03x %*.s Entry: ", unsigned(entry), level, "");
  const uint32_t first = w.u32(entry);
  if (named) {
    if (print_rsrc_name(w, first) == w.corrupt()) return w.corrupt();
  } else {
    fprintf(w.out, "ID: %#08lx", (unsigned long)first);
  }
  const uint32_t v = w.u32(entry + 4);
  fprintf(w.out, ", Value: %#08lx\n", (unsigned long)v);
  // With the top bit set, the other 31 bits are a subdirectory's offset from the contents' start;
  // otherwise the value is the offset of a 16-byte leaf.
  if (v & 0x80000000u) {
    const qel_size_type sub = v & 0x7FFFFFFF;
    if (sub == 0 || sub > w.end) return w.corrupt();
    return pe_print_rsrc_directory(w, level + 1, sub);
  }
  const qel_size_type leaf = v;
  if (leaf >= w.end || w.end - leaf <= 16) return w.corrupt();
  const uint32_t address = w.u32(leaf), size = w.u32(leaf + 4),
                 codepage = w.u32(leaf + 8), reserved = w.u32(leaf + 12);
  fprintf(w.out, "%03x %*.s  Leaf: Addr: %#08lx, Size: %#08lx, Codepage: %d\n",
          unsigned(v), level, "", (unsigned long)address, (unsigned long)size,
          int(codepage));
  if (reserved != 0) return w.corrupt();
  const qel_size_type at = qel_vma(address) - w.rva_bias;
  // An address below the bias wraps and fails the first test, so `end - at` cannot wrap in the
  // second.
  if (at > w.end || size > w.end - at) return w.corrupt();
  if (!w.saw_data) {
    w.first_data = at;
    w.saw_data = true;
  }
  return at + size;
}

qel_size_type pe_print_rsrc_directory(rsrc_walk &w, int level, qel_size_type table) {
  if (table >= w.end || w.end - table <= 16) return w.corrupt();
  fprintf(w.out, "%03x %*.s ", unsigned(table), level, "");
  switch (level) {
    case 0: fprintf(w.out, "Type"); break;
    case 2: fprintf(w.out, "Name"); break;
    case 4: fprintf(w.out, "Language"); break;
    default:
      fprintf(w.out, "<unknown directory type: %d>\n", level);
      return w.corrupt();
  }
  const uint32_t named = w.u16(table + 12), ids = w.u16(table + 14);
  fprintf(w.out, " Table: Char: %d, Time: %08lx, Ver: %d/%d, Num Names: %d, IDs: %d\n",
          int(w.u32(table)), (unsigned long)w.u32(table + 4), int(w.u16(table + 8)),
          int(w.u16(table + 10)), int(named), int(ids));
  // Entries follow the 16-byte header, named ones first: a table at 0 with one name and two IDs
  // has entries at 16, 24 and 32, and `entry` ends at 40.
  qel_size_type entry = table + 16, furthest = 0;
  for (uint32_t i = 0; i < named + ids; i++, entry += 8) {
    const qel_size_type reached = pe_print_rsrc_entry(w, level + 1, entry, i < named);
    if (reached >= w.end) return reached;
    if (reached > furthest) furthest = reached;
  }
  // Leaf data can lie before or after the table, so the larger of the two ends tells the caller
  // where this tree stops.
  return furthest > entry ? furthest : entry;
}

}  // namespace

namespace pe_print {

void print_resources(qel *file, FILE *out) {
  if (!coff_data(file)->pe) return;
  asection *section = qel_section_named(file, ".rsrc");
  if (!section || !(section->flags & SECTION_HAS_CONTENTS) || section->size == 0) return;
  heap_bytes contents = read_section(file, section);
  if (!contents) return;
  const qel_byte *raw = contents.get();
  fflush(out);
  fprintf(out, "\nThe .rsrc Resource Directory section:\n");
  rsrc_walk w{file, out, raw, section->size, section->vma - pe_data(file)->extras.image_base};
  const unsigned power = section->alignment_power < 32 ? section->alignment_power : 32;
  const qel_size_type alignment = qel_size_type(1) << power;
  qel_size_type position = 0;
  while (position < w.end) {
    const qel_size_type reached = pe_print_rsrc_directory(w, 0, position);
    if (reached == w.corrupt()) {
      fprintf(out, "Corrupt .rsrc section detected!\n");
      break;
    }
    // Rounds up to the section's alignment, a power of two: 0x4d with alignment 4 becomes (0x4d +
    // 3) & ~3 = 0x50.
    const qel_size_type aligned = (reached + alignment - 1) & ~(alignment - 1);
    w.rva_bias += aligned - position;
    if (aligned == w.end - 4 || aligned >= w.end) break;
    qel_size_type next = aligned + 1;
    while (next < w.end && raw[next] == 0) next++;
    if (next >= w.end) break;
    fprintf(out, "\nWARNING: Extra data in .rsrc section - it will be ignored by Windows:\n");
    position = next;
  }
  // Reached after a corrupt tree as well, so offsets noted before the damage are still reported.
  if (w.saw_string)
    fprintf(out, " String table starts at offset: %#03x\n", unsigned(w.first_string));
  if (w.saw_data)
    fprintf(out, " Resources start at offset: %#03x\n", unsigned(w.first_data));
}

}  // namespace pe_print
