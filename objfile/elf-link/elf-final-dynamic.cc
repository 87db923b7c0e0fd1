// The dynamic steps of the final link: the section and local symbols of
// `.dynsym`, the fix-up of `.dynamic` once every address is known
// (addresses and sizes of the tables, DT_INIT/DT_FINI, the relative count
// and the packed relative relocations), and the finishing of the dynamic
// object's own sections.
#include <cstring>

#include "objfile/elf-link/elf-eh-frame-entry.h"
#include "objfile/elf-link/elf-final-link.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-strtab-builder.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-section.h"

namespace {

// Completes the dynamic part of the output once addresses are settled. The section and local
// symbols and the .dynamic fix-up are edits to section contents in memory; finishing then lets the
// back end make its own changes and stores the linker-made sections in the output file. Both kinds
// of edit must therefore come before the finishing step, or they miss the file. The
// packed-relocation entry size is worked out separately and handed to the .dynamic fix-up, where 0
// means that no such tags are wanted.
constexpr uint64_t DT_NULL = 0, DT_HASH = 4, DT_STRTAB = 5, DT_SYMTAB = 6, DT_RELA = 7,
                   DT_RELASZ = 8, DT_INIT = 12, DT_FINI = 13, DT_REL = 17, DT_RELSZ = 18,
                   DT_TEXTREL = 22, DT_INIT_ARRAY = 25, DT_FINI_ARRAY = 26,
                   DT_INIT_ARRAYSZ = 27, DT_FINI_ARRAYSZ = 28, DT_PREINIT_ARRAY = 32,
                   DT_PREINIT_ARRAYSZ = 33, DT_RELRSZ = 35, DT_RELR = 36, DT_RELRENT = 37,
                   DT_GNU_HASH = 0x6ffffef5, DT_VERSYM = 0x6ffffff0,
                   DT_RELACOUNT = 0x6ffffff9, DT_RELCOUNT = 0x6ffffffa,
                   DT_VERDEF = 0x6ffffffc, DT_VERNEED = 0x6ffffffe;

// A reported 0 becomes 1, since callers multiply addresses and offsets by the result.
unsigned octets_of(qel *output, const asection *s) {
  const unsigned n = qel_octets_per_byte_of(output, s);
  return n ? n : 1;
}

// Writes `symbol` as dynamic symbol `index`, telling the driver first.
void put_dynamic_symbol(elf_final_link_info *info, uint64_t index, Elf_Internal_Sym *symbol) {
  qel *output = info->output;
  asection *dynsym = elf_link_table_of(info->link)->dynsym;
  const elf_class_info *c = elf_class_of(output);
  if (info->link->callbacks && info->link->callbacks->on_dynamic_symbol)
    info->link->callbacks->on_dynamic_symbol(info->link, index, symbol);
  // A slot beyond the section is skipped without a message. With 24-byte ELF64 symbols, index 3
  // needs a section of at least 96 bytes.
  if (dynsym->contents && (index + 1) * c->sym_bytes <= dynsym->size)
    c->swap_symbol_out(output, symbol, dynsym->contents + index * c->sym_bytes, nullptr);
}

// The address of the dynamic object's linker section `name`, for a
// .dynamic entry; false (with the message) when it cannot be given.
bool linker_section_address(elf_final_link_info *info, const char *name, uint64_t *value) {
  qel *dynobj = elf_link_table_of(info->link)->dynamic_object;
  asection *s = qel_section_named(dynobj, name);
  // A section placed in the absolute section has no address in the output that a dynamic tag could
  // give.
  if (!s || !s->output_section || qel_is_abs_section(s->output_section)) {
    _qel_report_error("%pB: could not find section %s", info->output, name);
    return false;
  }
  // An output section that has become a note can no longer serve as the table that the tag
  // promises, so the link stops.
  if (elf_section_data(s->output_section)->this_hdr.sh_type == SHT_NOTE) {
    _qel_report_error("warning: section '%s' is being made into a note", name);
    qel_set_error(QEL_E_UNREPRESENTABLE);
    return false;
  }
  *value = s->output_section->vma + s->output_offset;
  return true;
}

// DT_*ARRAY and DT_*ARRAYSZ from the output section of that name.
bool array_entry(qel *output, uint64_t tag, uint64_t *value) {
  // The size tags and the address tags share the section lookup; only an address is refused when
  // the section became a note.
  const bool size = tag == DT_INIT_ARRAYSZ || tag == DT_FINI_ARRAYSZ || tag == DT_PREINIT_ARRAYSZ;
  const char *name = tag == DT_INIT_ARRAY || tag == DT_INIT_ARRAYSZ   ? ".init_array"
                     : tag == DT_FINI_ARRAY || tag == DT_FINI_ARRAYSZ ? ".fini_array"
                                                                      : ".preinit_array";
  asection *o = qel_section_named(output, name);
  if (!o) {
    _qel_report_error("%pB: could not find section %s", output, name);
    return false;
  }
  if (!size) {
    if (elf_section_data(o)->this_hdr.sh_type == SHT_NOTE) {
      _qel_report_error("warning: section '%s' is being made into a note", name);
      qel_set_error(QEL_E_UNREPRESENTABLE);
      return false;
    }
    *value = o->vma;
    return true;
  }
  // An empty array is worth a warning but not a failure; the entry then holds 0.
  if (o->size == 0) _qel_report_error("warning: %s section has zero size", name);
  *value = o->size;
  return true;
}

// DT_REL/DT_RELSZ or DT_RELA/DT_RELASZ over the allocated relocation
// sections of the output, without the PLT relocations when the back end
// keeps them out of these tags.
void relocation_area(elf_final_link_info *info, uint64_t tag, uint64_t *value) {
  // Treats all allocated relocation sections of one type as a single area: its size is their sum
  // and its address the lowest one. Sections at 0x400 with 0x60 bytes and at 0x460 with 0x30 bytes
  // give address 0x400 and size 0x90.
  qel *output = info->output;
  const elf_backend_data *bed = get_elf_backend_data(output);
  elf_linker_hash_table *htab = elf_link_table_of(info->link);
  elf_file_data *d = elf_tdata(output);
  const uint32_t type = tag == DT_REL || tag == DT_RELSZ ? SHT_REL : SHT_RELA;
  uint64_t size = 0, address = 0;
  for (unsigned i = 1; i < elf_numsections(output); i++) {
    const Elf_Internal_Shdr *h = d->elf_sect_ptr ? d->elf_sect_ptr[i] : nullptr;
    if (!h || h->sh_type != type || !(h->sh_flags & SHF_ALLOC)) continue;
    size += h->sh_size;
    // Address 0 stands for "none found yet", so sections without an address add to the size but do
    // not set the start.
    if (h->sh_addr && (address == 0 || h->sh_addr < address)) address = h->sh_addr;
  }
  if ((bed->flags & ELF_BE_DYNAMIC_REL_SIZES_EXCLUDE_PLT) && htab->srelplt) {
    asection *plt = htab->srelplt;
    // If the PLT relocations were all there was, both values become 0. If they open the area, the
    // start moves past them: a PLT part of 0x30 bytes at 0x400 leaves the area starting at 0x430.
    size -= plt->size;
    if (size == 0) {
      address = 0;
    } else if (plt->output_section &&
               address == (plt->output_section->vma + plt->output_offset) *
                              octets_of(output, plt)) {
      address += plt->size;
    }
  }
  *value = tag == DT_RELSZ || tag == DT_RELASZ ? size : address;
}

}  // namespace

