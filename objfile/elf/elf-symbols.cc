// ELF string tables and symbol tables: string lookups with their repair
// and range checks, raw symbol ranges (bounded by the table and by its
// extended-index table), the conversion of ELF symbols into library
// symbols, the symbol-array slots, the local-symbol cache and printing.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-versions.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-util.h"

// Symbol reading starts from the section headers kept in the file's ELF data. String sections are
// loaded on first use, given a terminating NUL if they lack one, and kept in their header for
// later lookups. Symbol ranges come either from an already decoded dt_symtab array or from the
// file, and the table reader turns them into arena records with a name, section, flags and
// version. Callers first ask for the array size, then pass an array of that size to the matching
// collect call, which also stores the count in the file. The local-symbol cache fetches single
// symbols through the same range reader.
bool qel_is_elf_file(const qel *file) {
  // An archive of an ELF target holds archive data, not ELF data.
  return file && file->target && file->target->flavour == FLAVOUR_ELF &&
         file->format_data != nullptr &&
         (qel_format_of(file) == FORMAT_OBJECT ||
          qel_format_of(file) == FORMAT_CORE);
}

// Reads from the current file position, so the caller must seek first. The block belongs to the
// file's arena and must not be passed to free.
void *_qel_elf_pool_read(qel *file, uint64_t size) {
  uint64_t file_size = qel_file_byte_size(file);
  // Checked before allocating, so a corrupt size field cannot ask for more memory than the file
  // has bytes. A file size of 0 skips the test.
  if (file_size != 0 && file_size < size) {
    qel_set_error(QEL_E_TRUNCATED);
    return nullptr;
  }
  void *block = qel_arena_alloc(file, size);
  if (!block) return nullptr;
  if (qel_read_bytes(block, size, file) != size) {
    qel_arena_release_to(file, block);
    return nullptr;
  }
  return block;
}

// The index must already be known to be in range; qel_elf_lookup_string checks it before calling.
char *_qel_elf_load_string_table(qel *file, unsigned int index) {
  Elf_Internal_Shdr *hdr = elf_tdata(file)->elf_sect_ptr[index];
  if (hdr->contents) return reinterpret_cast<char *>(hdr->contents);
  char *table = nullptr;
  if (hdr->sh_size != 0 &&
      qel_seek_to(file, file_ptr(hdr->sh_offset), SEEK_SET) == 0)
    table = static_cast<char *>(_qel_elf_pool_read(file, hdr->sh_size));
  if (!table) {
    // With the size cleared, a later call fails at once instead of repeating the read.
    hdr->sh_size = 0;
    return nullptr;
  }
  // With a NUL in the last byte, a string starting at any offset below sh_size ends inside the
  // table.
  if (table[hdr->sh_size - 1] != '\0') {
    _qel_report_error("%pB: string table [%u] is corrupt", file, index);
    table[hdr->sh_size - 1] = '\0';
  }
  hdr->contents = reinterpret_cast<unsigned char *>(table);
  return table;
}

// Offset 0 gives "" before the section index is even looked at. Otherwise null means failure, and
// a returned string points into the section's contents, so the caller must not free it.
const char *qel_elf_lookup_string(qel *file, unsigned int index,
                                  uint64_t offset) {
  if (offset == 0) return "";
  elf_file_data *data = elf_tdata(file);
  if (!data || !data->elf_sect_ptr || index >= data->num_elf_sections)
    return nullptr;
  Elf_Internal_Shdr *hdr = data->elf_sect_ptr[index];
  // Contents not yet loaded go through the loader, which repairs the terminator. Contents already
  // present are not repaired: they are accepted only if non-empty and ending in NUL.
  if (!hdr->contents) {
    if (hdr->sh_type != SHT_STRTAB && hdr->sh_type < SHT_LOOS) {
      _qel_report_error(
          "%pB: attempt to load strings from a non-string section (number %d)",
          file, index);
      return nullptr;
    }
    if (!_qel_elf_load_string_table(file, index)) return nullptr;
  } else if (hdr->sh_size == 0 || hdr->contents[hdr->sh_size - 1] != '\0') {
    return nullptr;
  }
  if (offset >= hdr->sh_size) {
    unsigned int shstrndx = data->elf_header.e_shstrndx;
    const char *table_name;
    // Stops endless recursion: when the bad offset is the name of the section-name table itself,
    // looking that name up would ask the same question again.
    if (index == shstrndx && offset == hdr->sh_name)
      table_name = ".shstrtab";
    else
      table_name = qel_elf_lookup_string(file, shstrndx, hdr->sh_name);
    _qel_report_error("%pB: invalid string offset %u >= %lu for section `%s'",
                      file, unsigned(offset), (unsigned long)hdr->sh_size,
                      table_name ? table_name : "");
    qel_set_error(QEL_E_BAD_VALUE);
    return nullptr;
  }
  return reinterpret_cast<const char *>(hdr->contents) + offset;
}

