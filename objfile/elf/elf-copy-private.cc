// Copying the ELF facts the generic records do not carry from one file to
// another: section types, flags and links, symbol special indices, file
// header fields and attributes, group sizes, and the program headers,
// copied one to one or rebuilt around the copied sections.
#include <cinttypes>
#include <cstring>
#include <vector>

#include "objfile/elf/elf-relocs.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "objfile/qel-util.h"

#if __has_include("objfile/elf/elf-attrs-write.h")
#include "objfile/elf/elf-attrs-write.h"
// The attribute copy in _qel_elf_carry_file_private_data is compiled in only where the header
// exists, so the rest must work without it.
#define QEL_ELF_HAVE_ATTRIBUTE_WRITER 1
#endif

namespace {


// A null link means a plain copy, which counts as not final. So !final_link(link) holds for both a
// copy and a relocatable link.
bool final_link(const qel_link_info *link) {
  return link && !qel_link_relocatable(link);
}

}  // namespace

// Settles the output section's header from the input's: first entry size and type, then flags,
// then group, compression and link-order facts. Most steps depend on whether this is a copy (link
// is null), a relocatable link or a final link. Files that are not ELF, or sections without ELF
// data, are no error: there is just nothing to carry.
bool _qel_elf_carry_section_private_data(qel *input, asection *isec,
                                         qel *output, asection *osec,
                                         qel_link_info *link) {
  if (!qel_is_elf_file(input) || !qel_is_elf_file(output) ||
      !isec->section_data || !osec->section_data)
    return true;
  Elf_Internal_Shdr &ih = elf_section_data(isec)->this_hdr;
  Elf_Internal_Shdr &oh = elf_section_data(osec)->this_hdr;
  elf_section_info *ii = elf_section_data(isec);
  elf_section_info *oi = elf_section_data(osec);

  // In a copy the symbol and version tables keep sh_info as it was, because there it is a count or
  // a symbol index and not a section number.
  if (!link) {
    oh.sh_entsize = ih.sh_entsize;
    if (ih.sh_type == SHT_SYMTAB || ih.sh_type == SHT_DYNSYM ||
        ih.sh_type == SHT_GNU_verdef || ih.sh_type == SHT_GNU_verneed)
      oh.sh_info = ih.sh_info;
  }
  // These three types may be mere defaults, so they are cleared to let the input's type take their
  // place below. An output type outside the three is kept. If the section flags differ too much,
  // SHT_NULL remains and the type is still open.
  if (oh.sh_type == SHT_PROGBITS || oh.sh_type == SHT_NOTE ||
      oh.sh_type == SHT_NOBITS)
    oh.sh_type = SHT_NULL;
  constexpr flagword ignorable =
      SECTION_HAS_RELOCS | SECTION_COMDAT | 0x40000 | 0x80000;
  // A copy needs identical flags. A final link tolerates differences in the ignorable bits, since
  // dropping relocations, for instance, does not change what kind of section it is.
  if (oh.sh_type == SHT_NULL &&
      (isec->flags == osec->flags ||
       (final_link(link) &&
        ((isec->flags ^ osec->flags) & ~ignorable) == 0)))
    oh.sh_type = ih.sh_type;
  // A secondary relocation section keeps its own type whatever type its
  // name implies, so that the copy of the file data settles its links;
  // its entries take the size of the output's class.
  if (!link && ih.sh_type == SECONDARY_RELOC_TYPE) {
    oh.sh_type = SECONDARY_RELOC_TYPE;
    const elf_class_info *ic = elf_class_of(input);
    const elf_class_info *oc = elf_class_of(output);
    // Entry sizes differ only between classes. The test against the two known sizes also ensures
    // that the division below is not by zero.
    if (ic != oc && (ih.sh_entsize == ic->rel_bytes ||
                     ih.sh_entsize == ic->rela_bytes)) {
      oh.sh_entsize =
          ih.sh_entsize == ic->rel_bytes ? oc->rel_bytes : oc->rela_bytes;
      // Keeps the number of entries and changes their size: 72 bytes of 24-byte RELA entries are 3
      // entries, which take 3 * 12 = 36 bytes in a 32-bit output.
      osec->size = ih.sh_size / ih.sh_entsize * oh.sh_entsize;
    }
  }

  // A link, or a copy that changed the section's flags, carries only bits 20 to 31, the operating
  // system and processor ones. The general bits are left to follow the new section flags.
  if (link || isec->flags != osec->flags) {
    oh.sh_flags |= ih.sh_flags & 0xfff00000ull;
  } else {
    // The bits in 0xef7 are left out because the generic flags or the steps below deal with them:
    // SHF_GROUP, SHF_COMPRESSED and SHF_LINK_ORDER each have their own condition further down.
    // Everything else is kept, and bits in 0xff108 are kept with a warning.
    oh.sh_flags |= ih.sh_flags & ~uint64_t(0xef7);
    uint64_t unknown = ih.sh_flags & 0xff108;
    if (unknown)
      _qel_report_error("%pB:%pA: warning: retaining unknown section flag(s) %#lx",
                        input, isec, (unsigned long)unknown);
  }
  // With SHF_GNU_MBIND set, sh_info is a plain number and not a section index, so it needs no
  // translation.
  if ((elf_tdata(input)->flags & ELF_HAS_GNU_MBIND) &&
      (ih.sh_flags & SHF_GNU_MBIND))
    oh.sh_info = ih.sh_info;
  // Group facts survive unless the link resolves groups or the linker made the group itself.
  // next_in_group is copied as it stands, so the output section points at an input section; code
  // that walks the members must go through output_section to reach the copies.
  if (!link || !(link->flags & LINK_RESOLVE_GROUPS)) {
    asection *group = ii->group_section;
    if (!group || !(group->flags & SECTION_LINKER_MADE)) {
      if (ih.sh_flags & SHF_GROUP) oh.sh_flags |= SHF_GROUP;
      oi->next_in_group = ii->next_in_group;
      oi->group_name = ii->group_name;
      oi->group_key = ii->group_key;
      // A group section keeps its members; a member keeps its group so
      // that the output's own group record stays consistent.
      if (ii->group_section && ii->group_section->output_section)
        oi->group_section = ii->group_section->output_section;
    }
  }
  // The contents stay compressed only if nobody expands them. Keeping the flag after a final link
  // or on a file opened for decompression would label plain bytes as compressed.
  if (!final_link(link) && !(input->flags & FILE_DECOMPRESS_DEBUG))
    oh.sh_flags |= ih.sh_flags & SHF_COMPRESSED;
  // The order refers to another section, so the link is moved to that section's copy. If it has no
  // output section, the pointer to the input section is kept, and may be null.
  if (ih.sh_flags & SHF_LINK_ORDER) {
    oh.sh_flags |= SHF_LINK_ORDER;
    asection *linked = ii->linked_to;
    oi->linked_to = linked && linked->output_section ? linked->output_section
                                                     : linked;
  }
  osec->use_rela = isec->use_rela;
  return true;
}

