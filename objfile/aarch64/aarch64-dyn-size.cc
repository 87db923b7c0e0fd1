// Sizing an AArch64 link with dynamic sections: the decision whether a
// symbol keeps its PLT entry or needs a copy relocation, the module base
// symbol of TLS descriptors, and the late sizing of the PLT, .got,
// .got.plt and the dynamic relocation sections from the counts the
// relocation scan left, with the machine's dynamic tags.  A link without
// dynamic sections keeps the static GOT sizing.  Both instances.
#include <cstring>

#include "objfile/aarch64/aarch64-dyn.h"
#include "objfile/aarch64/aarch64-errata.h"
#include "objfile/aarch64/aarch64-link-options.h"
#include "objfile/aarch64/aarch64-local-ifunc.h"
#include "objfile/elf-link/elf-dynamic-support.h"
#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf-link/elf-final-link.h"
#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-util.h"

namespace {

// Turns the reference counts left by the relocation scan into offsets and section sizes. The late
// sizing runs over the local symbols of the inputs, then the global symbols, then the indirect
// functions, each adding to the shared sizes of the PLT, GOT and relocation sections. Only then
// are the jump table size and the descriptor stub fixed, contents allocated and dynamic tags
// appended, so nothing may grow those sections later. Descriptor offsets are stored without the
// jump slots and completed by the relocation pass.
constexpr unsigned STO_AARCH64_VARIANT_PCS = 0x80;
// DF_TEXTREL is set below when a local symbol's dynamic relocation lands in a read-only output
// section; DF_BIND_NOW decides whether the lazy descriptor stub gets any space.
constexpr uint64_t DF_TEXTREL = 0x4, DF_BIND_NOW = 0x8;

bool undefweak(const elf_link_hash_entry *h) {
  return h->root.kind == LINK_HASH_UNDEFWEAK;
}

// An undefined weak symbol that the dynamic linker must be able to see.
bool enter_undefweak(qel_link_info *link, elf_link_hash_entry *h) {
  // Any other symbol passes through unchanged with true, so callers need not test first; false
  // means that entering the symbol failed.
  if (undefweak(h) && !h->has(ELF_LINK_FORCED_LOCAL) && h->dynamic_index == -1)
    return qel_elf_enter_dynamic_symbol(link, h);
  return true;
}

bool needs_copy_reloc(elf_link_hash_entry *h) {
  for (elf_dyn_relocs *p = h->dyn_relocs; p; p = p->next) {
    asection *o = p->section->output_section;
    // A writable word can be left to a dynamic relocation. A PC-relative reference or a word in a
    // read-only output section cannot, and calls for a copy. One such record is enough.
    if (p->pc_count || (o && (o->flags & SECTION_READ_ONLY))) return true;
  }
  return false;
}

}  // namespace

// Runs `fn` on the link's symbols and returns false when it fails. The result is kept in `failed`,
// which the next entry would overwrite, so this relies on the walk ending at the first false.
bool aarch64_walk_link_symbols(qel_link_info *link,
                               bool (*fn)(qel_link_hash_entry *entry, void *link)) {
  struct walk {
    qel_link_info *link;
    bool (*fn)(qel_link_hash_entry *, void *);
    bool failed;
  } w{link, fn, false};
  qel_link_symbols_walk(
      &elf_link_table_of(link)->root,
      [](qel_link_hash_entry *e, void *data) {
        auto *w = static_cast<walk *>(data);
        w->failed = !w->fn(e, w->link);
        return !w->failed;
      },
      &w);
  return !w.failed;
}

