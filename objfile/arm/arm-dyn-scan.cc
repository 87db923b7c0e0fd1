// The ARM relocation scan that runs before a link is sized, and the
// dynamic sections it may need: GOT reference counts and TLS kinds per
// symbol, PLT references (with their Thumb and non-call counts), the
// dynamic relocations position-independent and FDPIC outputs will need
// per input section, and the FDPIC function-descriptor counters.
#include "objfile/arm/arm-dynamic.h"

#include "objfile/arm/arm-reloc-check.h"
#include "objfile/elf-link/elf-dynamic-sections.h"
#include "objfile/elf-link/elf-dynamic-support.h"
#include "objfile/elf-link/elf-gc.h"
#include "objfile/elf-link/elf-link-defaults.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace {

constexpr uint64_t DF_STATIC_TLS = 0x10;

asection *make_section(qel *file, const char *name, flagword flags, unsigned align) {
  if (align > 62) return nullptr;
  // A section already in the file under this name is reused, and its alignment is set again.
  asection *s = qel_section_named(file, name);
  if (!s) s = qel_new_section_with_flags(file, name, flags);
  if (s) s->alignment_power = align;
  return s;
}

// .iplt, .rel.iplt and .igot.plt hold the PLT entries of indirect
// functions that bind here, in static and dynamic links alike.
bool make_ifunc_sections(elf32_arm_linker_table *t, qel_link_info *link) {
  elf_linker_hash_table *h = &t->root;
  // Sections made earlier are kept and the missing ones are added, so the scan can call this for
  // each input.
  if (h->iplt && h->irelplt && h->igotplt) return true;
  qel *dynobj = h->dynamic_object;
  const elf_backend_data *bed = get_elf_backend_data(link->output_file);
  const flagword dyn = bed->dynamic_section_flags;
  const unsigned align = elf_class_of(link->output_file)->file_align_log2;
  const unsigned plt_align = unsigned((bed->flags >> ELF_BE_PLT_ALIGN_SHIFT) & 0xf);
  if (!h->iplt &&
      !(h->iplt = make_section(dynobj, ".iplt", dyn | SECTION_CODE | SECTION_READ_ONLY,
                               plt_align)))
    return false;
  if (!h->irelplt &&
      !(h->irelplt = make_section(dynobj, t->use_rel ? ".rel.iplt" : ".rela.iplt",
                                  dyn | SECTION_READ_ONLY, align)))
    return false;
  if (!h->igotplt && !(h->igotplt = make_section(dynobj, ".igot.plt", dyn, align)))
    return false;
  return true;
}

bool make_got(elf32_arm_linker_table *t, qel_link_info *link) {
  // This can be called for every relocation that needs the GOT, since the sections are made on the
  // first call. That call also makes the PLT and copy sections where they are missing.
  if (t->root.sgot) return true;
  return elf32_arm_add_dynamic_sections(t->root.dynamic_object, link);
}

bool is_tls_descriptor(unsigned r) {
  return r == R_ARM_TLS_GOTDESC || r == R_ARM_TLS_CALL || r == R_ARM_TLS_DESCSEQ ||
         r == R_ARM_THM_TLS_CALL || r == R_ARM_THM_TLS_DESCSEQ;
}

// The two platform-dependent types are replaced by the concrete type chosen for the link, so the
// switches of the scan have no case for them.
unsigned mapped_type(const elf32_arm_linker_table *t, unsigned r) {
  if (r == R_ARM_TARGET2) return t->target2_type;
  if (r == R_ARM_TARGET1) return t->target1_relative ? R_ARM_REL32 : R_ARM_ABS32;
  return r;
}

// The TLS kinds one symbol has after adding `kind`: a descriptor and GD
// live side by side, IE wins over a descriptor.
uint8_t merge_tls_kind(uint8_t old, uint8_t kind) {
  if ((old & (GOT_TLS_GD | GOT_TLS_GDESC)) && (kind & (GOT_TLS_GD | GOT_TLS_GDESC)))
    kind |= old;
  // GD followed by a descriptor keeps both bits. A descriptor followed by IE, or the reverse,
  // first collects both and then loses the descriptor bit. A previous unknown or normal kind is
  // replaced outright.
  uint8_t merged = (kind == GOT_NORMAL || old == GOT_UNKNOWN || old == GOT_NORMAL)
                       ? kind
                       : uint8_t(kind | old);
  if ((merged & GOT_TLS_IE) && (merged & GOT_TLS_GDESC)) merged &= uint8_t(~GOT_TLS_GDESC);
  return merged;
}