// Handles symbols that the generic layer can only call absolute although their st_shndx names a
// table such as the symbol or string table. The output may number its tables differently, so the
// index is replaced by a mark that names the table's role.
bool _qel_elf_carry_symbol_private_data(qel *input, asymbol *isym, qel *output,
                                        asymbol *osym) {
  if (!qel_is_elf_file(input) || !qel_is_elf_file(output)) return true;
  // Both symbols must come from ELF files and not be synthetic, because elf_symbol_of treats them
  // as the larger ELF symbol record.
  auto elf_owned = [](asymbol *s) {
    return !(s->flags & SYMBOL_SYNTHETIC) && s->owner &&
           qel_is_elf_file(s->owner);
  };
  if (!elf_owned(isym) || !elf_owned(osym)) return true;
  if (!qel_is_abs_section(isym->section)) return true;
  Elf_Internal_Sym &in = elf_symbol_of(isym)->internal_elf_sym;
  // Leaving here on zero also keeps the comparisons below honest: a table index that is still zero
  // cannot match any symbol.
  if (in.st_shndx == 0) return true;
  elf_file_data *d = elf_tdata(input);
  uint32_t index = in.st_shndx;
  // The index itself is the default mark, so SHN_ABS and numbers that match none of the tables
  // pass through unchanged.
  int mark = int(index);
  if (index == d->symtab_section)
    mark = ELF_MARK_SYMTAB;
  else if (index == d->dynsymtab_section)
    mark = ELF_MARK_DYNSYM;
  else if (d->symtab_section && index == d->symtab_hdr.sh_link)
    mark = ELF_MARK_STRTAB;
  else if (index == d->elf_header.e_shstrndx)
    mark = ELF_MARK_SHSTRTAB;
  else
    for (elf_shndx_table *t = d->symtab_shndx_list; t; t = t->next)
      if (index == t->ndx) mark = ELF_MARK_SHNDX;
  elf_symbol_of(osym)->internal_elf_sym.st_shndx = uint32_t(mark);
  return true;
}

// Shrinks section groups that lose members. With `removed` set, a member is lost when its output
// section is `removed`; with null, only empty relocation sections are taken off. A group's
// contents are a 4-byte flag word and 4 bytes per member, so each loss counts 4.
bool _qel_elf_recount_group_sizes(qel *file, asection *removed) {
  for (asection *g = file->sections_first; g; g = g->next) {
    if (!g->section_data) continue;
    elf_section_info *gi = elf_section_data(g);
    if (gi->this_hdr.sh_type != SHT_GROUP && !(g->flags & SECTION_IS_GROUP))
      continue;
    asection *first = gi->next_in_group;
    if (!first) continue;
    asection *gout = g->output_section ? g->output_section : g;
    qel_size_type drop = 0;
    for (asection *m = first; m;) {
      elf_section_info *mi = elf_section_data(m);
      asection *mout = m->output_section;
      // The member leaves while its group stays. Its relocation sections go too, but they count
      // only if they are group members themselves: a member with one such RELA section drops 8
      // bytes.
      if (removed && mout == removed && gout != removed) {
        drop += 4;
        if (mi->rel.hdr && (mi->rel.hdr->sh_flags & SHF_GROUP)) drop += 4;
        if (mi->rela.hdr && (mi->rela.hdr->sh_flags & SHF_GROUP)) drop += 4;
      } else if (removed && gout == removed) {
        if (mout && mout->section_data) {
          elf_section_data(mout)->group_name = nullptr;
          elf_section_data(mout)->this_hdr.sh_flags &= ~SHF_GROUP;
        }
      } else {
        if (mi->rel.hdr && mi->rel.hdr->sh_size == 0) drop += 4;
        if (mi->rela.hdr && mi->rela.hdr->sh_size == 0) drop += 4;
      }
      // The members normally form a ring, so the walk stops on coming back to the first; the loop
      // condition also ends it at a null link.
      m = mi->next_in_group;
      if (m == first) break;
    }
    if (drop == 0) continue;
    // The first form starts from the saved original size, so repeating the same call gives the
    // same result. The second subtracts from the current size, so running it again would take the
    // same bytes off twice.
    if (removed) {
      if (g->rawsize == 0) g->rawsize = g->size;
      gout->size = g->rawsize > drop ? g->rawsize - drop : 0;
    } else {
      gout->size = gout->size > drop ? gout->size - drop : 0;
    }
    // At 4 bytes or less only the flag word is left. With 20 bytes, 4 members and 4 of them lost,
    // 16 drop, 4 remain, and the empty group is excluded.
    if (gout->size <= 4) {
      gout->size = 0;
      gout->flags |= SECTION_EXCLUDED;
    }
  }
  return true;
}

