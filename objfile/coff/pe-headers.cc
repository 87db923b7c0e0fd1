// PE32+ conversions shared by the three PE/COFF targets: 18-byte symbol
// and aux entries, line numbers, the optional header with its data
// directories, the image and object file headers and the section header
// with the fixed characteristics of well-known section names.
#include <cstring>

#include "objfile/coff/coff-bytes.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-link.h"

using namespace coff_bytes;

namespace {

// Translates PE32+ symbols, line numbers and headers between their fixed disk layouts and internal
// structs, field by field at byte offsets. Reading the optional header makes the entry point and
// text start absolute, and writing it makes them relative to the image base again. Writing also
// derives sizes and several directories from the section list, so sections need their final sizes,
// addresses and file positions first. The section header writer adjusts flags by section name.
// Several writers change the internal struct they are given, so later code sees the values as
// written.
bool is_function_type(int type) { return (type & 0x30) == 0x20; }

// Tells whether bytes 8 to 15 of an aux entry hold a line offset and an end index. Reading and
// writing both ask here, so they agree on the layout; for other symbols those bytes are neither
// read nor filled, and stay zero.
bool has_line_pointer(int storage_class, int type) {
  return storage_class == 100 || storage_class == 101 ||
         is_function_type(type) || storage_class == 10 ||
         storage_class == 12 || storage_class == 15;
}

// Gives a class-104 symbol of section 0 the number of the section of its
// name, making an empty linker section when none has it.
void settle_empty_section_symbol(qel *file, internal_syment *s) {
  // Eight name characters may come without a NUL, so the ninth byte leaves room for one.
  char buffer[9];
  const char *name = _qel_coff_internal_syment_name(file, s, buffer);
  if (!name) {
    _qel_report_error("%pB: unable to find name for empty section", file);
    qel_set_error(QEL_E_BAD_TARGET);
    return;
  }
  if (asection *found = qel_section_named(file, name))
    s->section_number = int32_t(found->target_index);
  // This also catches a section that was found but has no number yet: its target_index of 0 leads
  // to a new section just as a missing one does.
  if (s->section_number == 0) {
    uint32_t highest = 0;
    for (asection *sec = file->sections_first; sec; sec = sec->next)
      if (sec->target_index > highest) highest = sec->target_index;
    size_t length = strlen(name) + 1;
    // The name may sit in the local buffer, so the new section gets an arena copy that outlives
    // this call.
    auto *copy = static_cast<char *>(qel_arena_alloc(file, length));
    if (!copy) {
      _qel_report_error("%pB: out of memory creating name for empty section",
                        file);
      return;
    }
    memcpy(copy, name, length);
    asection *made = qel_new_section_with_flags(
        file, copy,
        SECTION_ALLOCATED | SECTION_LOADED | SECTION_DATA |
            SECTION_HAS_CONTENTS | SECTION_LINKER_MADE);
    if (!made) {
      _qel_report_error("%pB: unable to create fake empty section", file);
      return;
    }
    // One past the highest number in use can't collide with an existing section: with sections 1,
    // 2 and 5 the new one becomes 6.
    made->target_index = highest + 1;
    made->alignment_power = 2;
    s->section_number = int32_t(made->target_index);
  }
  // Reached only when a section number was settled; after a failure the symbol keeps its old class
  // and section 0.
  s->storage_class = C_STAT;
}

void symbol_name_in(const void *external, internal_syment *internal) {
  memcpy(internal->n.inline_name, external, 8);
}

}  // namespace

// ---- symbols ----

void _qel_pe_swap_symbol_in(qel *file, const void *external,
                            internal_syment *internal) {
  *internal = {};
  // A zero first byte means the name is in the string table and bytes 4 to 7 hold its offset.
  // Otherwise the name is stored inline, up to 8 characters and without a NUL when all 8 are used.
  if (*at(external, 0) == 0) {
    internal->n.table.zeroes = 0;
    internal->n.table.offset = get32(file, external, 4);
  } else {
    symbol_name_in(external, internal);
  }
  internal->value = get32(file, external, 8);
  // Just the two top values are negative. The rest stay unsigned, so section 40000 is read as
  // 40000 and not as a negative number.
  uint16_t number = get16(file, external, 12);
  internal->section_number = number == 0xFFFE   ? -2
                             : number == 0xFFFF ? -1
                                                : int32_t(number);
  internal->type = get16(file, external, 14);
  internal->storage_class = *at(external, 16);
  internal->aux_count = *at(external, 17);
  // Section symbols become static ones with value 0, so the rest of the library handles a single
  // form. Section 0 must first be resolved by name.
  if (internal->storage_class == C_SECT) {
    internal->value = 0;
    if (internal->section_number == 0)
      settle_empty_section_symbol(file, internal);
    else
      internal->storage_class = C_STAT;
  }
}