// State for the scan of one input section. sreloc starts null and is looked up on the first
// dynamic relocation, so a section without any asks for none.
struct scan_state {
  qel *input;
  qel_link_info *link;
  elf32_arm_linker_table *t;
  asection *section;
  asection *sreloc = nullptr;
  bool pic;

  // Returns false so that a caller can report and fail in one statement.
  bool bad_index(uint64_t index) const {
    _qel_report_error("%pB: bad symbol index: %d", input, int(index));
    return false;
  }

  // Must succeed before a per-symbol array of the input is indexed: it allocates the arrays and
  // checks the index against their length.
  bool local_arrays(uint64_t index) {
    if (!elf32_arm_alloc_local_symbol_arrays(input)) return false;
    if (index >= elf32_arm_tdata(input)->local_symbol_count) return bad_index(index);
    return true;
  }

  arm_local_iplt_info *local_iplt(uint64_t index) {
    if (!local_arrays(index)) return nullptr;
    // The reference is bound to the array slot, so the assignment below also stores the new record
    // there. Its counters start at zero, and null is returned on failure.
    arm_local_iplt_info *&r = elf32_arm_tdata(input)->local_iplt[index];
    if (!r) {
      r = static_cast<arm_local_iplt_info *>(qel_arena_alloc_zeroed(input, sizeof *r));
    }
    return r;
  }

  // One PLT reference (a call, or any other use through the PLT).
  bool count_plt(elf_link_hash_entry *h, const Elf_Internal_Sym *sym, uint64_t index,
                 unsigned r_type, bool call) {
    elf_link_refcount *plt;
    arm_plt_info *info;
    if (h) {
      if (!call) h->flags |= ELF_LINK_REF_OUTSIDE_GOT;
      plt = &h->plt;
      info = &elf32_arm_entry(h)->plt_info;
    } else {
      // A local symbol that is not an indirect function is reached directly, so there is nothing
      // to count, and that is a success.
      if (!sym || (sym->st_info & 0xf) != STT_GNU_IFUNC) return true;
      arm_local_iplt_info *r = local_iplt(index);
      if (!r) return false;
      plt = &r->root;
      info = &r->arm;
    }
    // A count of -1 is a marker, not a number, and raising it would turn it into a plain zero.
    if (plt->refcount != -1) plt->refcount++;
    if (!call) info->noncall_refcount++;
    // BLX can carry a Thumb call into an ARM entry, so calls are counted apart from jumps, which
    // cannot change state. elf32_arm_plt_needs_thumb_stub weighs the two counts differently.
    if (r_type == R_ARM_THM_CALL) info->maybe_thumb_refcount++;
    if (r_type == R_ARM_THM_JUMP24 || r_type == R_ARM_THM_JUMP19) info->thumb_refcount++;
    return true;
  }

  // One dynamic relocation the output may need at this section.
  bool count_dynamic(elf_link_hash_entry *h, const Elf_Internal_Sym *sym, uint64_t index,
                     const reloc_howto_type *howto) {
    if (!sreloc) {
      sreloc = _qel_elf_get_dynamic_reloc_section(section, t->root.dynamic_object, 2, input,
                                                  !t->use_rel);
      if (!sreloc) return false;
    }
    elf_dyn_relocs **head;
    // The counter hangs on the symbol if it is global, on its PLT record if it is a local indirect
    // function, and otherwise on the section that defines it. When that section cannot be found,
    // the section holding the relocation takes its place.
    if (h) {
      head = &h->dyn_relocs;
    } else if (sym && (sym->st_info & 0xf) == STT_GNU_IFUNC) {
      arm_local_iplt_info *r = local_iplt(index);
      if (!r) return false;
      head = &r->dyn_relocs;
    } else {
      asection *owner = sym ? qel_elf_section_at_index(input, sym->st_shndx) : nullptr;
      if (!owner || !elf_section_data(owner)) owner = section;
      head = reinterpret_cast<elf_dyn_relocs **>(&elf_section_data(owner)->local_dynrel);
    }
    elf_dyn_relocs *counter =
        _qel_elf_dyn_relocs_counter(head, section, t->root.dynamic_object);
    if (!counter) return false;
    counter->count++;
    // A pc-relative relocation is included in both counts, so pc_count does not exceed count.
    if (howto->pc_relative) counter->pc_count++;
    return true;
  }
};

}  // namespace

