// Output section headers of an ELF file being written: one header per
// library section, the relocation headers, the numbering of every header
// with its sh_link/sh_info cross references, and group contents.
#include <cstring>
#include <string>

#include "objfile/elf/elf-write.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-util.h"

namespace {


// Until the pool is laid out, a header's sh_name holds the index this pool returned for the name,
// not a byte offset into the string table.
elf_string_pool *shstrtab_pool(qel *file) {
  return elf_tdata(file)->o->section_name_pool;
}

// ".debug_*" names whose headers get their name once compressed.
bool delays_name(qel *file, asection *section, qel_link_info *link) {
  // Names are delayed only in a link that compresses debug sections, so without a link the name is
  // entered in the pool at once.
  if (!link || !(file->flags & FILE_COMPRESS_DEBUG)) return false;
  // The mask includes SECTION_ALLOCATED but the comparison leaves it out, so a debug section that
  // is loaded into memory fails the test and keeps its ordinary name.
  flagword f = section->flags &
               (SECTION_DEBUG_INFO | SECTION_HAS_CONTENTS | SECTION_ALLOCATED);
  const char *n = section->name;
  // The n[0] test guards n[1] against an empty name, and the length test guards n[6]. In
  // ".debug_info", n[1] is 'd' and n[6] is the underscore.
  return f == (SECTION_DEBUG_INFO | SECTION_HAS_CONTENTS) && n[0] &&
         n[1] == 'd' && strlen(n) > 6 && n[6] == '_';
}

// Adding 1 to the complement gives the two's-complement negative, and the AND leaves the lowest
// set bit: 0x1014 gives 4. Zero gives zero, so callers that need a real alignment must pass a
// nonzero value.
uint64_t lowest_set_bit(uint64_t v) { return v & (~v + 1); }

}  // namespace

uint32_t _qel_elf_default_section_type(flagword flags) {
  // NOBITS needs both halves: nothing to load or store, and memory reserved by allocation or as
  // common. A section with neither contents nor allocation is still PROGBITS.
  if (!(flags & (SECTION_LOADED | SECTION_HAS_CONTENTS)) &&
      (flags & (SECTION_ALLOCATED | SECTION_COMMON)))
    return SHT_NOBITS;
  return SHT_PROGBITS;
}

// Builds the REL or RELA header that belongs to one section and stores it in *slot. The slot is
// written last, so a failed allocation or name leaves it null. sh_link and sh_info stay zero here
// because they depend on section numbers, which _qel_elf_number_sections assigns later.
bool _qel_elf_make_reloc_header(qel *file, Elf_Internal_Shdr **slot,
                                const char *name, bool use_rela,
                                bool delay_name) {
  if (*slot) {
    QEL_ASSERT(*slot == nullptr);
    return true;
  }
  const elf_class_info *c = elf_class_of(file);
  auto *h = static_cast<Elf_Internal_Shdr *>(
      qel_arena_alloc_zeroed(file, sizeof(Elf_Internal_Shdr)));
  if (!h) return false;
  if (delay_name) {
    // The value -1 marks a name that is not in the pool yet; hold_name skips it for that reason.
    h->sh_name = uint32_t(-1);
  } else {
    const char *prefix = use_rela ? ".rela" : ".rel";
    // The extra byte is for the terminator: ".rela" and ".text" need 5 + 5 + 1 = 11 bytes.
    size_t length = strlen(prefix) + strlen(name) + 1;
    char *full = static_cast<char *>(qel_arena_alloc(file, length));
    if (!full) return false;
    snprintf(full, length, "%s%s", prefix, name);
    size_t index = _qel_elf_strpool_add(shstrtab_pool(file), full, 0);
    if (index == ELF_STRPOOL_FAILED) return false;
    h->sh_name = uint32_t(index);
  }
  h->sh_type = use_rela ? SHT_RELA : SHT_REL;
  h->sh_entsize = use_rela ? c->rela_bytes : c->rel_bytes;
  h->sh_addralign = uint64_t(1) << c->file_align_log2;
  *slot = h;
  return true;
}