unsigned _qel_pe_swap_symbol_out(qel *file, internal_syment *internal,
                                 void *external) {
  memset(external, 0, 18);
  if (internal->n.table.zeroes == 0) {
    put32(file, 0, external, 0);
    put32(file, internal->n.table.offset, external, 4);
  } else {
    memcpy(external, internal->n.inline_name, 8);
  }
  // An absolute value beyond 32 bits is written relative to the section
  // that holds it.
  if (internal->value > 0xffffffffu && internal->section_number == -1) {
    for (asection *s = file->sections_first; s; s = s->next) {
      if (internal->value >= s->vma &&
          internal->value - s->vma < (qel_vma(1) << 32)) {
        internal->value -= s->vma;
        internal->section_number = int32_t(s->target_index);
        break;
      }
    }
  }
  put32(file, internal->value, external, 8);
  int32_t n = internal->section_number;
  // Reverses the mapping of the reader, so -2 and -1 go back to 0xFFFE and 0xFFFF.
  put16(file, n == -2 ? 0xFFFE : n == -1 ? 0xFFFF : uint16_t(n), external, 12);
  put16(file, internal->type, external, 14);
  *at(external, 16) = internal->storage_class;
  *at(external, 17) = internal->aux_count;
  return 18;
}

// ---- aux entries ----

void _qel_pe_swap_aux_in(qel *file, const void *external, int type,
                         int storage_class, int, int,
                         internal_aux_entry *internal) {
  // The entry's layout depends on class and type, and some paths below set few fields; clearing
  // first gives the others a known zero.
  memset(internal, 0, sizeof *internal);
  if (storage_class == C_FILE) {
    if (*at(external, 0) == 0) {
      internal->file.table.zeroes = 0;
      internal->file.table.offset = get32(file, external, 4);
    } else {
      // The name is read from the raw entries by the normaliser.
      memcpy(internal->file.inline_name, external, 8);
    }
    return;
  }
  // This test must come before the symbol layout, since a section definition uses the same bytes
  // for other fields.
  if (is_section_definition(storage_class, type)) {
    section_definition_in(file, external, internal);
    return;
  }
  internal->symbol.tag.index = get32(file, external, 0);
  // Bytes 4 to 7 are one 32-bit size for a function but two 16-bit fields, line and size, for
  // other symbols. The type passed in must be that of the symbol owning the entry.
  if (is_function_type(type)) {
    internal->symbol.function_size = get32(file, external, 4);
  } else {
    internal->symbol.line_size.line = get16(file, external, 4);
    internal->symbol.line_size.size = get16(file, external, 6);
  }
  if (has_line_pointer(storage_class, type)) {
    internal->symbol.line_offset = get32(file, external, 8);
    internal->symbol.end.index = get32(file, external, 12);
  }
}

unsigned _qel_pe_swap_aux_out(qel *file, const internal_aux_entry *internal,
                              int type, int storage_class, int, int,
                              void *external) {
  // Clears the bytes that the chosen layout leaves out, so no stale memory reaches the file.
  memset(external, 0, 18);
  if (storage_class == C_FILE) {
    if (internal->file.inline_name[0] != 0) {
      memcpy(external, internal->file.inline_name,
             sizeof internal->file.inline_name);
    } else {
      put32(file, 0, external, 0);
      put32(file, internal->file.table.offset, external, 4);
    }
    return 18;
  }
  if (is_section_definition(storage_class, type)) {
    section_definition_out(file, internal, external);
    return 18;
  }
  put32(file, internal->symbol.tag.index, external, 0);
  if (is_function_type(type)) {
    put32(file, internal->symbol.function_size, external, 4);
  } else {
    put16(file, internal->symbol.line_size.line, external, 4);
    put16(file, internal->symbol.line_size.size, external, 6);
  }
  if (has_line_pointer(storage_class, type)) {
    put32(file, internal->symbol.line_offset, external, 8);
    put32(file, internal->symbol.end.index, external, 12);
  }
  return 18;
}

// ---- line numbers ----