// With a null result the symbols come back in a heap array that the caller frees, unless the file
// has a dt_symtab array: then the pointer leads into that array and must not be freed. A count of
// 0 returns result unchanged, so null is not an error in that case.
Elf_Internal_Sym *qel_elf_get_elf_syms(qel *file, Elf_Internal_Shdr *hdr,
                                       uint64_t count, uint64_t first,
                                       Elf_Internal_Sym *result,
                                       void *external, void *shndx_buffer) {
  if (!qel_is_elf_file(file)) QEL_INTERNAL_ERROR();
  if (count == 0) return result;
  elf_file_data *data = elf_tdata(file);
  const elf_class_info *cls = elf_class_of(file);

  if (data->dt_symtab_count != 0) {
    // Only a range that runs to the end of the decoded array is served. With 10 symbols, first 4
    // and count 6 is accepted, while count 5 is refused.
    if (count + first != data->dt_symtab_count) {
      qel_set_error(QEL_E_INVALID_OP);
      return nullptr;
    }
    return data->dt_symtab + first;
  }

  // The extended-index table of this very header.
  const elf_shndx_table *shndx = nullptr;
  // An extended-index table names its symbol table through sh_link, which is range-checked before
  // it is used as an array index.
  for (const elf_shndx_table *e = data->symtab_shndx_list; e; e = e->next)
    if (e->hdr.sh_link < data->num_elf_sections &&
        data->elf_sect_ptr[e->hdr.sh_link] == hdr) {
      shndx = e;
      break;
    }
  // The main symbol table falls back to the first list entry, if there is one, when no link
  // matches.
  if (!shndx && hdr == &data->symtab_hdr) shndx = data->symtab_shndx_list;

  // The range asked for must lie inside the table and inside its
  // extended-index table; a count or first index that lies about the
  // table is a corrupt table, not a read past its end.
  uint64_t table_count = hdr->sh_size / cls->sym_bytes;
  // Comparing against the remainder avoids computing first + count, which could wrap. With 10
  // entries and first 8, two remain, so a count of 3 is refused.
  if (first > table_count || count > table_count - first) {
    _qel_report_error(
        "%pB: corrupt symbol table: symbols %" PRIu64 " to %" PRIu64
        " lie beyond its %" PRIu64 " entries",
        file, first, first + count - 1, table_count);
    qel_set_error(QEL_E_BAD_VALUE);
    return nullptr;
  }
  // Each entry is a 4-byte word at the same index as its symbol, so the same range must fit here.
  // An empty index table is treated as absent.
  if (shndx && shndx->hdr.sh_size != 0) {
    uint64_t index_count = shndx->hdr.sh_size / 4;
    if (first > index_count || count > index_count - first) {
      _qel_report_error(
          "%pB: corrupt extended section index table: entries %" PRIu64
          " to %" PRIu64 " lie beyond its %" PRIu64 " entries",
          file, first, first + count - 1, index_count);
      qel_set_error(QEL_E_BAD_VALUE);
      return nullptr;
    }
  }

  uint64_t bytes;
  if (__builtin_mul_overflow(count, uint64_t(cls->sym_bytes), &bytes)) {
    qel_set_error(QEL_E_TOO_BIG);
    return nullptr;
  }
  uint64_t file_size = qel_file_byte_size(file);
  // Refuses a size larger than the whole file before any buffer is allocated for it.
  if (file_size != 0 && bytes > file_size) {
    qel_set_error(QEL_E_TRUNCATED);
    return nullptr;
  }

  unsigned char *raw = static_cast<unsigned char *>(external);
  // The owned pointers and allocated record only what this call allocates, so give_up can free all
  // three without touching the caller's buffers.
  unsigned char *raw_owned = nullptr;
  unsigned char *index_owned = nullptr;
  unsigned char *index_raw = static_cast<unsigned char *>(shndx_buffer);
  Elf_Internal_Sym *allocated = nullptr;
  Elf_Internal_Sym *out = result;
  auto give_up = [&]() -> Elf_Internal_Sym * {
    free(raw_owned);
    free(index_owned);
    free(allocated);
    return nullptr;
  };

  if (qel_seek_to(file, file_ptr(hdr->sh_offset + first * cls->sym_bytes),
                  SEEK_SET) != 0)
    return give_up();
  if (!raw) {
    raw = raw_owned = static_cast<unsigned char *>(qel_heap_alloc(bytes));
    if (!raw) return give_up();
  }
  if (qel_read_bytes(raw, bytes, file) != bytes) return give_up();

  if (shndx && shndx->hdr.sh_size != 0) {
    // Keeps count * 4 below 2^64 in the allocation and read that follow.
    if (count > (uint64_t(1) << 62) - 1) {
      qel_set_error(QEL_E_TOO_BIG);
      return give_up();
    }
    if (qel_seek_to(file, file_ptr(shndx->hdr.sh_offset + first * 4),
                    SEEK_SET) != 0)
      return give_up();
    if (!index_raw) {
      index_raw = index_owned =
          static_cast<unsigned char *>(qel_heap_alloc(count * 4));
      if (!index_raw) return give_up();
    }
    if (qel_read_bytes(index_raw, count * 4, file) != count * 4)
      return give_up();
  } else {
    // Drops a caller's buffer too, since nothing was read into it; the decoder then gets a null
    // index pointer for each symbol.
    index_raw = nullptr;
  }

  if (!out) {
    out = allocated = static_cast<Elf_Internal_Sym *>(
        qel_heap_alloc_zeroed(count, sizeof(Elf_Internal_Sym)));
    if (!out) return give_up();
  }
  // One rejected symbol fails the whole range, and a result array supplied by the caller may by
  // then be partly filled.
  for (uint64_t i = 0; i < count; i++) {
    const void *x = index_raw ? index_raw + i * 4 : nullptr;
    if (!cls->decode_symbol(file, raw + i * cls->sym_bytes, x, &out[i])) {
      _qel_report_error(
          "%pB symbol number %lu references nonexistent SHT_SYMTAB_SHNDX"
          " section",
          file, (unsigned long)(first + i));
      return give_up();
    }
    unsigned bind = elf_st_bind(out[i].st_info);
    // Bindings 0 to 2 and those from 10 up pass; a value in between rejects the table.
    if (bind >= 3 && bind <= 9) {
      _qel_report_error("%pB symbol number %lu uses unsupported binding of %u",
                        file, (unsigned long)i, bind);
      qel_set_error(QEL_E_BAD_VALUE);
      return give_up();
    }
    if (elf_st_type(out[i].st_info) == 7) {
      _qel_report_error("%pB symbol number %lu uses unsupported type of %u",
                        file, (unsigned long)i, 7u);
      qel_set_error(QEL_E_BAD_VALUE);
      return give_up();
    }
  }
  free(raw_owned);
  free(index_owned);
  return out;
}