// Settles one symbol in one of three ways: a function keeps or loses its PLT entry, a weak alias
// takes over the place of its real definition, and other data may get a copy in the executable.
bool elf64_aarch64_place_dynamic_symbol(qel_link_info *link, elf_link_hash_entry *h) {
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  if (!htab) return false;
  if (h->type() == STT_FUNC || h->type() == STT_GNU_IFUNC || h->has(ELF_LINK_NEEDS_PLT)) {
    // An indirect function keeps its entry whenever it is referenced, even if it binds locally,
    // since calls must go through the resolved address. Other functions need one only if they can
    // bind elsewhere.
    const bool keep =
        h->plt.refcount > 0 &&
        (h->type() == STT_GNU_IFUNC ||
         (!_qel_elf_symbol_binds_locally(h, link, true) &&
          (h->visibility() == STV_DEFAULT || !undefweak(h))));
    if (!keep) {
      h->plt.offset = -1;
      h->flags &= ~ELF_LINK_NEEDS_PLT;
    }
    return true;
  }
  h->plt.offset = -1;
  if (h->has(ELF_LINK_IS_WEAK_ALIAS)) {
    // The aliases can form a ring, so the search stops at a null link, at `h` itself or at the
    // first entry that is not an alias.
    elf_link_hash_entry *def = h->alias_or_hash.alias;
    while (def && def != h && def->has(ELF_LINK_IS_WEAK_ALIAS)) def = def->alias_or_hash.alias;
    if (def && def != h) {
      QEL_ASSERT(elf_entry_defined(def));
      // Both names must denote the same storage; otherwise a copy made for one would leave the
      // other pointing at the library's original.
      h->root.u.def.section = def->root.u.def.section;
      h->root.u.def.value = def->root.u.def.value;
      h->flags = (h->flags & ~ELF_LINK_REF_OUTSIDE_GOT) |
                 (def->flags & ELF_LINK_REF_OUTSIDE_GOT);
      return true;
    }
  }
  if (qel_link_pic(link) || !h->has(ELF_LINK_REF_OUTSIDE_GOT)) return true;
  if (link->no_copy_relocs || !needs_copy_reloc(h)) {
    // Clearing this flag is what lets elf64_aarch64_allocate_dynrelocs keep the symbol's dynamic
    // relocations in an executable instead of dropping them in favour of a copy.
    h->flags &= ~ELF_LINK_REF_OUTSIDE_GOT;
    return true;
  }
  if (!elf_entry_defined(h)) return true;
  elf_linker_hash_table *t = &htab->root;
  const bool readonly = (h->root.u.def.section->flags & SECTION_READ_ONLY) != 0;
  // Data that was read-only in its library goes to the section for copied read-only data if there
  // is one, otherwise to the ordinary one. The relocation section is chosen by the same test so
  // that the two stay paired.
  asection *target = readonly && t->sdynrelro ? t->sdynrelro : t->sdynbss;
  asection *rel = readonly && t->sdynrelro ? t->sreldynrelro : t->srelbss;
  if (!target) return true;
  // A symbol of size 0 has nothing to copy at run time and gets no copy relocation, though the
  // call below still handles its place.
  if ((h->root.u.def.section->flags & SECTION_ALLOCATED) && h->size != 0 && rel) {
    rel->size += aarch64_params_of(link->output_file).rela_bytes;
    h->flags |= ELF_LINK_NEEDS_COPY;
  }
  return _qel_elf_reserve_copy_reloc_space(link, h, target);
}

bool elf64_aarch64_define_tls_module_base(qel *output, qel_link_info *link) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (qel_link_relocatable(link) || !htab) return true;
  asection *tls = htab->tls_section;
  if (!tls) return true;
  qel_link_hash_entry *g = qel_link_symbol_lookup(&htab->root, "_TLS_MODULE_BASE_", true, true, false);
  if (!g) return true;
  const elf_backend_data *bed = get_elf_backend_data(output);
  qel_link_hash_entry *made = g;
  // The symbol sits at offset 0 of the TLS section, so a descriptor for it yields the start of the
  // module's TLS block.
  if (!_qel_generic_link_add_one_symbol(link, output, "_TLS_MODULE_BASE_", SYMBOL_LOCAL, tls,
                                        0, nullptr, false,
                                        elf_backend_flag(bed, ELF_BE_GATHER_CONSTRUCTORS), &made))
    return false;
  auto *h = reinterpret_cast<elf_link_hash_entry *>(made);
  h->set_type(STT_TLS);
  // Only the two visibility bits are replaced and the other bits survive: 0x83 becomes 0x82.
  h->set_other((h->other() & ~3u) | STV_HIDDEN);
  h->flags |= ELF_LINK_DEF_IN_OBJECT;
  if (bed->make_symbol_local) bed->make_symbol_local(link, h, true);
  return true;
}