void _qel_pe_swap_line_in(qel *file, const void *external,
                          internal_line_number *internal) {
  internal->addr.address = get32(file, external, 0);
  internal->line = get16(file, external, 4);
}

unsigned _qel_pe_swap_line_out(qel *file, const internal_line_number *internal,
                               void *external) {
  put32(file, internal->addr.address, external, 0);
  put16(file, internal->line, external, 4);
  // A record is 6 bytes on disk, a 4-byte address and a 2-byte line, with no padding between
  // records.
  return 6;
}

// ---- optional header ----

void _qel_pe_swap_optional_header_in(qel *file, const void *external,
                                     internal_optional_header *internal) {
  const void *x = external;
  pe_optional_extras &pe = internal->pe;
  internal->magic = get16(file, x, 0);
  internal->linker_version = get16(file, x, 2);
  internal->text_size = get32(file, x, 4);
  internal->data_size = get32(file, x, 8);
  internal->bss_size = get32(file, x, 12);
  internal->entry = get32(file, x, 16);
  internal->text_start = get32(file, x, 20);

  // The same leading fields are kept a second time as they stand in the file. The adjustments at
  // the end touch the first set alone, so pe.entry remains relative to the image base.
  pe.magic = internal->magic;
  pe.major_linker_version = *at(x, 2);
  pe.minor_linker_version = *at(x, 3);
  pe.code_size = get32(file, x, 4);
  pe.initialized_data_size = get32(file, x, 8);
  pe.uninitialized_data_size = get32(file, x, 12);
  pe.entry = get32(file, x, 16);
  pe.base_of_code = get32(file, x, 20);
  // PE32+ has no base-of-data field, so the 8-byte image base starts right at offset 24.
  pe.image_base = get64(file, x, 24);
  pe.section_alignment = get32(file, x, 32);
  pe.file_alignment = get32(file, x, 36);
  // Six 16-bit version fields lie in a row from offset 40 to 51; the order of this table must
  // follow the file.
  int16_t *versions[] = {&pe.major_os_version,        &pe.minor_os_version,
                         &pe.major_image_version,     &pe.minor_image_version,
                         &pe.major_subsystem_version, &pe.minor_subsystem_version};
  for (int i = 0; i < 6; i++) *versions[i] = int16_t(get16(file, x, 40 + 2 * i));
  pe.win32_version = get32(file, x, 52);
  pe.image_size = get32(file, x, 56);
  pe.headers_size = get32(file, x, 60);
  pe.checksum = get32(file, x, 64);
  pe.subsystem = get16(file, x, 68);
  pe.dll_characteristics = get16(file, x, 70);
  pe.stack_reserve = get64(file, x, 72);
  pe.stack_commit = get64(file, x, 80);
  pe.heap_reserve = get64(file, x, 88);
  pe.heap_commit = get64(file, x, 96);
  pe.loader_flags = get32(file, x, 104);
  pe.rva_count = get32(file, x, 108);

  // rva_count comes from the file and may be larger or smaller than the array. The array bound
  // limits the loop, and entries past the stated count are zeroed without being read. An entry of
  // size 0 keeps address 0, whatever the file holds.
  for (unsigned i = 0; i < PE_DIRECTORY_COUNT; i++) {
    pe_data_directory &d = pe.directories[i];
    d = {};
    if (i >= pe.rva_count) continue;
    d.size = qel_size_type(int64_t(get_signed32(file, x, 112 + 8 * i + 4)));
    if (d.size) d.address = qel_vma(int64_t(get_signed32(file, x, 112 + 8 * i)));
  }
  // An entry of 0 means there is none and must stay 0. Otherwise 0x1000 with image base
  // 0x140000000 becomes 0x140001000.
  if (internal->entry) internal->entry += pe.image_base;
  if (internal->text_size) internal->text_start += pe.image_base;
}

namespace {

qel_vma align_to_file(qel_vma x, uint32_t file_alignment) {
  // Rounds up by masking, which needs a power of two: 0x201 at 0x200 gives 0x400. The mask is made
  // in the width of qel_vma so that high address bits survive, and alignment 0 leaves x unchanged.
  return file_alignment ? (x + file_alignment - 1) & -qel_vma(file_alignment)
                        : x;
}

// A data directory from the section of that name.
void directory_from_section(qel *file, pe_data_directory &d, const char *name,
                            qel_vma image_base) {
  asection *s = qel_section_named(file, name);
  // Without the section or its PE data the directory keeps what it held before.
  if (!s || !coff_section_data_of(s) || !coff_section_data_of(s)->pe) return;
  d.size = uint32_t(coff_section_data_of(s)->pe->virtual_size);
  if (d.size) {
    d.address = uint32_t(s->vma - image_base);
    // The flag makes the size loop of the optional header writer count this section as initialized
    // data, so these calls have to come before that loop.
    s->flags |= SECTION_DATA;
  }
}

}  // namespace