// A failed lookup yields qel_corrupt_symbol_name instead of null, which lets the table reader
// store the result without a test.
const char *qel_elf_name_of_symbol(qel *file, Elf_Internal_Shdr *hdr,
                                   const Elf_Internal_Sym *sym,
                                   asection *section) {
  elf_file_data *data = elf_tdata(file);
  const char *name;
  // An unnamed section symbol takes its name from the section it stands for. The range test must
  // come first because st_shndx then indexes the section array.
  if (sym->st_name == 0 && elf_st_type(sym->st_info) == STT_SECTION &&
      sym->st_shndx < data->num_elf_sections)
    name = qel_elf_lookup_string(file, data->elf_header.e_shstrndx,
                                 data->elf_sect_ptr[sym->st_shndx]->sh_name);
  else
    name = qel_elf_lookup_string(file, hdr->sh_link, sym->st_name);
  if (!name) return qel_corrupt_symbol_name;
  if (*name == '\0' && section) return section->name;
  return name;
}

// Picks a section from the symbol's type alone, for symbols taken from the dt_symtab array. Null
// means either that no such array exists or that the section could not be made.
asection *_qel_elf_segment_symbol_section(qel *file,
                                          const Elf_Internal_Sym *sym) {
  if (elf_tdata(file)->dt_symtab_count == 0) return nullptr;
  const char *name;
  flagword flags;
  switch (elf_st_type(sym->st_info)) {
    case STT_OBJECT:
      name = ".data";
      flags = SECTION_ALLOCATED | SECTION_LOADED | SECTION_DATA;
      break;
    case STT_FUNC:
    case STT_GNU_IFUNC:
      name = ".text";
      flags = SECTION_ALLOCATED | SECTION_LOADED | SECTION_CODE;
      break;
    case STT_COMMON:
      return QEL_COM_SECTION;
    case STT_TLS:
      name = ".tdata";
      flags = SECTION_ALLOCATED | SECTION_LOADED | SECTION_DATA | SECTION_TLS;
      break;
    default:
      return QEL_ABS_SECTION;
  }
  // An existing section is reused, so all function symbols of the file end up in one .text.
  if (asection *s = qel_section_named(file, name)) return s;
  return qel_add_section_with_flags(file, name, flags);
}

