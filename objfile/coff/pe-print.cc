// The PE private-data printer: file characteristics, time stamp, the
// PE32+ optional header, the data directories, and the import and export
// tables; the later steps (.pdata, .reloc, debug directory, .rsrc) live in
// pe-print-data.cc and pe-print-rsrc.cc.
#include "objfile/coff/pe-print.h"

#include <cstdlib>
#include <ctime>
#include <memory>

#include "objfile/qel-arch.h"
#include "objfile/qel-io.h"

using namespace pe_print;

namespace {

// Indexed by directory number, so the order is fixed: print_exports reads slot 0 and print_imports
// slot 1 of the same numbering.
constexpr const char *data_directory_names[PE_DIRECTORY_COUNT] = {
    "Export Directory [.edata (or where ever we found it)]",
    "Import Directory [parts of .idata]",
    "Resource Directory [.rsrc]",
    "Exception Directory [.pdata]",
    "Security Directory",
    "Base Relocation Directory [.reloc]",
    "Debug Directory",
    "Description Directory",
    "Special Directory",
    "Thread Storage Directory [.tls]",
    "Load Configuration Directory",
    "Bound Import Directory",
    "Import Address Table Directory",
    "Delay Import Directory",
    "CLR Runtime Header",
    "Reserved",
};

constexpr const char *subsystem_names[15] = {
    "unspecified",   "NT native",
    "Windows GUI",   "Windows CUI",
    "unspecified",   "unspecified",
    "unspecified",   "POSIX CUI",
    "unspecified",   "Wince CUI",
    "EFI application", "EFI boot service driver",
    "EFI runtime driver", "SAL runtime driver",
    "XBOX",
};
// Bit n is set when subsystem n has a name worth printing. Bits 4, 5, 6 and 8 are clear, so those
// values appear as a bare number, while 0 is set and does print "unspecified". A new name in the
// table needs its bit here too.
constexpr uint32_t named_subsystems = 0x7E8F;

// One row of a flag table; `bit` is a mask tested with &, not a bit number.
struct flag_name {
  uint32_t bit;
  const char *name;
};

// Bits with no row here, such as 0x0010 and 0x0040, show up only in the hexadecimal value that
// print_headers writes first.
constexpr flag_name file_flag_names[] = {
    {0x0001, "relocations stripped"},
    {0x0002, "executable"},
    {0x0004, "line numbers stripped"},
    {0x0008, "symbols stripped"},
    {0x0020, "large address aware"},
    {0x0080, "little endian"},
    {0x0100, "32 bit words"},
    {0x0200, "debugging information removed"},
    {0x0400, "copy to swap file if on removable media"},
    {0x0800, "copy to swap file if on network media"},
    {0x1000, "system file"},
    {0x2000, "DLL"},
    {0x4000, "run only on uniprocessor machine"},
    {0x8000, "big endian"},
};

constexpr flag_name dll_flag_names[] = {
    {0x0020, "HIGH_ENTROPY_VA"}, {0x0040, "DYNAMIC_BASE"},
    {0x0080, "FORCE_INTEGRITY"}, {0x0100, "NX_COMPAT"},
    {0x0200, "NO_ISOLATION"},    {0x0400, "NO_SEH"},
    {0x0800, "NO_BIND"},         {0x1000, "APPCONTAINER"},
    {0x2000, "WDM_DRIVER"},      {0x4000, "GUARD_CF"},
    {0x8000, "TERMINAL_SERVICE_AWARE"},
};

// A time stamp that a reproducible link wrote: the debug directory holds
// an entry of type 16 (Repro).
bool timestamp_is_hash(qel *file) {
  const pe_optional_extras &pe = pe_data(file)->extras;
  const pe_data_directory &dir = pe.directories[PE_DEBUG_DIRECTORY];
  if (dir.size == 0) return false;
  // Directory addresses are RVAs while sections carry full addresses, so the image base is added
  // before the lookup.
  asection *section = section_holding(file, pe.image_base + dir.address);
  if (!section || !(section->flags & SECTION_HAS_CONTENTS) ||
      section->size < dir.size)
    return false;
  // For an image base of 0x400000, a directory at 0x2010 and a section at 0x402000, the offset is
  // 0x10. section_holding has established that it is below the section's size, so the next
  // subtraction cannot wrap.
  const qel_vma offset = pe.image_base + dir.address - section->vma;
  if (section->size - offset < dir.size) return false;
  heap_bytes contents = read_section(file, section);
  if (!contents) return false;
  const qel_byte *raw = contents.get();
  // Each debug directory entry takes 28 bytes; a size of 90 gives three entries and the six bytes
  // left over are ignored.
  for (qel_size_type i = 0; i < dir.size / 28; i++) {
    pe_debug_directory_entry entry;
    _qel_pe_swap_debug_entry_in(file, raw + offset + i * 28, &entry);
    if (entry.type == 16) return true;
  }
  return false;
}

void print_headers(qel *file, FILE *out) {
  const pe_file_data *data = pe_data(file);
  const pe_optional_extras &pe = data->extras;
  const uint32_t flags = data->real_file_flags;
  fprintf(out, "\nCharacteristics 0x%x\n", flags);
  for (const flag_name &f : file_flag_names)
    if (flags & f.bit) fprintf(out, "\t%s\n", f.name);

  // A link that wrote a hash leaves a value with no meaning as a date, so it is printed in
  // hexadecimal instead of going through ctime.
  if (timestamp_is_hash(file)) {
    fprintf(out, "\nTime/Date\t\t%08lx", (unsigned long)data->coff.timestamp);
    fputs("\t(This is a reproducible build file hash, not a timestamp)\n", out);
  } else {
    time_t t = time_t(data->coff.timestamp);
    // ctime gives local time, so the text depends on the time zone of the machine running this.
    // Its result already ends in a newline, and the fallback for a null result supplies one, so
    // the line is closed either way.
    const char *text = ctime(&t);
    fprintf(out, "\nTime/Date\t\t%s", text ? text : "\n");
  }

  fprintf(out, "Magic\t\t\t%04x", pe.magic);
  // An unknown magic keeps just its number; the newline comes from the next format string in every
  // case.
  if (pe.magic == 0x107) fprintf(out, "\t(%s)", "ROM");
  else if (pe.magic == 0x10B) fprintf(out, "\t(%s)", "PE32");
  else if (pe.magic == 0x20B) fprintf(out, "\t(%s)", "PE32+");
  fprintf(out, "\nMajorLinkerVersion\t%d\n", pe.major_linker_version);
  fprintf(out, "MinorLinkerVersion\t%d\n", pe.minor_linker_version);

  // Each label after the first starts with the newline that ends the previous row, and the format
  // string after the loop ends the last one. Keep this pattern when adding or reordering rows.
  const struct {
    const char *label;
    qel_vma value;
  } addresses[] = {
      {"SizeOfCode\t\t", pe.code_size},
      {"\nSizeOfInitializedData\t", pe.initialized_data_size},
      {"\nSizeOfUninitializedData\t", pe.uninitialized_data_size},
      {"\nAddressOfEntryPoint\t", pe.entry},
      {"\nBaseOfCode\t\t", pe.base_of_code},
      {"\nImageBase\t\t", pe.image_base},
  };
  for (const auto &a : addresses) {
    fputs(a.label, out);
    qel_print_address(file, out, a.value);
  }

  fprintf(out, "\nSectionAlignment\t%08x\n", pe.section_alignment);
  fprintf(out, "FileAlignment\t\t%08x\n", pe.file_alignment);
  fprintf(out, "MajorOSystemVersion\t%d\n", pe.major_os_version);
  fprintf(out, "MinorOSystemVersion\t%d\n", pe.minor_os_version);
  fprintf(out, "MajorImageVersion\t%d\n", pe.major_image_version);
  fprintf(out, "MinorImageVersion\t%d\n", pe.minor_image_version);
  fprintf(out, "MajorSubsystemVersion\t%d\n", pe.major_subsystem_version);
  fprintf(out, "MinorSubsystemVersion\t%d\n", pe.minor_subsystem_version);
  fprintf(out, "Win32Version\t\t%08x\n", pe.win32_version);
  fprintf(out, "SizeOfImage\t\t%08x\n", pe.image_size);
  fprintf(out, "SizeOfHeaders\t\t%08x\n", pe.headers_size);
  fprintf(out, "CheckSum\t\t%08x\n", pe.checksum);

  fprintf(out, "Subsystem\t\t%08x", pe.subsystem);
  // The range test comes first because it guards both the shift and the index into the 15 names.
  if (pe.subsystem < 15 && (named_subsystems >> pe.subsystem) & 1)
    fprintf(out, "\t(%s)", subsystem_names[pe.subsystem]);

  fprintf(out, "\nDllCharacteristics\t%08x\n", pe.dll_characteristics);
  for (const flag_name &f : dll_flag_names)
    if (pe.dll_characteristics & f.bit) fprintf(out, "%s%s\n", "\t\t\t\t\t", f.name);

  const struct {
    const char *label;
    qel_vma value;
  } sizes[] = {
      {"SizeOfStackReserve\t", pe.stack_reserve},
      {"\nSizeOfStackCommit\t", pe.stack_commit},
      {"\nSizeOfHeapReserve\t", pe.heap_reserve},
      {"\nSizeOfHeapCommit\t", pe.heap_commit},
  };
  for (const auto &s : sizes) {
    fputs(s.label, out);
    qel_print_address(file, out, s.value);
  }
  fprintf(out, "\nLoaderFlags\t\t%08lx\n", (unsigned long)pe.loader_flags);
  fprintf(out, "NumberOfRvaAndSizes\t%08lx\n", (unsigned long)pe.rva_count);

  fprintf(out, "\nThe Data Directory\n");
  // Prints every slot of the table, empty ones included, whatever count `rva_count` holds.
  for (unsigned i = 0; i < PE_DIRECTORY_COUNT; i++) {
    fprintf(out, "Entry %1x ", i);
    qel_print_address(file, out, pe.directories[i].address);
    fprintf(out, " %08lx ", (unsigned long)pe.directories[i].size);
    fprintf(out, "%s\n", data_directory_names[i]);
  }
}

// Text at `offset` of a buffer of `size` bytes, cut at the buffer's end.
void print_bounded(FILE *out, const char *format, const qel_byte *buffer,
                   qel_size_type size, qel_size_type offset, qel_size_type cut = 0) {
  // Callers must pass an offset no larger than `size`, or this subtraction wraps and the bound is
  // lost; each of them compares the offset with the size beforehand.
  qel_size_type room = size - offset;
  // `cut` holds back bytes at the buffer's end: with size 0x200, offset 0x1f0 and cut 1, at most
  // 15 bytes are printed.
  room = room > cut ? room - cut : 0;
  // The precision of %.*s is an int, hence the clamp. printf stops at a zero byte or at the
  // precision, whichever comes first, so the text may lack a terminator.
  fprintf(out, format, int(room > 0x7fffffff ? 0x7fffffff : room),
          reinterpret_cast<const char *>(buffer + offset));
}

// The FirstThunk array of one import descriptor: its bytes and length.
struct thunk_data {
  // Points either into the import section's contents, which the caller keeps alive, or into
  // `owned`.
  const qel_byte *bytes = nullptr;
  qel_size_type size = 0;
  // Set only when the array lies in another section; the buffer is freed with this object, so
  // `bytes` must not outlive it.
  heap_bytes owned;
};

// Finds the FirstThunk array; false (after any message) sends the
// descriptor loop to the next descriptor.
bool locate_first_thunk(qel *file, FILE *out, asection *import_section,
                        const qel_byte *contents, qel_size_type size, qel_vma adj,
                        uint32_t first_thunk, uint32_t idx, thunk_data *ft) {
  const qel_vma image_base = pe_data(file)->extras.image_base;
  // The descriptor has a single array serving both purposes. The caller has already checked that
  // idx - adj is below `size`.
  if (first_thunk == idx) {
    ft->bytes = contents + (idx - adj);
    ft->size = size - (idx - adj);
    return true;
  }
  asection *section = section_holding(file, image_base + first_thunk);
  if (!section) {
    fprintf(out, "\nThere is a first thunk, but the section containing it could not be found\n");
    return false;
  }
  const qel_vma offset = image_base + first_thunk - section->vma;
  // The import section is already in memory, so its bytes are borrowed instead of being read a
  // second time.
  if (section == import_section) {
    if (offset >= size) return false;
    ft->bytes = contents + offset;
    ft->size = size - offset;
    return true;
  }
  const qel_size_type length = section->size - offset;
  // Checking the range against the section and the file before the allocation keeps a false
  // section size from asking for a huge buffer.
  if (!pe_section_range_readable(file, section, offset, length)) return false;
  auto *buffer = static_cast<qel_byte *>(malloc(length ? length : 1));
  if (!buffer) return false;
  // Ownership passes before the read, so a failed fetch frees the buffer when the caller's object
  // goes.
  ft->owned.reset(buffer);
  if (!qel_section_fetch_contents(file, section, buffer, file_ptr(offset), length))
    return false;
  ft->bytes = buffer;
  ft->size = length;
  return true;
}

void print_import_entries(qel *file, FILE *out, const qel_byte *contents,
                          qel_size_type size, qel_vma adj, uint32_t idx,
                          uint32_t time_stamp, uint32_t first_thunk,
                          const thunk_data &ft) {
  const qel_size_type base = idx - adj;
  // Walks eight-byte PE32+ entries, stopping at an all-zero entry or when fewer than eight bytes
  // remain. The two halves are read as separate 32-bit values.
  for (qel_size_type j = 0; base + j + 8 <= size; j += 8) {
    const uint32_t lo = data32(file, contents + base + j);
    const uint32_t hi = data32(file, contents + base + j + 4);
    if (lo == 0 && hi == 0) break;
    // The top bit of the 64-bit entry marks an import by ordinal, held in the low 16 bits.
    if (hi & 0x80000000u) {
      fprintf(out, "\t%08lx  %5u  <none> <none>", (unsigned long)(first_thunk + j),
              lo & 0xFFFF);
    } else {
      // Otherwise the low half is the RVA of a two-byte hint followed by the name. With adj
      // 0x2000, an entry of 0x2150 has its hint at offset 0x150 and its name at 0x152. An RVA
      // below adj wraps and is reported as corrupt.
      const qel_size_type m = qel_vma(lo) - adj;
      if (m < size && m + 2 < size) {
        fprintf(out, "\t%08lx  <none>  %04x  ", (unsigned long)(first_thunk + j),
                data16(file, contents + m));
        print_bounded(out, "%.*s", contents, size, m + 2);
      } else {
        fprintf(out, "\t<corrupt: 0x%08lx>", (unsigned long)lo);
      }
    }
    // The bound address is shown only for a descriptor with a time stamp and a first-thunk array
    // of its own. That array can be shorter than the lookup table, so its length is tested apart
    // from the loop's; four bytes are enough because only the low half is printed.
    if (j + 4 <= ft.size && time_stamp != 0 && first_thunk != 0 && first_thunk != idx)
      fprintf(out, "\t%08lx", (unsigned long)data32(file, ft.bytes + j));
    fputc('\n', out);
  }
}

void print_imports(qel *file, FILE *out) {
  const pe_optional_extras &pe = pe_data(file)->extras;
  const pe_data_directory &dir = pe.directories[1];
  asection *section;
  qel_vma address;
  // Without a directory entry, a section called .idata is taken as the table, and its absence is
  // no error: the function returns silently. A directory entry that leads nowhere does get a
  // message.
  if (dir.address == 0 && dir.size == 0) {
    section = qel_section_named(file, ".idata");
    if (!section || !(section->flags & SECTION_HAS_CONTENTS) || section->size == 0)
      return;
    address = section->vma;
  } else {
    address = pe.image_base + dir.address;
    section = section_holding(file, address);
    if (!section) {
      fprintf(out, "\nThere is an import table, but the section containing it could not be found\n");
      return;
    }
    if (!(section->flags & SECTION_HAS_CONTENTS)) {
      fprintf(out, "\nThere is an import table in %s, but that section has no contents\n",
              section->name);
      return;
    }
  }
  fprintf(out, "\nThere is an import table in %s at 0x%lx\n", section->name,
          (unsigned long)address);
  fprintf(out, "\nThe Import Tables (interpreted %s section contents)\n", section->name);
  fprintf(out, " vma:            Hint    Time      Forward  DLL       First\n"
               "                 Table   Stamp     Chain    Name      Thunk\n");
  heap_bytes contents = read_section(file, section);
  if (!contents) return;
  const qel_byte *raw = contents.get();
  // The RVA of the section's first byte; subtracting it from an RVA gives an offset into `raw`,
  // and adding it to an offset gives the RVA shown in the vma column.
  const qel_vma adj = section->vma - pe.image_base;
  const qel_size_type size = section->size;
  // Descriptors are 20 bytes each. The walk is bounded by the section's end and the terminating
  // descriptor, not by the directory's size.
  for (qel_size_type offset = address - section->vma; offset + 20 <= size; offset += 20) {
    const qel_byte *d = raw + offset;
    const uint32_t hint = data32(file, d), time_stamp = data32(file, d + 4),
                   forward = data32(file, d + 8), name = data32(file, d + 12),
                   first_thunk = data32(file, d + 16);
    fprintf(out, " %08lx\t", (unsigned long)(offset + adj));
    fprintf(out, "%08lx %08lx %08lx %08lx %08lx\n", (unsigned long)hint,
            (unsigned long)time_stamp, (unsigned long)forward, (unsigned long)name,
            (unsigned long)first_thunk);
    // The terminator is recognised by these two fields alone, and after its row has been printed,
    // so a listing normally closes with a row of zeros.
    if (hint == 0 && first_thunk == 0) break;
    const qel_size_type name_offset = qel_vma(name) - adj;
    // A name outside the section ends the whole table, whereas a bad lookup table or first thunk
    // further down skips just this descriptor.
    if (name_offset >= size) break;
    print_bounded(out, "\n\tDLL Name: %.*s\n", raw, size, name_offset, 1);
    // The lookup table that `hint` points to is preferred; when it is zero, the first-thunk array
    // holds the same kind of entries and is walked in its place.
    const uint32_t idx = hint ? hint : first_thunk;
    if (idx == 0 || qel_vma(idx) - adj >= size) {
      fputc('\n', out);
      continue;
    }
    fprintf(out, "\tvma:     Ordinal  Hint  Member-Name  Bound-To\n");
    // Declared inside the loop so that a buffer read for one descriptor is released before the
    // next.
    thunk_data ft;
    if (!locate_first_thunk(file, out, section, raw, size, adj, first_thunk, idx, &ft))
      continue;
    print_import_entries(file, out, raw, size, adj, idx, time_stamp, first_thunk, ft);
    fputc('\n', out);
  }
}

bool fits_in_file(qel *file, asection *section, qel_size_type offset,
                  qel_size_type length) {
  const ufile_ptr file_size = qel_file_byte_size(file);
  // A size of 0 means the file's size is not known, and the range is then accepted.
  if (file_size == 0) return true;
  const ufile_ptr position = ufile_ptr(section->file_position);
  // Each subtraction relies on the test before it, so none can wrap. In a file of 0x1000 bytes
  // with the section at 0x800, offset 0x200 leaves room for a length of up to 0x600.
  return position <= file_size && offset <= file_size - position &&
         length <= file_size - position - offset;
}

void print_export_address_table(qel *file, FILE *out, const qel_byte *data,
                                qel_size_type datasize, qel_vma adj, uint32_t eat,
                                uint32_t count, uint32_t ordinal_base) {
  fprintf(out, "\nExport Address Table -- Ordinal Base %ld\n", (long)ordinal_base);
  fprintf(out, "\t          Ordinal  Address  Type\n");
  // `data` starts at the export directory and `adj` is the RVA of its first byte, so an address
  // below the directory wraps and fails the test against `datasize`.
  const qel_size_type start = qel_vma(eat) - adj;
  // Computed in 64 bits: a count of 0x40000000 gives 0x100000004, where 32 bits would wrap to 4
  // and pass. The extra 4 asks for one slot's worth of bytes beyond the table.
  const uint64_t span = uint64_t(count) * 4 + 4;
  if (start >= datasize || span > datasize - start) {
    fprintf(out, "\tInvalid Export Address Table rva (0x%lx) or entry count (0x%lx)\n",
            (unsigned long)eat, (unsigned long)count);
    return;
  }
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t e = data32(file, data + start + 4 * qel_size_type(i));
    // A zero slot is an unused ordinal; it is skipped, but `i` still advances, so later entries
    // keep their ordinals.
    if (e == 0) continue;
    const qel_size_type at = qel_vma(e) - adj;
    // An address inside the export directory is a forwarder string, any other the exported item
    // itself. For a directory at RVA 0x5000 of size 0x100, 0x1200 is an export and 0x5080 a
    // forwarder whose text is at offset 0x80.
    if (at >= datasize) {
      fprintf(out, "\t[%4ld] +base[%4ld] %08lx %s\n", (long)i, (long)(i + ordinal_base),
              (unsigned long)e, "Export RVA");
    } else {
      fprintf(out, "\t[%4ld] +base[%4ld] %08lx %s -- ", (long)i,
              (long)(i + ordinal_base), (unsigned long)e, "Forwarder RVA");
      print_bounded(out, "%.*s\n", data, datasize, at);
    }
  }
}

