// Sizing an ARM link: whether a dynamic symbol keeps its PLT entry or gets
// a copy relocation, the TLS module base and FDPIC stack-size symbols, and
// the late sizing that turns the scan's counts into PLT entries, GOT and
// GOT-PLT slots, TLS descriptors, FDPIC descriptors and fix-ups, dynamic
// relocation space, Thumb export glue and the interworking glue of a link
// with or without dynamic sections.
#include <cstring>
#include <string>
#include <vector>

#include "objfile/arm/arm-dynamic.h"
#include "objfile/arm/arm-errata.h"
#include "objfile/arm/arm-glue.h"
#include "objfile/elf-link/elf-dynamic-support.h"
#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace {

// Both are bits of link->dt_flags. DF_TEXTREL is set here when a local symbol's relocation lands
// in a read-only output section; DF_BIND_NOW is read to choose FDPIC PLT sizes and relocation
// sections and to leave out the lazy TLS descriptor stub.
constexpr uint64_t DF_TEXTREL = 0x4, DF_BIND_NOW = 0x8;

bool undefweak(const elf_link_hash_entry *h) { return h->root.kind == LINK_HASH_UNDEFWEAK; }

// A weak undefined symbol the link leaves at zero: no dynamic relocation
// can make it anything else.
bool resolved_to_zero(const qel_link_info *link, const elf_link_hash_entry *h) {
  return undefweak(h) && (h->visibility() != STV_DEFAULT || link->undefined_weak_rule == 0);
}

// This and binds_locally differ just in the last argument. This one is asked where branches matter
// (IPLT choice, dropping PC-relative relocations), the other where the symbol's address goes into
// a GOT slot or a data word.
bool calls_locally(elf_link_hash_entry *h, qel_link_info *link) {
  return _qel_elf_symbol_binds_locally(h, link, true);
}
bool binds_locally(elf_link_hash_entry *h, qel_link_info *link) {
  return _qel_elf_symbol_binds_locally(h, link, false);
}

// True does not promise a dynamic index: a forced-local symbol succeeds and stays at -1. Callers
// that depend on the index must test it again afterwards, as the FDPIC step does.
bool enter_dynamic(qel_link_info *link, elf_link_hash_entry *h) {
  if (h->dynamic_index != -1 || h->has(ELF_LINK_FORCED_LOCAL)) return true;
  return qel_elf_enter_dynamic_symbol(link, h);
}

// The branch type occupies the low two bits of the machine byte; the mask keeps the other bits as
// they were.
void set_branch_type(elf_link_hash_entry *h, arm_st_branch_type type) {
  h->set_machine_byte((h->machine_byte() & ~3u) | type);
}

// One fix-up is a 4-byte address. Without a .rofixup section the request is dropped silently.
void add_fixups(elf32_arm_linker_table *t, uint64_t count) {
  if (t->rofixup_section) t->rofixup_section->size += 4 * count;
}

bool has_tls_kind(uint8_t kind) {
  return (kind & (GOT_TLS_GD | GOT_TLS_IE | GOT_TLS_GDESC)) != 0;
}

// An 8-byte FDPIC function descriptor at the GOT's end, with what carries
// it to run time.
void reserve_funcdesc(qel_link_info *link, elf32_arm_linker_table *t, int32_t *offset) {
  // An offset of -1 means no descriptor yet. Several kinds of reference to one symbol may call
  // this, and the first call reserves the descriptor they all share. PIC output spends one dynamic
  // relocation on the whole descriptor, other output one fix-up for each of its two words.
  if (*offset != -1) return;
  asection *got = t->root.sgot;
  *offset = int32_t(got->size);
  got->size += 8;
  if (qel_link_pic(link))
    elf32_arm_allocate_dynrelocs(link, t->root.srelgot, 1);
  else
    add_fixups(t, 2);
}

// The TLS slots of one symbol (global or local): a descriptor in .got.plt,
// a GD pair and an IE word in .got.  Answers the GOT offset.
int64_t reserve_tls_slots(elf32_arm_linker_table *t, uint8_t kind, qel_vma *tlsdesc_offset) {
  asection *got = t->root.sgot, *gotplt = t->root.sgotplt;
  int64_t offset = int64_t(got->size);
  // The 4-byte jump slots counted so far are subtracted, since more may be added after this
  // descriptor; allocate_plt_entry subtracts descriptors in the same way. With 12 initial bytes,
  // three jump slots and one descriptor, .got.plt is 32 bytes long and the next descriptor records
  // 32 - 12 = 20.
  if (kind & GOT_TLS_GDESC) {
    *tlsdesc_offset = gotplt->size - 4 * t->next_tls_desc_index;
    gotplt->size += 8;
    // -2 marks a symbol that has a descriptor but no .got slot, as distinct from -1 for no GOT use
    // at all. A GD or IE slot reserved below replaces it.
    offset = -2;
    t->num_tls_desc++;
  }
  if (kind & GOT_TLS_GD) {
    offset = int64_t(got->size);
    got->size += 8;
  }
  if (kind & GOT_TLS_IE) {
    // With both kinds the answer names the GD pair and the IE word follows 8 bytes later. Starting
    // from a GOT size of 16, the pair is at 16, the IE word at 24, the answer is 16 and the GOT
    // ends at 28.
    if (!(kind & GOT_TLS_GD)) offset = int64_t(got->size);
    got->size += 4;
  }
  return offset;
}