bool elf64_aarch64_allocate_dynrelocs(qel_link_hash_entry *entry, void *data) {
  auto *link = static_cast<qel_link_info *>(data);
  // The target of an indirect entry is visited on its own; following the link from here as well
  // would reserve its space twice.
  if (entry->kind == LINK_HASH_INDIRECT) return true;
  auto *h = elf_link_follow(reinterpret_cast<elf_link_hash_entry *>(entry));
  // Indirect functions defined here are sized by their own walker.
  if (h->type() == STT_GNU_IFUNC && h->has(ELF_LINK_DEF_IN_OBJECT)) return true;
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  elf_linker_hash_table *t = &htab->root;
  const elf_aarch64_params &p = aarch64_params_of(link->output_file);
  const bool pic = qel_link_pic(link);
  const bool forced_local = h->has(ELF_LINK_FORCED_LOCAL);

  // PLT.
  if (t->dynamic_sections_made && h->plt.refcount > 0) {
    if (!enter_undefweak(link, h)) return false;
    if (pic || (h->dynamic_index != -1 && !forced_local)) {
      asection *plt = t->splt;
      // The first entry also reserves the header. With a header of 32 bytes and entries of 16, the
      // first two symbols get offsets 32 and 48.
      if (plt->size == 0) plt->size = htab->plt_header_size;
      h->plt.offset = int64_t(plt->size);
      // In a fixed-position executable a function defined only in a shared library takes its PLT
      // entry as its address, so that function pointers compare equal in every module. The size is
      // read before it grows and so names this entry.
      if (!pic && !h->has(ELF_LINK_DEF_IN_OBJECT) && elf_entry_defined(h)) {
        h->root.u.def.section = plt;
        h->root.u.def.value = plt->size;
      }
      plt->size += htab->plt_entry_size;
      // The slot, its relocation and reloc_count advance together. reloc_count counts jump slots
      // alone, and the descriptor offsets below depend on that.
      t->sgotplt->size += p.got_entry_bytes;
      t->srelplt->size += p.rela_bytes;
      t->srelplt->reloc_count++;
      if (h->other() & STO_AARCH64_VARIANT_PCS) htab->variant_pcs = 1;
    } else {
      h->plt.offset = -1;
      h->flags &= ~ELF_LINK_NEEDS_PLT;
    }
  } else {
    h->plt.offset = -1;
    h->flags &= ~ELF_LINK_NEEDS_PLT;
  }

  // GOT.
  elf_aarch64_link_entry *e = aarch64_link_entry(h);
  // The count is read before got.offset is reset, so the decisions below still see what the scan
  // left.
  const int64_t got_refs = h->got.refcount;
  e->tlsdesc_got_offset = uint64_t(-1);
  h->got.offset = -1;
  if (got_refs > 0) {
    if (t->dynamic_sections_made && !enter_undefweak(link, h)) return false;
    const unsigned kinds = e->got_kinds;
    const bool static_weak = aarch64_undefweak_stays_static(link, h);
    if (kinds == AARCH64_GOT_NORMAL) {
      h->got.offset = int64_t(t->sgot->size);
      t->sgot->size += p.got_entry_bytes;
      if ((pic || (h->dynamic_index != -1 && !forced_local)) && !static_weak)
        t->srelgot->size += p.rela_bytes;
    } else {
      if (kinds & AARCH64_GOT_TLSDESC_GD) {
        // The jump slots counted so far are taken out, because more may follow. With 8-byte words,
        // a size of 40 and 2 slots give 24; if 5 slots exist at the end, the pair lies at 24 + 40
        // = 64.
        e->tlsdesc_got_offset =
            t->sgotplt->size - t->srelplt->reloc_count * p.got_entry_bytes;
        t->sgotplt->size += 2 * p.got_entry_bytes;
        // Marks a symbol with a descriptor but no word in .got; a general-dynamic or initial-exec
        // kind below replaces it with a real offset.
        h->got.offset = -2;
      }
      if (kinds & AARCH64_GOT_TLS_GD) {
        h->got.offset = int64_t(t->sgot->size);
        t->sgot->size += 2 * p.got_entry_bytes;
      }
      if (kinds & AARCH64_GOT_TLS_IE) {
        h->got.offset = int64_t(t->sgot->size);
        t->sgot->size += p.got_entry_bytes;
      }
      // The relocations the relocation pass will write: a module and an
      // offset for a symbol the loader may bind elsewhere, the module
      // alone for one bound here (its offset is known now).
      const bool preemptible = aarch64_tls_preemptible(link, h);
      const bool shared = qel_link_output_kind_of(link) == LINK_OUTPUT_SHARED;
      if ((shared || preemptible) &&
          !(undefweak(h) && h->visibility() != STV_DEFAULT)) {
        if (kinds & AARCH64_GOT_TLSDESC_GD) {
          // -1 only requests the lazy descriptor stub; the late sizing turns it into an offset or
          // 0. The relocation adds to the section size but not to reloc_count, as it has no jump
          // slot.
          t->tlsdesc_plt = uint64_t(-1);
          t->srelplt->size += p.rela_bytes;
        }
        if (kinds & AARCH64_GOT_TLS_GD) t->srelgot->size += (preemptible ? 2 : 1) * p.rela_bytes;
        if (kinds & AARCH64_GOT_TLS_IE) t->srelgot->size += p.rela_bytes;
      }
    }
  }

  // Dynamic relocations counted by the scan.
  if (!h->dyn_relocs) return true;
  // A protected symbol must keep its address inside its own library, so a reference from read-only
  // output that would need a copy ends the link.
  if (e->protected_def)
    for (elf_dyn_relocs *r = h->dyn_relocs; r; r = r->next)
      if (r->section->output_section &&
          (r->section->output_section->flags & SECTION_READ_ONLY)) {
        link->callbacks->fatal_message(
            link, "%P: %pB: copy relocation against non-copyable protected symbol `%s'\n",
            r->section->owner, h->root.root.string);
        return false;
      }
  if (pic) {
    // The distance to a symbol bound in this output is fixed at link time, so its PC-relative
    // references need no loader work.
    if (_qel_elf_symbol_binds_locally(h, link, true)) _qel_elf_drop_pc_relative_dyn_relocs(&h->dyn_relocs);
    if (undefweak(h)) {
      if (aarch64_undefweak_stays_static(link, h))
        h->dyn_relocs = nullptr;
      else if (!enter_undefweak(link, h))
        return false;
    }
  } else {
    // An executable keeps the relocations only for a symbol that gets no copy and whose value
    // comes from a shared library or is still undefined. Without a dynamic index the loader could
    // not name it, so they are dropped then too.
    const bool keep =
        !h->has(ELF_LINK_REF_OUTSIDE_GOT) &&
        ((h->has(ELF_LINK_DEF_IN_SHARED) && !h->has(ELF_LINK_DEF_IN_OBJECT)) ||
         ((h->root.kind == LINK_HASH_UNDEFINED || undefweak(h)) && t->dynamic_sections_made));
    if (keep && h->dynamic_index == -1 && !forced_local) {
      if (!enter_undefweak(link, h)) return false;
    }
    if (!keep || h->dynamic_index == -1) h->dyn_relocs = nullptr;
  }
  for (elf_dyn_relocs *r = h->dyn_relocs; r; r = r->next) {
    asection *sreloc = elf_section_data(r->section)->sreloc;
    QEL_ASSERT(sreloc != nullptr);
    if (sreloc) sreloc->size += r->count * p.rela_bytes;
  }
  return true;
}