namespace {

flagword flags_for(const Elf_Internal_Sym &sym) {
  flagword flags = 0;
  switch (elf_st_bind(sym.st_info)) {
    case STB_LOCAL:
      flags |= SYMBOL_LOCAL;
      break;
    case STB_GLOBAL:
      // Undefined and common globals get no binding flag; the undefined or common section assigned
      // by the table reader tells them apart.
      if (sym.st_shndx != SHN_UNDEF && sym.st_shndx != SHN_COMMON)
        flags |= SYMBOL_GLOBAL;
      break;
    case STB_WEAK:
      flags |= SYMBOL_WEAK;
      break;
    case STB_GNU_UNIQUE:
      flags |= SYMBOL_UNIQUE_GLOBAL;
      break;
  }
  switch (elf_st_type(sym.st_info)) {
    case STT_OBJECT:
      flags |= SYMBOL_DATA_OBJECT;
      break;
    case STT_FUNC:
      flags |= SYMBOL_FUNCTION;
      break;
    case STT_SECTION:
      flags |= SYMBOL_FOR_SECTION | SYMBOL_DEBUG | SYMBOL_SECTION_USED;
      break;
    case STT_FILE:
      flags |= SYMBOL_SOURCE_FILE | SYMBOL_DEBUG;
      break;
    case STT_COMMON:
      flags |= SYMBOL_DATA_OBJECT | SYMBOL_ELF_COMMON;
      break;
    case STT_TLS:
      flags |= SYMBOL_TLS;
      break;
    case STT_RELC:
      flags |= SYMBOL_RELC;
      break;
    case STT_SRELC:
      flags |= SYMBOL_SRELC;
      break;
    case STT_GNU_IFUNC:
      flags |= SYMBOL_IFUNC;
      break;
  }
  return flags;
}

// Returns the number of symbols without the null symbol, or -1. The records live in the file's
// arena, so the pointers handed out must not be freed. The pointers argument may be null if only
// the count is wanted.
long read_symbol_table(qel *file, asymbol **pointers, bool dynamic) {
  elf_file_data *data = elf_tdata(file);
  const elf_class_info *cls = elf_class_of(file);
  const elf_backend_data *bed = get_elf_backend_data(file);
  const qel_target_vector *t = file->target;

  Elf_Internal_Shdr *hdr;
  Elf_Internal_Shdr *versym = nullptr;
  uint64_t count;
  if (!dynamic) {
    hdr = &data->symtab_hdr;
    count = hdr->sh_size / cls->sym_bytes;
  } else {
    hdr = &data->dynsymtab_hdr;
    if (data->dynversym_section != 0) versym = &data->dynversym_hdr;
    // Version tables are read before any symbol; if that fails the call returns -1 rather than
    // symbols without versions.
    if (_qel_elf_version_tables_pending(file) &&
        !_qel_elf_read_version_tables(file, false))
      return -1;
    // The dt_symtab count takes precedence; the section header is used only when that count is 0.
    count = data->dt_symtab_count;
    if (count == 0 && hdr->sh_size >= cls->sym_bytes)
      count = hdr->sh_size / cls->sym_bytes;
  }

  Elf_Internal_Sym *isyms = nullptr;
  elf_symbol_record *records = nullptr;
  unsigned char *versions = nullptr;
  bool from_segment = data->dt_symtab_count != 0;
  // The decoded symbols are freed only if they are this call's own heap array, not the file's
  // dt_symtab array or the header's contents.
  auto cleanup = [&]() {
    free(versions);
    if (!from_segment && isyms != reinterpret_cast<Elf_Internal_Sym *>(hdr->contents))
      free(isyms);
  };

  uint64_t made = 0;
  if (count != 0) {
    isyms = qel_elf_get_elf_syms(file, hdr, count, 0, nullptr, nullptr,
                                 nullptr);
    if (!isyms) return -1;
    uint64_t record_bytes;
    if (__builtin_mul_overflow(count, uint64_t(sizeof(elf_symbol_record)),
                               &record_bytes)) {
      qel_set_error(QEL_E_TOO_BIG);
      cleanup();
      return -1;
    }
    records = static_cast<elf_symbol_record *>(
        qel_arena_alloc_zeroed(file, record_bytes));
    if (!records) {
      cleanup();
      return -1;
    }

    // Version indices of dynamic symbols.
    if (versym && !data->dt_versym) {
      // There is one 2-byte version per symbol. On a mismatch the versions are dropped with a
      // message, but the symbols are still read.
      if (versym->sh_size / 2 != count) {
        _qel_report_error(
            "%pB: version count (%ld) does not match symbol count (%ld)",
            file, long(versym->sh_size / 2), long(count));
        versym = nullptr;
      } else if (versym->sh_size != 0) {
        uint64_t file_size = qel_file_byte_size(file);
        if (qel_seek_to(file, file_ptr(versym->sh_offset), SEEK_SET) != 0) {
          cleanup();
          return -1;
        }
        if (file_size != 0 && file_size < versym->sh_size) {
          qel_set_error(QEL_E_TRUNCATED);
          cleanup();
          return -1;
        }
        versions = static_cast<unsigned char *>(qel_heap_alloc(versym->sh_size));
        if (!versions ||
            qel_read_bytes(versions, versym->sh_size, file) != versym->sh_size) {
          cleanup();
          return -1;
        }
      } else {
        versym = nullptr;
      }
    }

    // Skips the null symbol at index 0. Records are therefore packed one lower than the file's
    // indices, while version lookups keep using i: file symbol 5 becomes record 4.
    for (uint64_t i = 1; i < count; i++) {
      elf_symbol_record *r = &records[made];
      const Elf_Internal_Sym &isym = isyms[i];
      r->internal_elf_sym = isym;
      r->symbol.owner = file;
      if (from_segment)
        r->symbol.name = isym.st_name < data->dt_strsz
                             ? data->dt_strtab + isym.st_name
                             : qel_corrupt_symbol_name;
      else
        r->symbol.name = qel_elf_name_of_symbol(file, hdr, &isym, nullptr);
      r->symbol.value = isym.st_value;
      asection *section;
      if (isym.st_shndx == SHN_UNDEF) {
        section = QEL_UND_SECTION;
      } else if (isym.st_shndx == SHN_ABS) {
        section = QEL_ABS_SECTION;
      } else if (isym.st_shndx == SHN_COMMON) {
        section = QEL_COM_SECTION;
        // ELF keeps a common symbol's alignment in st_value, so its size is stored as the value
        // instead.
        r->symbol.value = isym.st_size;
        if (file->flags & FILE_PLUGIN_OBJECT) {
          section = qel_section_named(file, "COMMON");
          if (!section)
            section = qel_add_section_with_flags(
                file, "COMMON",
                SECTION_ALLOCATED | SECTION_COMMON | SECTION_EXCLUDED |
                    SECTION_KEEP);
          if (!section) {
            cleanup();
            return -1;
          }
        }
      } else if (from_segment) {
        section = _qel_elf_segment_symbol_section(file, &isym);
        if (!section) {
          cleanup();
          return -1;
        }
      } else {
        section = qel_elf_section_at_index(file, isym.st_shndx);
        // A section index that matches no section makes the symbol absolute instead of failing the
        // whole table.
        if (!section) section = QEL_ABS_SECTION;
      }
      r->symbol.section = section;
      // In linked files st_value is an address, while the library value is relative to its
      // section: 0x1040 in a section at 0x1000 becomes 0x40.
      if (file->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT))
        r->symbol.value -= section->vma;
      r->symbol.flags = flags_for(isym);
      if (dynamic) r->symbol.flags |= SYMBOL_DYNAMIC;
      // Versions come from the dt_versym data if the file has it, fetched in the target's byte
      // order; otherwise from the section read above.
      if (data->dt_versym && dynamic)
        r->version = uint16_t(t->data_get16(data->dt_versym + 2 * i));
      else if (versions)
        qel_elf_decode_versym(file, versions + 2 * i, &r->version);
      // Runs once the generic fields are filled in, so the backend sees a complete symbol and has
      // the last word on it.
      if (bed->on_symbol_read) bed->on_symbol_read(file, &r->symbol);
      made++;
    }
  }
  // The hook gets the table's own count, null symbol included, which is one more than the records
  // filled. With a count of 0, records is null.
  if (bed->on_symbol_table_read) bed->on_symbol_table_read(file, records, count);
  if (pointers) {
    for (uint64_t i = 0; i < made; i++) pointers[i] = &records[i].symbol;
    // The terminator takes the slot that the array-size functions count for the null symbol.
    pointers[made] = nullptr;
  }
  cleanup();
  return long(made);
}