unsigned _qel_pe_swap_optional_header_out(qel *file,
                                          internal_optional_header *internal,
                                          void *external) {
  pe_file_data *data = pe_data(file);
  pe_optional_extras &pe = data->extras;
  const uint32_t fa = pe.file_alignment, sa = pe.section_alignment;
  const qel_vma ib = pe.image_base;
  void *x = external;

  static constexpr unsigned kept[] = {1, 9, 10, 12, 13};
  pe_data_directory saved[5];
  for (int i = 0; i < 5; i++) saved[i] = pe.directories[kept[i]];

  // The reverse of the reader's adjustment. It must run before text_size is replaced by the
  // computed total, because the old text_size says whether text_start was made absolute.
  if (internal->text_size) internal->text_start -= ib;
  if (internal->entry) internal->entry -= ib;
  internal->bss_size = align_to_file(internal->bss_size, fa);
  // The full directory array is written below, so the count must match it, whatever was read from
  // an input.
  pe.rva_count = PE_DIRECTORY_COUNT;

  directory_from_section(file, pe.directories[0], ".edata", ib);
  directory_from_section(file, pe.directories[2], ".rsrc", ib);
  directory_from_section(file, pe.directories[3], ".pdata", ib);
  for (int i = 0; i < 5; i++) pe.directories[kept[i]] = saved[i];
  // Directories 1, 9, 10, 12 and 13 are those _qel_pe_finish_final_link fills from symbols, and
  // they go out with those values. The import directory alone falls back to its section when no
  // address was set.
  if (pe.directories[1].address == 0)
    directory_from_section(file, pe.directories[1], ".idata", ib);
  if (data->has_reloc_section)
    directory_from_section(file, pe.directories[5], ".reloc", ib);

  qel_vma headers = 0, code = 0, initialized = 0, image = 0;
  for (asection *s = file->sections_first; s; s = s->next) {
    uint32_t aligned = uint32_t(align_to_file(s->size, fa));
    if (aligned == 0) continue;
    // The first non-empty section with a file position marks the end of the headers, so its
    // position serves as their size.
    if (headers == 0 && s->file_position) headers = s->file_position;
    const bool zeros_only = coff_section_data_of(s) && coff_section_data_of(s)->pe &&
                            coff_section_data_of(s)->pe->zeros_only;
    if ((s->flags & SECTION_DATA) && !zeros_only) initialized += aligned;
    if (s->flags & SECTION_CODE) code += aligned;
    coff_section_data *cs = coff_section_data_of(s);
    if (cs && cs->pe) {
      // Each section overwrites image, so the last non-empty one with PE data sets it and the list
      // has to be in address order. At offset 0x3000 with virtual size 0x234, file alignment 0x200
      // gives 0x3400 and section alignment 0x1000 then gives 0x4000.
      qel_vma end = s->vma - ib + align_to_file(cs->pe->virtual_size, fa);
      image = sa ? (end + sa - 1) & -qel_vma(sa) : end;
    }
  }
  pe.headers_size = uint32_t(headers);
  internal->text_size = code;
  internal->data_size = initialized;
  pe.image_size = uint32_t(image);

  put16(file, internal->magic, x, 0);
  // A default version goes out when neither byte was set. It is written as one word, low byte
  // first, so the major number is 2 and the minor 0x2F.
  if (pe.major_linker_version == 0 && pe.minor_linker_version == 0) {
    put16(file, 0x2F02, x, 2);
  } else {
    *at(x, 2) = pe.major_linker_version;
    *at(x, 3) = pe.minor_linker_version;
  }
  put32(file, internal->text_size, x, 4);
  put32(file, internal->data_size, x, 8);
  put32(file, internal->bss_size, x, 12);
  put32(file, internal->entry, x, 16);
  put32(file, internal->text_start, x, 20);
  put64(file, pe.image_base, x, 24);
  put32(file, pe.section_alignment, x, 32);
  put32(file, pe.file_alignment, x, 36);
  const int16_t versions[] = {pe.major_os_version,        pe.minor_os_version,
                              pe.major_image_version,     pe.minor_image_version,
                              pe.major_subsystem_version, pe.minor_subsystem_version};
  for (int i = 0; i < 6; i++) put16(file, uint16_t(versions[i]), x, 40 + 2 * i);
  put32(file, pe.win32_version, x, 52);
  put32(file, pe.image_size, x, 56);
  put32(file, pe.headers_size, x, 60);
  put32(file, pe.checksum, x, 64);
  put16(file, pe.subsystem, x, 68);
  put16(file, pe.dll_characteristics, x, 70);
  put64(file, pe.stack_reserve, x, 72);
  put64(file, pe.stack_commit, x, 80);
  put64(file, pe.heap_reserve, x, 88);
  put64(file, pe.heap_commit, x, 96);
  put32(file, pe.loader_flags, x, 104);
  put32(file, pe.rva_count, x, 108);
  for (unsigned i = 0; i < PE_DIRECTORY_COUNT; i++) {
    put32(file, pe.directories[i].address, x, 112 + 8 * i);
    put32(file, pe.directories[i].size, x, 112 + 8 * i + 4);
  }
  // 112 bytes of fixed fields and sixteen directories of 8 bytes each make 240.
  return 240;
}