// State carried through the symbol walk. Functions needing export glue are collected rather than
// handled at once, because making the glue adds symbols to the table being walked. The failed flag
// carries an error out, since the caller does not look at the walk's own result.
struct size_walk {
  qel_link_info *link;
  std::vector<elf_link_hash_entry *> export_glue;
  bool failed = false;
};

// Thumb functions exported without BLX are entered through ARM glue: the
// exported name moves to the glue, "__real_" + name keeps the function.
bool add_export_glue(qel_link_info *link, elf_link_hash_entry *h) {
  if (!elf_entry_defined(h)) return true;
  const std::string name = std::string("__real_") + h->root.root.string;
  asection *section = h->root.u.def.section;
  qel_link_hash_entry *made = nullptr;
  // The new name takes the function's present section and value, so this must come before h is
  // redirected to the glue further down.
  if (!_qel_generic_link_add_one_symbol(link, section->owner, name.c_str(), SYMBOL_GLOBAL,
                                        section, h->root.u.def.value, nullptr, true, false,
                                        &made) ||
      !made)
    return false;
  auto *real = reinterpret_cast<elf_link_hash_entry *>(made);
  real->set_type(STT_FUNC);
  set_branch_type(real, BRANCH_TO_THUMB);
  real->flags = (real->flags & ~ELF_LINK_NON_ELF) | ELF_LINK_FORCED_LOCAL | ELF_LINK_DEF_IN_OBJECT;
  elf32_arm_entry(h)->export_glue = real;
  elf32_arm_entry(real)->export_glue_state = 1;
  // The glue is built for the __real_ symbol, not for h. As h is about to become the glue's own
  // address, glue aimed at h would branch to itself.
  elf_link_hash_entry *glue = elf32_arm_add_arm_to_thumb_glue(link, real);
  if (!glue || !elf_entry_defined(glue)) return false;
  h->root.u.def.section = glue->root.u.def.section;
  // Bit 0 is cleared because the glue is entered as ARM code: a glue value of 0x21 gives the
  // exported symbol the address 0x20.
  h->root.u.def.value = glue->root.u.def.value & ~qel_vma(1);
  h->set_type(STT_FUNC);
  set_branch_type(h, BRANCH_TO_ARM);
  return true;
}

