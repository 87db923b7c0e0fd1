// Steps of the PE private-data printer over section tables: the function
// table of .pdata (the AArch64 two-word form, the 20-byte form and the
// compressed form), the base relocations of
// .reloc and the debug directory with its CodeView records.
#include <cstdlib>
#include <memory>
#include <vector>

#include "objfile/coff/pe-print.h"
#include "objfile/qel-arch.h"

namespace {

using pe_print::heap_bytes;
using pe_print::read_section;

// A fixup's type is a 4-bit value: 0 to 11 index this table directly, and 12 to 15 share the last
// entry.
constexpr const char *base_reloc_type_names[13] = {
    "ABSOLUTE", "HIGH",           "LOW",   "HIGHLOW",  "HIGHADJ",
    "MIPS_JMPADDR", "SECTION",    "REL32", "RESERVED1", "MIPS_JMPADDR16",
    "DIR64",    "HIGH3ADJ",       "UNKNOWN",
};

constexpr const char *debug_type_names[17] = {
    "Unknown", "COFF",          "CodeView",      "FPO",     "Misc",   "Exception",
    "Fixup",   "OMAP-to-SRC",   "OMAP-from-SRC", "Borland", "Reserved", "CLSID",
    "Feature", "CoffGrp",       "ILTCG",         "MPX",     "Repro",
};

// The .pdata section when it has contents and PE section data, after its
// size warning (entries of `entry_size` bytes) and the table's heading;
// its virtual size in *vsize.
asection *begin_pdata(qel *file, FILE *out, unsigned entry_size, const char *heading,
                      qel_size_type *vsize) {
  asection *section = qel_section_named(file, ".pdata");
  if (!section || !(section->flags & SECTION_HAS_CONTENTS)) return nullptr;
  const coff_section_data *cs = coff_section_data_of(section);
  if (!cs || !cs->pe) return nullptr;
  *vsize = cs->pe->virtual_size;
  // This is only a warning, as the printers stop at the last whole entry. A virtual size of 20
  // with 8-byte entries gives at most two rows and leaves 4 bytes unprinted.
  if (*vsize % entry_size != 0)
    fprintf(out, "warning, .pdata section size (%ld) is not a multiple of %d\n",
            (long)*vsize, int(entry_size));
  fprintf(out, "\nThe Function Table (interpreted .pdata section contents)\n");
  fputs(heading, out);
  return section;
}

// The .pdata contents for a table of `entry_size`-byte entries, after the
// heading; NULL when nothing more is to be printed.
heap_bytes read_function_table(qel *file, FILE *out, unsigned entry_size, const char *heading,
                               asection **section, qel_size_type *vsize) {
  *section = begin_pdata(file, out, entry_size, heading, vsize);
  if (!*section || (*section)->size == 0) return nullptr;
  // The callers loop up to the virtual size, so a section with fewer bytes than that is turned
  // away here to keep them within the contents.
  if ((*section)->size < *vsize) {
    fprintf(out, "Virtual size of .pdata section (%ld) larger than real size (%ld)\n",
            (long)*vsize, (long)(*section)->size);
    return nullptr;
  }
  return read_section(file, *section);
}

// Finds a symbol by address for the compressed printer; symbols are read
// once into the caller's cache.
const char *pe_symbol_name_at(qel *file, qel_vma address,
                              std::vector<asymbol *> *cache) {
  // An empty cache means that no symbols have been read, so a failed read is tried again at the
  // next lookup.
  if (cache->empty()) {
    if (!(file->flags & FILE_HAS_SYMBOLS)) return nullptr;
    long bytes = file->target->symbol_table_bytes(file);
    if (bytes <= 0) return nullptr;
    cache->resize(size_t(bytes) / sizeof(asymbol *) + 1);
    long count = file->target->read_symbols(file, cache->data());
    cache->resize(count > 0 ? size_t(count) : 0);
    if (cache->empty()) return nullptr;
  }
  for (asymbol *s : *cache)
    if (s->section && s->value + s->section->vma == address) return s->name;
  return nullptr;
}

// AArch64 entries are two words: the function's start RVA and its unwind
// word, which either holds the RVA of an .xdata record (flag 0) or packs
// the whole unwind description into the word (flags 1 and 2).
void print_aarch64_unwind_word(qel *file, FILE *out, uint32_t w) {
  const unsigned flag = w & 3;
  if (flag == 0) {
    fputs("  xdata ", out);
    qel_print_address(file, out, w);
    return;
  }
  if (flag == 3) {
    fputs("  reserved", out);
    return;
  }
  // The length counts 4-byte instructions and the frame 16-byte units, hence the factors. The word
  // 0x02620041 prints as length 64, RegF 0, RegI 2, H 0, CR 3, frame 64.
  fprintf(out, "  packed%s: length %u, RegF %u, RegI %u, H %u, CR %u, frame %u",
          flag == 2 ? " fragment" : "", ((w >> 2) & 0x7FF) * 4, (w >> 13) & 7,
          (w >> 16) & 0xF, (w >> 20) & 1, (w >> 21) & 3, ((w >> 23) & 0x1FF) * 16);
}

void print_aarch64_function_table(qel *file, FILE *out) {
  asection *section = nullptr;
  qel_size_type vsize = 0;
  heap_bytes contents = read_function_table(file, out, 8,
                                            " vma:\t\tBegin    Unwind\n"
                                            "     \t\tAddress  Data\n",
                                            &section, &vsize);
  if (!contents) return;
  const qel_byte *d = contents.get();
  for (qel_size_type i = 0; i + 8 <= vsize; i += 8) {
    const uint32_t begin = pe_print::data32(file, d + i),
                   unwind = pe_print::data32(file, d + i + 4);
    // An all-zero entry ends the table, even when the virtual size covers more.
    if (begin == 0 && unwind == 0) break;
    fputc(' ', out);
    qel_print_address(file, out, i + section->vma);
    fputc('\t', out);
    qel_print_address(file, out, begin);
    fprintf(out, " %08lx", (unsigned long)unwind);
    print_aarch64_unwind_word(file, out, unwind);
    fputc('\n', out);
  }
}

}  // namespace

