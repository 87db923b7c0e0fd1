// The COFF link table and its entries, and entering the global symbols of
// PE/COFF inputs into it (objects directly, archives member by member).
#include "objfile/coff/coff-link-hash.h"

#include <cstdlib>
#include <cstring>

#include "objfile/elf-link/elf-stabs.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-util.h"

namespace {

// Common symbols never ask for more than this alignment in a COFF link.
constexpr uint32_t COFF_COMMON_ALIGNMENT_POWER = 2;

// This value marks a weak external in any COFF input, while C_WEAKEXT counts as one only when the
// file is PE.
constexpr uint8_t C_WEAKEXT_GENERIC = 127;

// Only a table made here has COFF entries; another output's table (an
// ELF link reading a COFF input) has shorter ones that must not be written.
bool coff_table(const qel_link_info *link) {
  return link->hash && link->hash->free_table == _qel_coff_free_linker_table;
}

// The cast works because `root` is the first member of coff_linker_entry. Fields past `root` exist
// only when coff_table() holds for the link, so test that before touching them.
coff_linker_entry *entry_of(qel_link_hash_entry *h) {
  return reinterpret_cast<coff_linker_entry *>(h);
}

bool is_weak_external(const coff_file_data *data, uint8_t storage_class) {
  return storage_class == C_WEAKEXT_GENERIC ||
         (data->pe && storage_class == C_WEAKEXT);
}

// A section whose output is the absolute section although it is not
// itself absolute: the link dropped it.
bool section_discarded(const asection *section) {
  return section->output_section && qel_is_abs_section(section->output_section) &&
         !qel_is_abs_section(section) &&
         !(section->flags & SECTION_MERGEABLE);
}

const char *comdat_name(const asection *section) {
  const coff_section_data *cs = coff_section_data_of(section);
  return cs && cs->comdat ? cs->comdat->name : nullptr;
}

// The entry of the default of a weak external: the symbol that the aux
// tag index names in `file`, followed through indirections.
qel_link_hash_entry *weak_default(qel *file, const internal_aux_entry &aux) {
  // The entry's aux_file starts out null, so null is an ordinary input here.
  if (!file || file->target->flavour != FLAVOUR_COFF) return nullptr;
  const coff_file_data *data = coff_data(file);
  if (!data || !data->link_entries) return nullptr;
  const uint64_t index = aux.symbol.tag.index;
  // The tag index comes straight from the input, so it is bounded before use: with 10 raw symbols,
  // index 10 is already refused. A slot can still be null, for instance when the default stands
  // later in the symbol table and has not been entered yet; callers then see an undefined default.
  if (index >= data->raw_symbol_count) return nullptr;
  return coff_link_follow(data->link_entries[index]);
}

// A default defined as absolute zero counts as no real default, both when two weak externals
// compete and when an archive member is considered.
bool absolute_zero(const qel_link_hash_entry *h) {
  return coff_link_defined(h) && qel_is_abs_section(h->u.def.section) &&
         h->u.def.value == 0;
}

// Converts `count` aux entries after `external` into table memory.
internal_aux_entry *read_aux_entries(qel *file, coff_linker_table *table,
                                     const qel_byte *external,
                                     const internal_syment &sym) {
  // The copies go into table memory because the entry can outlive the input's raw symbol buffer.
  // The caller must already know that all aux entries lie inside the symbol table. Entry 0 is read
  // one entry size after `external`, just past the symbol itself.
  const coff_swap_table *bk = coff_backend(file);
  auto *aux = static_cast<internal_aux_entry *>(qel_hash_alloc(
      &table->root.table, sizeof(internal_aux_entry) * sym.aux_count));
  if (!aux) return nullptr;
  for (unsigned i = 0; i < sym.aux_count; i++)
    bk->swap_aux_entry_in(file, external + bk->symbol_entry_size * (i + 1),
                          sym.type, sym.storage_class, int(i), sym.aux_count,
                          &aux[i]);
  return aux;
}

// Takes the COFF description (class, type, aux entries) of the symbol
// into its entry where the symbol describes it better.
bool describe_entry(qel *file, coff_linker_table *table, coff_linker_entry *h,
                    const char *name, const internal_syment &sym,
                    const qel_byte *external) {
  const coff_file_data *data = coff_data(file);
  const bool weak = is_weak_external(data, sym.storage_class);
  // The symbol has already gone through the generic linker code, so this is the kind after
  // resolution and not the kind before this input.
  const uint8_t kind = h->root.kind;

  if (data->pe && kind == LINK_HASH_UNDEFWEAK &&
      h->storage_class == C_WEAKEXT && h->aux_count == 1 && weak &&
      sym.aux_count) {
    // A second weak external for the name: only a better default wins.
    internal_aux_entry *aux = read_aux_entries(file, table, external, sym);
    if (!aux) return false;
    // The old default is resolved through the file that supplied it, since tag indexes mean
    // something only within their own input. This has to happen before aux_file is replaced.
    qel_link_hash_entry *old_default = weak_default(h->aux_file, h->aux_entries[0]);
    qel_link_hash_entry *new_default = weak_default(file, aux[0]);
    const bool old_bad = !coff_link_defined(old_default) || absolute_zero(old_default);
    const bool new_good = coff_link_defined(new_default) && !absolute_zero(new_default);
    if (old_bad && new_good) {
      h->storage_class = sym.storage_class;
      h->aux_file = file;
      h->aux_count = sym.aux_count;
      h->aux_entries = aux;
    }
    // Win or lose, the general rule below is bypassed, so a second weak external cannot displace
    // the first description by that route.
    return true;
  }

  // A bare reference (section 0, value 0) does not disturb an existing description, whereas a
  // symbol with section number 3 does replace it. A common symbol of size 8 (section 0, value 8)
  // replaces it unless the name is already defined. A weak external with aux entries also wins
  // over a plain undefined entry, so that its default becomes known.
  const bool fresh = h->storage_class == 0 && h->type == 0;
  const bool take =
      fresh || sym.section_number != 0 ||
      (sym.value != 0 && kind != LINK_HASH_DEFINED &&
       kind != LINK_HASH_DEFWEAK) ||
      (weak && sym.aux_count && kind == LINK_HASH_UNDEFINED);
  if (!take) return true;

  h->storage_class = sym.storage_class;
  if (sym.type != 0) {
    // A zero mask in the file data selects the usual layout: the low four bits are the base type
    // and the next two the first derived type.
    const uint32_t bmask = data->base_type_mask ? data->base_type_mask : 0xf;
    const uint32_t dmask =
        data->derived_type_mask ? data->derived_type_mask : 0x30;
    const uint16_t old_type = h->type;
    // Types conflict if their derived bits differ or if both name a base type. With the default
    // masks, 0x20 followed by 0x24 is silent because the old base is 0; 0x24 followed by 0x25
    // warns, and so does 0x04 followed by 0x24.
    if (old_type != 0 && old_type != sym.type &&
        ((old_type & dmask) != (sym.type & dmask) ||
         ((old_type & bmask) != 0 && (sym.type & bmask) != 0))) {
      // Either input may be the odd one out: name both.
      if (h->type_file && h->type_file != file)
        _qel_report_error(
            "warning: type of symbol `%s' changed from %d to %d in %pB (%d in %pB)", name,
            int(old_type), int(sym.type), file, int(old_type), h->type_file);
      else
        _qel_report_error(
            "warning: type of symbol `%s' changed from %d to %d in %pB", name,
            int(old_type), int(sym.type), file);
    }
    // A type without a base does not overwrite a known one: 0x24 stays when 0x20 arrives.
    if ((sym.type & bmask) != 0 || old_type == 0) {
      h->type = sym.type;
      h->type_file = file;
    }
  }
  h->aux_file = file;
  h->aux_count = sym.aux_count;
  h->aux_entries = nullptr;
  if (sym.aux_count) {
    h->aux_entries = read_aux_entries(file, table, external, sym);
    if (!h->aux_entries) return false;
  }
  return true;
}

// Enters the symbols of one object; the caller restores what it changed.
bool add_symbols(qel *file, qel_link_info *link, coff_file_data *data) {
  // Each raw index that starts a symbol owns the same index in data->link_entries, which lets aux
  // tag indexes be looked up there directly.
  const coff_swap_table *bk = coff_backend(file);
  auto *table = coff_link_table_of(link);
  const bool keep = link->flags & LINK_KEEP_INPUTS_IN_MEMORY;
  const bool coff_entries = coff_table(link);
  const bool same_flavour =
      coff_entries && link->output_file &&
      file->target->flavour == link->output_file->target->flavour;
  const uint64_t count = data->raw_symbol_count;
  const qel_byte *base = data->external_symbols;
  if (!base) return true;

  for (uint64_t i = 0; i < count;) {
    const qel_byte *external = base + i * bk->symbol_entry_size;
    internal_syment sym;
    bk->swap_symbol_in(file, external, &sym);
    const uint64_t here = i;
    // The step covers the aux entries too: a symbol at index 4 with two of them leads to index 7.
    // If the table has only 6 entries, the input is truncated, and stopping here keeps the aux
    // reads further down within the buffer.
    i += 1 + uint64_t(sym.aux_count);
    if (i > count) {
      qel_set_error(QEL_E_TRUNCATED);
      return false;
    }
    const int classification = bk->classify_native_symbol(file, &sym);
    // Local symbols do not enter the link table, and their slots in link_entries stay null.
    if (classification == CLASSIFY_LOCAL) continue;

    // Short names take up to eight bytes with no terminator in the file, so the buffer has room
    // for the added NUL.
    char buffer[9];
    const bool in_strings = sym.n.table.zeroes == 0;
    const char *name = _qel_coff_internal_syment_name(file, &sym, buffer);
    if (!name) return false;
    // The table may borrow the name only if it lives in the string table and the inputs stay in
    // memory. A name built in `buffer` dies with this iteration and must be copied.
    const bool copy = !(keep && in_strings && name != buffer);

    asection *section = nullptr;
    qel_vma value = sym.value;
    flagword flags = 0;
    bool discarded = false;
    switch (classification) {
      case CLASSIFY_GLOBAL:
      case CLASSIFY_PE_SECTION:
        section = coff_section_from_index(file, sym.section_number);
        flags = SYMBOL_GLOBAL;
        if (classification == CLASSIFY_PE_SECTION) flags |= SYMBOL_FOR_SECTION;
        // A definition in a dropped section is entered as an undefined reference, leaving the name
        // open for a definition from elsewhere.
        if (section_discarded(section)) {
          section = QEL_UND_SECTION;
          discarded = true;
        } else if (classification == CLASSIFY_GLOBAL && !data->pe) {
          // Outside PE, symbol values include the section address, so 0x1010 in a section at
          // 0x1000 becomes offset 0x10. PE values are already relative to the section.
          value -= section->vma;
        }
        break;
      case CLASSIFY_COMMON:
        // For a common symbol, `value` carries its size.
        section = QEL_COM_SECTION;
        flags = SYMBOL_GLOBAL;
        break;
      default:
        section = QEL_UND_SECTION;
        break;
    }
    // This replaces the flags instead of adding to them, so a weak symbol loses SYMBOL_GLOBAL and
    // SYMBOL_FOR_SECTION.
    if (is_weak_external(data, sym.storage_class)) flags = SYMBOL_WEAK;

    const bool pe_section = classification == CLASSIFY_PE_SECTION && data->pe;
    // Many PE inputs have section symbols of the same name, and entering each would define the
    // name repeatedly. Once an entry exists the symbol is skipped; the warning is left out if that
    // entry came from a section symbol or is still undefined.
    if (pe_section && !(flags & SYMBOL_WEAK)) {
      qel_link_hash_entry *old =
          qel_link_symbol_lookup(link->hash, name, false, copy, false);
      if (old) {
        if (!(coff_entries && (entry_of(old)->coff_flags &
                               COFF_LINK_MADE_FROM_SECTION_SYMBOL)) &&
            old->kind != LINK_HASH_UNDEFINED &&
            old->kind != LINK_HASH_UNDEFWEAK)
          _qel_report_error(
              "%pB: warning: symbol `%s' is both section and non-section", file, name);
        continue;
      }
    }
    // Two inputs may each define such a name in a comdat group named after it. The first
    // definition stays, and the second is skipped before the generic code can see it.
    if (data->pe && !discarded &&
        (classification == CLASSIFY_GLOBAL || pe_section) &&
        strncmp(name, "??_", 3) == 0) {
      const char *group = comdat_name(section);
      if (group && strcmp(group, name) == 0) {
        qel_link_hash_entry *old =
            qel_link_symbol_lookup(link->hash, name, false, copy, false);
        if (coff_link_defined(old)) {
          const char *old_group = comdat_name(old->u.def.section);
          if (old_group && strcmp(old_group, name) == 0) continue;
        }
      }
    }

    qel_link_hash_entry **slot = &data->link_entries[here];
    if (!_qel_generic_link_add_one_symbol(link, file, name, flags, section,
                                          value, nullptr, copy, false, slot))
      return false;
    coff_linker_entry *h = entry_of(*slot);
    if (!h) continue;
    // An alignment power of 4 (16 bytes) is cut to 2 (4 bytes). Only `root` is touched, so this
    // also works on tables without COFF entries.
    if (h->root.kind == LINK_HASH_COMMON && h->root.u.c.p &&
        h->root.u.c.p->alignment_power > COFF_COMMON_ALIGNMENT_POWER)
      h->root.u.c.p->alignment_power = COFF_COMMON_ALIGNMENT_POWER;
    if (!coff_entries) continue;
    // coff_link_check_archive_element reads this mark and then loads no archive member for the
    // name.
    if (discarded) h->output_index = COFF_INDEX_DISCARDED;
    if (pe_section) h->coff_flags |= COFF_LINK_MADE_FROM_SECTION_SYMBOL;

    if (same_flavour && h->root.kind != LINK_HASH_INDIRECT &&
        h->root.kind != LINK_HASH_WARNING) {
      if (!describe_entry(file, table, h, name, sym, external)) return false;
      // The length is read from the aux entry that describe_entry has just stored, so that call
      // must come first. Only a section whose size is still 0 takes it.
      if (classification == CLASSIFY_PE_SECTION && sym.aux_count) {
        QEL_ASSERT(h->aux_count == 1);
        if (h->aux_count == 1 && h->aux_entries && section->size == 0 &&
            !qel_is_und_section(section))
          section->size = h->aux_entries[0].section.length;
      }
    }
  }
  return true;
}

// Accepts `.stab` and names such as `.stab.3`, but not `.stabstr`, which holds the strings and
// must not be merged as stabs.
bool is_stab_name(const char *name) {
  return strcmp(name, ".stab") == 0 ||
         (strncmp(name, ".stab.", 6) == 0 && name[6] >= '0' && name[6] <= '9');
}

// The .stab sections of an input join the link's merged stabs.
bool merge_stabs(qel *file, qel_link_info *link) {
  // Leaving the stabs unmerged is no failure, hence the true result. The coff_table test also
  // protects the cast to coff_linker_table below.
  if (!coff_table(link) || qel_link_relocatable(link) ||
      (link->flags & LINK_SKIP_SIZE_OPTIMISATIONS) || (qel_link_strip(link) & 1) ||
      !link->output_file || file->target->flavour != link->output_file->target->flavour)
    return true;
  asection *stabstr = qel_section_named(file, ".stabstr");
  if (!stabstr) return true;
  auto *table = coff_link_table_of(link);
  // One offset is passed through the calls for all stab sections of this input and starts again at
  // 0 for the next input.
  qel_size_type string_offset = 0;
  for (asection *s = file->sections_first; s; s = s->next) {
    if (!is_stab_name(s->name)) continue;
    // The merge state is created at the first stab section and shared by later inputs;
    // _qel_coff_free_linker_table frees it.
    if (!table->stab_info) {
      table->stab_info = qel_heap_alloc_zeroed(sizeof(stab_link_info));
      if (!table->stab_info) return false;
    }
    if (!_qel_merge_stab_section(file, static_cast<stab_link_info *>(table->stab_info), s,
                                 stabstr, &string_offset))
      return false;
  }
  return true;
}

}  // namespace