// Looks for the output section header that corresponds to an input header by comparing its fields,
// because no map of section numbers is kept. Zero means not found, which is unambiguous since
// entry 0 is the null section.
unsigned int _qel_elf_find_matching_section_index(qel *output,
                                                  const Elf_Internal_Shdr *ih,
                                                  unsigned int hint) {
  if (!ih) {
    QEL_ASSERT(ih != nullptr);
    return 0;
  }
  elf_file_data *d = elf_tdata(output);
  // SHF_INFO_LINK is ignored because _qel_elf_copy_link_fields may add it to the output later.
  // Symbol and string tables may differ in size, since they can be written anew with fewer
  // entries.
  auto matches = [&](unsigned i) {
    const Elf_Internal_Shdr *oh = d->elf_sect_ptr[i];
    return oh->sh_type == ih->sh_type &&
           (oh->sh_flags & ~SHF_INFO_LINK) == (ih->sh_flags & ~SHF_INFO_LINK) &&
           oh->sh_addralign == ih->sh_addralign &&
           oh->sh_entsize == ih->sh_entsize &&
           (oh->sh_size == ih->sh_size || ih->sh_type == SHT_SYMTAB ||
            ih->sh_type == SHT_STRTAB);
  };
  unsigned n = d->num_elf_sections;
  // The hint is the input's own index. Trying it first finds the right one among several
  // look-alike sections when the numbering has not changed; otherwise the lowest match wins.
  if (hint && hint < n && matches(hint)) return hint;
  for (unsigned i = 1; i < n; i++)
    if (matches(i)) return i;
  return 0;
}

bool _qel_elf_copy_link_fields(qel *input, qel *output,
                               const Elf_Internal_Shdr *ih,
                               Elf_Internal_Shdr *oh, unsigned int index) {
  // A NOBITS output takes over the input's raw numbers, without translating them into output
  // indices, and only where a field is still zero.
  if (oh->sh_type == SHT_NOBITS) {
    if (oh->sh_link == 0) oh->sh_link = ih->sh_link;
    if (oh->sh_info == 0) oh->sh_info = ih->sh_info;
    return true;
  }
  const elf_backend_data *bed = get_elf_backend_data(output);
  // The backend goes first and can claim the section by returning true, in which case the general
  // rules below are skipped.
  if (bed->keep_special_links && bed->keep_special_links(input, output, ih, oh))
    return true;
  elf_file_data *in = elf_tdata(input);
  unsigned count = in->num_elf_sections;
  bool changed = false;
  if (ih->sh_link) {
    // sh_link comes from the input file and is used to index elf_sect_ptr, so it must be below the
    // section count.
    if (ih->sh_link >= count) {
      _qel_report_error("%pB: invalid sh_link field (%d) in section number %d",
                        input, int(ih->sh_link), int(index));
      return false;
    }
    unsigned found = _qel_elf_find_matching_section_index(
        output, in->elf_sect_ptr[ih->sh_link], ih->sh_link);
    if (found) {
      oh->sh_link = found;
      changed = true;
    } else {
      _qel_report_error("%pB: failed to find link section for section %d",
                        output, int(index));
    }
  }
  if (ih->sh_info) {
    // Only with this flag is sh_info known to be a section index that needs translating. Otherwise
    // it is copied as a plain number.
    if (ih->sh_flags & SHF_INFO_LINK) {
      // An index outside the input's headers names nothing to look for.
      if (ih->sh_info >= count) {
        _qel_report_error("%pB: invalid sh_link field (%d) in section number %d",
                          input, int(ih->sh_info), int(index));
        return changed;
      }
      unsigned found = _qel_elf_find_matching_section_index(
          output, in->elf_sect_ptr[ih->sh_info], ih->sh_info);
      if (!found) {
        _qel_report_error("%pB: failed to find info section for section %d",
                          output, int(index));
        return changed;
      }
      // The flag is set together with the translated index, so the output does not claim a section
      // index it has not been given.
      oh->sh_flags |= SHF_INFO_LINK;
      oh->sh_info = found;
    } else {
      oh->sh_info = ih->sh_info;
    }
  }
  return true;
}