// Turns one symbol's reference counts into offsets and reserved space. The order of steps matters:
// the PLT step may cancel the GOT slot, and entering the symbol in the dynamic table at any step
// changes the index that later steps test.
bool allocate_dynrelocs_for_symbol(qel_link_hash_entry *entry, void *data) {
  auto *w = static_cast<size_walk *>(data);
  qel_link_info *link = w->link;
  if (entry->kind == LINK_HASH_INDIRECT || entry->kind == LINK_HASH_WARNING) return true;
  auto *h = reinterpret_cast<elf_link_hash_entry *>(entry);
  elf32_arm_linker_entry *eh = elf32_arm_entry(h);
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  elf_linker_hash_table *htab = &t->root;
  const bool pic = qel_link_pic(link);
  const bool shared = qel_link_output_kind_of(link) == LINK_OUTPUT_SHARED;
  const bool dyn = htab->dynamic_sections_made;
  const bool ifunc = h->type() == STT_GNU_IFUNC;
  auto fail = [w]() {
    w->failed = true;
    return false;
  };

  // PLT.
  if ((!dyn && !ifunc) || h->plt.refcount <= 0) {
    // -1 is the mark for no PLT entry, and the NEEDS_PLT flag is cleared along with it so that the
    // two agree.
    h->plt.offset = -1;
    h->flags &= ~ELF_LINK_NEEDS_PLT;
  } else {
    // A weak undefined symbol needs a dynamic index before the test below, or a position-dependent
    // link would drop its PLT entry.
    if (undefweak(h) && !enter_dynamic(link, h)) return fail();
    if (ifunc && calls_locally(h, link)) {
      eh->is_iplt = true;
      // When no non-call reference was counted, a GOT word would only repeat the entry's own
      // .igot.plt slot. Zeroing the count makes the GOT step below record -1 and reserve nothing.
      if (eh->plt_info.noncall_refcount == 0 && binds_locally(h, link)) h->got.refcount = 0;
    }
    if (!dyn && !eh->is_iplt) {
      // An indirect function a static link cannot call through its own
      // IPLT (a damaged symbol type: not defined where the link binds it)
      // has no PLT at all.
      qel *file = elf_entry_defined(h) && h->root.u.def.section
                      ? h->root.u.def.section->owner
                      : (h->root.kind == LINK_HASH_UNDEFINED || h->root.kind == LINK_HASH_UNDEFWEAK)
                            ? h->root.u.undef.file
                            : nullptr;
      _qel_report_error("%pB: indirect function `%s' has no definition a static link can call",
                        file ? file : link->output_file, h->root.root.string);
      qel_set_error(QEL_E_BAD_VALUE);
      return fail();
    }
    // In a position-dependent link an ordinary function keeps its entry just when it is in the
    // dynamic symbol table and not forced local; otherwise branches can go straight to the
    // function.
    if (pic || eh->is_iplt || (!h->has(ELF_LINK_FORCED_LOCAL) && h->dynamic_index != -1)) {
      elf32_arm_allocate_plt_entry(link, eh->is_iplt, &h->plt, &eh->plt_info);
      // A position-dependent program calls and compares the function at
      // its PLT entry, whose code is Thumb on a Thumb-only core.
      if (!pic && !h->has(ELF_LINK_DEF_IN_OBJECT) && elf_entry_defined(h)) {
        h->root.u.def.section = htab->splt;
        h->root.u.def.value = qel_vma(h->plt.offset);
        set_branch_type(h, elf32_arm_output_is_thumb_only_for_plt(t) ? BRANCH_TO_THUMB
                                                                     : BRANCH_TO_ARM);
      }
    } else {
      h->plt.offset = -1;
      h->flags &= ~ELF_LINK_NEEDS_PLT;
    }
  }

  // GOT.
  eh->tlsdesc_got_offset = qel_vma(-1);
  if (h->got.refcount <= 0) {
    h->got.offset = -1;
  } else {
    if (dyn && undefweak(h) && !enter_dynamic(link, h)) return fail();
    const uint8_t kind = eh->tls_type;
    QEL_ASSERT(kind != GOT_UNKNOWN);
    asection *got = htab->sgot;
    // An unknown kind trips the assertion above, yet is still given an ordinary 4-byte slot.
    if (kind == GOT_NORMAL || kind == GOT_UNKNOWN) {
      h->got.offset = int64_t(got->size);
      got->size += 4;
    } else {
      h->got.offset = reserve_tls_slots(t, kind, &eh->tlsdesc_got_offset);
    }
    // Zero means that the relocations name no dynamic symbol, because the link itself knows the
    // module or the value. It stays zero in PIC output for a symbol that binds locally.
    int64_t indx = 0;
    const bool finished_dynamically =
        (pic || !h->has(ELF_LINK_FORCED_LOCAL)) &&
        (h->dynamic_index != -1 || h->has(ELF_LINK_FORCED_LOCAL));
    if (dyn && finished_dynamically && (!pic || !binds_locally(h, link))) indx = h->dynamic_index;
    if (has_tls_kind(kind)) {
      // What the relocation pass writes: a module and an offset for a
      // symbol the loader may bind elsewhere, the module alone for one of
      // a shared object's own; nothing in an executable that binds it,
      // nor for a weak undefined variable the link leaves at zero.
      if ((shared || indx != 0) && !resolved_to_zero(link, h)) {
        if (kind & GOT_TLS_IE) elf32_arm_allocate_dynrelocs(link, htab->srelgot, 1);
        // With a dynamic symbol the pair takes a module and an offset relocation, otherwise the
        // module one alone. A GD and IE variable with index 5 thus reserves 1 + 2 = 3 relocations,
        // 24 bytes in REL form.
        if (kind & GOT_TLS_GD) elf32_arm_allocate_dynrelocs(link, htab->srelgot, indx ? 2 : 1);
        if (kind & GOT_TLS_GDESC) {
          elf32_arm_allocate_dynrelocs(link, htab->srelplt, 1);
          // -1 is a request here, not an offset. The trampoline gets its real place in
          // elf32_arm_lay_out_dynamic_sections, once the PLT entries have all been sized.
          t->tls_trampoline_offset = qel_vma(-1);
        }
      }
    } else if (binds_locally(h, link)) {
      // The first match decides: an IFUNC without non-call references takes an IFUNC relocation,
      // PIC output a dynamic relocation to adjust the address, FDPIC a fix-up. In other links the
      // value is final and the slot needs nothing.
      if (ifunc && eh->plt_info.noncall_refcount == 0)
        elf32_arm_allocate_irelocs(link, htab->srelgot, 1);
      else if (pic && !resolved_to_zero(link, h))
        elf32_arm_allocate_dynrelocs(link, htab->srelgot, 1);
      else if (t->fdpic)
        add_fixups(t, 1);
    } else if (dyn) {
      elf32_arm_allocate_dynrelocs(link, htab->srelgot, 1);
    }
  }

  // FDPIC function descriptors.
  if (t->fdpic) {
    // A GOT offset of a preemptible function's descriptor cannot exist;
    // the relocation pass refuses the reference.
    if (eh->gotofffuncdesc_count > 0 && h->dynamic_index == -1)
      reserve_funcdesc(link, t, &eh->funcdesc_offset);
    if (eh->gotfuncdesc_count > 0) {
      // This comes first because the index decides who builds the descriptor: the loader for a
      // dynamic symbol, the link itself when the index is still -1.
      if (!enter_dynamic(link, h)) return fail();
      if (h->dynamic_index == -1) reserve_funcdesc(link, t, &eh->funcdesc_offset);
      // This is a 4-byte slot holding the descriptor's address, separate from the 8-byte
      // descriptor itself.
      eh->gotfuncdesc_offset = int32_t(htab->sgot->size);
      htab->sgot->size += 4;
      if (h->dynamic_index != -1 || pic)
        elf32_arm_allocate_dynrelocs(link, htab->srelgot, 1);
      else
        add_fixups(t, 1);
    }
    // Data words that hold the descriptor's address share one descriptor, but each word needs its
    // own relocation or fix-up. For a local function in non-PIC output with three such words and
    // no descriptor yet, that is 2 + 3 = 5 fix-ups, or 20 bytes of .rofixup.
    if (eh->funcdesc_count > 0) {
      if (h->dynamic_index == -1) reserve_funcdesc(link, t, &eh->funcdesc_offset);
      if (!pic && h->dynamic_index == -1)
        add_fixups(t, uint64_t(eh->funcdesc_count));
      else
        elf32_arm_allocate_dynrelocs(link, htab->srelgot, uint64_t(eh->funcdesc_count));
    }
  }

  // Without BLX, an ARM caller in another module cannot enter Thumb code by a plain call, so
  // exported Thumb functions are noted for glue.
  if (!t->blx_available && h->dynamic_index != -1 && h->has(ELF_LINK_DEF_IN_OBJECT) &&
      (h->machine_byte() & 3) == BRANCH_TO_THUMB && h->visibility() == STV_DEFAULT)
    w->export_glue.push_back(h);

  // Dynamic relocations the scan counted.
  if (!h->dyn_relocs) return true;
  if (pic || t->fdpic) {
    // The distance to a symbol inside the same output is fixed at link time, so PC-relative
    // relocations against it need no loader.
    if (calls_locally(h, link)) _qel_elf_drop_pc_relative_dyn_relocs(&h->dyn_relocs);
    if (undefweak(h)) {
      if (resolved_to_zero(link, h))
        h->dyn_relocs = nullptr;
      else if (!enter_dynamic(link, h))
        return fail();
    }
  } else {
    // In a position-dependent link a relocation survives just for a symbol that a shared object
    // supplies or that is still undefined, and then only if it was not flagged as referenced
    // outside the GOT. Other addresses are settled by the link.
    bool keep = !h->has(ELF_LINK_REF_OUTSIDE_GOT) &&
                ((h->has(ELF_LINK_DEF_IN_SHARED) && !h->has(ELF_LINK_DEF_IN_OBJECT)) ||
                 (dyn && (h->root.kind == LINK_HASH_UNDEFINED || undefweak(h))));
    // A kept relocation has to name a dynamic symbol. A weak undefined symbol that is not forced
    // local can still be entered; for others without an index the relocations are dropped.
    if (keep && h->dynamic_index == -1) {
      keep = undefweak(h) && !h->has(ELF_LINK_FORCED_LOCAL);
      if (keep && !qel_elf_enter_dynamic_symbol(link, h)) return fail();
    }
    if (!keep) h->dyn_relocs = nullptr;
  }
  const bool to_iplt = ifunc && eh->plt_info.noncall_refcount == 0 && binds_locally(h, link);
  for (elf_dyn_relocs *p = h->dyn_relocs; p; p = p->next) {
    // Space is counted in the relocation section paired with the input section that holds the
    // references, so one symbol's list can enlarge several sections.
    asection *sreloc = elf_section_data(p->section)->sreloc;
    if (to_iplt)
      elf32_arm_allocate_irelocs(link, sreloc, p->count);
    else if (t->fdpic && !pic && h->dynamic_index == -1)
      add_fixups(t, p->count);
    else
      elf32_arm_allocate_dynrelocs(link, sreloc, p->count);
  }
  return true;
}