// ---- the table ----

bool _qel_coff_link_table_init(coff_linker_table *table, qel *output,
                               qel_hash_make_entry_fn make_entry,
                               uint32_t entry_size) {
  table->stab_info = nullptr;
  if (!_qel_link_hash_table_setup(&table->root, output, make_entry,
                                  entry_size))
    return false;
  // This pointer is also the mark by which coff_table recognises a table with COFF entries, so
  // `make_entry` and `entry_size` must describe at least a coff_linker_entry. The hook releases
  // type_merge_table, which _qel_coff_new_linker_table therefore sets up before calling here.
  table->root.free_table = _qel_coff_free_linker_table;
  return true;
}

qel_link_symbol_table *_qel_coff_new_linker_table(qel *output) {
  auto *table = static_cast<coff_linker_table *>(
      qel_heap_alloc_zeroed(sizeof(coff_linker_table)));
  if (!table) return nullptr;
  if (!qel_hash_init(&table->type_merge_table, type_merge_new_entry,
                     sizeof(coff_type_merge_entry))) {
    free(table);
    return nullptr;
  }
  if (!_qel_coff_link_table_init(table, output, coff_link_new_entry,
                                 sizeof(coff_linker_entry))) {
    qel_hash_release(&table->type_merge_table);
    // Setup may already have attached the table to the output before failing. Detaching it keeps
    // the output from pointing at freed memory.
    if (output->link_table == table) {
      output->link_table = nullptr;
      output->state.linker_output = 0;
    }
    free(table);
    return nullptr;
  }
  return &table->root;
}

