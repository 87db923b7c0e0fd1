// Indirect functions: every reference goes through a PLT entry and a GOT
// slot that the loader fills by calling the resolver.  A dynamic output
// keeps them in the ordinary .plt/.got.plt/.rela.plt; a static one has
// its own .iplt/.igot.plt/.rela.iplt, and a position-independent output
// keeps the relocations of data references in .rela.ifunc.
#include "objfile/elf-link/elf-ifunc.h"

#include "objfile/elf-link/elf-dynamic-sections.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace {

// The section `name` of `file`, made with `flags` and alignment 2^`align`
// unless it is there already.
asection *made_or_found(qel *file, const char *name, flagword flags, unsigned align) {
  if (asection *s = qel_section_named(file, name)) return s;
  asection *s = qel_new_section_with_flags(file, name, flags);
  if (!s || align > 62) return nullptr;
  s->alignment_power = align;
  return s;
}

// Size and count grow together, so the room a section reserves matches the number of relocations
// counted for it. With 24-byte entries, n = 3 adds 72 to the size and 3 to the count.
void add_relocs(asection *s, uint64_t n, unsigned reloc_bytes) {
  s->size += n * reloc_bytes;
  s->reloc_count += uint32_t(n);
}

}  // namespace

bool _qel_elf_make_ifunc_sections(qel *file, qel_link_info *link) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return false;
  // A position-independent output fills only `irelifunc` and any other only `iplt` and its two
  // companions, so either pointer being set shows that an earlier call has been here.
  if (htab->irelifunc || htab->iplt) return true;
  const elf_backend_data *bed = get_elf_backend_data(link->output_file);
  const unsigned align = elf_class_of(link->output_file)->file_align_log2;
  const bool rela = bed->flags & ELF_BE_RELA_PLT;
  const flagword flags = bed->dynamic_section_flags;
  // A position-independent output returns from this branch with one section. The PLT and GOT parts
  // of the table's static set are not made for it, so the allocator below has to find `splt` and
  // its companions when such an output needs a PLT entry.
  if (qel_link_pic(link)) {
    htab->irelifunc = made_or_found(file, rela ? ".rela.ifunc" : ".rel.ifunc",
                                    flags | SECTION_READ_ONLY, align);
    return htab->irelifunc != nullptr;
  }
  // The PLT alignment is a four-bit field of the back end's flags, so the power lies between 0 and
  // 15.
  const unsigned plt_align = unsigned((bed->flags >> ELF_BE_PLT_ALIGN_SHIFT) & 0xf);
  htab->iplt = made_or_found(file, ".iplt", _qel_elf_plt_section_flags(bed), plt_align);
  if (!htab->iplt) return false;
  htab->irelplt = made_or_found(file, rela ? ".rela.iplt" : ".rel.iplt",
                                flags | SECTION_READ_ONLY, align);
  if (!htab->irelplt) return false;
  htab->igotplt = made_or_found(
      file, (bed->flags & ELF_BE_PLT_RELOCS_IN_GOT_PLT) ? ".igot.plt" : ".igot", flags, align);
  return htab->igotplt != nullptr;
}