// Room for `count` symbol pointers (the null symbol's slot holds the
// terminating NULL); a count the file cannot hold is a truncated file.
long array_size_for(qel *file, uint64_t count) {
  if (qel_is_writable(file)) return long(count * sizeof(asymbol *));
  uint64_t file_size = qel_file_byte_size(file);
  // An ELF symbol takes at least 16 bytes and a pointer at most 8, so a table that really lies in
  // the file does not trip this test.
  if (file_size != 0 && file_size < count * sizeof(asymbol *)) {
    qel_set_error(QEL_E_TRUNCATED);
    return -1;
  }
  return long(count * sizeof(asymbol *));
}

}  // namespace

// Both class entry points share one reader; the symbol size and decoder come from
// elf_class_of(file).
long qel_elf64_read_symbol_table(qel *file, asymbol **pointers, bool dynamic) {
  return read_symbol_table(file, pointers, dynamic);
}
long qel_elf32_read_symbol_table(qel *file, asymbol **pointers, bool dynamic) {
  return read_symbol_table(file, pointers, dynamic);
}

// Returns bytes, not a symbol count, or -1 on failure.
long _qel_elf_symbol_array_size(qel *file) {
  const Elf_Internal_Shdr *hdr = &elf_tdata(file)->symtab_hdr;
  uint64_t sym_bytes = elf_class_of(file)->sym_bytes;
  uint64_t count = hdr->sh_size / sym_bytes;
  // With 8-byte pointers, 2^60 entries would need 2^63 bytes, one more than a 64-bit long can
  // hold.
  if (count >= (uint64_t(1) << 60)) {
    qel_set_error(QEL_E_TOO_BIG);
    return -1;
  }
  // Even an empty table needs room for the terminating NULL.
  if (hdr->sh_size < sym_bytes) return sizeof(asymbol *);
  return array_size_for(file, count);
}

