// The output symbol table of an ELF file being written: which symbols are
// written, locals before globals, section symbols added for used
// sections, and each symbol's ELF value, size, index, type and binding.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objfile/elf/elf-write.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "objfile/qel-util.h"

namespace {

// The link drops an input section by giving it the absolute section as output; a section that is
// absolute itself does not count.
bool discarded(const asection *s) {
  return s->output_section && qel_is_abs_section(s->output_section) &&
         !qel_is_abs_section(s);
}
// Sections of these kinds can have an absolute output section too, yet their symbols are still
// written.
bool merged_or_symbols_only(const asection *s) {
  return s->link_info_kind == LINK_INFO_MERGED ||
         s->link_info_kind == LINK_INFO_SYMBOLS_ONLY;
}

// Decides whether a symbol reaches the output. A section symbol must be marked as used and its
// section must start its output section, so one output section made of several inputs does not get
// a symbol for each piece.
bool is_written(const asymbol *sym) {
  asection *s = sym->section;
  if (!s) return false;
  if ((sym->flags & SYMBOL_FOR_SECTION) &&
      (!(sym->flags & SYMBOL_SECTION_USED) || s->output_offset != 0))
    return false;
  if (discarded(s) && !merged_or_symbols_only(s)) return false;
  return true;
}

// The backend's answer replaces the general rule altogether. Without a hook, undefined and common
// symbols count as global whatever their flags say, since other files have to resolve them.
bool is_global(qel *file, asymbol *sym) {
  const elf_backend_data *bed = get_elf_backend_data(file);
  if (bed->treat_symbol_as_global) return bed->treat_symbol_as_global(file, sym);
  return (sym->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK | SYMBOL_UNIQUE_GLOBAL)) ||
         qel_is_und_section(sym->section) ||
         (sym->section->flags & SECTION_COMMON);
}

// The ELF record of a symbol read from an ELF file, or NULL.
elf_symbol_record *elf_record(asymbol *sym) {
  // Synthetic symbols and symbols from other formats have no ELF record behind them, so callers
  // must handle null.
  if ((sym->flags & SYMBOL_SYNTHETIC) || !sym->owner ||
      !qel_is_elf_file(sym->owner))
    return nullptr;
  return elf_symbol_of(sym);
}

bool is_common(const asymbol *sym) {
  return qel_is_com_section(sym->section) ||
         (sym->section->flags & SECTION_COMMON);
}

// A symbol waiting for its name offset. The name field is a pool index, which becomes an offset
// only after the pool is finalized, so the records cannot be written to the file form straight
// away.
struct staged {
  Elf_Internal_Sym sym;
  size_t name;
  uint64_t dest;
};

}  // namespace