// False for a section that was discarded, either with no output section or with the absolute one
// standing in for it. The null test has to come first.
bool kept(const asection *s) {
  return s->output_section && !qel_is_abs_section(s->output_section);
}

// The local symbols of one input: their counted dynamic relocations,
// FDPIC descriptors, IFUNC PLT entries, GOT and TLS slots.
bool size_local_symbols(qel_link_info *link, qel *in) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  elf_linker_hash_table *htab = &t->root;
  const bool pic = qel_link_pic(link);
  const bool shared = qel_link_output_kind_of(link) == LINK_OUTPUT_SHARED;
  const bool dyn = htab->dynamic_sections_made;
  const uint64_t relsize = elf32_arm_relsize(t);
  for (asection *s = in->sections_first; s; s = s->next) {
    elf_section_info *sd = elf_section_data(s);
    if (!sd) continue;
    for (auto *p = static_cast<elf_dyn_relocs *>(sd->local_dynrel); p; p = p->next) {
      // Relocations in discarded sections are never written, so no space is counted for them.
      if (p->count == 0 || !kept(p->section)) continue;
      if (t->fdpic && !pic) {
        add_fixups(t, p->count);
      } else {
        asection *sreloc = elf_section_data(p->section)->sreloc;
        if (!sreloc) QEL_INTERNAL_ERROR();
        sreloc->size += p->count * relsize;
      }
      // The loader must be told that it will write to a read-only segment. FDPIC fix-ups set the
      // flag too, as they patch the same words.
      if (p->section->output_section->flags & SECTION_READ_ONLY) link->dt_flags |= DF_TEXTREL;
    }
  }

  elf32_arm_file_data *d = elf32_arm_tdata(in);
  // The counted relocations above are sized even for an input that has no local GOT arrays;
  // everything below indexes those arrays.
  if (!d->local_got) return true;
  // In an ELF symbol table, sh_info is one more than the index of the last local symbol, so it
  // serves as the number of locals. The check in the loop stops before an index outside the
  // arrays, which have local_symbol_count elements.
  const uint64_t locals = elf_tdata(in)->symtab_hdr.sh_info;
  for (uint64_t i = 0; i < locals; i++) {
    if (i >= d->local_symbol_count) return false;
    d->local_tlsdesc_gotent[i] = qel_vma(-1);
    if (t->fdpic) {
      arm_fdpic_local_refs &l = d->local_fdpic[i];
      if (l.gotofffuncdesc_count > 0 || l.funcdesc_count > 0) {
        reserve_funcdesc(link, t, &l.funcdesc_offset);
      }
      if (l.funcdesc_count > 0) {
        if (pic)
          elf32_arm_allocate_dynrelocs(link, htab->srelgot, uint64_t(l.funcdesc_count));
        else
          add_fixups(t, uint64_t(l.funcdesc_count));
      }
    }
    arm_local_iplt_info *iplt = d->local_iplt[i];
    const bool ifunc_without_address = iplt && iplt->arm.noncall_refcount == 0;
    if (iplt) {
      if (iplt->root.refcount <= 0) {
        iplt->root.offset = -1;
        QEL_ASSERT(iplt->arm.noncall_refcount == 0);
      } else {
        elf32_arm_allocate_plt_entry(link, true, &iplt->root, &iplt->arm);
        // As for global symbols, the entry's own GOT slot suffices when there are no non-call
        // references; the zeroed count becomes -1 below.
        if (iplt->arm.noncall_refcount == 0) d->local_got[i] = 0;
      }
      for (elf_dyn_relocs *p = iplt->dyn_relocs; p; p = p->next) {
        asection *sreloc = elf_section_data(p->section)->sreloc;
        if (iplt->arm.noncall_refcount != 0)
          elf32_arm_allocate_dynrelocs(link, sreloc, p->count);
        else
          elf32_arm_allocate_irelocs(link, sreloc, p->count);
      }
    }
    // The same array element holds a reference count before this point and a GOT offset or -1
    // after it. Running this function twice on one input would read offsets as counts.
    if (d->local_got[i] <= 0) {
      d->local_got[i] = -1;
      continue;
    }
    const uint8_t kind = d->local_got_tls_type[i];
    if (has_tls_kind(kind)) {
      d->local_got[i] = reserve_tls_slots(t, kind, &d->local_tlsdesc_gotent[i]);
    } else {
      d->local_got[i] = int64_t(htab->sgot->size);
      htab->sgot->size += 4;
    }
    if (ifunc_without_address) {
      elf32_arm_allocate_irelocs(link, htab->srelgot, 1);
    } else if (pic || dyn || t->fdpic) {
      // The module slot of a local TLS variable needs the loader only in
      // a shared object; a local address needs it in any PIC output.
      // A GD pair takes its module relocation, an IE word its offset
      // relocation: a variable reached both ways needs the two.
      const bool needs_reloc = has_tls_kind(kind) ? shared : pic;
      const uint64_t count = has_tls_kind(kind)
                                 ? uint64_t((kind & GOT_TLS_GD) != 0) + ((kind & GOT_TLS_IE) != 0)
                                 : 1;
      // Masking out GDESC leaves zero for a variable reached through a descriptor alone. It has no
      // .got slot, so nothing is reserved in .rel.got; its relocation is counted in .rel.plt
      // below.
      if (needs_reloc && (kind & ~GOT_TLS_GDESC))
        elf32_arm_allocate_dynrelocs(link, htab->srelgot, count);
      else if (t->fdpic && kind == GOT_NORMAL)
        add_fixups(t, 1);
      if ((pic || t->fdpic) && (kind & GOT_TLS_GDESC)) {
        elf32_arm_allocate_dynrelocs(link, htab->srelplt, 1);
        t->tls_trampoline_offset = qel_vma(-1);
      }
    }
  }
  return true;
}