long _qel_elf_collect_symbols(qel *file, asymbol **pointers) {
  long n = elf_class_of(file)->read_symbol_table(file, pointers, false);
  // The stored count changes only on success; a failed read leaves the earlier value in place.
  if (n >= 0) file->symbol_count = uint32_t(n);
  return n;
}

long _qel_elf_dynamic_symbol_array_size(qel *file) {
  elf_file_data *data = elf_tdata(file);
  uint64_t sym_bytes = elf_class_of(file)->sym_bytes;
  // The section header is preferred for sizing, and the dt_symtab count serves files without that
  // section. With neither, the request is an invalid operation, not an empty table.
  if (data->dynsymtab_section != 0) {
    const Elf_Internal_Shdr *hdr = &data->dynsymtab_hdr;
    uint64_t count = hdr->sh_size / sym_bytes;
    if (count >= (uint64_t(1) << 60)) {
      qel_set_error(QEL_E_TOO_BIG);
      return -1;
    }
    if (hdr->sh_size < sym_bytes) return sizeof(asymbol *);
    return array_size_for(file, count);
  }
  if (data->dt_symtab_count != 0)
    return array_size_for(file, data->dt_symtab_count);
  qel_set_error(QEL_E_INVALID_OP);
  return -1;
}

long _qel_elf_collect_dynamic_symbols(qel *file, asymbol **pointers) {
  long n = elf_class_of(file)->read_symbol_table(file, pointers, true);
  if (n >= 0) file->dynamic_symbol_count = uint32_t(n);
  return n;
}

// The symbol is embedded in a full ELF record, so elf_symbol_of can be used on it later.
// Everything but the owner starts as zero.
asymbol *_qel_elf_new_symbol(qel *file) {
  auto *r = static_cast<elf_symbol_record *>(
      qel_arena_alloc_zeroed(file, sizeof(elf_symbol_record)));
  if (!r) return nullptr;
  r->symbol.owner = file;
  return &r->symbol;
}