// Turns a library section into its ELF header, and creates its relocation headers where needed. It
// returns nothing, so errors are passed through context->failed, and once that is set later calls
// do nothing. A header type set beforehand is mostly respected, while flags are added to those
// already present.
void _qel_elf_fill_section_header(qel *file, asection *section,
                                  void *context_arg) {
  auto *context = static_cast<elf_fill_context *>(context_arg);
  if (context->failed) return;
  const elf_backend_data *bed = get_elf_backend_data(file);
  const elf_class_info *c = bed->class_info;
  elf_section_info *info = elf_section_data(section);
  Elf_Internal_Shdr *h = &info->this_hdr;

  bool delayed = delays_name(file, section, context->link);
  if (delayed) {
    h->sh_name = uint32_t(-1);
  } else {
    size_t index = _qel_elf_strpool_add(shstrtab_pool(file), section->name, 0);
    if (index == ELF_STRPOOL_FAILED) {
      context->failed = true;
      return;
    }
    h->sh_name = uint32_t(index);
  }

  // ELF addresses count octets while vma counts the target's bytes, so a target with 2 octets per
  // byte turns vma 0x100 into sh_addr 0x200.
  unsigned octets = qel_octets_per_byte_of(file, section);
  if ((section->flags & SECTION_ALLOCATED) || section->user_set_vma)
    h->sh_addr = section->vma * octets;
  else
    h->sh_addr = 0;
  h->sh_offset = 0;
  h->sh_size = section->size;
  h->sh_link = 0;

  // The shift below must fit in 64 bits, so powers of 63 and above are refused before it is made.
  if (section->alignment_power >= 63) {
    _qel_report_error(
        "%pB: error: alignment power %d of section `%pA' is too big", file,
        int(section->alignment_power), section);
    qel_set_error(QEL_E_BAD_VALUE);
    context->failed = true;
    return;
  }
  h->owner_section = section;
  h->contents = nullptr;
  // The recorded alignment cannot exceed what the address satisfies. With address 0x1004 and power
  // 4, the OR gives 0x1014 and the result is 4; with address 0 it is the full 16. The power's own
  // bit keeps the argument nonzero.
  h->sh_addralign =
      lowest_set_bit(h->sh_addr | (uint64_t(1) << section->alignment_power));

  uint32_t type = section->elf_type;
  if (type == 0)
    type = (section->flags & SECTION_IS_GROUP)
               ? SHT_GROUP
               : _qel_elf_default_section_type(section->flags);
  bool skip_entsize = false;
  // The computed type fills an empty header. A type already set survives, except that NOBITS gives
  // way to PROGBITS, since a header without file data cannot describe a section that now has
  // contents.
  if (h->sh_type == SHT_NULL) {
    h->sh_type = type;
  } else if (h->sh_type == SHT_NOBITS && type == SHT_PROGBITS) {
    // The warning is limited to allocated sections; for the others the type changes silently.
    if (section->flags & SECTION_ALLOCATED) {
      // Named by the input that brought contents to a section without.
      const asection *from = nullptr;
      for (const qel_link_order *o = section->link_order_head; o && !from; o = o->next)
        if (o->kind == LINK_ORDER_INDIRECT && o->u.indirect.section &&
            (o->u.indirect.section->flags & SECTION_HAS_CONTENTS))
          from = o->u.indirect.section;
      if (from)
        _qel_report_error("%pB(%pA): warning: section `%pA' type changed to PROGBITS",
                          from->owner, from, section);
      else
        _qel_report_error("%pB: warning: section `%pA' type changed to PROGBITS", file,
                          section);
    }
    h->sh_type = type;
    skip_entsize = true;
  }

  if (!skip_entsize) {
    elf_file_data *data = elf_tdata(file);
    switch (h->sh_type) {
      case SHT_RELA:
        // The entry size is set only if the backend may use this relocation form; otherwise the
        // entity_size fallback further down can supply it.
        if (elf_backend_flag(bed, ELF_BE_MAY_USE_RELA))
          h->sh_entsize = c->rela_bytes;
        break;
      case SHT_REL:
        if (elf_backend_flag(bed, ELF_BE_MAY_USE_REL))
          h->sh_entsize = c->rel_bytes;
        break;
      case SHT_HASH: h->sh_entsize = c->hash_entry_bytes; break;
      case SHT_DYNAMIC: h->sh_entsize = c->dyn_bytes; break;
      case SHT_DYNSYM: h->sh_entsize = c->sym_bytes; break;
      case SHT_INIT_ARRAY:
      case SHT_FINI_ARRAY:
      case SHT_PREINIT_ARRAY: h->sh_entsize = c->address_bits / 8; break;
      case SHT_GROUP: h->sh_entsize = 4; break;
      // The 64-bit form gets 0 because its table mixes word sizes: 64-bit bloom filter words
      // beside 32-bit buckets and chains.
      case SHT_GNU_HASH: h->sh_entsize = c->address_bits == 64 ? 0 : 4; break;
      case SHT_GNU_verdef:
        h->sh_entsize = 0;
        // For version definitions sh_info is the number of definitions. A count already in the
        // header is kept and checked against the file's own count, unless that count is zero.
        if (h->sh_info == 0)
          h->sh_info = data->cverdefs;
        else
          QEL_ASSERT(data->cverdefs == 0 || h->sh_info == data->cverdefs);
        break;
      case SHT_GNU_verneed:
        h->sh_entsize = 0;
        // The same rule applies to version needs, with the file's count of needed files.
        if (h->sh_info == 0)
          h->sh_info = data->cverrefs;
        else
          QEL_ASSERT(data->cverrefs == 0 || h->sh_info == data->cverrefs);
        break;
      case SHT_GNU_versym: h->sh_entsize = 2; break;
      default: break;
    }
  }

  flagword f = section->flags;
  // A name's usual flags (".tbss" is allocated thread-local data) never
  // claim what the section is not: an unallocated one has no address.
  if (!(f & SECTION_ALLOCATED)) h->sh_flags &= ~uint64_t(SHF_ALLOC | SHF_TLS);
  if (f & SECTION_ALLOCATED) h->sh_flags |= SHF_ALLOC;
  // ELF marks what is writable while the library marks what is read-only, so the test is inverted.
  if (!(f & SECTION_READ_ONLY)) h->sh_flags |= SHF_WRITE;
  if (f & SECTION_CODE) h->sh_flags |= SHF_EXECINSTR;
  // For merged data the entry size is the size of one mergeable element, and it replaces whatever
  // the type switch chose.
  if (f & SECTION_MERGEABLE) {
    h->sh_flags |= SHF_MERGE;
    h->sh_entsize = section->entity_size;
  }
  if (f & SECTION_MERGE_STRINGS) {
    h->sh_flags |= SHF_STRINGS;
    h->sh_entsize = section->entity_size;
  }
  // Members carry SHF_GROUP; the group section that lists them does not.
  if (!(f & SECTION_IS_GROUP) && info->group_name) h->sh_flags |= SHF_GROUP;
  if (f & SECTION_TLS) {
    h->sh_flags |= SHF_TLS;
    // An empty thread-local section without contents may still have space laid out by the link.
    // Its size is taken from the end of the last link order: offset 0x20 plus size 0x10 gives
    // 0x30. A nonzero result makes it NOBITS, as there is nothing to store.
    if (!(f & SECTION_HAS_CONTENTS) && section->size == 0) {
      qel_size_type end = 0;
      if (qel_link_order *o = section->link_order_tail) end = o->offset + o->size;
      h->sh_size = end;
      if (end) h->sh_type = SHT_NOBITS;
    }
  }
  if ((f & SECTION_EXCLUDED) && !(f & SECTION_IS_GROUP))
    h->sh_flags |= SHF_EXCLUDE;
  // Only an entry size still at zero falls back to the section's own element size, so values fixed
  // by the type or by merging are preserved.
  if (h->sh_entsize == 0) h->sh_entsize = section->entity_size;

  if (f & SECTION_HAS_RELOCS) {
    qel_link_info *link = context->link;
    // A link that keeps relocations may collect both REL and RELA entries for one output section,
    // so each nonzero count gets its own header. Otherwise the section has a single form, chosen
    // by use_rela.
    if (link && info->rel.count + info->rela.count != 0 &&
        (qel_link_relocatable(link) || (link->flags & LINK_EMIT_RELOCS))) {
      if (info->rel.count && !info->rel.hdr &&
          !_qel_elf_make_reloc_header(file, &info->rel.hdr, section->name,
                                      false, delayed)) {
        context->failed = true;
        return;
      }
      if (info->rela.count && !info->rela.hdr &&
          !_qel_elf_make_reloc_header(file, &info->rela.hdr, section->name,
                                      true, delayed)) {
        context->failed = true;
        return;
      }
    } else {
      Elf_Internal_Shdr **slot =
          section->use_rela ? &info->rela.hdr : &info->rel.hdr;
      if (!*slot && !_qel_elf_make_reloc_header(file, slot, section->name,
                                                section->use_rela, delayed)) {
        context->failed = true;
        return;
      }
    }
  }

  if (bed->fill_header_for_section) {
    // The backend hook may rewrite the header, type included. A section that was NOBITS and has a
    // size is put back to NOBITS afterwards, so the hook cannot make it claim file data.
    bool was_nobits = h->sh_type == SHT_NOBITS;
    if (!bed->fill_header_for_section(file, h, section)) {
      context->failed = true;
      return;
    }
    if (was_nobits && section->size != 0) h->sh_type = SHT_NOBITS;
  }
}