// The COFF parts go first, while the table can still be read, and the generic release comes last.
void _qel_coff_free_linker_table(qel *output) {
  auto *table = static_cast<coff_linker_table *>(output->link_table);
  if (table) {
    qel_hash_release(&table->type_merge_table);
    free(table->stab_info);
    table->stab_info = nullptr;
  }
  _qel_generic_link_table_free(output);
}

// A non-null `entry` is memory that a caller with a larger entry type has already allocated; it is
// only initialised here. Storage class 0 together with type 0 is what describe_entry takes as an
// entry not yet described.
qel_hash_entry *coff_link_new_entry(qel_hash_entry *entry,
                                    qel_hash_table *table, const char *name) {
  if (!entry) {
    entry = static_cast<qel_hash_entry *>(
        qel_hash_alloc(table, sizeof(coff_linker_entry)));
    if (!entry) return nullptr;
  }
  entry = _qel_link_hash_new_entry(entry, table, name);
  if (!entry) return nullptr;
  auto *h = reinterpret_cast<coff_linker_entry *>(entry);
  h->output_index = COFF_INDEX_UNWRITTEN;
  h->type = 0;
  h->type_file = nullptr;
  h->storage_class = 0;
  h->aux_count = 0;
  h->aux_file = nullptr;
  h->aux_entries = nullptr;
  h->coff_flags = 0;
  return entry;
}