// ---- file headers ----

namespace {

// base is where the COFF header starts in x: 0 for an object, 132 for an image, where the DOS part
// and signature come first. The time is passed separately because an image may replace it with the
// current one.
void put_coff_header(qel *file, const internal_file_header *h, void *x,
                     size_t base, uint64_t timestamp) {
  put16(file, h->machine, x, base);
  put16(file, h->section_count, x, base + 2);
  put32(file, timestamp, x, base + 4);
  put32(file, h->symbol_table_offset, x, base + 8);
  put32(file, h->symbol_count, x, base + 12);
  put16(file, h->optional_header_size, x, base + 16);
  put16(file, h->flags, x, base + 18);
}

}  // namespace

unsigned _qel_pe_swap_image_header_out(qel *file,
                                       internal_file_header *internal,
                                       void *external) {
  pe_file_data *data = pe_data(file);
  // Flag 0x0001 says that relocations were stripped, which must not be set when the image has a
  // .reloc section; 0x2000 marks a DLL.
  if (data->has_reloc_section) internal->flags &= ~0x0001;
  if (data->dll) internal->flags |= 0x2000;
  static constexpr uint16_t dos_words[30] = {
      0x5A4D, 0x0090, 0x0003, 0, 0x0004, 0, 0xFFFF, 0, 0x00B8, 0, 0, 0,
      0x0040, 0,      0,      0, 0,      0, 0,      0, 0,      0, 0, 0,
      0,      0,      0,      0, 0,      0};
  // 152 bytes are the 64-byte DOS header, the 64-byte stub, the 4-byte signature and the 20-byte
  // COFF header.
  memset(external, 0, 152);
  for (int i = 0; i < 30; i++) put16(file, dos_words[i], external, 2 * i);
  // Offset 60 holds the position of the signature: 0x80 is 128, right after the stub. If the
  // stub's length changes, this value and the offsets 128 and 132 below change with it.
  put32(file, 0x80, external, 60);
  memcpy(at(external, 64), data->dos_stub, 64);
  put32(file, NT_SIGNATURE, external, 128);
  // A stored timestamp of -1 asks for the current time; other values, 0 included, are written as
  // they are, which allows repeatable output.
  uint64_t timestamp = data->coff.timestamp == -1
                           ? qel_timestamp_now(0)
                           : uint64_t(data->coff.timestamp);
  put_coff_header(file, internal, external, 132, timestamp);
  return 20;
}

unsigned _qel_pe_swap_object_header_out(qel *file,
                                        internal_file_header *internal,
                                        void *external) {
  put_coff_header(file, internal, external, 0, uint64_t(internal->timestamp));
  return 20;
}

// ---- section headers ----