// Finds the section number to write for a section. A number already assigned wins; 0 means not
// numbered, so the special sections and then the backend hook are tried. ELF_INDEX_NONE with an
// error set means nothing matched, and callers must test for it before storing the result.
int _qel_elf_output_section_index(qel *file, asection *section) {
  if (!qel_is_standard_section(section) && section->section_data &&
      elf_section_data(section)->this_idx != 0)
    return elf_section_data(section)->this_idx;
  if (qel_is_abs_section(section)) return ELF_INDEX_ABS;
  if (qel_is_com_section(section) || (section->flags & SECTION_COMMON))
    return ELF_INDEX_COMMON;
  // Index 0 is ELF's undefined section, so here it is a valid answer and not a failure.
  if (qel_is_und_section(section)) return 0;
  const elf_backend_data *bed = get_elf_backend_data(file);
  int index = ELF_INDEX_NONE;
  if (bed->index_for_section && bed->index_for_section(file, section, &index))
    return index;
  qel_set_error(QEL_E_UNREPRESENTABLE);
  return ELF_INDEX_NONE;
}

// For sections that hold one relocation form at most. The result is null when there is no
// relocation header.
Elf_Internal_Shdr *_qel_elf_only_reloc_header(asection *section) {
  elf_section_info *info = elf_section_data(section);
  QEL_ASSERT(!(info->rel.hdr && info->rela.hdr));
  return info->rel.hdr ? info->rel.hdr : info->rela.hdr;
}