// Follows the same allocate-or-reuse scheme as coff_link_new_entry; a new name starts with no
// merged definitions.
qel_hash_entry *type_merge_new_entry(qel_hash_entry *entry,
                                     qel_hash_table *table, const char *name) {
  if (!entry) {
    entry = static_cast<qel_hash_entry *>(
        qel_hash_alloc(table, sizeof(coff_type_merge_entry)));
    if (!entry) return nullptr;
  }
  entry = qel_hash_new_entry(entry, table, name);
  if (entry) reinterpret_cast<coff_type_merge_entry *>(entry)->types = nullptr;
  return entry;
}

// ---- adding symbols ----

bool _qel_coff_add_link_symbols(qel *file, qel_link_info *link) {
  switch (qel_format_of(file)) {
    case FORMAT_ARCHIVE:
      return _qel_link_search_archive(file, link,
                                      coff_link_check_archive_element);
    case FORMAT_OBJECT: {
      if (!_qel_coff_get_external_symbols(file)) return false;
      // Validation comes before any symbol is entered, so a refused input leaves nothing of its
      // own in the link table.
      if (!_qel_coff_validate_input(file, link)) return false;
      if (!coff_link_add_symbols(file, link)) return false;
      // Dropping the buffers is possible because add_symbols copies names into the table whenever
      // inputs are not kept in memory.
      if (!(link->flags & LINK_KEEP_INPUTS_IN_MEMORY))
        _qel_coff_free_symbol_buffers(file);
      return true;
    }
    default:
      qel_set_error(QEL_E_WRONG_FORMAT);
      return false;
  }
}