bool starts_with(const char *s, const char *prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

}  // namespace

void elf32_arm_allocate_dynrelocs(qel_link_info *link, asection *section, uint64_t count) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  QEL_ASSERT(t && t->root.dynamic_sections_made);
  if (!t || !section) QEL_INTERNAL_ERROR();
  // Three REL entries add 3 * 8 = 24 bytes, three RELA entries 36.
  section->size += count * elf32_arm_relsize(t);
}

void elf32_arm_allocate_irelocs(qel_link_info *link, asection *section, uint64_t count) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) QEL_INTERNAL_ERROR();
  // Without dynamic sections the caller's section is ignored and .rel.iplt is used, so callers may
  // pass a section pointer that is null in a static link.
  if (t->root.dynamic_sections_made)
    QEL_ASSERT(section != nullptr);
  else
    section = t->root.irelplt;
  if (!section) QEL_INTERNAL_ERROR();
  section->size += count * elf32_arm_relsize(t);
}

void elf32_arm_allocate_plt_entry(qel_link_info *link, bool is_iplt, elf_link_refcount *plt,
                                  arm_plt_info *info) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) QEL_INTERNAL_ERROR();
  elf_linker_hash_table *htab = &t->root;
  asection *splt, *sgotplt;
  // .iplt has no header and its slots lie in .igot.plt, away from TLS descriptors, so neither the
  // header nor the descriptor correction below applies to it.
  if (is_iplt) {
    splt = htab->iplt;
    sgotplt = htab->igotplt;
    QEL_ASSERT(htab->irelplt || !htab->dynamic_sections_made);
    elf32_arm_allocate_irelocs(link, htab->irelplt, 1);
  } else {
    QEL_ASSERT(htab->dynamic_sections_made);
    splt = htab->splt;
    sgotplt = htab->sgotplt;
    asection *srel =
        t->fdpic && (link->dt_flags & DF_BIND_NOW) ? htab->srelgot : htab->srelplt;
    if (!srel) QEL_INTERNAL_ERROR();
    elf32_arm_allocate_dynrelocs(link, srel, 1);
    // The header is added with the first entry, so a link without PLT entries does not pay for it
    // here.
    if (splt->size == 0) splt->size += t->plt_header_size;
    t->next_tls_desc_index++;
  }
  if (!splt || !sgotplt) QEL_INTERNAL_ERROR();
  // The stub lies in front of the entry and the recorded offset is that of the entry behind it.
  // With a 20-byte header and 12-byte entries, a first entry with a stub has its stub at 20 and
  // its offset at 24, and .plt ends at 36.
  if (elf32_arm_plt_needs_thumb_stub(link, info)) splt->size += 4;
  plt->offset = int64_t(splt->size);
  splt->size += t->plt_entry_size;
  info->got_offset = sgotplt->size;
  // Descriptors reserved so far are taken out, so the slot's offset counts jump slots alone. At a
  // .got.plt size of 40 with two descriptors, the slot records 40 - 16 = 24.
  if (!is_iplt) info->got_offset -= 8 * t->num_tls_desc;
  sgotplt->size += t->fdpic ? 8 : 4;
}