// Fills the local part of .dynsym: section symbols first, when the output is position independent
// or the table always wants them, then the recorded local symbols. Each goes to the index assigned
// to it earlier. Without a placed .dynsym there is nothing to do.
bool elf_link_output_section_dynsyms(elf_final_link_info *info) {
  qel_link_info *link = info->link;
  qel *output = info->output;
  elf_linker_hash_table *htab = elf_link_table_of(link);
  asection *dynsym = htab->dynsym;
  if (!dynsym || !dynsym->output_section || qel_is_abs_section(dynsym->output_section))
    return true;
  // ELF wants the index of the first non-local symbol here, which is the number of locals plus the
  // null symbol: 5 locals give 6.
  elf_section_data(dynsym->output_section)->this_hdr.sh_info =
      uint32_t(htab->local_dynamic_symbol_count + 1);
  if (qel_link_pic(link) || htab->section_dynsyms_always) {
    for (asection *o = output->sections_first; o; o = o->next) {
      elf_section_info *od = elf_section_data(o);
      // An index of 0 or less means that no dynamic symbol was assigned to the section.
      if (!od || od->dynindx <= 0) continue;
      Elf_Internal_Sym sym{};
      sym.st_info = (STB_LOCAL << 4) | STT_SECTION;
      sym.st_shndx = _qel_elf_index_of_section(output, o);
      QEL_ASSERT(sym.st_shndx > 0);
      if (!elf_link_check_dynsym_section_index(output, &sym)) return false;
      sym.st_value = o->vma;
      put_dynamic_symbol(info, uint64_t(od->dynindx), &sym);
    }
  }
  for (elf_local_dynamic_entry *e = htab->local_dynamic_list; e; e = e->next) {
    Elf_Internal_Sym sym = e->isym;
    // The low two bits of st_other are the visibility; clearing them gives the default one.
    sym.st_other &= ~3u;
    const unsigned shndx = e->isym.st_shndx;
    // The symbol stays undefined unless its section has a place in the output. Otherwise its value
    // becomes an address: 4 in a section at offset 0x20 of an output section at 0x1000 gives
    // 0x1024.
    sym.st_shndx = SHN_UNDEF;
    asection *s = shndx ? qel_elf_section_at_index(e->file, shndx) : nullptr;
    if (s && s->output_section && elf_section_data(s->output_section)) {
      sym.st_shndx = _qel_elf_index_of_section(output, s->output_section);
      if (!elf_link_check_dynsym_section_index(output, &sym)) return false;
      sym.st_value = s->output_section->vma + s->output_offset + e->isym.st_value;
    }
    put_dynamic_symbol(info, e->dynamic_index, &sym);
  }
  return true;
}