namespace pe_print {

// The architecture selects the entry form. AArch64 goes to its 8-byte printer; for the rest, an
// entry is five 32-bit words. A missing, empty or unreadable table just ends the printing.
void print_function_table(qel *file, FILE *out) {
  if (qel_arch_of(file) == ARCH_AARCH64) {
    print_aarch64_function_table(file, out);
    return;
  }
  asection *section = nullptr;
  qel_size_type vsize = 0;
  heap_bytes contents = read_function_table(
      file, out, 20,
      " vma:\t\tBegin    End      EH       EH       PrologEnd  Exception\n"
      "     \t\tAddress  Address  Handler  Data     Address    Mask\n",
      &section, &vsize);
  if (!contents) return;
  const qel_byte *d = contents.get();
  for (qel_size_type i = 0; i + 20 <= vsize; i += 20) {
    const uint32_t begin = data32(file, d + i), end = data32(file, d + i + 4),
                   handler = data32(file, d + i + 8), data = data32(file, d + i + 12),
                   prolog = data32(file, d + i + 16);
    if ((begin | end | handler | data | prolog) == 0) break;
    fputc(' ', out);
    qel_print_address(file, out, i + section->vma);
    fputc('\t', out);
    // The low two bits of the handler and of the prologue end are not part of the address, so they
    // are masked out. The last column joins three of them: handler 0x2001 and prologue end 0x1003
    // print as 0x2000 and 0x1000, with mask 3 | (1 << 2) = 7.
    const qel_vma words[] = {begin, end, handler & ~3u, data, prolog & ~3u};
    for (size_t w = 0; w < 5; w++) {
      if (w) fputc(' ', out);
      qel_print_address(file, out, words[w]);
    }
    fprintf(out, "   %x", (prolog & 3) | ((handler & 1) << 2));
    fputc('\n', out);
  }
}

// Walks blocks that each have an 8-byte header, holding a page address and a chunk size, followed
// by 16-bit fixups. A zero chunk size ends the walk.
void print_base_relocations(qel *file, FILE *out) {
  asection *section = qel_section_named(file, ".reloc");
  if (!section || section->size == 0 || !(section->flags & SECTION_HAS_CONTENTS)) return;
  fprintf(out, "\n\nPE File Base Relocations (interpreted .reloc section contents)\n");
  heap_bytes contents = read_section(file, section);
  if (!contents || section->size < 8) return;
  const qel_byte *d = contents.get();
  const qel_size_type end = section->size;
  qel_size_type p = 0;
  while (p + 8 <= end) {
    const uint32_t va = data32(file, d + p), chunk = data32(file, d + p + 4);
    if (chunk == 0) break;
    // The count is worked out in signed arithmetic, so a chunk smaller than its header shows a
    // negative number and not a huge one: 12 gives 2, and 4 gives -2.
    fprintf(out, "\nVirtual Address: %08lx Chunk size %ld (0x%lx) Number of fixups %ld\n",
            (unsigned long)va, (long)chunk, (unsigned long)chunk,
            (long)((int64_t(chunk) - 8) / 2));
    // A chunk larger than the rest of the section is cut to the section's end, which keeps the
    // inner loop within the contents.
    const qel_size_type block_end = chunk > end - p ? end : p + chunk;
    qel_size_type q = p + 8;
    for (int counter = 0; q + 2 <= block_end; counter++) {
      const uint32_t w = data16(file, d + q);
      q += 2;
      // The top 4 bits are the type and the low 12 the offset in the page: 0xA010 in the block at
      // 0x2000 is a DIR64 fixup at 0x2010.
      const unsigned type = w >> 12;
      fprintf(out, "\treloc %4d offset %4x [%4lx] %s", counter, w & 0xFFF,
              (unsigned long)(va + (w & 0xFFF)),
              base_reloc_type_names[type > 11 ? 12 : type]);
      // Type 4 uses the following word as its parameter, so that word is printed on the same line
      // and stepped over. `counter` moves too, so the numbers count words and not fixups.
      if (type == 4 && q + 2 <= block_end) {
        fprintf(out, " (%4x)", data16(file, d + q));
        q += 2;
        counter++;
      }
      fputc('\n', out);
    }
    // `q` is at least `p + 8`, so the walk advances even when the chunk size is below the header's
    // own size.
    p = q;
  }
}

// Turns the directory's RVA into an address, finds the section around it and prints one row for
// each whole 28-byte entry. The size checks come before the contents are read, because the rows
// index them by `offset` without further tests.
void print_debug_directory(qel *file, FILE *out) {
  const pe_optional_extras &pe = pe_data(file)->extras;
  const pe_data_directory &dir = pe.directories[PE_DEBUG_DIRECTORY];
  if (dir.size == 0) return;
  const qel_vma address = pe.image_base + dir.address;
  asection *section = section_holding(file, address);
  if (!section) {
    fprintf(out, "\nThere is a debug directory, but the section containing it could not be found\n");
    return;
  }
  if (!(section->flags & SECTION_HAS_CONTENTS)) {
    fprintf(out, "\nThere is a debug directory in %s, but that section has no contents\n",
            section->name);
    return;
  }
  if (section->size < dir.size) {
    fprintf(out, "\nError: section %s contains the debug data starting address but it is too small\n",
            section->name);
    return;
  }
  fprintf(out, "\nThere is a debug directory in %s at 0x%lx\n\n", section->name,
          (unsigned long)address);
  const qel_size_type offset = address - section->vma;
  // The directory may start late in the section, so the room after its start counts too. With a
  // 512-byte section, offset 496 and a 28-byte directory, the earlier test passes but only 16
  // bytes remain.
  if (section->size - offset < dir.size) {
    fprintf(out, "The debug data size field in the data directory is too big for the section");
    return;
  }
  fprintf(out, "Type                Size     Rva      Offset\n");
  heap_bytes contents = read_section(file, section);
  if (!contents) return;
  for (qel_size_type i = 0; i < dir.size / 28; i++) {
    pe_debug_directory_entry e;
    _qel_pe_swap_debug_entry_in(file, contents.get() + offset + i * 28, &e);
    fprintf(out, " %2ld  %14s %08lx %08lx %08lx\n", (long)e.type,
            debug_type_names[e.type > 16 ? 0 : e.type], (unsigned long)e.data_size,
            (unsigned long)e.data_address, (unsigned long)e.data_position);
    if (e.type != 2) continue;
    pe_codeview_record record;
    char *pdb = nullptr;
    // The record is found by its file position, not through the section. After a successful read
    // the path string is this function's to free.
    if (!_qel_pe_read_codeview_record(file, file_ptr(e.data_position), e.data_size,
                                      &record, &pdb))
      continue;
    const uint32_t s = record.cv_signature;
    // The signature is printed from the low byte up, so 0x53445352 shows as RSDS.
    fprintf(out, "(format %c%c%c%c signature ", int(s & 0xff), int((s >> 8) & 0xff),
            int((s >> 16) & 0xff), int(s >> 24));
    for (uint32_t j = 0; j < record.signature_length; j++)
      fprintf(out, "%02x", record.signature[j]);
    fprintf(out, " age %ld pdb %s)\n", (long)record.age, pdb && *pdb ? pdb : "(none)");
    free(pdb);
  }
  if (dir.size % 28 != 0)
    fprintf(out, "The debug directory size is not a multiple of the debug directory entry size\n");
}

}  // namespace pe_print