// Runs in two parts: header fields first, which need only the ELF data of both files, then sh_link
// and sh_info of special sections, which need both section header tables to exist already.
bool _qel_elf_carry_file_private_data(qel *input, qel *output) {
  if (!qel_is_elf_file(input) || !qel_is_elf_file(output)) return true;
  elf_file_data *in = elf_tdata(input);
  elf_file_data *out = elf_tdata(output);
  // Only the first source sets e_flags. Flags settled earlier, by another input or a caller, are
  // not overwritten.
  if (out->o && !out->o->flags_initialised) {
    out->elf_header.e_flags = in->elf_header.e_flags;
    out->o->flags_initialised = true;
  }
  out->gp = in->gp;
  out->elf_header.e_ident[EI_OSABI] = in->elf_header.e_ident[EI_OSABI];
  // Zero is the default, so a zero in the input does not erase a version the output already has.
  if (in->elf_header.e_ident[EI_ABIVERSION])
    out->elf_header.e_ident[EI_ABIVERSION] =
        in->elf_header.e_ident[EI_ABIVERSION];
  // A generic output names no machine of its own: it keeps the input's.
  if (get_elf_backend_data(output)->machine_number == 0)
    out->elf_header.e_machine = in->elf_header.e_machine;
#ifdef QEL_ELF_HAVE_ATTRIBUTE_WRITER
  _qel_elf_copy_obj_attributes(input, output);
#endif
  if (!in->elf_sect_ptr || !out->elf_sect_ptr) return true;
  const elf_backend_data *bed = get_elf_backend_data(output);
  for (unsigned i = 1; i < out->num_elf_sections; i++) {
    Elf_Internal_Shdr *oh = out->elf_sect_ptr[i];
    // An entry may share the null header at index 0; writing links through it would change that
    // header.
    if (oh == out->elf_sect_ptr[0]) continue;
    // Only NOBITS sections and types from SHT_LOOS up need this step. Empty ones and those with
    // both fields already filled are left alone.
    if (!(oh->sh_type == SHT_NOBITS || oh->sh_type >= SHT_LOOS) ||
        oh->sh_size == 0 || (oh->sh_link != 0 && oh->sh_info != 0))
      continue;
    bool done = false;
    // First choice is the input section that was really copied into this one, a certain match. The
    // first such section decides, even if copying its fields fails.
    for (unsigned j = 1; j < in->num_elf_sections && !done; j++) {
      const Elf_Internal_Shdr *ih = in->elf_sect_ptr[j];
      if (ih->owner_section && oh->owner_section &&
          ih->owner_section->output_section == oh->owner_section) {
        done = _qel_elf_copy_link_fields(input, output, ih, oh, i);
        break;
      }
    }
    // Second choice is a look-alike with the same flags, alignment, sizes and address. Headers
    // whose link and info already equal the output's are passed over, as they would add nothing.
    for (unsigned j = 1; j < in->num_elf_sections && !done; j++) {
      const Elf_Internal_Shdr *ih = in->elf_sect_ptr[j];
      if ((oh->sh_type == SHT_NOBITS || oh->sh_type == ih->sh_type) &&
          (oh->sh_flags & ~SHF_INFO_LINK) == (ih->sh_flags & ~SHF_INFO_LINK) &&
          oh->sh_addralign == ih->sh_addralign &&
          oh->sh_entsize == ih->sh_entsize && oh->sh_size == ih->sh_size &&
          oh->sh_addr == ih->sh_addr &&
          (oh->sh_link != ih->sh_link || oh->sh_info != ih->sh_info))
        done = _qel_elf_copy_link_fields(input, output, ih, oh, i);
    }
    // Last resort: the backend is asked with a null input header, so keep_special_links has to
    // cope with having no source section.
    if (!done && oh->sh_type >= SHT_LOOS && bed->keep_special_links)
      bed->keep_special_links(input, output, nullptr, oh);
  }
  return true;
}

// ---- program headers ----