asection *_qel_elf_reloc_section_by_name(qel *file, const char *name) {
  const elf_backend_data *bed = get_elf_backend_data(file);
  // On these backends the PLT relocations patch GOT slots, so ".plt" resolves to ".got.plt", or to
  // ".got" when the file has no separate section.
  if (elf_backend_flag(bed, ELF_BE_PLT_RELOCS_IN_GOT_PLT) &&
      strcmp(name, ".plt") == 0) {
    asection *s = qel_section_named(file, ".got.plt");
    return s ? s : qel_section_named(file, ".got");
  }
  return qel_section_named(file, name);
}

namespace {

// Zero means the section is absent. Callers test for it and then leave sh_link as it was.
uint32_t number_of(qel *file, const char *name) {
  asection *s = qel_section_named(file, name);
  return s ? uint32_t(elf_section_data(s)->this_idx) : 0;
}

void hold_name(elf_string_pool *pool, uint32_t name) {
  if (name != uint32_t(-1)) _qel_elf_strpool_hold(pool, name);
}

// Sets sh_link for a section whose order follows another one. The linked section may be an input
// section, in which case the number wanted is that of its output section. Having no linked section
// is not an error and leaves sh_link alone.
bool link_to_output(qel *file, asection *section, Elf_Internal_Shdr *h) {
  asection *linked = elf_section_data(section)->linked_to;
  if (!linked) return true;
  asection *target = linked;
  if (!qel_is_abs_section(linked) && linked->owner != file) {
    target = linked->output_section;
    if (!target) {
      _qel_report_error(
          "%pB: sh_link of section `%pA' points to removed section `%pA' of "
          "`%pB'",
          file, section, linked, linked->owner);
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    }
    // An absolute output section means the linked input was dropped. Merged and symbols-only
    // sections are exempt, because they are absolute for other reasons.
    if (qel_is_abs_section(target) &&
        linked->link_info_kind != LINK_INFO_MERGED &&
        linked->link_info_kind != LINK_INFO_SYMBOLS_ONLY) {
      _qel_report_error(
          "%pB: sh_link of section `%pA' points to discarded section `%pA' "
          "of `%pB'",
          file, section, linked, linked->owner);
      // A dropped duplicate can name the copy that was kept instead, and the link then goes to
      // that copy's output section. The message has been printed by then, but the call fails only
      // when no kept copy reached the output.
      asection *kept = linked->kept_section;
      if (!kept || !kept->output_section) {
        qel_set_error(QEL_E_BAD_VALUE);
        return false;
      }
      target = kept->output_section;
    }
  }
  int index = _qel_elf_output_section_index(file, target);
  if (index == ELF_INDEX_NONE) return false;
  h->sh_link = uint32_t(index);
  return true;
}

// sh_link and sh_info implied by a header's type.
void link_by_type(qel *file, asection *section, Elf_Internal_Shdr *h,
                  uint32_t symtab) {
  switch (h->sh_type) {
    case SHT_STRTAB: {
      size_t n = strlen(section->name);
      if (strncmp(section->name, ".stab", 5) == 0 && n > 3 &&
          strcmp(section->name + n - 3, "str") == 0) {
        // Cutting "str" off the name finds the partner: ".stabstr" gives ".stab". The link is
        // written into the partner's header, not into this one, which works because every section
        // is numbered before this function runs.
        std::string base(section->name, n - 3);
        if (asection *stab = qel_section_named(file, base.c_str())) {
          Elf_Internal_Shdr &sh = elf_section_data(stab)->this_hdr;
          sh.sh_link = uint32_t(elf_section_data(section)->this_idx);
          sh.sh_entsize = 12;
        }
      }
      break;
    }
    case SHT_REL:
    case SHT_RELA: {
      // These are relocation sections that exist as library sections of their own. Allocated ones
      // are read by the dynamic loader and so use the dynamic symbols; the rest use the full
      // symbol table. A link already set is kept.
      if (h->sh_link == 0) {
        if (section->flags & SECTION_ALLOCATED) {
          if (uint32_t d = number_of(file, ".dynsym")) h->sh_link = d;
        } else {
          h->sh_link = symtab;
        }
      }
      const char *prefix = h->sh_type == SHT_REL ? ".rel" : ".rela";
      size_t pl = strlen(prefix);
      // The name after the prefix tells which section is patched: ".rela.plt" leads to ".plt".
      // sh_info is set only when the section found belongs to the output file, since an index from
      // another file would mean nothing here.
      if (strncmp(section->name, prefix, pl) == 0 && section->owner) {
        const elf_backend_data *bed = get_elf_backend_data(section->owner);
        if (bed->reloc_section_by_name)
          if (asection *t = bed->reloc_section_by_name(section->owner,
                                                       section->name + pl))
            if (t->section_data && t->owner == file) {
              h->sh_info = uint32_t(elf_section_data(t)->this_idx);
              h->sh_flags |= SHF_INFO_LINK;
            }
      }
      break;
    }
    case SHT_HASH:
    case SHT_GNU_HASH:
    case SHT_GNU_versym:
      if (uint32_t d = number_of(file, ".dynsym")) h->sh_link = d;
      break;
    case SHT_DYNAMIC:
    case SHT_DYNSYM:
    case SHT_GNU_verdef:
    case SHT_GNU_verneed:
      if (uint32_t d = number_of(file, ".dynstr")) h->sh_link = d;
      break;
    case SHT_GROUP: h->sh_link = symtab; break;
    case SHT_GNU_LIBLIST: {
      // An allocated library list must use strings that are present at run time, so it takes
      // ".dynstr"; an unallocated one has its own string section.
      uint32_t d = number_of(file, (section->flags & SECTION_ALLOCATED)
                                       ? ".dynstr"
                                       : ".gnu.libstr");
      if (d) h->sh_link = d;
      break;
    }
    default: break;
  }
}

}  // namespace