// Works in stages: choose between PLT entry and load-time relocation, drop symbols without
// references, then grow the section sizes. Each offset is the size of its section before growth,
// so entries lie in the order in which symbols are passed, and passing a symbol twice would
// reserve its space twice.
bool _qel_elf_allocate_ifunc_dyn_relocs(qel_link_info *link, elf_link_hash_entry *h,
                                        elf_dyn_relocs **head, uint32_t plt_entry_size,
                                        uint32_t plt_header_size, uint32_t got_entry_size,
                                        bool avoid_plt) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return false;
  qel *output = link->output_file;
  const elf_backend_data *bed = get_elf_backend_data(output);
  const elf_class_info *c = elf_class_of(output);
  const unsigned reloc_bytes = (bed->flags & ELF_BE_RELA_PLT) ? c->rela_bytes : c->rel_bytes;
  const bool pic = qel_link_pic(link);
  const qel_link_output_kind kind = qel_link_output_kind_of(link);

  // `avoid_plt` is only a wish: a positive PLT count overrides it. In a position-dependent output,
  // `avoid_plt` with a count of 0 gives no PLT entry and a dynamic relocation, while a count of 2
  // gives a PLT entry and no dynamic relocation.
  bool use_plt = !avoid_plt || h->plt.refcount > 0;
  bool need_dynreloc = !use_plt || pic;

  // Here the PLT entry would serve as the function's address inside this output, while other
  // modules that see the symbol could get the resolved address, so pointer comparisons would
  // disagree. An executable that defines the symbol in one of its own objects is let through.
  if (!need_dynreloc &&
      !(kind == LINK_OUTPUT_EXECUTABLE && h->has(ELF_LINK_DEF_IN_OBJECT)) &&
      (h->dynamic_index != -1 || (link->flags & LINK_EXPORT_DYNAMIC)) &&
      h->has(ELF_LINK_ADDRESS_EQUALITY_NEEDED)) {
    qel *definer = (h->root.kind == LINK_HASH_DEFINED || h->root.kind == LINK_HASH_DEFWEAK)
                       ? h->root.u.def.section->owner
                       : nullptr;
    link->callbacks->fatal_message(
        link,
        "%P: dynamic STT_GNU_IFUNC symbol `%s' with pointer equality in `%pB' can not be "
        "used when making an executable; recompile with -fPIE and relink with -pie\n",
        h->root.root.string, definer);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }

  bool keep = false;
  if (need_dynreloc && h->has(ELF_LINK_REF_FROM_OBJECT)) {
    for (elf_dyn_relocs *p = *head; p; p = p->next) {
      // Records whose count is zero stand for no relocation and must not keep the symbol alive.
      if (p->count == 0) continue;
      h->flags |= ELF_LINK_REF_OUTSIDE_GOT;
      keep = true;
      if (p->pc_count) {
        // A PC-relative reference needs the PLT entry's address.
        use_plt = true;
        // With a PLT entry now certain, a position-dependent output needs no load-time relocation
        // after all. The recorded references are then dropped further down, where `need_dynreloc`
        // is tested again.
        need_dynreloc = pic;
        break;
      }
    }
  }
  if (!keep) {
    // Nothing refers to the symbol, so both offsets take the table's "none" values and the
    // relocation list is emptied, with no section grown.
    if (h->plt.refcount <= 0 && h->got.refcount <= 0) {
      h->got.offset = htab->no_got_offset;
      h->plt.offset = htab->no_plt_offset;
      *head = nullptr;
      return true;
    }
    if (!h->has(ELF_LINK_REF_FROM_OBJECT)) {
      // Counts with no reference from an object to account for them: the
      // relocation scan and this symbol disagree.
      _qel_report_error("%pB: GOT or PLT references to indirect function `%s' that no "
                        "object refers to",
                        output, h->root.root.string);
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    }
  }

  asection *plt, *gotplt, *relplt;
  // The presence of `.plt` decides for the whole triple, so entry, slot and relocation stay in
  // matching sections. The first user of an empty `.plt` also reserves its header; `.iplt` gets
  // none.
  if (htab->splt) {
    plt = htab->splt;
    gotplt = htab->sgotplt;
    relplt = htab->srelplt;
    if (use_plt && plt->size == 0) plt->size = plt_header_size;
  } else {
    plt = htab->iplt;
    gotplt = htab->igotplt;
    relplt = htab->irelplt;
  }
  if (use_plt) {
    if (!plt || !gotplt || !relplt) {
      QEL_ASSERT_FAILED();
      qel_set_error(QEL_E_INVALID_OP);
      return false;
    }
    // With a 16-byte header and 16-byte entries, the first symbol in `.plt` gets offset 16 and the
    // next 32; in `.iplt` they get 0 and 16.
    h->plt.offset = int64_t(plt->size);
    plt->size += plt_entry_size;
    gotplt->size += got_entry_size;
    add_relocs(relplt, 1, reloc_bytes);
  }

  // Relocations for data references are kept only if the address must be settled at load time and
  // something other than the GOT refers to the symbol. Clearing the list tells later users of it
  // that none were reserved.
  if (!(need_dynreloc && h->has(ELF_LINK_REF_OUTSIDE_GOT))) {
    *head = nullptr;
  } else {
    uint64_t n = 0;
    for (elf_dyn_relocs *p = *head; p; p = p->next) n += p->count;
    // Once set by one symbol the mark stays for the link.
    if (n) htab->has_ifunc_resolvers = true;
    // Position-independent outputs use `irelifunc`, other dynamic ones `srelgot`, and static ones
    // the section that also holds the PLT relocations. List counts of 2 and 3 reserve five entries
    // there.
    asection *target = pic ? htab->irelifunc : htab->splt ? htab->srelgot : relplt;
    if (n && !target) {
      QEL_ASSERT_FAILED();
      qel_set_error(QEL_E_INVALID_OP);
      return false;
    }
    if (n) add_relocs(target, n, reloc_bytes);
  }

  bool reserve_got;
  if (use_plt) {
    // A symbol with a PLT entry already owns a slot in `gotplt`, so a second one in `.got` is
    // reserved just for two cases: a shared library's dynamic symbol that was not forced local,
    // and a position-dependent output that needs address equality. A position-independent
    // executable meets neither.
    reserve_got = h->got.refcount > 0 && htab->sgot &&
                  ((kind == LINK_OUTPUT_SHARED && h->dynamic_index != -1 &&
                    !h->has(ELF_LINK_FORCED_LOCAL)) ||
                   (!pic && h->has(ELF_LINK_ADDRESS_EQUALITY_NEEDED)));
  } else {
    h->plt.offset = -1;
    reserve_got = h->got.refcount > 0;
  }
  if (!reserve_got) {
    h->got.offset = -1;
    return true;
  }
  if (!htab->sgot) {
    // The back end makes .got when it counts GOT references.
    QEL_ASSERT_FAILED();
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  h->got.offset = int64_t(htab->sgot->size);
  htab->sgot->size += got_entry_size;
  // A position-dependent output that uses the PLT entry reaches this point with `need_dynreloc`
  // false, so its `.got` slot gets no relocation.
  if (need_dynreloc) {
    asection *target = htab->splt ? htab->srelgot : relplt;
    if (!target) {
      QEL_ASSERT_FAILED();
      qel_set_error(QEL_E_INVALID_OP);
      return false;
    }
    add_relocs(target, 1, reloc_bytes);
  }
  return true;
}