bool coff_link_add_symbols(qel *file, qel_link_info *link) {
  coff_file_data *data = coff_data(file);
  // An input without symbols succeeds at once, before its flavour or the link table is looked at.
  if (!data || data->raw_symbol_count == 0) return true;
  if (file->target->flavour != FLAVOUR_COFF || !link->hash) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return false;
  }
  const coff_swap_table *bk = coff_backend(file);
  // Symbols and aux entries share one index space and are stepped over with a single entry size,
  // so the two sizes must agree.
  if (bk->symbol_entry_size != bk->aux_entry_size) {
    QEL_ASSERT_FAILED();
    return false;
  }
  if (!data->external_symbols && !_qel_coff_get_external_symbols(file))
    return false;
  // The raw symbols must stay loaded while add_symbols walks them. The earlier setting is put back
  // on each path that leaves after this point.
  const uint8_t keep_before = data->keep_external_symbols;
  data->keep_external_symbols = 1;
  // There is one slot per raw entry, aux entries included, and zeroing makes unused slots read as
  // null. An array from an earlier call is reused.
  if (!data->link_entries) {
    data->link_entries = static_cast<qel_link_hash_entry **>(
        qel_arena_alloc_zeroed(file, sizeof(qel_link_hash_entry *) *
                                         data->raw_symbol_count));
    if (!data->link_entries) {
      data->keep_external_symbols = keep_before;
      return false;
    }
  }
  const bool ok = add_symbols(file, link, data) && merge_stabs(file, link);
  data->keep_external_symbols = keep_before;
  return ok;
}