// Numbers every header, builds the table that maps numbers to headers, then fills the cross
// references. Sections must already have their headers. For a group, .text with a RELA header,
// .data and some symbols, the numbers are group 1, .text 2, its relocations 3, .data 4, symbol
// table 5, strings 6 and section names 7, so the count is 8.
bool _qel_elf_number_sections(qel *file, qel_link_info *link) {
  elf_file_data *data = elf_tdata(file);
  elf_output_state *o = data->o;
  elf_string_pool *pool = o->section_name_pool;
  // Holds from earlier passes are dropped, and each header that receives a number below holds its
  // name again.
  _qel_elf_strpool_clear_refs(pool);
  // Number 0 is reserved for the null header.
  uint32_t next = 1;

  // Groups that stay in the output take the lowest numbers, so each comes before its members in
  // the table. When the link resolves groups, this pass is skipped and the main loop numbers them
  // like other sections.
  if (!link || !(link->flags & LINK_RESOLVE_GROUPS)) {
    uint64_t relocs = 0;
    for (asection *s = file->sections_first, *n; s; s = n) {
      // The successor is saved first because the section may be unlinked from the list inside the
      // loop.
      n = s->next;
      elf_section_info *info = elf_section_data(s);
      if (info->this_hdr.sh_type == SHT_GROUP) {
        if (s->flags & SECTION_LINKER_MADE) {
          qel_unlink_section(file, s);
          continue;
        }
        info->this_idx = int32_t(next++);
      }
      relocs += s->reloc_count + info->rel.count + info->rela.count;
    }
    if (relocs)
      file->flags |= FILE_HAS_RELOCS;
    else
      file->flags &= ~FILE_HAS_RELOCS;
  }

  for (asection *s = file->sections_first; s; s = s->next) {
    elf_section_info *info = elf_section_data(s);
    if (info->this_hdr.sh_type != SHT_GROUP ||
        (link && (link->flags & LINK_RESOLVE_GROUPS)))
      info->this_idx = int32_t(next++);
    hold_name(pool, info->this_hdr.sh_name);
    info->rel.idx = info->rela.idx = 0;
    if (info->rel.hdr) {
      info->rel.idx = int32_t(next++);
      hold_name(pool, info->rel.hdr->sh_name);
    }
    if (info->rela.hdr) {
      info->rela.idx = int32_t(next++);
      hold_name(pool, info->rela.hdr->sh_name);
    }
  }

  // Outside a link, an object file with relocations needs a symbol table even when it has no
  // symbols, because relocation headers must point at one.
  bool need_symtab =
      file->symbol_count > 0 ||
      (!link && (file->flags & FILE_HAS_RELOCS) &&
       !(file->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT)));
  data->symtab_section = 0;
  o->strtab_section = 0;
  o->symtab_shndx_section = 0;
  if (need_symtab) {
    data->symtab_section = next++;
    hold_name(pool, data->symtab_hdr.sh_name);
    // Section numbers from 0xff00 are reserved and do not fit st_shndx. If next is 0xfeff here,
    // the two string tables would take 0xfeff and 0xff00, so an extended index table is added at
    // that point.
    if (next >= 0xfeff) {
      if (o->symtab_shndx_hdr) {
        QEL_ASSERT(o->symtab_shndx_hdr == nullptr);
      } else {
        o->symtab_shndx_hdr = static_cast<Elf_Internal_Shdr *>(
            qel_arena_alloc_zeroed(file, sizeof(Elf_Internal_Shdr)));
        if (!o->symtab_shndx_hdr) return false;
        size_t name = _qel_elf_strpool_add(pool, ".symtab_shndx", 0);
        if (name == ELF_STRPOOL_FAILED) return false;
        o->symtab_shndx_hdr->sh_name = uint32_t(name);
      }
      o->symtab_shndx_section = next++;
    }
    o->strtab_section = next++;
    hold_name(pool, data->strtab_hdr.sh_name);
  }
  o->shstrtab_section = next++;
  hold_name(pool, data->shstrtab_hdr.sh_name);
  data->elf_header.e_shstrndx = o->shstrtab_section;

  // The count must stay below the values that the 32-bit host form uses for special indexes.
  if (next >= 0xFFFFFF00u) {
    _qel_report_error("%pB: too many sections: %u", file, next);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  data->num_elf_sections = next;
  data->elf_header.e_shnum = next;
  // The array is zeroed so that slots left unfilled can be recognised at the end.
  auto **headers = static_cast<Elf_Internal_Shdr **>(
      qel_arena_alloc_zeroed(file, sizeof(Elf_Internal_Shdr *) * next));
  if (!headers) return false;
  headers[0] = static_cast<Elf_Internal_Shdr *>(
      qel_arena_alloc_zeroed(file, sizeof(Elf_Internal_Shdr)));
  if (!headers[0]) return false;
  data->elf_sect_ptr = headers;
  headers[o->shstrtab_section] = &data->shstrtab_hdr;
  if (data->symtab_section) {
    headers[data->symtab_section] = &data->symtab_hdr;
    if (o->symtab_shndx_section && next >= 0xff01) {
      headers[o->symtab_shndx_section] = o->symtab_shndx_hdr;
      o->symtab_shndx_hdr->sh_link = data->symtab_section;
    }
    headers[o->strtab_section] = &data->strtab_hdr;
    data->symtab_hdr.sh_link = o->strtab_section;
  }

  // This loop must follow all numbering: a section may refer to one later in the list, whose
  // number would otherwise still be missing.
  for (asection *s = file->sections_first; s; s = s->next) {
    elf_section_info *info = elf_section_data(s);
    headers[info->this_idx] = &info->this_hdr;
    for (qel_elf_section_reloc_data *r : {&info->rel, &info->rela}) {
      if (!r->hdr) continue;
      headers[r->idx] = r->hdr;
      // A relocation header names the symbols it uses in sh_link and the section it patches in
      // sh_info; SHF_INFO_LINK says that sh_info is a section number.
      r->hdr->sh_link = data->symtab_section;
      r->hdr->sh_info = uint32_t(info->this_idx);
      r->hdr->sh_flags |= SHF_INFO_LINK;
    }
    Elf_Internal_Shdr *h = &info->this_hdr;
    if ((h->sh_flags & SHF_LINK_ORDER) && !link_to_output(file, s, h))
      return false;
    link_by_type(file, s, h, data->symtab_section);
  }
  // Unused slots (a symbol-table index table below the threshold) get a
  // null header so that nothing walks a NULL pointer.
  for (uint32_t i = 1; i < next; i++)
    if (!headers[i]) headers[i] = headers[0];
  return true;
}