namespace {

// Needs section_data to be set, so the callers that go over all sections test it first.
const Elf_Internal_Shdr &hdr(const asection *s) {
  return elf_section_data(s)->this_hdr;
}

// Later code divides by this value, so zero is replaced by 1.
unsigned output_octets(qel *output) {
  unsigned octets = qel_octets_per_byte_of(output, nullptr);
  return octets ? octets : 1;
}

// Whether any input program header gives a physical address.
bool physical_addresses_used(const elf_file_data *in) {
  for (unsigned i = 0; i < in->elf_header.e_phnum; i++)
    if (in->phdr[i].p_paddr) return true;
  // All zeros means that the input did not use physical addresses, so they should not be fixed in
  // the output.
  return false;
}

// Appends the output sections of the input sections the segment holds.
void collect_sections(qel *input, const Elf_Internal_ProgramHeader &p,
                      std::vector<asection *> &out) {
  for (asection *s = input->sections_first; s; s = s->next) {
    if (!s->output_section || !s->section_data) continue;
    if (_qel_elf_section_in_segment(&hdr(s), &p))
      out.push_back(s->output_section);
  }
}

// Whether the segment's physical addresses place its allocated sections
// as its file (loaded sections) or virtual addresses (others) do.
bool physical_offsets_agree(qel *input, const Elf_Internal_ProgramHeader &p,
                            unsigned octets) {
  for (asection *s = input->sections_first; s; s = s->next) {
    if (!s->output_section || !s->section_data ||
        !(s->flags & SECTION_ALLOCATED) ||
        !_qel_elf_section_in_segment(&hdr(s), &p))
      continue;
    // Compares distances from the segment's start: a load address of 0x8000 with p_paddr 0x7000
    // gives 0x1000, which agrees with a file offset of 0x2000 and p_offset 0x1000. The subtraction
    // may wrap, but equality still holds.
    uint64_t physical = s->lma * octets - p.p_paddr;
    uint64_t other = (s->flags & SECTION_LOADED)
                         ? hdr(s).sh_offset - p.p_offset
                         : s->vma * octets - p.p_vaddr;
    if (physical != other) return false;
  }
  // A segment without allocated sections has nothing to contradict it and also agrees.
  return true;
}

// A segment of the output made after an input program header, holding
// `sections`.
elf_output_segment *segment_after(qel *output, const Elf_Internal_ProgramHeader &p,
                                  const std::vector<asection *> &sections) {
  elf_output_segment *m = _qel_elf_new_segment(output, unsigned(sections.size()));
  if (!m) return nullptr;
  m->p_type = p.p_type;
  m->p_flags = p.p_flags;
  m->flags |= SEG_FLAGS_SET;
  m->p_paddr = p.p_paddr;
  m->p_align = p.p_align;
  // The stack segment has no sections to derive a size from, and the RELRO range need not equal
  // that of its sections, so both take their size from the input header.
  if (p.p_type == PT_GNU_STACK || p.p_type == PT_GNU_RELRO) {
    m->p_size = p.p_memsz;
    m->flags |= SEG_SIZE_SET;
  }
  m->count = unsigned(sections.size());
  for (size_t k = 0; k < sections.size(); k++) m->sections[k] = sections[k];
  return m;
}

// Which of the input's headers the segment holds: the file header when it
// starts the file, the program headers when it covers them and no earlier
// PT_LOAD took them.
void held_headers(const Elf_Internal_ProgramHeader &p,
                  const Elf_Internal_FileHeader &ieh, bool &phdrs_taken,
                  bool *file_header, bool *program_headers) {
  *file_header = p.p_offset == 0 && p.p_filesz >= ieh.e_ehsize;
  // With 64-bit headers, e_phoff 64 and 9 entries of 56 bytes, the table ends at 64 + 504 = 568.
  // The segment must reach that far to hold it.
  uint64_t phdr_end = ieh.e_phoff + uint64_t(ieh.e_phentsize) * ieh.e_phnum;
  *program_headers = ieh.e_phnum && p.p_offset <= ieh.e_phoff &&
                     p.p_offset + p.p_filesz >= phdr_end &&
                     !(phdrs_taken && p.p_type == PT_LOAD);
  // Only a PT_LOAD claims the table. PT_PHDR covers it as well, and must not stop the loadable
  // segment from holding it.
  if (*program_headers && p.p_type == PT_LOAD) phdrs_taken = true;
}

bool append_segment(qel *output, elf_output_segment **&tail,
                    const Elf_Internal_ProgramHeader &p,
                    const std::vector<asection *> &sections,
                    const Elf_Internal_FileHeader &ieh, bool &phdrs_taken) {
  elf_output_segment *m = segment_after(output, p, sections);
  if (!m) return false;
  bool file_header = false, program_headers = false;
  held_headers(p, ieh, phdrs_taken, &file_header, &program_headers);
  if (file_header) m->flags |= SEG_HOLDS_FILE_HEADER;
  if (program_headers) m->flags |= SEG_HOLDS_PROGRAM_HEADERS;
  *tail = m;
  // tail is a reference, so the caller's pointer moves on to the new end of the list.
  tail = &m->next;
  return true;
}

// The input's program headers as a rebuild takes them: PT_GNU_RELRO
// dropped, an unplaced PT_INTERP given the address of the section it
// holds, and loadable segments that overlap in both address ranges
// merged into the one that starts first.
std::vector<Elf_Internal_ProgramHeader> cleaned_headers(qel *input) {
  elf_file_data *in = elf_tdata(input);
  // Works on a copy; the input's own headers stay as they were read.
  std::vector<Elf_Internal_ProgramHeader> h(in->phdr,
                                            in->phdr + in->elf_header.e_phnum);
  for (Elf_Internal_ProgramHeader &p : h) {
    if (p.p_type == PT_GNU_RELRO) p.p_type = PT_NULL;
    // With no address or memory size, the header can only be matched by file range: the first
    // section with contents that lies wholly inside it gives the address.
    if (p.p_type == PT_INTERP && !p.p_vaddr && !p.p_paddr && !p.p_memsz &&
        p.p_filesz)
      for (asection *s = input->sections_first; s; s = s->next)
        if ((s->flags & SECTION_HAS_CONTENTS) &&
            uint64_t(s->file_position) >= p.p_offset &&
            uint64_t(s->file_position) + s->size <= p.p_offset + p.p_filesz) {
          p.p_vaddr = s->vma;
          break;
        }
  }
  // Starts over after each merge, because the longer segment may now overlap another one. It ends
  // since every merge turns one PT_LOAD into PT_NULL.
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < h.size() && !merged; i++)
      for (size_t j = 0; j < h.size() && !merged; j++) {
        Elf_Internal_ProgramHeader &a = h[i], &b = h[j];
        if (i == j || a.p_type != PT_LOAD || b.p_type != PT_LOAD) continue;
        if (a.p_vaddr > b.p_vaddr) continue;  // `a` starts first
        bool virtual_overlap = b.p_vaddr < a.p_vaddr + a.p_memsz;
        bool physical_overlap =
            b.p_paddr >= a.p_paddr && b.p_paddr < a.p_paddr + a.p_memsz;
        if (!virtual_overlap || !physical_overlap) continue;
        uint64_t end = b.p_vaddr + b.p_memsz;
        // If a covers 0x1000 to 0x3000 and b covers 0x2800 to 0x3800, a grows by 0x800. A b that
        // lies inside a adds nothing.
        if (end > a.p_vaddr + a.p_memsz) {
          uint64_t grow = end - (a.p_vaddr + a.p_memsz);
          a.p_memsz += grow;
          a.p_filesz += grow;
        }
        b.p_type = PT_NULL;
        merged = true;
      }
  }
  return h;
}

}  // namespace

namespace {

// The segment map of the output from the input's program headers, one
// segment per header.
bool map_program_headers(qel *input, qel *output) {
  elf_file_data *in = elf_tdata(input);
  const Elf_Internal_FileHeader &ieh = in->elf_header;
  const elf_backend_data *ibed = get_elf_backend_data(input);
  unsigned octets = output_octets(output);
  bool paddr_used = physical_addresses_used(in);
  bool keep_align = true;
  // If every loadable segment has just the backend's usual alignment, and its address and offset
  // agree modulo the largest page, the alignment carries no special wish. It is then left open for
  // the layout to choose. One exception is enough to keep all of them.
  if (ibed->segment_align && ibed->page_size_max != ibed->page_size_min) {
    bool all = true;
    for (unsigned i = 0; i < ieh.e_phnum; i++) {
      const Elf_Internal_ProgramHeader &p = in->phdr[i];
      if (p.p_type != PT_LOAD) continue;
      if (p.p_align != ibed->segment_align ||
          (p.p_vaddr - p.p_offset) % ibed->page_size_max != 0)
        all = false;
    }
    if (all) keep_align = false;
  }

  const elf_class_info *oc = elf_class_of(output);
  elf_output_segment *map = nullptr;
  elf_output_segment **tail = &map;
  bool phdrs_taken = false;
  for (unsigned i = 0; i < ieh.e_phnum; i++) {
    const Elf_Internal_ProgramHeader &p = in->phdr[i];
    std::vector<asection *> sections;
    collect_sections(input, p, sections);
    // append_segment moves tail onwards, so the old position is saved here to reach the segment it
    // has just added.
    elf_output_segment **slot = tail;
    if (!append_segment(output, tail, p, sections, ieh, phdrs_taken))
      return false;
    elf_output_segment *m = *slot;
    if (keep_align || p.p_type == PT_GNU_STACK) m->flags |= SEG_ALIGN_SET;
    if (paddr_used && physical_offsets_agree(input, p, octets))
      m->flags |= SEG_PADDR_SET;
    qel_vma lowest = ~qel_vma(0);
    for (asection *s : sections)
      if ((s->flags & SECTION_ALLOCATED) && s->lma < lowest) lowest = s->lma;
    // Sizes come from the output's class. For a 64-bit file with 9 headers this is 64 + 9 * 56 =
    // 568 bytes, or 0x238.
    uint64_t header_bytes = 0;
    if (m->flags & SEG_HOLDS_FILE_HEADER) header_bytes += oc->ehdr_bytes;
    if (m->flags & SEG_HOLDS_PROGRAM_HEADERS)
      header_bytes += oc->phdr_bytes * ieh.e_phnum;
    // With no section to measure from, the field holds the whole virtual address instead of a
    // distance.
    if (sections.empty())
      m->p_vaddr_offset = p.p_vaddr / octets;
    else if ((m->flags & SEG_PADDR_SET) && lowest != ~qel_vma(0))
      // Keeps the padding between the headers and the first section.
      m->p_vaddr_offset = (p.p_paddr + header_bytes) / octets - lowest;
  }
  // Stored only when all segments are made, so a failure part way leaves the output without a
  // half-built map.
  elf_tdata(output)->o->segment_map = map;
  return true;
}

}  // namespace