// Chooses and orders the symbols, replaces the file's symbol list with the result and converts
// each one. Sections must be numbered first. Every written symbol gets its table index in
// user_data.i. On success the caller receives the string pool; on failure it is freed here. With
// section_relative, values leave out the section address.
bool _qel_elf_build_symbol_table(qel *file, elf_string_pool **pool_out,
                                 bool section_relative,
                                 qel_link_info *callbacks) {
  elf_file_data *data = elf_tdata(file);
  elf_output_state *o = data->o;
  const elf_backend_data *bed = get_elf_backend_data(file);
  const elf_class_info *c = bed->class_info;

  // 1. Section-symbol map.
  uint32_t max_index = 0;
  for (asection *s = file->sections_first; s; s = s->next)
    if (uint32_t(elf_section_data(s)->this_idx) > max_index)
      max_index = uint32_t(elf_section_data(s)->this_idx);
  // The map is indexed by section number, so it needs one slot more than the highest number.
  o->section_symbol_count = max_index + 1;
  o->section_symbols = static_cast<asymbol **>(
      qel_arena_alloc_zeroed(file, sizeof(asymbol *) * (max_index + 1)));
  if (!o->section_symbols) return false;

  asymbol **symbols = file->output_symbols;
  unsigned int count = file->symbol_count;
  // 3. Section symbols already present enter the map.
  for (unsigned int i = 0; i < count; i++) {
    asymbol *sym = symbols[i];
    asection *s = sym->section;
    if (!(sym->flags & SYMBOL_FOR_SECTION) || sym->value != 0 ||
        !(sym->flags & SYMBOL_SECTION_USED) || !s || s->output_offset != 0 ||
        qel_is_abs_section(s) || (discarded(s) && !merged_or_symbols_only(s)))
      continue;
    if (qel_is_standard_section(s)) continue;
    // A symbol from an input file stands for the output section its own section went to, so the
    // map is keyed by that number.
    asection *out = s->owner != file ? s->output_section : s;
    if (!out) {
      qel_set_error(QEL_E_INVALID_OP);
      return false;
    }
    uint32_t idx = uint32_t(elf_section_data(out)->this_idx);
    if (idx < o->section_symbol_count) o->section_symbols[idx] = sym;
  }

  // 5. Locals, then globals; section symbols for sections still missing.
  std::vector<asymbol *> locals, globals, added;
  for (unsigned int i = 0; i < count; i++) {
    asymbol *sym = symbols[i];
    if (!is_written(sym)) continue;
    (is_global(file, sym) ? globals : locals).push_back(sym);
  }
  for (asection *s = file->sections_first; s; s = s->next) {
    uint32_t idx = uint32_t(elf_section_data(s)->this_idx);
    asymbol *own = s->section_symbol;
    // Only numbered sections that have no symbol in the map yet are candidates for an added one.
    if (idx == 0 || idx >= o->section_symbol_count || o->section_symbols[idx] ||
        !own)
      continue;
    // An added section symbol stands for the section itself.
    if (!(own->flags & SYMBOL_SECTION_USED) || s->output_offset != 0) continue;
    added.push_back(own);
  }
  // ELF requires all local symbols before the first global one, so added section symbols join the
  // end of their own half and do not simply go last.
  std::vector<asymbol *> order;
  order.reserve(locals.size() + globals.size() + added.size());
  for (asymbol *sym : locals) order.push_back(sym);
  size_t local_count = locals.size();
  for (asymbol *sym : added)
    if (!is_global(file, sym)) {
      order.push_back(sym);
      local_count++;
    }
  for (asymbol *sym : globals) order.push_back(sym);
  for (asymbol *sym : added)
    if (is_global(file, sym)) order.push_back(sym);
  for (asymbol *sym : added) {
    uint32_t idx = uint32_t(elf_section_data(sym->section)->this_idx);
    o->section_symbols[idx] = sym;
  }
  size_t n = order.size();
  auto **array = static_cast<asymbol **>(
      qel_arena_alloc(file, sizeof(asymbol *) * (n + 1)));
  if (!array) return false;
  for (size_t i = 0; i < n; i++) {
    array[i] = order[i];
    // Indexes start at 1 because entry 0 is the null symbol.
    array[i]->user_data.i = i + 1;
  }
  array[n] = nullptr;
  file->output_symbols = array;
  file->symbol_count = unsigned(n);

  // 6. The tables.
  elf_string_pool *pool = _qel_elf_strpool_create();
  if (!pool) return false;
  Elf_Internal_Shdr *symtab = &data->symtab_hdr;
  symtab->sh_type = SHT_SYMTAB;
  // sh_info is the index of the first global symbol. With 3 locals, 1 added local and 5 globals it
  // is 5, and the table holds 10 entries including the null one.
  symtab->sh_info = uint32_t(local_count + 1);
  symtab->sh_addralign = uint64_t(1) << c->file_align_log2;
  symtab->sh_entsize = c->sym_bytes;
  symtab->sh_size = (n + 1) * c->sym_bytes;
  data->strtab_hdr.sh_type = SHT_STRTAB;

  std::vector<staged> stage(n + 1);
  auto *buffer =
      static_cast<qel_byte *>(qel_heap_alloc_zeroed(n + 1, c->sym_bytes));
  if (!buffer) {
    _qel_elf_strpool_free(pool);
    return false;
  }
  symtab->contents = buffer;
  qel_byte *shndx_buffer = nullptr;
  Elf_Internal_Shdr *shndx = o->symtab_shndx_hdr;
  // The extended index table exists only when numbering created its header. It runs parallel to
  // the symbol table, with one 4-byte entry per symbol.
  if (shndx && shndx->sh_name) {
    shndx_buffer =
        static_cast<qel_byte *>(qel_arena_alloc_zeroed(file, 4 * (n + 1)));
    if (!shndx_buffer) {
      _qel_elf_strpool_free(pool);
      return false;
    }
    shndx->contents = shndx_buffer;
    shndx->sh_type = SHT_SYMTAB_SHNDX;
    shndx->sh_size = 4 * (n + 1);
    shndx->sh_addralign = 4;
    shndx->sh_entsize = 4;
  }

  auto fail = [&](qel_error_type error) {
    if (error != QEL_E_OK) qel_set_error(error);
    _qel_elf_strpool_free(pool);
    return false;
  };

  // 7. Each symbol.
  for (size_t i = 0; i < n; i++) {
    asymbol *sym = array[i];
    staged &st = stage[i + 1];
    st.dest = i + 1;
    Elf_Internal_Sym &e = st.sym;
    e = Elf_Internal_Sym{};
    bool global = is_global(file, sym);
    bool section_sym = (sym->flags & SYMBOL_FOR_SECTION) != 0;
    st.name = 0;
    // A local section symbol is written without a name, as its section already identifies it,
    // unless the backend asks to keep such names.
    if (!(section_sym && !global) ||
        (bed->keep_section_symbol_names && bed->keep_section_symbol_names(file))) {
      st.name = _qel_elf_strpool_add(pool, sym->name, 0);
      if (st.name == ELF_STRPOOL_FAILED) return fail(QEL_E_OK);
    }
    elf_symbol_record *record = elf_record(sym);
    asection *s = sym->section;
    int shndx_value = 0;
    bool have_index = false;

    if (is_common(sym) && !section_sym) {
      // For a common symbol st_value is the alignment and st_size the size. An alignment known
      // from the input is kept; otherwise the size is rounded up to a power of two, at most 16:
      // size 5 gives 8 and size 40 gives 16.
      uint64_t align = record ? record->internal_elf_sym.st_value : 0;
      if (align == 0) {
        qel_vma size = sym->value;
        align = size < 16 ? (uint64_t(1) << qel_ceil_log2(size)) : 16;
      }
      e.st_value = align;
      e.st_size = sym->value;
    } else {
      qel_vma value = sym->value;
      // An input section's symbol is moved to its output section: value 0x10 at offset 0x40 in a
      // section at 0x1000 becomes 0x1050, or 0x50 when section_relative is set. s must change
      // first so that the output section's address is the one added.
      if (s->output_section) {
        value += s->output_offset;
        s = s->output_section;
      }
      if (!section_relative) value += s->vma;
      e.st_value = value;
      e.st_size = record ? record->internal_elf_sym.st_size : 0;
    }

    // An absolute symbol from an ELF file may have referred to a table that is not a library
    // section. The marks in its record say which one, and are replaced by that table's number in
    // this output.
    if (record && qel_is_abs_section(sym->section)) {
      int special = int32_t(record->internal_elf_sym.st_shndx);
      have_index = true;
      if (uint32_t(special) == SHN_ABS || uint32_t(special) == SHN_COMMON) {
        shndx_value = ELF_INDEX_ABS;
      } else if (special == ELF_MARK_SYMTAB) {
        shndx_value = int(data->symtab_section);
      } else if (special == ELF_MARK_DYNSYM) {
        shndx_value = int(data->dynsymtab_section);
      } else if (special == ELF_MARK_STRTAB) {
        shndx_value = int(o->strtab_section);
      } else if (special == ELF_MARK_SHSTRTAB) {
        shndx_value = int(o->shstrtab_section);
      } else if (special == ELF_MARK_SHNDX) {
        shndx_value = o->symtab_shndx_section ? int(o->symtab_shndx_section)
                                              : ELF_MARK_SHNDX;
      } else if (special >= -256 && special <= -193) {
        shndx_value = bed->section_index_for_symbol
                          ? int(bed->section_index_for_symbol(file, sym))
                          : special;
      } else if (special == 0) {
        // No special index was recorded, so the ordinary section lookup decides.
        have_index = false;
      } else if (special >= -187 && special <= -2) {
        _qel_report_error(
            "%pB: Unable to handle section index %x in ELF symbol.  Using ABS "
            "instead.",
            file, unsigned(special));
        shndx_value = ELF_INDEX_ABS;
      } else {
        shndx_value = ELF_INDEX_ABS;
      }
    }
    if (!have_index) {
      asection *target = s;
      shndx_value = _qel_elf_output_section_index(file, target);
      if (shndx_value == ELF_INDEX_NONE) {
        // A section without an index of its own may have a namesake in the output file, which is
        // tried before giving up.
        asection *same = qel_section_named(file, target->name);
        if (same && same != target)
          shndx_value = _qel_elf_output_section_index(file, same);
        if (shndx_value == ELF_INDEX_NONE) {
          _qel_report_error(
              "unable to find equivalent output section for symbol '%s' from "
              "section '%s'",
              sym->name ? sym->name : "<Local sym>", target->name);
          return fail(QEL_E_INVALID_OP);
        }
      }
    }
    e.st_shndx = uint32_t(shndx_value);

    unsigned type;
    flagword f = sym->flags;
    // The order settles symbols with several flags: thread-local wins over indirect function,
    // which wins over plain function and then data.
    if (f & SYMBOL_TLS)
      type = STT_TLS;
    else if (f & SYMBOL_IFUNC)
      type = STT_GNU_IFUNC;
    else if (f & SYMBOL_FUNCTION)
      type = STT_FUNC;
    else if (f & SYMBOL_DATA_OBJECT)
      type = STT_OBJECT;
    else if (f & SYMBOL_RELC)
      type = STT_RELC;
    else if (f & SYMBOL_SRELC)
      type = STT_SRELC;
    else
      type = STT_NOTYPE;
    // Lying in a thread-local section decides the type whatever the flags say, because the value
    // is then an offset into thread storage.
    if (sym->section->flags & SECTION_TLS) type = STT_TLS;
    if (type == STT_GNU_IFUNC) data->flags |= ELF_HAS_GNU_IFUNC;
    if (bed->symbol_type_for && record)
      type = unsigned(bed->symbol_type_for(&record->internal_elf_sym, int(type)));

    uint8_t info;
    // The high four bits hold the binding and the low four the type, so 0x13 is a global section
    // symbol and 0x03 a local one.
    if (section_sym) {
      info = (f & SYMBOL_GLOBAL) ? 0x13 : 0x03;
    } else if (is_common(sym)) {
      // A choice made for the whole file overrides the symbol's own flag when picking between the
      // common type, 0x15, and the plain object type, 0x11.
      bool stt_common = (file->flags & FILE_COMMON_TYPE_CHOSEN)
                            ? (file->flags & FILE_COMMON_TYPE_STT_COMMON) != 0
                            : (f & SYMBOL_ELF_COMMON) != 0;
      info = type == STT_TLS ? 0x16 : stt_common ? 0x15 : 0x11;
    } else if (qel_is_und_section(sym->section)) {
      info = uint8_t(((f & SYMBOL_WEAK) ? STB_WEAK : STB_GLOBAL) << 4 | type);
    } else if (f & SYMBOL_SOURCE_FILE) {
      info = STT_FILE;
    } else {
      // SYMBOL_LOCAL wins over the other binding flags, and a symbol with none of them is local
      // too. A global function gets 1 << 4 | 2 = 0x12.
      unsigned bind = (f & SYMBOL_LOCAL)           ? STB_LOCAL
                      : (f & SYMBOL_UNIQUE_GLOBAL) ? STB_GNU_UNIQUE
                      : (f & SYMBOL_WEAK)          ? STB_WEAK
                      : (f & SYMBOL_GLOBAL)        ? STB_GLOBAL
                                                   : STB_LOCAL;
      if (bind == STB_GNU_UNIQUE) data->flags |= ELF_HAS_GNU_UNIQUE;
      info = uint8_t(bind << 4 | (type & 0xf));
    }
    e.st_info = info;
    if (record) {
      // st_other includes the symbol's visibility, which has no library flag here and so is
      // carried over from the input record.
      e.st_other = record->internal_elf_sym.st_other;
      e.st_target_internal = record->internal_elf_sym.st_target_internal;
    }
  }

  // 8. Offsets and the file form.
  _qel_elf_strpool_finalize(pool);
  // Offsets can be asked for only now that the pool is finalized. The loop starts at 1, leaving
  // entry 0 as the zeros the buffer was allocated with, which is the null symbol.
  for (size_t i = 1; i <= n; i++) {
    staged &st = stage[i];
    st.sym.st_name = st.name ? _qel_elf_strpool_offset(pool, st.name) : 0;
    if (callbacks && callbacks->callbacks) {
      // No caller of this system asks to be told of each symbol.
    }
    c->swap_symbol_out(file, &st.sym, buffer + st.dest * c->sym_bytes,
                       shndx_buffer ? shndx_buffer + 4 * st.dest : nullptr);
  }
  *pool_out = pool;
  data->strtab_hdr.sh_size = _qel_elf_strpool_size(pool);
  data->strtab_hdr.sh_type = SHT_STRTAB;
  data->strtab_hdr.sh_addralign = 1;
  return true;
}