bool elf32_arm_add_dynamic_sections(qel *dynamic_object, qel_link_info *link) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) return false;
  // .rofixup is made together with the GOT, so the one test keeps a second call from making
  // another. Its alignment power of 2 matches the 4-byte fix-ups.
  if (!t->root.sgot) {
    if (!_qel_elf_make_got_sections(dynamic_object, link)) return false;
    if (t->fdpic) {
      asection *s = qel_new_section_with_flags(
          dynamic_object, ".rofixup",
          SECTION_ALLOCATED | SECTION_LOADED | SECTION_READ_ONLY | SECTION_HAS_CONTENTS |
              SECTION_CONTENTS_IN_MEMORY | SECTION_LINKER_MADE);
      if (!s) return false;
      s->alignment_power = 2;
      t->rofixup_section = s;
    }
  }
  if (t->root.splt) return true;
  return _qel_elf_make_plt_and_copy_sections(dynamic_object, link);
}

bool elf32_arm_check_relocs(qel *input, qel_link_info *link, asection *section,
                            const Elf_Internal_Rela *relocs) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!elf32_arm_check_reloc_form(input, link, section)) return false;
  // A relocatable link only copies the relocations: it refuses the types
  // it does not know.
  if (qel_link_relocatable(link)) {
    // Types are checked as they stand, without the platform mapping, because the output still
    // contains them. The link table is tested for null after this branch, which does not use it.
    for (uint32_t i = 0; relocs && i < section->reloc_count; i++) {
      const unsigned type = unsigned(relocs[i].r_info & 0xff);
      if (!elf32_arm_check_reloc(input, link, section, relocs[i], type, type,
                                 arm_symbol_kind::none, nullptr))
        return false;
    }
    return true;
  }
  QEL_ASSERT(elf32_arm_is_arm_file(input));
  if (!t) return false;
  elf_linker_hash_table *htab = &t->root;
  // The first input scanned becomes the owner of the sections the linker creates, so this must
  // come before the calls that make them.
  if (!htab->dynamic_object) htab->dynamic_object = input;
  if (!make_ifunc_sections(t, link)) return false;
  if (!relocs || section->reloc_count == 0) return true;

  const elf_file_data *data = elf_tdata(input);
  const Elf_Internal_Shdr &symtab = data->symtab_hdr;
  // An entry size of zero counts as no symbols, which avoids dividing by it. The loop then still
  // accepts index 0, the relocation without a symbol.
  const uint64_t nsyms = symtab.sh_entsize ? symtab.sh_size / symtab.sh_entsize : 0;
  auto **hashes = static_cast<elf_link_hash_entry **>(data->sym_hashes);
  const qel_link_output_kind kind = qel_link_output_kind_of(link);
  const bool shared = kind == LINK_OUTPUT_SHARED;
  const bool executable = kind == LINK_OUTPUT_EXECUTABLE || kind == LINK_OUTPUT_PIE;
  scan_state st{input, link, t, section, nullptr, qel_link_pic(link)};

  for (uint32_t i = 0; i < section->reloc_count; i++) {
    const Elf_Internal_Rela &rel = relocs[i];
    const unsigned original = unsigned(rel.r_info & 0xff);
    unsigned r_type = mapped_type(t, original);
    const uint64_t index = rel.r_info >> 8;
    if (index >= nsyms && !(index == 0 && nsyms == 0)) return st.bad_index(index);

    elf_link_hash_entry *h = nullptr;
    const Elf_Internal_Sym *sym = nullptr;
    arm_symbol_kind symbol = arm_symbol_kind::none;
    const char *symbol_name = nullptr;
    // sh_info is the index of the first global symbol. Below it the symbol is local and sym is
    // set; from it on, h comes from the hash array, which starts at the first global. With no
    // symbol table, both can stay null.
    if (index < symtab.sh_info) {
      sym = qel_elf_cached_local_symbol(
          reinterpret_cast<local_symbol_cache *>(&htab->local_symbol_cache), input, index);
      if (!sym) return false;
      asection *defined = index ? qel_elf_section_at_index(input, sym->st_shndx) : nullptr;
      if (defined && !qel_is_und_section(defined)) {
        const unsigned type = sym->st_info & 0xf;
        // A section symbol has no TLS type of its own, so the flags of its section decide.
        symbol = type == STT_TLS || (type == STT_SECTION && (defined->flags & SECTION_TLS))
                     ? arm_symbol_kind::tls
                     : arm_symbol_kind::other;
        symbol_name = qel_elf_name_of_symbol(input, &elf_tdata(input)->symtab_hdr, sym, defined);
      }
    } else if (nsyms != 0) {
      if (!hashes) return st.bad_index(index);
      h = hashes[index - symtab.sh_info];
      // Indirect entries are followed first, so the counts below land on the symbol that is
      // finally used.
      if (h) h = elf_link_follow(h);
      if (h && (h->root.kind == LINK_HASH_DEFINED || h->root.kind == LINK_HASH_DEFWEAK)) {
        symbol = h->type() == STT_TLS ? arm_symbol_kind::tls : arm_symbol_kind::other;
        symbol_name = h->root.root.string;
      }
    }
    // Nothing after this scan meets a relocation it cannot take.
    if (!elf32_arm_check_reloc(input, link, section, rel, original, r_type, symbol,
                               symbol_name))
      return false;

    // A PIE counts as an executable here. A weak undefined symbol keeps its descriptor type, as
    // does everything in a shared object.
    if (!shared && !(h && h->root.kind == LINK_HASH_UNDEFWEAK) && is_tls_descriptor(r_type)) {
      // An executable reaches the variable through an IE slot, or
      // directly when it is local.
      if (!h) continue;
      r_type = R_ARM_TLS_IE32;
    }
    const reloc_howto_type *howto = elf32_arm_howto_from_type(r_type);

    uint8_t got_kind = GOT_UNKNOWN;
    switch (r_type) {
      case R_ARM_GOT32:
      case R_ARM_GOT_PREL:
        got_kind = GOT_NORMAL;
        break;
      case R_ARM_TLS_GD32:
      case R_ARM_TLS_GD32_FDPIC:
        got_kind = GOT_TLS_GD;
        break;
      case R_ARM_TLS_IE32:
      case R_ARM_TLS_IE32_FDPIC:
        got_kind = GOT_TLS_IE;
        // IE code in a shared object needs its variables in the static TLS block, and the dynamic
        // linker learns that from this flag.
        if (shared) link->dt_flags |= DF_STATIC_TLS;
        break;
      case R_ARM_TLS_GOTDESC:
      case R_ARM_TLS_CALL:
      case R_ARM_THM_TLS_CALL:
      case R_ARM_TLS_DESCSEQ:
      case R_ARM_THM_TLS_DESCSEQ:
        got_kind = GOT_TLS_GDESC;
        break;
      default:
        break;
    }
    // Relocations that use a GOT slot end here. Global symbols are counted in their hash entry and
    // local ones in the input's arrays, then the GOT is made if it is missing.
    if (got_kind != GOT_UNKNOWN) {
      uint8_t *kind_at;
      if (h) {
        h->got.refcount++;
        kind_at = &elf32_arm_entry(h)->tls_type;
      } else {
        if (!st.local_arrays(index)) return false;
        elf32_arm_tdata(input)->local_got[index]++;
        kind_at = &elf32_arm_tdata(input)->local_got_tls_type[index];
      }
      *kind_at = merge_tls_kind(*kind_at, got_kind);
      if (!make_got(t, link)) return false;
      continue;
    }

    switch (r_type) {
      case R_ARM_TLS_LDM32:
      case R_ARM_TLS_LDM32_FDPIC:
        // During the scan this field is a reference count. It belongs to the link, not to a
        // symbol, because local-dynamic accesses share one module entry.
        t->tls_ldm_got_offset++;
        if (!make_got(t, link)) return false;
        break;
      case R_ARM_GOTOFF32:
      case R_ARM_GOTPC:
        // These relocations need the GOT as a base address but use no slot, so no symbol is
        // counted.
        if (!make_got(t, link)) return false;
        break;

      case R_ARM_PC24:
      case R_ARM_THM_CALL:
      case R_ARM_PLT32:
      case R_ARM_CALL:
      case R_ARM_JUMP24:
      case R_ARM_THM_JUMP24:
      case R_ARM_PREL31:
      case R_ARM_THM_JUMP19:
        // The flag records that a PLT entry may be needed; the counts let later steps decide.
        if (h) h->flags |= ELF_LINK_NEEDS_PLT;
        if (!st.count_plt(h, sym, index, r_type, true)) return false;
        break;

      case R_ARM_MOVW_ABS_NC:
      case R_ARM_MOVT_ABS:
      case R_ARM_THM_MOVW_ABS_NC:
      case R_ARM_THM_MOVT_ABS:
        // The pair splits an address between two instructions, which the dynamic linker does not
        // patch, so position-independent output, a PIE included, is refused here.
        if (st.pic) {
          _qel_report_error(
              "%pB: relocation %s against `%s' can not be used when making a shared "
              "object; recompile with -fPIC",
              input, howto ? howto->name : "?", h ? h->root.root.string : "a local symbol");
          qel_set_error(QEL_E_BAD_VALUE);
          return false;
        }
        [[fallthrough]];
      case R_ARM_ABS32:
      case R_ARM_ABS32_NOI:
        // An executable that takes an address directly may end up with the PLT entry as that
        // address, and shared objects must then see the same one. elf32_arm_write_dynamic_symbol
        // and elf32_arm_wants_hash_entry act on this flag.
        if (h && executable) h->flags |= ELF_LINK_ADDRESS_EQUALITY_NEEDED;
        [[fallthrough]];
      case R_ARM_REL32:
      case R_ARM_REL32_NOI:
      case R_ARM_MOVW_PREL_NC:
      case R_ARM_MOVT_PREL:
      case R_ARM_THM_MOVW_PREL_NC:
      case R_ARM_THM_MOVT_PREL:
        if (!howto) break;
        // Sections that are not loaded, such as debug information, get no dynamic relocations, so
        // their references are counted as non-call uses, as in a fixed-address executable.
        if ((st.pic || t->fdpic) && (section->flags & SECTION_ALLOCATED)) {
          // The distance to a local symbol is known at link time. Passing true for call keeps the
          // non-call count unchanged.
          if (howto->pc_relative && !h) {
            // Only a local indirect function needs anything.
            if (!st.count_plt(h, sym, index, r_type, true)) return false;
            break;
          }
          if (t->fdpic && !st.pic && !h && r_type != R_ARM_ABS32 && r_type != R_ARM_ABS32_NOI) {
            _qel_report_error(
                "FDPIC does not yet support %s relocation to become dynamic for executable",
                howto->name);
            qel_set_error(QEL_E_BAD_VALUE);
            return false;
          }
          if (!st.count_dynamic(h, sym, index, howto)) return false;
        } else if (!st.count_plt(h, sym, index, r_type, false)) {
          return false;
        }
        break;

      case R_ARM_ABS12:
        // The address is used as data, so this counts as a non-call reference.
        if (!st.count_plt(h, sym, index, r_type, false)) return false;
        break;

      case R_ARM_GNU_VTINHERIT:
        if (!qel_elf_gc_note_vtable_parent(input, section, h, rel.r_offset)) return false;
        break;
      case R_ARM_GNU_VTENTRY:
        if (!qel_elf_gc_note_vtable_slot(input, section, h, rel.r_offset)) return false;
        break;

      case R_ARM_GOTFUNCDESC:
        if (!h) return false;
        // The three descriptor counters are kept apart because a GOT slot pointing to a
        // descriptor, an offset to one and its plain address need different space.
        elf32_arm_entry(h)->gotfuncdesc_count++;
        break;
      case R_ARM_GOTOFFFUNCDESC:
      case R_ARM_FUNCDESC:
        if (h) {
          elf32_arm_linker_entry *e = elf32_arm_entry(h);
          (r_type == R_ARM_FUNCDESC ? e->funcdesc_count : e->gotofffuncdesc_count)++;
        } else {
          if (!st.local_arrays(index)) return false;
          arm_fdpic_local_refs &l = elf32_arm_tdata(input)->local_fdpic[index];
          (r_type == R_ARM_FUNCDESC ? l.funcdesc_count : l.gotofffuncdesc_count)++;
          // -1 marks a descriptor that has no place yet, since 0 is a valid offset. Setting it
          // again on each reference is harmless while the scan is just counting.
          l.funcdesc_offset = -1;
        }
        break;

      default:
        break;
    }
  }
  return true;
}