namespace {

// Space for the local symbols of one input: their counted dynamic
// relocations and their GOT words.
void size_local_symbols(qel_link_info *link, qel *in) {
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  elf_linker_hash_table *t = &htab->root;
  const elf_aarch64_params &p = aarch64_params_of(link->output_file);
  const bool pic = qel_link_pic(link);
  const bool shared = qel_link_output_kind_of(link) == LINK_OUTPUT_SHARED;
  for (asection *s = in->sections_first; s; s = s->next) {
    elf_section_info *sd = elf_section_data(s);
    if (!sd) continue;
    for (auto *r = static_cast<elf_dyn_relocs *>(sd->local_dynrel); r; r = r->next) {
      // Records of discarded sections would reserve entries that nothing fills.
      if (elf_discarded_section(r->section) || r->count == 0) continue;
      asection *sreloc = elf_section_data(r->section)->sreloc;
      QEL_ASSERT(sreloc != nullptr);
      if (!sreloc) continue;
      sreloc->size += r->count * p.rela_bytes;
      if (r->section->output_section &&
          (r->section->output_section->flags & SECTION_READ_ONLY))
        link->dt_flags |= DF_TEXTREL;
    }
  }
  elf_aarch64_local_got *locals = elf_aarch64_tdata(in)->locals;
  if (!locals) return;
  for (uint64_t i = 0; i < elf_tdata(in)->symtab_hdr.sh_info; i++) {
    elf_aarch64_local_got &l = locals[i];
    l.tlsdesc_got_offset = uint64_t(-1);
    l.got_offset = uint64_t(-1);
    // The scan's records also cover local symbols without GOT references; they keep both offsets
    // at -1, which the GOT writers read as no entry.
    if (l.refcount <= 0) {
      l.refcount = -1;
      continue;
    }
    if (l.got_kinds & AARCH64_GOT_TLSDESC_GD) {
      l.tlsdesc_got_offset = t->sgotplt->size - t->srelplt->reloc_count * p.got_entry_bytes;
      t->sgotplt->size += 2 * p.got_entry_bytes;
      l.got_offset = uint64_t(-2);
      if (shared) {
        t->tlsdesc_plt = uint64_t(-1);
        t->srelplt->size += p.rela_bytes;
      }
    }
    if (l.got_kinds & AARCH64_GOT_TLS_GD) {
      l.got_offset = t->sgot->size;
      t->sgot->size += 2 * p.got_entry_bytes;
      // A local symbol's offset in its module is known: the module alone
      // needs a relocation.
      if (shared) t->srelgot->size += p.rela_bytes;
    }
    if (l.got_kinds & (AARCH64_GOT_NORMAL | AARCH64_GOT_TLS_IE)) {
      l.got_offset = t->sgot->size;
      t->sgot->size += p.got_entry_bytes;
      // An ordinary word holds an address and needs a relocation in any position-independent
      // output. A thread-pointer offset is already final in an executable, even a
      // position-independent one, so only a shared output needs one.
      if ((l.got_kinds & AARCH64_GOT_NORMAL) ? pic : shared) t->srelgot->size += p.rela_bytes;
    }
  }
}

bool starts_with(const char *s, const char *prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

}  // namespace

bool elf64_aarch64_late_size_sections(qel *output, qel_link_info *link) {
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  // Without dynamic sections none of the PLT or relocation sections used below can be relied on,
  // so the static sizing takes over completely.
  if (!htab || !htab->root.dynamic_sections_made)
    return elf64_aarch64_size_static_got(output, link);
  elf_linker_hash_table *t = &htab->root;
  qel *dynobj = t->dynamic_object;
  if (!dynobj) return true;
  const elf_aarch64_params &p = aarch64_params_of(output);

  if (qel_link_output_kind_of(link) == LINK_OUTPUT_EXECUTABLE ||
      qel_link_output_kind_of(link) == LINK_OUTPUT_PIE) {
    if (!link->no_interpreter) {
      static const char interpreter[] = "/lib/ld.so.1";
      asection *interp = t->interp;
      if (!interp) QEL_INTERNAL_ERROR();
      interp->contents = static_cast<qel_byte *>(qel_arena_alloc(dynobj, sizeof interpreter));
      if (!interp->contents) return false;
      memcpy(interp->contents, interpreter, sizeof interpreter);
      interp->contents_in_arena = 1;
      // The size includes the terminating zero that the interpreter path must have: 12 characters
      // make 13 bytes.
      interp->size = sizeof interpreter;
    }
  }

  for (qel *in = link->input_files; in; in = static_cast<qel *>(in->link_next))
    if (qel_is_aarch64_elf(in)) size_local_symbols(link, in);

  qel_link_symbols_walk(&t->root, elf64_aarch64_allocate_dynrelocs, link);
  if (!aarch64_allocate_ifuncs(link)) return false;

  // The slot count is complete only after the walks over symbols and indirect functions. The
  // relocation pass adds this size to each stored descriptor offset.
  htab->got_plt_jump_table_size = t->srelplt->reloc_count * p.got_entry_bytes;

  if (t->tlsdesc_plt) {
    if (t->splt->size == 0) t->splt->size = htab->plt_header_size;
    // With immediate binding the loader resolves descriptors at startup, so no lazy stub or GOT
    // word for it is laid out.
    if (link->dt_flags & DF_BIND_NOW) {
      t->tlsdesc_plt = 0;
    } else {
      t->tlsdesc_plt = t->splt->size;
      t->splt->size += htab->tlsdesc_plt_entry_size;
      // The stub's own .got word has to be reserved before the loop below allocates the contents.
      htab->tlsdesc_got = t->sgot->size;
      t->sgot->size += p.got_entry_bytes;
    }
  }

  if ((link->flags & LINK_RELR) && !qel_link_relocatable(link) &&
      !aarch64_record_input_relr(output, link))
    return false;

  if (htab->fix_erratum_835769 || (htab->fix_erratum_843419 & ~unsigned(ERRAT_NONE)))
    for (qel *in = link->input_files; in; in = static_cast<qel *>(in->link_next))
      if (qel_is_aarch64_elf(in)) elf64_aarch64_build_section_maps(in);

  bool has_relocs = false;
  for (asection *s = dynobj->sections_first; s; s = s->next) {
    if (!(s->flags & SECTION_LINKER_MADE)) continue;
    if (s == t->splt || s == t->sgot || s == t->sgotplt || s == t->iplt ||
        s == t->igotplt || s == t->sdynbss || s == t->sdynrelro) {
      // Sized as they are.
    } else if (starts_with(s->name, ".rela")) {
      // The PLT relocations are described by dynamic tags of their own and do not count here.
      // Their reloc_count is kept, while the other sections restart from 0 before entries are
      // written.
      if (s->size != 0 && s != t->srelplt) has_relocs = true;
      if (s != t->srelplt) s->reloc_count = 0;
    } else if (s == t->srelrdyn) {
      // An empty section is excluded from the output. Either way it gets no contents in this loop.
      if (htab->relr.count)
        has_relocs = true;
      else
        s->flags |= SECTION_EXCLUDED;
      continue;
    } else {
      continue;
    }
    if (!_qel_elf_give_sized_contents(dynobj, s)) return false;
  }

  if (!_qel_elf_append_standard_dynamic_tags(output, link, has_relocs)) return false;
  if (t->splt && t->splt->size != 0) {
    if (htab->variant_pcs && !_qel_elf_append_dynamic_tag(link, DT_AARCH64_VARIANT_PCS, 0))
      return false;
    // The two low bits are independent: a value of 3 adds both the BTI and the PAC tag.
    const uint32_t kind = qel_is_aarch64_elf(output) ? elf_aarch64_tdata(output)->plt_type : 0;
    if ((kind & 1) && !_qel_elf_append_dynamic_tag(link, DT_AARCH64_BTI_PLT, 0)) return false;
    if ((kind & 2) && !_qel_elf_append_dynamic_tag(link, DT_AARCH64_PAC_PLT, 0)) return false;
  }
  if (qel_is_aarch64_elf(output)) {
    // Mode 2 adds no tag at all; mode 1 is written as 1 and any other mode as 0.
    if (htab->memtag_mode != 2 &&
        !_qel_elf_append_dynamic_tag(link, DT_AARCH64_MEMTAG_MODE, htab->memtag_mode == 1))
      return false;
    if (htab->memtag_stack == 1 && !_qel_elf_append_dynamic_tag(link, DT_AARCH64_MEMTAG_STACK, 1))
      return false;
  }
  return true;
}