bool _qel_elf_copy_program_headers(qel *input, qel *output) {
  return map_program_headers(input, output);
}

namespace {

// One segment of a rebuilt map before it is made.
struct planned_segment {
  // Points into the vector of cleaned headers in rebuild_program_headers, which must outlive the
  // plan and must not be resized while the plan is in use.
  const Elf_Internal_ProgramHeader *input;  // the header it comes from
  std::vector<asection *> sections;        // output sections, in order
  uint64_t p_paddr = 0;
  bool paddr_set = false;
  bool holds_file_header = false;
  bool holds_program_headers = false;
  bool split = false;  // rebuilt from its sections' load addresses
};

// align must be a power of two for the mask to work: 0x1234 rounded to 0x100 is 0x1300. Values of
// 0 and 1 mean no alignment.
uint64_t round_up(uint64_t v, uint64_t align) {
  return align > 1 ? (v + align - 1) & ~(align - 1) : v;
}

// The bytes a section takes in a segment: a TLS section without contents
// takes none outside the TLS template.
uint64_t span_of(const asection *o) {
  return (o->flags & SECTION_LOADED) || !(o->flags & SECTION_TLS) ? o->size : 0;
}

// Whether the output section lies within [base, base + extent) by its load
// address; sections that are not allocated go with the segment.
bool lies_within(const asection *o, uint64_t base, uint64_t extent,
                 unsigned octets) {
  if (!(o->flags & SECTION_ALLOCATED)) return true;
  uint64_t start = o->lma * octets;
  // The start is tested first so that the subtraction cannot wrap. With base 0x1000 and extent
  // 0x800, a section at 0x1400 of 0x400 bytes just fits, and one byte more does not.
  return start >= base && start - base + span_of(o) <= extent;
}

// The lowest load address (in octets) of the allocated sections, or all
// ones when there is none.
uint64_t lowest_load_address(const std::vector<asection *> &sections,
                             unsigned octets) {
  uint64_t lowest = ~uint64_t(0);
  for (const asection *o : sections)
    if ((o->flags & SECTION_ALLOCATED) && o->lma * octets < lowest)
      lowest = o->lma * octets;
  return lowest;
}

// Spreads the output sections of a segment that no longer hold together
// over as many segments of its type as needed: a section stays with the
// previous one when it starts at or after that one's end, on the same
// page, and within the segment's extent.
bool split_segment(const planned_segment &whole, uint64_t page,
                   uint64_t header_bytes, unsigned octets,
                   std::vector<planned_segment> &plan) {
  const Elf_Internal_ProgramHeader &p = *whole.input;
  uint64_t extent = p.p_filesz > p.p_memsz ? p.p_filesz : p.p_memsz;
  // split_segment runs only after a section failed lies_within. So there is at least one allocated
  // section, and neither this minimum nor the front() below meets an empty list.
  uint64_t lowest = lowest_load_address(whole.sections, octets);
  planned_segment current = whole;
  current.sections.clear();
  current.split = true;
  current.paddr_set = true;
  uint64_t start = lowest - header_bytes;
  // With the file header inside, the start is rounded down to the smaller of the segment's and the
  // first section's alignment. For a section at 0x10400 with 16-byte alignment and 0x238 bytes of
  // headers, 0x101c8 becomes 0x101c0.
  if (whole.holds_file_header) {
    uint64_t align = p.p_align ? p.p_align : page;
    const asection *first = whole.sections.front();
    uint64_t section_align = uint64_t(1) << first->alignment_power;
    if (section_align < align) align = section_align;
    if (align > 1) start &= ~(align - 1);
  }
  current.p_paddr = start;
  uint64_t end = 0;
  for (asection *o : whole.sections) {
    uint64_t at = o->lma * octets;
    bool allocated = (o->flags & SECTION_ALLOCATED) != 0;
    // True only for the first section, since each later segment receives its section at once. That
    // section must come right after the headers: 0x101c0 + 0x238 = 0x103f8, rounded up to 16,
    // gives 0x10400. Any other address cannot be expressed and ends the copy.
    if (current.sections.empty()) {
      uint64_t want = round_up(current.p_paddr + header_bytes,
                               uint64_t(1) << o->alignment_power);
      if (allocated && at != want) {
        qel_set_error(QEL_E_CANNOT_HANDLE);
        return false;
      }
    } else if (allocated &&
               (at < end || (page > 1 && at / page != end / page) ||
                !lies_within(o, current.p_paddr, extent, octets))) {
      // Closes the current segment. With pages of 0x1000 and a previous end of 0x1f00, a section
      // at 0x1f40 stays while one at 0x3000 comes here.
      plan.push_back(current);
      current = planned_segment{};
      current.input = whole.input;
      current.split = true;
      current.paddr_set = true;
      current.p_paddr = at;
      // The fresh segment holds no headers, as only the first one keeps those flags, so it starts
      // directly at its section.
      header_bytes = 0;
    }
    current.sections.push_back(o);
    // Sections that are not allocated do not move the end, since they have no place in memory.
    if (allocated) end = at + span_of(o);
  }
  plan.push_back(current);
  return true;
}

// The program headers rebuilt around the copied sections: each input
// header keeps the output sections of the sections it held, and one whose
// sections moved out of its range is split from their load addresses.
bool rebuild_program_headers(qel *input, qel *output, uint64_t page) {
  // Works in three passes: plan the segments from the cleaned headers, make room if there are now
  // more of them, then build the map. The number of program headers is known only after the first
  // pass, which is why the plan exists.
  elf_file_data *in = elf_tdata(input);
  const Elf_Internal_FileHeader &ieh = in->elf_header;
  const elf_class_info *oc = elf_class_of(output);
  unsigned octets = output_octets(output);
  bool paddr_used = physical_addresses_used(in);

  std::vector<Elf_Internal_ProgramHeader> headers = cleaned_headers(input);
  uint64_t input_count = 0;
  for (const Elf_Internal_ProgramHeader &p : headers)
    if (p.p_type != PT_NULL) input_count++;
  // The marks record which input sections a PT_LOAD has already taken; they are cleared again
  // after the loop for the next user.
  for (asection *s = input->sections_first; s; s = s->next) s->segment_mark = 0;

  std::vector<planned_segment> plan;
  bool phdrs_taken = false;
  for (const Elf_Internal_ProgramHeader &p : headers) {
    if (p.p_type == PT_NULL) continue;
    planned_segment seg;
    seg.input = &p;
    seg.p_paddr = p.p_paddr;
    seg.paddr_set = paddr_used;
    held_headers(p, ieh, phdrs_taken, &seg.holds_file_header,
                 &seg.holds_program_headers);
    // A section belongs to one loadable segment only.
    for (asection *s = input->sections_first; s; s = s->next) {
      if (!s->output_section || !s->section_data) continue;
      // Other types, such as PT_TLS or PT_NOTE, may share sections with a loadable segment, so
      // they neither test nor set the mark.
      if (p.p_type == PT_LOAD && s->segment_mark) continue;
      if (!_qel_elf_section_in_segment(&hdr(s), &p)) continue;
      if (p.p_type == PT_LOAD) s->segment_mark = 1;
      seg.sections.push_back(s->output_section);
    }
    uint64_t extent = p.p_filesz > p.p_memsz ? p.p_filesz : p.p_memsz;
    bool fits = true;
    for (const asection *o : seg.sections)
      if (!lies_within(o, p.p_paddr, extent, octets)) fits = false;
    // A segment whose sections all still lie in its old range is kept whole, including one with no
    // sections at all.
    if (fits) {
      plan.push_back(seg);
      continue;
    }
    // Uses the input's count, as the final one is not known yet. Extra headers are allowed for
    // after all segments are planned.
    uint64_t header_bytes =
        (seg.holds_file_header ? oc->ehdr_bytes : 0) +
        (seg.holds_program_headers ? oc->phdr_bytes * input_count : 0);
    if (!split_segment(seg, page, header_bytes, octets, plan)) return false;
  }
  for (asection *s = input->sections_first; s; s = s->next) s->segment_mark = 0;

  // More headers than the input had: the segment holding them starts
  // earlier by their bytes, and PT_PHDR follows it.
  uint64_t count = plan.size();
  // held_headers gives the table to one PT_LOAD at most, and a split passes it to the first piece
  // only, so there is no second candidate.
  planned_segment *holder = nullptr;
  for (planned_segment &seg : plan)
    if (seg.input->p_type == PT_LOAD && seg.holds_program_headers) holder = &seg;
  if (holder && count > input_count && holder->paddr_set) {
    uint64_t extra = (count - input_count) * oc->phdr_bytes;
    // The table grows into the room in front of the first section; where
    // the file header pins the segment's start there may be none.
    if (holder->holds_file_header) {
      uint64_t lowest = lowest_load_address(holder->sections, octets);
      // With 11 headers in a 64-bit file the need is 64 + 11 * 56 = 680 bytes. A first section 568
      // bytes after the start, enough for 9 headers, makes the copy fail.
      uint64_t needed = oc->ehdr_bytes + count * oc->phdr_bytes;
      if (lowest != ~uint64_t(0) &&
          (lowest < holder->p_paddr || lowest - holder->p_paddr < needed)) {
        _qel_report_error("%pB: not enough room for %lu program headers", input,
                          (unsigned long)count);
        qel_set_error(QEL_E_CANNOT_HANDLE);
        return false;
      }
    } else {
      // Without the file header the start is free to move down: two more 64-bit headers lower it
      // by 112 bytes.
      holder->p_paddr -= extra;
    }
    for (planned_segment &seg : plan)
      if (seg.input->p_type == PT_PHDR && holder->holds_file_header)
        seg.p_paddr = holder->p_paddr + oc->ehdr_bytes;
  }

  elf_output_segment *map = nullptr;
  elf_output_segment **tail = &map;
  for (const planned_segment &seg : plan) {
    const Elf_Internal_ProgramHeader &p = *seg.input;
    elf_output_segment *m = segment_after(output, p, seg.sections);
    if (!m) return false;
    // Replaces the input's address set by segment_after, because splitting or a larger header
    // table may have moved the start.
    m->p_paddr = seg.p_paddr;
    if (seg.holds_file_header) m->flags |= SEG_HOLDS_FILE_HEADER;
    if (seg.holds_program_headers) m->flags |= SEG_HOLDS_PROGRAM_HEADERS;
    if (seg.paddr_set) m->flags |= SEG_PADDR_SET;
    // The page size is the upper limit: an alignment of 0x200000 becomes 0x1000 when page is
    // 0x1000, and smaller ones stay.
    if (p.p_type == PT_LOAD && (output->flags & FILE_DEMAND_PAGED) && page > 1) {
      m->p_align = p.p_align < page ? p.p_align : page;
      m->flags |= SEG_ALIGN_SET;
    }
    uint64_t lowest = lowest_load_address(seg.sections, octets);
    uint64_t header_bytes = (seg.holds_file_header ? oc->ehdr_bytes : 0) +
                            (seg.holds_program_headers ? oc->phdr_bytes * count : 0);
    if (seg.sections.empty()) {
      // A segment with memory but no file bytes can rightly have no sections, and one that holds
      // headers is not empty, so neither draws the warning.
      if (p.p_type == PT_LOAD && !seg.holds_file_header &&
          !seg.holds_program_headers && !(p.p_filesz == 0 && p.p_memsz != 0))
        _qel_report_error(
            "%pB: warning: empty loadable segment detected at vaddr=%#lx, is "
            "this intentional?",
            input, (unsigned long)p.p_vaddr);
      m->p_vaddr_offset = p.p_vaddr / octets;
    } else if (seg.paddr_set && lowest != ~uint64_t(0)) {
      // Keeps the padding between the headers and the first section.
      m->p_vaddr_offset = (m->p_paddr + header_bytes - lowest) / octets;
    }
    *tail = m;
    tail = &m->next;
  }
  elf_tdata(output)->o->segment_map = map;
  return true;
}

}  // namespace

