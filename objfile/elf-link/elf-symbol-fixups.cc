// Entry flag fix-ups before dynamic adjustment, the dynamic numbering and
// .dynstr offset walks, and the standard .dynamic entries with the
// DT_TEXTREL check.
#include "objfile/elf-link/elf-symbol-fixups.h"

#include "objfile/elf-link/elf-dynamic-sections.h"
#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-strtab-builder.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-target.h"

namespace {

constexpr uint64_t DT_PLTRELSZ = 2, DT_PLTGOT = 3, DT_RELA = 7, DT_RELASZ = 8,
                   DT_RELAENT = 9, DT_REL = 17, DT_RELSZ = 18, DT_RELENT = 19,
                   DT_PLTREL = 20, DT_DEBUG = 21, DT_TEXTREL = 22, DT_JMPREL = 23,
                   DT_TLSDESC_PLT = 0x6ffffef6, DT_TLSDESC_GOT = 0x6ffffef7;
constexpr uint64_t DF_TEXTREL = 4;

elf_link_hash_entry *elf_entry(qel_link_hash_entry *e) {
  return reinterpret_cast<elf_link_hash_entry *>(e);
}

bool elf_file(const qel *file) {
  return file && file->target && file->target->flavour == FLAVOUR_ELF;
}

// Whether a defined PLT user of a position-independent output binds to
// itself and so needs no PLT entry.
bool plt_binds_locally(const qel_link_info *link, const elf_link_hash_entry *h) {
  if (h->visibility() != STV_DEFAULT) return true;
  // A unique symbol has to be one object across the whole process, so this test comes before the
  // symbolic-binding ones; only non-default visibility outranks it.
  if (h->has(ELF_LINK_UNIQUE_GLOBAL)) return false;
  return h->has(ELF_LINK_START_STOP) || (link->flags & LINK_SYMBOLIC) ||
         (link->dynamic_symbol_list && !h->has(ELF_LINK_FORCED_DYNAMIC));
}

// The weak-alias step: a weak alias of a shared definition takes that
// definition's data; one of a regular (or vanished) definition stays apart.
void settle_weak_alias(qel_link_info *link, elf_link_hash_entry *h) {
  elf_link_hash_entry *def = elf_weak_alias_definition(h);
  if (!def) return;  // a ring of aliases only
  if (def->has(ELF_LINK_DEF_IN_OBJECT) || !elf_entry_defined(elf_link_follow(def))) {
    // The walk starts after def and ends when the ring comes back to it or at a null link, so
    // def's own flags stay as they are.
    for (elf_link_hash_entry *a = def->alias_or_hash.alias; a && a != def;
         a = a->alias_or_hash.alias)
      a->flags &= ~ELF_LINK_IS_WEAK_ALIAS;
    return;
  }
  elf_link_hash_entry *real = elf_link_follow(h);
  if (!elf_entry_defined(real)) QEL_ASSERT_FAILED();
  if (!def->has(ELF_LINK_DEF_IN_SHARED)) QEL_ASSERT_FAILED();
  const elf_backend_data *bed = get_elf_backend_data(link->output_file);
  if (bed && bed->merge_indirect_symbol)
    bed->merge_indirect_symbol(link, def, real);
  else
    _qel_elf_move_indirect_entry(link, def, real);
}

// The counter holds the last number given and is raised before use: from 0, the first entry gets
// 1, and index 0 stays free for ELF's null symbol. Entries at -1 are not dynamic and stay so. ELF
// wants local symbols first, so the local walk must come before the global one on the same
// counter.
bool number_entry(qel_link_hash_entry *entry, void *counter, bool forced_local) {
  elf_link_hash_entry *h = elf_entry(entry);
  if (h->dynamic_index == -1 || h->has(ELF_LINK_FORCED_LOCAL) != forced_local) return true;
  auto *n = static_cast<uint64_t *>(counter);
  h->dynamic_index = int64_t(++*n);
  return true;
}

}  // namespace