namespace {

struct known_section_flags {
  const char *name;
  uint32_t flags;
};

// Characteristics added to a section of exactly this name. They are combined with the bits it
// already has, and names not listed keep theirs unchanged.
constexpr known_section_flags pe_known_section_flags[] = {
    {".CRT", 0x40000040},   {".arch", 0x42400040},  {".bss", 0xC0000080},
    {".data", 0xC0000040},  {".didat", 0xC0000040}, {".edata", 0x40000040},
    {".idata", 0x40000040}, {".pdata", 0x40000040}, {".rdata", 0x40000040},
    {".reloc", 0x42000040}, {".rsrc", 0x40000040},  {".text", 0x60000020},
    {".tls", 0xC0000040},   {".xdata", 0x40000040},
};

}  // namespace

unsigned _qel_pe_swap_section_header_out(qel *file,
                                         internal_section_header *internal,
                                         void *external, asection *section) {
  const bool image = coff_file_is_image(file);
  const qel_vma ib = pe_data(file)->extras.image_base;
  void *x = external;
  memcpy(x, internal->name, 8);
  // The report does not stop the writing; the rest of the header is still filled in.
  if (internal->virtual_address < ib)
    _qel_report_error("%pB:%.8s: section below image base", file,
                      internal->name);
  put32(file, internal->virtual_address - ib, x, 12);

  qel_vma virtual_size, raw_size;
  // Flag 0x80 marks uninitialized data, which takes no file space in an image. A .bss of 0x600
  // bytes gets virtual size 0x600 and raw size 0 there, but virtual size 0 and raw size 0x600 in
  // an object.
  if (internal->characteristics & 0x80) {
    virtual_size = image ? internal->size : 0;
    raw_size = image ? 0 : internal->size;
  } else {
    virtual_size = image ? internal->physical_address : 0;
    raw_size = internal->size;
  }
  put32(file, virtual_size, x, 8);
  put32(file, raw_size, x, 16);
  put32(file, internal->contents_offset, x, 20);
  put32(file, internal->reloc_offset, x, 24);
  put32(file, internal->line_offset, x, 28);

  // The extra byte ends an 8-character name, which has no NUL in the header, so that strcmp can be
  // used.
  char name[9] = {};
  memcpy(name, internal->name, 8);
  for (const known_section_flags &row : pe_known_section_flags) {
    if (strcmp(name, row.name) != 0) continue;
    uint32_t flags = internal->characteristics;
    // The write bit is dropped first and returns only if the table row has it: .rdata with
    // 0xC0000040 ends as 0x40000040, while .data stays writable. A .text section keeps its write
    // bit unless the file asks for protected text.
    if (strcmp(name, ".text") != 0 || (file->flags & FILE_WRITE_PROTECT_TEXT))
      flags &= ~0x80000000u;
    uint32_t add = row.flags;
    // Allocated sections are not given the discardable bit by the table, which concerns .arch and
    // .reloc; a bit already present in the characteristics stays.
    if (section && (section->flags & SECTION_ALLOCATED)) add &= ~0x02000000u;
    internal->characteristics = flags | add;
    break;
  }
  put32(file, internal->characteristics, x, 36);

  unsigned result = 40;
  coff_file_data *data = coff_data(file);
  // An executable's .text carries its line count in both count fields.
  if (data->link && qel_link_output_kind_of(data->link) == LINK_OUTPUT_EXECUTABLE &&
      strcmp(name, ".text") == 0) {
    // The low half goes in the line field and the high half in the relocation field: 0x12345 lines
    // give 0x2345 at 34 and 1 at 32. Returning here skips the limits below, which assume separate
    // counts.
    put16(file, internal->line_count & 0xffff, x, 34);
    put16(file, (internal->line_count >> 16) & 0xffff, x, 32);
    return result;
  }
  // The field is filled with its maximum and the result 0 signals the failure, yet the relocation
  // count below is still written.
  if (internal->line_count > 0xffff) {
    _qel_report_error("%pB: line number overflow: 0x%lx > 0xffff", file,
                      static_cast<unsigned long>(internal->line_count));
    qel_set_error(QEL_E_TRUNCATED);
    put16(file, 0xffff, x, 34);
    result = 0;
  } else {
    put16(file, internal->line_count, x, 34);
  }
  // 0xffff itself is the overflow mark, so a count of exactly 0xffff takes the overflow path too.
  if (internal->reloc_count < 0xffff) {
    put16(file, internal->reloc_count, x, 32);
  } else {
    put16(file, 0xffff, x, 32);
    // The characteristics already went out above, so they are written again with the overflow
    // flag, which tells readers that the 16-bit count is not the real one.
    internal->characteristics |= 0x01000000;
    put32(file, internal->characteristics, x, 36);
  }
  return result;
}