bool elf32_arm_place_dynamic_symbol(qel_link_info *link, elf_link_hash_entry *h) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) return false;
  elf_linker_hash_table *htab = &t->root;
  QEL_ASSERT(htab->dynamic_object &&
             (h->has(ELF_LINK_NEEDS_PLT) || h->has(ELF_LINK_IS_WEAK_ALIAS) ||
              h->type() == STT_GNU_IFUNC ||
              (h->has(ELF_LINK_DEF_IN_SHARED) && h->has(ELF_LINK_REF_FROM_OBJECT) &&
               !h->has(ELF_LINK_DEF_IN_OBJECT))));
  arm_plt_info &info = elf32_arm_entry(h)->plt_info;
  auto drop_plt = [&]() {
    h->plt.offset = -1;
    info.thumb_refcount = 0;
    info.maybe_thumb_refcount = 0;
    info.noncall_refcount = 0;
  };
  if (h->type() == STT_FUNC || h->type() == STT_GNU_IFUNC || h->has(ELF_LINK_NEEDS_PLT)) {
    // An IFUNC in use keeps its entry because its target is chosen at run time. Other functions
    // lose it when calls bind locally, or when they are weak undefined symbols with non-default
    // visibility.
    const bool keep = h->plt.refcount > 0 &&
                      (h->type() == STT_GNU_IFUNC ||
                       (!calls_locally(h, link) &&
                        !(undefweak(h) && h->visibility() != STV_DEFAULT)));
    if (!keep) {
      drop_plt();
      h->flags &= ~ELF_LINK_NEEDS_PLT;
    }
    return true;
  }
  drop_plt();
  if (h->has(ELF_LINK_IS_WEAK_ALIAS)) {
    elf_link_hash_entry *def = elf_weak_alias_definition(h);
    QEL_ASSERT(def && elf_entry_defined(def));
    if (def && elf_entry_defined(def)) {
      // The alias takes over its definition's section and value, so both names keep referring to
      // one object.
      h->root.u.def.section = def->root.u.def.section;
      h->root.u.def.value = def->root.u.def.value;
    }
    return true;
  }
  // From here on the concern is data that a position-dependent program addresses directly;
  // references through the GOT need no copy.
  if (qel_link_pic(link) || !h->has(ELF_LINK_REF_OUTSIDE_GOT) || !elf_entry_defined(h))
    return true;
  asection *from = h->root.u.def.section;
  // Data from a read-only section is copied to .dynrelro where that section exists, so that it can
  // be protected again after relocation; otherwise it goes to .dynbss.
  const bool readonly = (from->flags & SECTION_READ_ONLY) != 0 && htab->sdynrelro;
  asection *space = readonly ? htab->sdynrelro : htab->sdynbss;
  asection *rel = readonly ? htab->sreldynrelro : htab->srelbss;
  if (!space) return true;
  // The copy relocation is reserved only when there are bytes to copy. Whether or not it is, the
  // symbol is handed on for placement in the chosen space.
  if ((from->flags & SECTION_ALLOCATED) && !link->no_copy_relocs && h->size != 0) {
    elf32_arm_allocate_dynrelocs(link, rel, 1);
    h->flags |= ELF_LINK_NEEDS_COPY;
  }
  return _qel_elf_reserve_copy_reloc_space(link, h, space);
}