// A back end's own routine replaces the generic one, so the fix-up code calls this method rather
// than either of them.
void _qel_elf_output_make_local(qel_link_info *link, elf_link_hash_entry *h, bool force) {
  const elf_backend_data *bed = get_elf_backend_data(link->output_file);
  if (bed && bed->make_symbol_local)
    bed->make_symbol_local(link, h, force);
  else
    _qel_elf_make_symbol_local(link, h, force);
}

// Brings one symbol's definition and reference flags in line with what it resolved to, then acts
// on them. The order matters: the tests for making a symbol local read the regular-definition
// flag, which the steps above them may still set. False stops the walk, and state->failed is set
// when the symbol could not be entered as dynamic.
bool _qel_elf_fix_symbol_flags(elf_link_hash_entry *h, elf_fixup_walk_state *state) {
  qel_link_info *link = state->link;
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (h->has(ELF_LINK_NON_ELF)) {
    elf_link_hash_entry *real = elf_link_follow(h);
    // A definition whose section has no owner or a non-ELF one counts as regular; if an ELF file
    // owns it, or there is none, the non-ELF input only refers to the symbol.
    const bool regular_def = elf_entry_defined(real) && real->root.u.def.section &&
                             !elf_file(real->root.u.def.section->owner);
    if (regular_def)
      h->flags |= ELF_LINK_DEF_IN_OBJECT;
    else
      h->flags |= ELF_LINK_REF_FROM_OBJECT | ELF_LINK_STRONG_REF_FROM_OBJECT;
    if (h->dynamic_index == -1 &&
        h->has(ELF_LINK_DEF_IN_SHARED | ELF_LINK_REF_FROM_SHARED) &&
        !qel_elf_enter_dynamic_symbol(link, h)) {
      state->failed = true;
      return false;
    }
  } else if (!h->has(ELF_LINK_DEF_IN_OBJECT) && elf_entry_defined(h)) {
    // Definitions from non-ELF inputs and absolute linker definitions.
    asection *s = h->root.u.def.section;
    qel *owner = s ? s->owner : nullptr;
    if ((owner && !elf_file(owner)) ||
        (!owner && s && qel_is_abs_section(s) && !h->has(ELF_LINK_DEF_IN_SHARED)))
      h->flags |= ELF_LINK_DEF_IN_OBJECT;
  }

  const elf_backend_data *bed = get_elf_backend_data(link->output_file);
  if (bed && bed->fix_symbol && !bed->fix_symbol(link, h)) return false;

  // A common symbol allocated in a regular input is its definition.
  if (elf_entry_defined(h) && h->has(ELF_LINK_REF_FROM_OBJECT) &&
      !h->has(ELF_LINK_DEF_IN_OBJECT | ELF_LINK_DEF_IN_SHARED)) {
    qel *owner = h->root.u.def.section ? h->root.u.def.section->owner : nullptr;
    if (!owner || !(owner->flags & (FILE_DYNAMIC_OBJECT | FILE_PLUGIN_INPUT)))
      h->flags |= ELF_LINK_DEF_IN_OBJECT;
  }

  const unsigned vis = h->visibility();
  if (h->root.kind == LINK_HASH_UNDEFINED && h->symtab_index == -3) {
    _qel_elf_output_make_local(link, h, true);  // its definition was discarded
  } else if (h->root.kind == LINK_HASH_UNDEFWEAK && vis != STV_DEFAULT) {
    // No other module can supply a symbol of non-default visibility, so an unresolved weak one
    // needs no dynamic entry.
    _qel_elf_output_make_local(link, h, true);
  } else if (qel_link_executable_output(link) && h->version_kind() == ELF_VERSION_HIDDEN &&
             h->has(ELF_LINK_DEF_IN_OBJECT) && !h->has(ELF_LINK_REF_FROM_SHARED) &&
             !h->has(ELF_LINK_FORCED_DYNAMIC) && !(link->flags & LINK_EXPORT_DYNAMIC)) {
    _qel_elf_output_make_local(link, h, true);
  } else if (h->has(ELF_LINK_NEEDS_PLT) && qel_link_pic(link) && htab &&
             h->has(ELF_LINK_DEF_IN_OBJECT) && plt_binds_locally(link, h)) {
    // Only internal and hidden symbols are forced. Protected or symbolically bound ones pass
    // false, as other modules may still refer to them even though calls from here need no PLT
    // entry.
    _qel_elf_output_make_local(link, h, vis == STV_INTERNAL || vis == STV_HIDDEN);
  }

  if (h->has(ELF_LINK_IS_WEAK_ALIAS)) settle_weak_alias(link, h);
  return true;
}