namespace {

// Whether the copied sections sit where the input's program headers put
// their originals, so that the headers can be copied one to one.
bool plain_copy_possible(qel *input, qel *output) {
  // Any doubt answers false, which leads to the slower rebuild. The function uses segment_mark on
  // output sections and may return with marks set, so the caller clears them.
  elf_file_data *in = elf_tdata(input);
  if (input->target != output->target) return false;
  if (elf_backend_flag(get_elf_backend_data(output), ELF_BE_ZERO_PADDR))
    return false;
  for (asection *s = output->sections_first; s; s = s->next) s->segment_mark = 0;
  for (unsigned i = 0; i < in->elf_header.e_phnum; i++) {
    const Elf_Internal_ProgramHeader &p = in->phdr[i];
    // Such an unplaced header needs the care of a rebuild; cleaned_headers, for one, finds an
    // address for PT_INTERP.
    if (p.p_paddr == 0 && p.p_memsz == 0 &&
        (p.p_type == PT_DYNAMIC || p.p_type == PT_INTERP))
      return false;
  }
  for (asection *s = input->sections_first; s; s = s->next) {
    asection *o = s->output_section;
    if (!o) continue;
    o->segment_mark = 1;
    for (unsigned i = 0; i < in->elf_header.e_phnum; i++) {
      // Only sections inside a segment must be unchanged. Others may move or change size without
      // affecting the program headers.
      if (!_qel_elf_section_in_segment(&hdr(s), &in->phdr[i])) continue;
      if (o->flags != s->flags || o->lma != s->lma || o->vma != s->vma ||
          o->size != s->size || o->rawsize != s->rawsize ||
          o->alignment_power != s->alignment_power)
        return false;
    }
  }
  // An output section without a mark has no input section behind it, so the old headers cannot
  // account for it.
  for (asection *s = output->sections_first; s; s = s->next)
    if (!s->segment_mark) return false;
  return true;
}

}  // namespace