// Decides whether an archive member is loaded for `name`. A true result with `*needed` false means
// the member is passed over, while false reports an error.
bool coff_link_check_archive_element(qel *member, qel_link_info *link,
                                     qel_link_hash_entry *entry,
                                     const char *name, bool *needed) {
  *needed = false;
  const uint32_t flavour = member->target->flavour;
  if (flavour != FLAVOUR_COFF && flavour != FLAVOUR_XCOFF) return true;
  // Only a plain undefined reference pulls in a member; weak undefined and common entries do not.
  if (!entry || entry->kind != LINK_HASH_UNDEFINED) return true;
  coff_linker_entry *h = coff_table(link) ? entry_of(entry) : nullptr;
  if (h && h->output_index == COFF_INDEX_DISCARDED) return true;
  if (h && h->storage_class == C_WEAKEXT && h->aux_count == 1 && h->aux_entries) {
    // A weak external whose default is already there needs no member.
    qel_link_hash_entry *d = weak_default(h->aux_file, h->aux_entries[0]);
    // A default at absolute zero does not count as present, so the member is still considered.
    if (coff_link_defined(d) &&
        (!qel_is_abs_section(d->u.def.section) || d->u.def.value != 0))
      return true;
  }
  qel *add = member;
  // A declined member is left out; the search goes on.
  if (!link->callbacks->on_archive_member(link, member, name, &add)) return true;
  *needed = true;
  // The callback may have put another file in `add`, so symbols are entered through that file's
  // own target and not the member's.
  return add->target->add_link_symbols(add, link);
}