// Returns 0 when there are no packed relocations. Otherwise it also sets the section header's
// entry size if still unset, to one address: 8 bytes for a 64-bit class, 4 for a 32-bit one.
uint64_t elf_link_relr_entry_size(elf_final_link_info *info) {
  elf_linker_hash_table *htab = elf_link_table_of(info->link);
  asection *relr = htab->srelrdyn;
  if (!relr || !relr->output_section || qel_is_abs_section(relr->output_section) ||
      relr->size == 0)
    return 0;
  Elf_Internal_Shdr &h = elf_section_data(relr->output_section)->this_hdr;
  if (h.sh_entsize == 0) h.sh_entsize = elf_class_of(info->output)->address_bits / 8;
  return h.sh_entsize;
}

// Rewrites .dynamic in place, one entry at a time. Known tags get their final value, and spare
// DT_NULL slots at the end are turned into the relative count and the packed-relocation tags.
// False means that a needed section was not usable or the packed tags did not fit.
bool elf_link_fixup_dynamic_section(elf_final_link_info *info, uint64_t relative_count,
                                    asection *sorted, uint64_t relr_entsize) {
  qel *output = info->output;
  qel_link_info *link = info->link;
  elf_linker_hash_table *htab = elf_link_table_of(link);
  asection *dyn = htab->dynamic;
  QEL_ASSERT(dyn != nullptr);
  if (!dyn || dyn->size == 0 || !dyn->contents) return true;
  const elf_class_info *c = elf_class_of(output);
  const uint64_t n = dyn->size / c->dyn_bytes;
  // The type of the sorted relocation section chooses between DT_RELACOUNT and DT_RELCOUNT;
  // without such a section no count is written.
  const uint32_t sorted_type = sorted ? elf_section_data(sorted)->this_hdr.sh_type : 0;
  for (uint64_t i = 0; i < n; i++) {
    qel_byte *place = dyn->contents + i * c->dyn_bytes;
    Elf_Internal_DynEntry e{};
    c->decode_dyn(output, place, &e);
    // Entries from this one to the end; one of them stays the
    // terminator, and the packed relocations, which the loader cannot do
    // without, keep their room before the relative count takes any.
    const uint64_t room = n - i;
    const uint64_t relr_room = relr_entsize ? 3 : 0;
    switch (e.d_tag) {
      // Suppose there are 10 entries, the first DT_NULL is entry 5, and both additions are wanted.
      // Room is 5, just enough, so entry 5 takes the count, entries 6 to 8 take the packed tags
      // and entry 9 remains the terminator. With 9 entries the room is 4, so the count is left out
      // and the packed tags take entries 5 to 7.
      case DT_NULL:
        if (relative_count && room >= 1 + relr_room + 1 &&
            (sorted_type == SHT_RELA || sorted_type == SHT_REL)) {
          e.d_tag = sorted_type == SHT_RELA ? DT_RELACOUNT : DT_RELCOUNT;
          e.d_val = relative_count;
          // Cleared so that the next DT_NULL does not take the count again.
          relative_count = 0;
        } else if (relr_entsize && room >= 3 + 1) {
          asection *relr = htab->srelrdyn;
          Elf_Internal_DynEntry more[2] = {{DT_RELRSZ, relr->size}, {DT_RELRENT, relr_entsize}};
          e.d_tag = DT_RELR;
          e.d_val = relr->output_section->vma + relr->output_offset;
          // The two following slots are written ahead of the loop. When it reaches them it finds
          // tags that it does not handle and leaves them alone.
          c->encode_dyn(output, &more[0], place + c->dyn_bytes);
          c->encode_dyn(output, &more[1], place + 2 * c->dyn_bytes);
          relr_entsize = 0;
        } else {
          continue;
        }
        break;
      case DT_INIT:
      case DT_FINI: {
        const char *name = e.d_tag == DT_INIT ? link->init_symbol : link->fini_symbol;
        qel_link_hash_entry *h =
            name ? qel_link_symbol_lookup(&htab->root, name, false, false, true) : nullptr;
        // Indirect and warning entries only point to another symbol, so the chain is followed to
        // the one that holds the definition.
        while (h && (h->kind == LINK_HASH_INDIRECT || h->kind == LINK_HASH_WARNING))
          h = h->u.i.link;
        // Without a definition the entry keeps the value it already had.
        if (!h || (h->kind != LINK_HASH_DEFINED && h->kind != LINK_HASH_DEFWEAK)) continue;
        asection *s = h->u.def.section;
        e.d_val = s->output_section
                      ? h->u.def.value + s->output_offset + s->output_section->vma
                      : 0;
        break;
      }
      case DT_PREINIT_ARRAYSZ: case DT_INIT_ARRAYSZ: case DT_FINI_ARRAYSZ:
      case DT_PREINIT_ARRAY: case DT_INIT_ARRAY: case DT_FINI_ARRAY:
        if (!array_entry(output, e.d_tag, &e.d_val)) return false;
        break;
      case DT_HASH: case DT_GNU_HASH: case DT_STRTAB: case DT_SYMTAB:
      case DT_VERDEF: case DT_VERNEED: case DT_VERSYM: {
        const char *name = e.d_tag == DT_HASH       ? ".hash"
                           : e.d_tag == DT_GNU_HASH ? ".gnu.hash"
                           : e.d_tag == DT_STRTAB   ? ".dynstr"
                           : e.d_tag == DT_SYMTAB   ? ".dynsym"
                           : e.d_tag == DT_VERDEF   ? ".gnu.version_d"
                           : e.d_tag == DT_VERNEED  ? ".gnu.version_r"
                                                    : ".gnu.version";
        if (!linker_section_address(info, name, &e.d_val)) return false;
        break;
      }
      case DT_REL: case DT_RELSZ: case DT_RELA: case DT_RELASZ:
        relocation_area(info, e.d_tag, &e.d_val);
        break;
      // Moving on without encoding leaves the entry's bytes untouched.
      default:
        continue;
    }
    c->encode_dyn(output, &e, place);
  }
  // Still nonzero here means that no DT_NULL had enough slots after it for the three tags and a
  // terminator.
  if (relr_entsize) {
    // Dropping the tags would leave the packed relocations unapplied.
    _qel_report_error("%pB: no room in .dynamic for the packed relative relocation tags",
                      output);
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  return true;
}

// The back end goes first because it may still change section contents, including .dynamic; then
// text relocations are reported, and last the sections are stored. A link without a dynamic object
// has nothing to finish.
bool elf_link_finish_dynamic_contents(elf_final_link_info *info) {
  qel *output = info->output;
  qel_link_info *link = info->link;
  elf_linker_hash_table *htab = elf_link_table_of(link);
  const elf_backend_data *bed = get_elf_backend_data(output);
  qel *dynobj = htab->dynamic_object;
  if (!dynobj) return true;
  // A static link's dynamic object only holds its GOT, which the
  // relocation pass filled completely unless the back end keeps header
  // words or fix-ups there for its finishing to write.
  if ((htab->dynamic_sections_made || (bed->flags & ELF_BE_FINISH_WITHOUT_DYNAMIC)) &&
      bed->finish_dynamic_sections &&
      !bed->finish_dynamic_sections(output, link, info->contents))
    return false;
  // 0 turns the check off, 2 reports an error, and other values give a warning worded for the kind
  // of output.
  const unsigned textrel_check = qel_link_field(link->flags, LINK_TEXTREL_CHECK_SHIFT, 2);
  asection *dyn = htab->dynamic;
  if (textrel_check && dyn && dyn->size && dyn->contents) {
    const elf_class_info *c = elf_class_of(output);
    // The bound is tested for a whole entry, so a partial one at the end is not decoded.
    for (uint64_t at = 0; at + c->dyn_bytes <= dyn->size; at += c->dyn_bytes) {
      Elf_Internal_DynEntry e{};
      c->decode_dyn(output, dyn->contents + at, &e);
      if (e.d_tag != DT_TEXTREL) continue;
      const qel_link_output_kind kind = qel_link_output_kind_of(link);
      const char *text = textrel_check == 2 ? "%P%X: read-only segment has dynamic relocations\n"
                         : kind == LINK_OUTPUT_SHARED
                             ? "%P: warning: creating DT_TEXTREL in a shared object\n"
                         : kind == LINK_OUTPUT_EXECUTABLE
                             ? "%P: warning: creating DT_TEXTREL in a PDE\n"
                             : "%P: warning: creating DT_TEXTREL in a PIE\n";
      link->callbacks->error_message(link, text);
      // One message is enough, however many such entries there are.
      break;
    }
  }
  asection *eh_frame_hdr = _qel_elf_eh_frame_hdr_section(link);
  // Stores only sections that the linker made and that have a place in the output. The
  // .eh_frame_hdr is passed over because it has a writer of its own, which builds it from the
  // collected FDE entries.
  for (asection *s = dynobj->sections_first; s; s = s->next) {
    if (!(s->flags & SECTION_HAS_CONTENTS) || !(s->flags & SECTION_LINKER_MADE) ||
        s->size == 0 || !s->output_section || qel_is_abs_section(s->output_section) ||
        s == htab->stabs.stabstr || s == eh_frame_hdr)
      continue;
    // The dynamic strings come from the string pool and not from s->contents, so they are emitted
    // straight into the file at the section's offset. That offset is converted to octets, the unit
    // of file positions.
    if (strcmp(s->name, ".dynstr") == 0) {
      if (!htab->dynstr) continue;
      if (qel_seek_to(output,
                      file_ptr(elf_section_data(s->output_section)->this_hdr.sh_offset +
                               s->output_offset * octets_of(output, s)),
                      SEEK_SET) != 0 ||
          !_qel_elf_strpool_emit(output, htab->dynstr))
        return false;
      continue;
    }
    if (!s->contents) continue;  // nothing was ever put in it
    if (!qel_section_store_contents(output, s->output_section, s->contents,
                                    file_ptr(s->output_offset * octets_of(output, s)), s->size))
      return false;
  }
  return true;
}