void print_export_names(qel *file, FILE *out, const qel_byte *data,
                        qel_size_type datasize, qel_vma adj, uint32_t npt,
                        uint32_t ot, uint32_t n, uint32_t ordinal_base) {
  fprintf(out, "\n[Ordinal/Name Pointer] Table -- Ordinal Base %ld\n", (long)ordinal_base);
  fprintf(out, "\t          Ordinal   Hint Name\n");
  // Two parallel arrays with `n` items each: four-byte name RVAs and two-byte ordinals, matched by
  // index. Both must lie wholly inside the directory's data before the loop reads either.
  const qel_size_type names = qel_vma(npt) - adj, ordinals = qel_vma(ot) - adj;
  if (npt < adj || names >= datasize || uint64_t(n) * 4 >= datasize - names) {
    fprintf(out, "\tInvalid Name Pointer Table rva (0x%lx) or entry count (0x%lx)\n",
            (unsigned long)npt, (unsigned long)n);
    return;
  }
  if (ot < adj || ordinals >= datasize || uint64_t(n) * 2 >= datasize - ordinals) {
    fprintf(out, "\tInvalid Ordinal Table rva (0x%lx) or entry count (0x%lx)\n",
            (unsigned long)ot, (unsigned long)n);
    return;
  }
  for (uint32_t i = 0; i < n; i++) {
    // The stored value is an index into the export address table without the base: 3 with an
    // ordinal base of 1 is printed as [3] and +base[4].
    const uint32_t ord = data16(file, data + ordinals + 2 * qel_size_type(i));
    const uint32_t p = data32(file, data + names + 4 * qel_size_type(i));
    const qel_size_type at = qel_vma(p) - adj;
    // A bad name RVA spoils only its own row; the remaining names are still listed.
    if (at < datasize) {
      fprintf(out, "\t[%4ld] +base[%4ld]  %04lx ", (long)ord, (long)(ord + ordinal_base),
              (unsigned long)i);
      print_bounded(out, "%.*s\n", data, datasize, at);
    } else {
      fprintf(out, "\t[%4ld] +base[%4ld]  %04lx <corrupt offset: %lx>\n", (long)ord,
              (long)(ord + ordinal_base), (unsigned long)i, (unsigned long)p);
    }
  }
}