namespace {

// The input group a linked output group was copied from: a group whose
// members do not add up comes from a damaged input, which the message
// names (the section itself outside a link).
const asection *group_origin(const asection *section) {
  for (const qel_link_order *l = section->link_order_head; l; l = l->next)
    if (l->kind == LINK_ORDER_INDIRECT && l->u.indirect.section &&
        l->u.indirect.section->owner)
      return l->u.indirect.section;
  return section;
}

}  // namespace

// Fills a group section with a flag word followed by the numbers of its members and their
// relocation sections. It needs final section numbers, and symbol indexes as set by
// _qel_elf_build_symbol_table. The argument is a shared failure flag, and later calls do nothing
// once it is set.
void _qel_elf_fill_group_section(qel *file, asection *section, void *arg) {
  bool *failed = static_cast<bool *>(arg);
  if (*failed || !(section->flags & SECTION_IS_GROUP) ||
      (section->flags & SECTION_LINKER_MADE) || section->size == 0)
    return;
  elf_section_info *info = elf_section_data(section);
  Elf_Internal_Shdr *h = &info->this_hdr;
  elf_output_state *o = elf_tdata(file)->o;

  // sh_info is the symbol table index of the group's signature. The key symbol is preferred; if it
  // has no index, the section symbol of the group itself is used.
  if (h->sh_info == 0) {
    asymbol *key = info->group_key;
    unsigned long index = 0;
    if (key && (key->user_data.i & 0xffffffffu)) index = key->user_data.i;
    if (!index && o->section_symbols && uint32_t(info->this_idx) <
                                            o->section_symbol_count &&
        o->section_symbols[info->this_idx])
      index = o->section_symbols[info->this_idx]->user_data.i;
    h->sh_info = uint32_t(index);
  }

  bool built_here = false;
  qel_byte *buffer = section->contents;
  // With no contents yet, the group comes from a link and its chain holds input sections, which
  // must be mapped to their output sections. With contents present, the members are used as they
  // are.
  if (!buffer) {
    buffer = static_cast<qel_byte *>(qel_arena_alloc_zeroed(file, section->size));
    if (!buffer) {
      *failed = true;
      return;
    }
    section->contents = buffer;
    section->contents_in_arena = 1;
    section->flags |= SECTION_CONTENTS_IN_MEMORY;
    built_here = true;
  }
  h->contents = buffer;

  // Words are written from the end towards the start. With size 16, a member numbered 3 with RELA
  // header 4, then a member numbered 5, offset 12 gets 4, offset 8 gets 3 and offset 4 gets 5.
  // Offset 0 is left for the flags.
  qel_byte *cursor = buffer + section->size;
  auto put = [&](uint32_t value) {
    if (cursor - buffer < 4) return false;
    cursor -= 4;
    file->target->header_put32(value, cursor);
    return true;
  };
  // The member chain is circular from the group's first member.
  asection *first = info->next_in_group;
  for (asection *m = first; m && cursor > buffer;) {
    asection *out = built_here && m->output_section ? m->output_section : m;
    if (!qel_is_abs_section(out) && out->section_data) {
      elf_section_info *mi = elf_section_data(out);
      elf_section_info *in = elf_section_data(m);
      auto wanted = [&](const Elf_Internal_Shdr *mine,
                        const Elf_Internal_Shdr *theirs) {
        if (!mine) return false;
        // In a link, an output relocation header is listed only if the member's input relocation
        // header was in the group too; otherwise the list would outgrow the size that was
        // reserved.
        return !built_here || out == m ||
               (theirs && (theirs->sh_flags & SHF_GROUP));
      };
      if (wanted(mi->rel.hdr, in->rel.hdr)) {
        put(uint32_t(mi->rel.idx));
        mi->rel.hdr->sh_flags |= SHF_GROUP;
      }
      if (wanted(mi->rela.hdr, in->rela.hdr)) {
        put(uint32_t(mi->rela.idx));
        mi->rela.hdr->sh_flags |= SHF_GROUP;
      }
      put(uint32_t(mi->this_idx));
    }
    m = elf_section_data(m)->next_in_group;
    if (m == first) break;
  }
  // Exactly the flag word must remain. Too few members leave more than 4 bytes, and too many leave
  // less because put refuses to pass the start, so this one test catches both.
  if (cursor - buffer != 4) {
    const asection *origin = group_origin(section);
    _qel_report_error("%pB: corrupted group section: `%pA'",
                      origin->owner ? origin->owner : file, origin);
    qel_set_error(QEL_E_BAD_VALUE);
    *failed = true;
    return;
  }
  file->target->header_put32((section->flags & SECTION_COMDAT) ? GRP_COMDAT : 0,
                             buffer);
}