bool elf_number_local_dynamic_symbol(qel_link_hash_entry *entry, void *counter) {
  return number_entry(entry, counter, true);
}

bool elf_number_global_dynamic_symbol(qel_link_hash_entry *entry, void *counter) {
  return number_entry(entry, counter, false);
}

// Before this walk dynstr_index is a handle in the string pool, afterwards the offset the pool
// gives for it. It must run once per entry, since a second pass would take offsets for handles.
bool elf_finalize_dynstr_index(qel_link_hash_entry *entry, void *pool) {
  elf_link_hash_entry *h = elf_entry(entry);
  if (h->dynamic_index != -1)
    h->dynstr_index = _qel_elf_strpool_offset(static_cast<elf_string_pool *>(pool),
                                              size_t(h->dynstr_index));
  return true;
}

// Tests the flags of the output section, which is what gets mapped at run time, but returns the
// input section so that messages can name the place. Sections without an output section are passed
// over.
asection *_qel_elf_readonly_dyn_reloc_section(elf_link_hash_entry *h) {
  for (elf_dyn_relocs *p = h->dyn_relocs; p; p = p->next) {
    asection *out = p->section ? p->section->output_section : nullptr;
    if (out && (out->flags & SECTION_READ_ONLY)) return p->section;
  }
  return nullptr;
}

// Stops the walk at the first symbol with a dynamic relocation in read-only output; false here is
// not an error. One such symbol is enough to set the flag, so only that one is reported, in the
// map and, if the link asked for the check, as a warning.
bool _qel_elf_note_textrel_symbol(qel_link_hash_entry *entry, void *data) {
  auto *link = static_cast<qel_link_info *>(data);
  if (entry->kind == LINK_HASH_INDIRECT) return true;
  elf_link_hash_entry *h = elf_entry(entry);
  asection *s = _qel_elf_readonly_dyn_reloc_section(h);
  if (!s) return true;
  link->dt_flags |= DF_TEXTREL;
  const qel_link_callback_table *cb = link->callbacks;
  if (cb && cb->map_message)
    cb->map_message(link, "%pB: dynamic relocation against `%pT' in read-only section `%pA'\n",
                    s->owner, h->root.root.string, s);
  if (qel_link_field(link->flags, LINK_TEXTREL_CHECK_SHIFT, 2) != 0 && cb &&
      cb->error_message)
    cb->error_message(link,
                      "%P: %pB: warning: relocation against `%s' in read-only section `%pA'\n",
                      s->owner, h->root.root.string, s);
  return false;
}