void print_exports(qel *file, FILE *out) {
  const pe_optional_extras &pe = pe_data(file)->extras;
  const pe_data_directory &dir = pe.directories[0];
  asection *section;
  qel_size_type dataoff, datasize;
  // The directory entry wins, and its size then limits everything read below. Only when it is
  // empty is the whole .edata section taken as the table.
  if (dir.address != 0 || dir.size != 0) {
    section = section_holding(file, pe.image_base + dir.address);
    if (!section) {
      fprintf(out, "\nThere is an export table, but the section containing it could not be found\n");
      return;
    }
    dataoff = pe.image_base + dir.address - section->vma;
    datasize = dir.size;
  } else {
    section = qel_section_named(file, ".edata");
    if (!section || section->size == 0) return;
    dataoff = 0;
    datasize = section->size;
  }
  // The fixed header is 40 bytes, the last field read being the four bytes at offset 36. This test
  // lets the header reads below go unchecked.
  if (datasize < 40) {
    fprintf(out, "\nThere is an export table in %s, but it is too small (%d)\n",
            section->name, int(datasize));
    return;
  }
  if (!(section->flags & SECTION_HAS_CONTENTS) || dataoff > section->size ||
      datasize > section->size - dataoff ||
      !fits_in_file(file, section, dataoff, datasize)) {
    fprintf(out, "\nThere is an export table in %s, but contents cannot be read\n",
            section->name);
    return;
  }
  fprintf(out, "\nThere is an export table in %s at 0x%lx\n", section->name,
          (unsigned long)(section->vma + dataoff));
  // Holds the directory's own bytes, not the whole section, so the tables and names are looked up
  // within that range only.
  heap_bytes buffer(static_cast<qel_byte *>(malloc(datasize)));
  if (!buffer ||
      !qel_section_fetch_contents(file, section, buffer.get(), file_ptr(dataoff), datasize))
    return;
  const qel_byte *d = buffer.get();
  const uint32_t flags = data32(file, d), stamp = data32(file, d + 4);
  const uint32_t major = data16(file, d + 8), minor = data16(file, d + 10);
  const uint32_t name = data32(file, d + 12), base = data32(file, d + 16);
  const uint32_t address_count = data32(file, d + 20), name_count = data32(file, d + 24);
  const uint32_t eat = data32(file, d + 28), npt = data32(file, d + 32),
                 ot = data32(file, d + 36);
  // Includes `dataoff`, since the buffer starts at the directory: a section at RVA 0x5000 with the
  // directory 0x40 in gives 0x5040. The helpers below depend on this pairing of `d` and `adj`.
  const qel_vma adj = section->vma - pe.image_base + dataoff;

  fprintf(out, "\nThe Export Tables (interpreted %s section contents)\n\n", section->name);
  fprintf(out, "Export Flags \t\t\t%lx\n", (unsigned long)flags);
  fprintf(out, "Time/Date stamp \t\t%lx\n", (unsigned long)stamp);
  fprintf(out, "Major/Minor \t\t\t%d/%d\n", int(major), int(minor));
  fprintf(out, "Name \t\t\t\t");
  qel_print_address(file, out, name);
  if (name < adj || name >= adj + datasize)
    fprintf(out, "(outside .edata section)\n");
  else
    print_bounded(out, " %.*s\n", d, datasize, name - adj);
  fprintf(out, "Ordinal Base \t\t\t%ld\n", (long)base);
  fprintf(out, "Number in:\n");
  fprintf(out, "\tExport Address Table \t\t%08lx\n", (unsigned long)address_count);
  fprintf(out, "\t[Name Pointer/Ordinal] Table\t%08lx\n", (unsigned long)name_count);
  fprintf(out, "Table Addresses\n");
  fprintf(out, "\tExport Address Table \t\t");
  qel_print_address(file, out, eat);
  fprintf(out, "\n\tName Pointer Table \t\t");
  qel_print_address(file, out, npt);
  fprintf(out, "\n\tOrdinal Table \t\t\t");
  qel_print_address(file, out, ot);
  fputc('\n', out);
  print_export_address_table(file, out, d, datasize, adj, eat, address_count, base);
  print_export_names(file, out, d, datasize, adj, npt, ot, name_count, base);
}

}  // namespace