bool elf32_arm_define_tls_and_stack_symbols(qel *output, qel_link_info *link) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) return false;
  if (qel_link_relocatable(link)) return true;
  if (asection *tls = t->root.tls_section) {
    qel_link_hash_entry *g =
        qel_link_symbol_lookup(&t->root.root, "_TLS_MODULE_BASE_", true, true, false);
    if (g) {
      const elf_backend_data *bed = get_elf_backend_data(output);
      qel_link_hash_entry *made = g;
      // The symbol is defined at offset 0 of the TLS section, marking the start of this module's
      // TLS block; it is then made hidden and local so that no other module can bind to it.
      if (!_qel_generic_link_add_one_symbol(link, output, "_TLS_MODULE_BASE_", SYMBOL_LOCAL,
                                            tls, 0, nullptr, false,
                                            elf_backend_flag(bed, ELF_BE_GATHER_CONSTRUCTORS),
                                            &made))
        return false;
      auto *h = reinterpret_cast<elf_link_hash_entry *>(made);
      h->set_type(STT_TLS);
      h->set_other((h->other() & ~3u) | STV_HIDDEN);
      h->flags |= ELF_LINK_DEF_IN_OBJECT;
      if (bed->make_symbol_local) bed->make_symbol_local(link, h, true);
    }
  }
  if (t->fdpic && !qel_elf_define_stack_size_symbol(link, "__stacksize", 0x8000)) return false;
  return true;
}