void _qel_elf_fill_symbol_info(qel *, asymbol *symbol, qel_symbol_info *info) {
  qel_fill_symbol_info(symbol, info);
}

// Style 0 prints the name, 1 the value and flags, and 2 a full line; other styles print nothing.
void _qel_elf_show_symbol(qel *file, void *stream_arg, asymbol *symbol,
                          int style) {
  FILE *stream = static_cast<FILE *>(stream_arg);
  const char *name = qel_symbol_name_is_corrupt(symbol->name) || !symbol->name
                         ? "<corrupt>"
                         : symbol->name;
  switch (style) {
    case 0:
      fputs(name, stream);
      break;
    case 1:
      fputs("elf ", stream);
      qel_print_address(file, stream, symbol->value);
      fprintf(stream, " %x", unsigned(symbol->flags));
      break;
    case 2: {
      const elf_backend_data *bed = get_elf_backend_data(file);
      const char *extra =
          bed->print_symbol_extra ? bed->print_symbol_extra(file, stream, symbol)
                                  : nullptr;
      // A backend that returns a name is taken to have printed the value and flags itself, so the
      // generic printing is skipped.
      if (extra) {
        name = extra;
      } else {
        qel_print_value_and_flags(file, stream, symbol);
      }
      fprintf(stream, " %s\t",
              symbol->section ? symbol->section->name : "(*none*)");
      const elf_symbol_record *r = elf_symbol_of(symbol);
      // The ELF record is read only when this holds: symbols of other formats and synthetic ones
      // need not have one behind them.
      bool elf_symbol = symbol->owner && qel_is_elf_file(symbol->owner) &&
                        !(symbol->flags & SYMBOL_SYNTHETIC);
      qel_vma size = 0;
      if (elf_symbol)
        size = symbol->section && (symbol->section->flags & SECTION_COMMON)
                   ? r->internal_elf_sym.st_value
                   : r->internal_elf_sym.st_size;
      qel_print_address(file, stream, size);
      bool hidden = false;
      const char *version =
          elf_symbol ? file->target->symbol_version_text(file, symbol, true,
                                                         &hidden)
                     : nullptr;
      if (version && *version) {
        if (!hidden) {
          fprintf(stream, "  %-11s", version);
        } else {
          fprintf(stream, " (%s)", version);
          // Pads a hidden version to the 13 columns of the plain form: "(V1)" after its space
          // takes 5, and 8 spaces follow.
          for (int pad = 10 - int(strlen(version)); pad > 0; pad--)
            putc(' ', stream);
        }
      }
      unsigned int other = elf_symbol ? r->internal_elf_sym.st_other : 0;
      // Compares the whole st_other byte, so a visibility combined with other bits, such as 0x82,
      // is printed in hex.
      switch (other) {
        case 0:
          break;
        case 1:
          fputs(" .internal", stream);
          break;
        case 2:
          fputs(" .hidden", stream);
          break;
        case 3:
          fputs(" .protected", stream);
          break;
        default:
          fprintf(stream, " 0x%02x", other);
      }
      fprintf(stream, " %s", name);
      break;
    }
    default:
      break;
  }
}

// Direct-mapped cache of 32 symbols: indices 5 and 37 share slot 5 and evict each other. A
// returned pointer holds its symbol only until the slot is reused. A new cache must start with a
// null file, so that the first call resets the slots.
Elf_Internal_Sym *qel_elf_cached_local_symbol(local_symbol_cache *cache,
                                              qel *file, uint64_t index) {
  if (cache->file != file) {
    // Indices mean nothing across files, so a change of file empties every slot; all ones marks an
    // empty one.
    for (uint64_t &slot : cache->indx) slot = ~uint64_t(0);
    cache->file = file;
  }
  unsigned slot = unsigned(index % 32);
  if (cache->indx[slot] == index) return &cache->sym[slot];
  // Emptied before the read because a failed decode may already have overwritten the symbol, and
  // the old index would then match damaged data.
  cache->indx[slot] = ~uint64_t(0);
  if (!qel_elf_get_elf_syms(file, &elf_tdata(file)->symtab_hdr, 1, index,
                            &cache->sym[slot], nullptr, nullptr))
    return nullptr;
  cache->indx[slot] = index;
  return &cache->sym[slot];
}