// Where the other function-table printers give up on a virtual size above the real one, this one
// prints up to the smaller of the two. It returns false only when the contents cannot be read; a
// missing or empty section counts as success.
bool _qel_pe_print_compressed_pdata(qel *file, FILE *out) {
  using pe_print::data32;
  qel_size_type vsize = 0;
  asection *section =
      begin_pdata(file, out, 8,
                  " vma:\t\tBegin    Prolog   Function Flags    Exception EH\n"
                  "     \t\tAddress  Length   Length   32b exc  Handler   Data\n",
                  &vsize);
  if (!section) return true;
  if (section->size == 0) return true;
  heap_bytes contents = read_section(file, section);
  if (!contents) return false;
  const qel_byte *d = contents.get();
  // Handler data is looked up in .text. Without that section, or without PE data for it, rows end
  // after the flags.
  asection *text = qel_section_named(file, ".text");
  if (text && !(coff_section_data_of(text) && coff_section_data_of(text)->pe))
    text = nullptr;
  std::vector<asymbol *> symbols;
  const qel_size_type limit = vsize < section->size ? vsize : section->size;
  for (qel_size_type i = 0; i + 8 <= limit; i += 8) {
    const uint32_t begin = data32(file, d + i), w = data32(file, d + i + 4);
    if (begin == 0 && w == 0) break;
    fputc(' ', out);
    qel_print_address(file, out, i + section->vma);
    fputc('\t', out);
    qel_print_address(file, out, begin);
    fputc(' ', out);
    // The second word packs four fields: prologue length in bits 0 to 7, function length in bits 8
    // to 29, then two single-bit flags. 0x40002004 gives 4, 0x20, 1 and 0.
    qel_print_address(file, out, w & 0xFF);
    fputc(' ', out);
    qel_print_address(file, out, (w >> 8) & 0x3FFFFF);
    fputc(' ', out);
    fprintf(out, "%2d  %2d   ", int((w >> 30) & 1), int((w >> 31) & 1));
    qel_byte handler_bytes[8];
    // The handler and its data are the two words just before the function, so `at` is 8 less than
    // the function's offset in .text: a start of 0x1040 with .text at 0x1000 gives 0x38.
    const qel_vma at = text ? qel_vma(begin) - text->vma - 8 : 0;
    if (text && pe_section_range_readable(file, text, at, 8) &&
        qel_section_fetch_contents(file, text, handler_bytes, file_ptr(at), 8)) {
      const uint32_t handler = data32(file, handler_bytes),
                     data = data32(file, handler_bytes + 4);
      fprintf(out, "%08x  ", handler);
      fprintf(out, "%08x", data);
      if (handler != 0)
        if (const char *name = pe_symbol_name_at(file, handler, &symbols))
          fprintf(out, " (%s) ", name);
    }
    fputc('\n', out);
  }
  return true;
}