bool elf32_arm_lay_out_dynamic_sections(qel *output, qel_link_info *link) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) return false;
  if (qel_link_relocatable(link)) return true;
  elf_linker_hash_table *htab = &t->root;
  // BLX availability must be settled before the symbol walk, which uses it to decide on export
  // glue. The PLT sizes below must likewise be set before any entry is allocated.
  elf32_arm_note_blx_availability(t);
  qel *dynobj = htab->dynamic_object;
  // PLT entry sizes are those the writer uses, in .iplt as in .plt.
  const bool bind_now = (link->dt_flags & DF_BIND_NOW) != 0;
  if (t->fdpic) {
    t->plt_header_size = 0;
    t->plt_entry_size = bind_now ? 20 : 40;
  } else if (elf32_arm_output_is_thumb_only_for_plt(t)) {
    t->plt_header_size = 16;
    t->plt_entry_size = 16;
  } else {
    t->plt_header_size = 20;
    t->plt_entry_size = elf32_arm_long_plt ? 16 : 12;
  }
  if (!dynobj) return elf32_arm_size_glue_sections(output, link);

  if (htab->dynamic_sections_made && qel_link_executable_output(link) &&
      !link->no_interpreter) {
    static const char interpreter[] = "/usr/lib/ld.so.1";
    asection *interp = htab->interp;
    QEL_ASSERT(interp != nullptr);
    if (interp) {
      // sizeof counts the terminating zero that the loader needs: 16 characters and the zero make
      // 17 bytes.
      interp->contents = static_cast<qel_byte *>(qel_arena_alloc(dynobj, sizeof interpreter));
      if (!interp->contents) return false;
      memcpy(interp->contents, interpreter, sizeof interpreter);
      interp->contents_in_arena = 1;
      interp->size = sizeof interpreter;
    }
  }

  for (qel *in = link->input_files; in; in = static_cast<qel *>(in->link_next))
    if (elf32_arm_is_arm_file(in) && !size_local_symbols(link, in)) return false;

  // A reference count until now, then the offset of one 8-byte module slot shared by the whole
  // link, or -1 if unused.
  if (t->tls_ldm_got_offset > 0) {
    t->tls_ldm_got_offset = int64_t(htab->sgot->size);
    htab->sgot->size += 8;
    // An executable fills its module slot itself.
    if (qel_link_output_kind_of(link) == LINK_OUTPUT_SHARED)
      elf32_arm_allocate_dynrelocs(link, htab->srelgot, 1);
  } else {
    t->tls_ldm_got_offset = -1;
  }
  // The fix-up of the GOT address itself, written last.
  if (t->fdpic) add_fixups(t, 1);

  size_walk walk{link, {}, false};
  qel_link_symbols_walk(&htab->root, allocate_dynrelocs_for_symbol, &walk);
  if (walk.failed) return false;
  // The walk has ended, so the table can take new symbols. This still has to precede the sizing of
  // the glue sections below, because it adds ARM-to-Thumb glue.
  for (elf_link_hash_entry *h : walk.export_glue)
    if (!add_export_glue(link, h)) return false;

  if (!elf32_arm_size_glue_sections(output, link)) return false;

  // The bytes of jump slots now that their number is final: three PLT entries give 12. Descriptor
  // offsets were recorded without this amount.
  if (htab->srelplt) t->gotplt_jump_table_size = 4 * t->next_tls_desc_index;
  if (t->tls_trampoline_offset != 0) {
    asection *plt = htab->splt;
    if (!plt) QEL_INTERNAL_ERROR();
    // A link can use TLS descriptors without a single PLT entry, in which case the header has not
    // been added yet.
    if (plt->size == 0) plt->size += t->plt_header_size;
    t->tls_trampoline_offset = plt->size;
    plt->size += t->plt_entry_size;
    if (bind_now) {
      t->tlsdesc_plt_offset = 0;
    } else {
      // Lazy binding needs a further GOT word and a 32-byte stub behind the trampoline. With .plt
      // at 44 bytes and 12-byte entries, the trampoline is at 44, the stub at 56, and .plt ends at
      // 88.
      t->tlsdesc_got_slot = htab->sgot->size;
      htab->sgot->size += 4;
      t->tlsdesc_plt_offset = plt->size;
      plt->size += 32;
    }
  }
  htab->tlsdesc_plt = t->tlsdesc_plt_offset;

  bool other_relocs = false;
  for (asection *s = dynobj->sections_first; s; s = s->next) {
    if (!(s->flags & SECTION_LINKER_MADE)) continue;
    if (s == htab->splt || s == htab->sgot || s == htab->sgotplt || s == htab->iplt ||
        s == htab->igotplt || s == htab->sdynbss || s == htab->sdynrelro ||
        s == t->rofixup_section) {
      // Sized above.
    } else if (starts_with(s->name, ".rel")) {
      if (s->size != 0) {
        // .rel.plt is left out because the flag handed to the dynamic tags below stands for
        // relocations other than the PLT's.
        if (s != htab->srelplt) other_relocs = true;
        s->reloc_count = 0;
      }
    } else {
      // Other linker-made sections, .interp among them, are not given contents by this loop.
      continue;
    }
    if (!_qel_elf_give_sized_contents(dynobj, s)) return false;
  }
  return _qel_elf_append_standard_dynamic_tags(output, link, other_relocs);
}