bool _qel_elf_carry_header_private_data(qel *input, qel *output) {
  if (!qel_is_elf_file(input) || !qel_is_elf_file(output)) return true;
  elf_file_data *in = elf_tdata(input);
  elf_file_data *out = elf_tdata(output);
  // A segment map that is already present is respected, and an input without program headers
  // leaves nothing to do but the group sizes.
  if (out->o && !out->o->segment_map && in->elf_header.e_phnum && in->phdr) {
    bool plain = plain_copy_possible(input, output);
    for (asection *s = output->sections_first; s; s = s->next)
      s->segment_mark = 0;
    if (plain) {
      if (!_qel_elf_copy_program_headers(input, output)) return false;
    } else {
      // The segments are rebuilt around the copied sections at the
      // output's page size.
      uint64_t page = get_elf_backend_data(output)->page_size_max;
      // For the same target the largest alignment among the input's loadable segments serves as
      // page size, so segments linked for larger pages keep them. For another target the output's
      // own largest page applies.
      if (input->target == output->target) {
        page = 0;
        for (unsigned i = 0; i < in->elf_header.e_phnum; i++) {
          const Elf_Internal_ProgramHeader &p = in->phdr[i];
          if (p.p_type != PT_LOAD) continue;
          // An alignment above 2 to the power 62 is not taken into account for the page size; the
          // copy goes on with the others.
          if (p.p_align > 0x4000000000000000ull) {
            _qel_report_error("%pB: warning: segment alignment of %#lx is too large",
                              input, (unsigned long)p.p_align);
            continue;
          }
          if (p.p_align > page) page = p.p_align;
        }
        // No PT_LOAD gave a usable alignment, so the output's default is taken.
        if (page == 0) page = get_elf_backend_data(output)->page_size_max;
      }
      // split_segment shifts 1 by this power, which is undefined from 64 up. Larger powers than 62
      // are reset to 0, meaning no alignment.
      for (asection *s = output->sections_first; s; s = s->next)
        if (s->alignment_power > 62) s->alignment_power = 0;
      if (!rebuild_program_headers(input, output, page)) return false;
    }
  }
  // The null form takes empty relocation sections off the group sizes; it runs even if there were
  // no segments to copy.
  return _qel_elf_recount_group_sizes(output, nullptr);
}