namespace {

// The first input section whose dynamic relocations made the text
// relocatable: a global symbol's, else a local one's.
asection *first_textrel_section(qel_link_info *link, elf_linker_hash_table *htab) {
  asection *found = nullptr;
  qel_link_symbols_walk(
      &htab->root,
      [](qel_link_hash_entry *entry, void *data) {
        if (entry->kind == LINK_HASH_INDIRECT) return true;
        *static_cast<asection **>(data) = _qel_elf_readonly_dyn_reloc_section(elf_entry(entry));
        return *static_cast<asection **>(data) == nullptr;
      },
      &found);
  if (found) return found;
  // Local symbols have no hash entry; their dynamic relocations hang off the input sections
  // instead, so the ELF inputs are searched in turn.
  for (qel *f = link->input_files; f; f = static_cast<qel *>(f->link_next)) {
    if (!qel_is_elf_file(f)) continue;
    for (asection *s = f->sections_first; s; s = s->next) {
      elf_section_info *sd = elf_section_data(s);
      if (!sd) continue;
      for (auto *r = static_cast<elf_dyn_relocs *>(sd->local_dynrel); r; r = r->next)
        if (r->count && r->section && r->section->output_section &&
            (r->section->output_section->flags & SECTION_READ_ONLY))
          return r->section;
    }
  }
  return nullptr;
}

}  // namespace

// Adds the entries the link table shows a need for; false means that one could not be added. Table
// addresses and sizes go in as 0 at this stage, while DT_PLTREL already gets its value, 7 for
// DT_RELA or 17 for DT_REL, and the entry sizes come from the ELF class.
bool _qel_elf_append_standard_dynamic_tags(qel *output, qel_link_info *link,
                                           bool relocation_tags) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab || !htab->dynamic_sections_made) return true;
  const elf_backend_data *bed = get_elf_backend_data(output);
  const bool rela = elf_backend_flag(bed, ELF_BE_RELA_PLT);
  auto add = [link](uint64_t tag, uint64_t value) {
    return _qel_elf_append_dynamic_tag(link, tag, value);
  };
  // The run-time linker fills in DT_DEBUG at start-up for debuggers, so 0 is enough here.
  if (qel_link_executable_output(link) && !add(DT_DEBUG, 0)) return false;
  if ((htab->pltgot_tag_wanted || (htab->splt && htab->splt->size)) && !add(DT_PLTGOT, 0))
    return false;
  if (htab->jmprel_tag_wanted || (htab->srelplt && htab->srelplt->size)) {
    if (!add(DT_PLTRELSZ, 0) || !add(DT_PLTREL, rela ? DT_RELA : DT_REL) ||
        !add(DT_JMPREL, 0))
      return false;
  }
  if (htab->tlsdesc_plt && (!add(DT_TLSDESC_PLT, 0) || !add(DT_TLSDESC_GOT, 0)))
    return false;
  if (!relocation_tags) return true;
  const elf_class_info *c = elf_class_of(output);
  if (rela ? !add(DT_RELA, 0) || !add(DT_RELASZ, 0) || !add(DT_RELAENT, c->rela_bytes)
           : !add(DT_REL, 0) || !add(DT_RELSZ, 0) || !add(DT_RELENT, c->rel_bytes))
    return false;
  // The flag may be set already; otherwise the walk sets it at the first symbol that calls for it,
  // which is why it is tested again below.
  if (!(link->dt_flags & DF_TEXTREL))
    qel_link_symbols_walk(&htab->root, _qel_elf_note_textrel_symbol, link);
  if (link->dt_flags & DF_TEXTREL) {
    if (htab->has_ifunc_resolvers && link->callbacks && link->callbacks->error_message) {
      const char *option = qel_link_output_kind_of(link) == LINK_OUTPUT_SHARED ? "-fPIC" : "-fPIE";
      // Named by the section whose relocations made the text writable.
      if (asection *at = first_textrel_section(link, htab))
        link->callbacks->error_message(
            link,
            "%P: %pB(%pA): warning: WEX indirect functions with DT_TEXTREL may result in a "
            "segfault at runtime; recompile with %s\n",
            at->owner, at, option);
      else
        link->callbacks->error_message(
            link,
            "%P: warning: WEX indirect functions with DT_TEXTREL may result in a segfault at "
            "runtime; recompile with %s\n",
            option);
    }
    if (!add(DT_TEXTREL, 0)) return false;
  }
  return true;
}