namespace pe_print {

heap_bytes read_section(qel *file, asection *section) {
  qel_byte *raw = nullptr;
  // The buffer must come from malloc, because heap_bytes releases it with free; `raw` starts null
  // so that the failure path can free it whether or not it was set.
  if (!qel_malloc_and_get_section(file, section, &raw)) {
    free(raw);
    return nullptr;
  }
  return heap_bytes(raw);
}

asection *section_holding(qel *file, qel_vma address) {
  for (asection *s = file->sections_first; s; s = s->next)
    if (s->vma <= address && address - s->vma < s->size) return s;
  return nullptr;
}

}  // namespace pe_print

bool pe_section_range_readable(qel *file, asection *section, qel_size_type offset,
                               qel_size_type length) {
  // Tests the range against the section's stated size first, then against the real file through
  // fits_in_file, as a header can claim more than the file holds.
  if (!(section->flags & SECTION_HAS_CONTENTS) || offset > section->size ||
      length > section->size - offset)
    return false;
  return fits_in_file(file, section, offset, length);
}

bool _qel_pe_print_file_private(qel *file, FILE *stream) {
  // Without format data there is nothing to print, which counts as success; the steps below read
  // that data unchecked.
  if (!file->format_data) return true;
  print_headers(file, stream);
  print_imports(file, stream);
  print_exports(file, stream);
  const coff_swap_table *table = coff_backend(file);
  // A target can supply its own exception table printer. The pointer is cast to the signature used
  // here, so whatever is stored must really be a bool function taking a qel and a FILE. Its result
  // is ignored, like any trouble in the other steps.
  if (table->print_exception_table)
    reinterpret_cast<bool (*)(qel *, FILE *)>(table->print_exception_table)(file, stream);
  else
    print_function_table(file, stream);
  print_base_relocations(file, stream);
  print_debug_directory(file, stream);
  print_resources(file, stream);
  return true;
}

// Adapter for callers that pass the stream as an untyped pointer; it must be a FILE.
bool pei_print_file_private(qel *file, void *stream) {
  return _qel_pe_print_file_private(file, static_cast<FILE *>(stream));
}
