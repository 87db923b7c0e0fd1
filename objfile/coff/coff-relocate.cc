// The relocation passes of a COFF final link: the AArch64 pass, which
// applies the instruction-field relocations itself and marks them, and
// the generic pass, which applies the rest through the relocation
// framework and records the places an image needs base relocations for.
#include <cstdio>
#include <cstring>

#include "objfile/coff/coff-final-link.h"
#include "objfile/coff/coff-link-hash.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-section.h"

namespace {

// Applies the relocations of one input section in a final link, in two passes over the same array.
// pei_relocate_section resolves symbols, patches the fields it knows and sets RELOC_APPLIED in
// extern_flags. It ends by calling _qel_coff_generic_relocate_section, which skips the marked
// entries. What the first pass passes over, such as absolute addresses, undefined symbols, dropped
// sections and bad indexes, is left for the second to apply, zero or report. Both look up symbols
// with link_entry and use weak_default for weak externals.
constexpr uint8_t RELOC_APPLIED = 0x2;

// The PE relocation numbers for ARM64. Types 9 to 12 have no name here and end in the fatal
// message of pei_relocate_section once their symbol resolves.
enum : uint16_t {
  R_ABSOLUTE = 0,
  R_ADDR32 = 1,
  R_ADDR32NB = 2,
  R_BRANCH26 = 3,
  R_PAGEBASE_REL21 = 4,
  R_REL21 = 5,
  R_PAGEOFFSET_12A = 6,
  R_PAGEOFFSET_12L = 7,
  R_SECREL = 8,
  R_SECTION = 13,
  R_ADDR64 = 14,
  R_BRANCH19 = 15,
  R_BRANCH14 = 16,
  R_REL32 = 17,
};

// Dropped by the link (duplicate or collected): its output is *ABS*.
bool section_discarded(const asection *s) {
  return s && !qel_is_abs_section(s) && s->output_section &&
         qel_is_abs_section(s->output_section) &&
         !(s->flags & SECTION_MERGEABLE) &&
         s->link_info_kind != LINK_INFO_SYMBOLS_ONLY;
}

// Returns null for an index outside the symbol table as well as for a symbol without a hash entry.
// Callers that must tell the two apart check the range themselves.
qel_link_hash_entry *link_entry(qel *input, int64_t index) {
  coff_file_data *data = coff_data(input);
  if (!data->link_entries || index < 0 || uint64_t(index) >= data->raw_symbol_count)
    return nullptr;
  return data->link_entries[index];
}

// The defined default of a weak external entry (class 105, one aux
// entry naming it in the input the entry's description came from).
qel_link_hash_entry *weak_default(qel_link_hash_entry *entry) {
  auto *h = reinterpret_cast<coff_linker_entry *>(entry);
  if ((entry->kind != LINK_HASH_UNDEFINED && entry->kind != LINK_HASH_UNDEFWEAK) ||
      h->storage_class != C_WEAKEXT || h->aux_count != 1 || !h->aux_entries || !h->aux_file)
    return nullptr;
  coff_file_data *owner = coff_data(h->aux_file);
  // The tag counts in the symbol table of aux_file, which need not be the input being relocated,
  // so the owner's entries and count are used.
  const uint64_t tag = h->aux_entries[0].symbol.tag.index;
  qel_link_hash_entry *d = owner->link_entries && tag < owner->raw_symbol_count
                               ? coff_link_follow(owner->link_entries[tag])
                               : nullptr;
  return coff_link_defined(d) && d->u.def.section->output_section ? d : nullptr;
}

// Takes the low bits of value as a signed number. For 26 bits, 0x3FFFFFF has its sign bit flipped
// to give 0x1FFFFFF, and subtracting 0x2000000 leaves -1.
int64_t sign_extend(uint64_t value, unsigned bits) {
  const uint64_t m = uint64_t(1) << (bits - 1);
  value &= (m << 1) - 1;
  return int64_t((value ^ m) - m);
}

// The ADR/ADRP immediate: immlo in bits 29-30, immhi in bits 5-23.
int64_t adr_immediate(uint32_t insn) {
  return sign_extend(((insn >> 29) & 3) | (((insn >> 5) & 0x7ffff) << 2), 21);
}
// The mask keeps the opcode and the destination register and clears both immediate parts. A value
// of 5 puts 1 in bits 29-30 and 1 in the field at bit 5. Range checks are up to the caller.
uint32_t with_adr_immediate(uint32_t insn, int64_t v) {
  return (insn & 0x9f00001f) | ((uint32_t(v) & 3) << 29) |
         (((uint32_t(v) >> 2) & 0x7ffff) << 5);
}

// Scale of a load/store's 12-bit offset: 4 for 128-bit vector registers,
// else the size bits.
unsigned ldst_scale(uint32_t insn) { return (insn >> 23) == 0x7B ? 4 : insn >> 30; }

// Carries the arguments that stay the same for the whole section to the overflow callback. A
// symbol with a hash entry is reported through that entry, and the name is passed just when there
// is none.
struct pass {
  qel *output;
  qel_link_info *link;
  qel *input;
  asection *section;
  qel_byte *contents;

  void overflow(qel_link_hash_entry *h, const char *name, const reloc_howto_type *howto,
                qel_vma addend, qel_vma address) {
    link->callbacks->on_reloc_overflow(link, h, h ? nullptr : name,
                                       howto ? howto->name : "", addend, input,
                                       section, address);
  }
};

}  // namespace

// These two types store a full address, which changes when the image is loaded elsewhere. Relative
// and image-relative fields do not change with the base.
bool pei_reloc_needs_base_relocation(const reloc_howto_type *howto) {
  return howto && (howto->type == R_ADDR64 || howto->type == R_ADDR32);
}

// Runs the AArch64 pass and then the generic one. In a relocatable link it returns at once and
// leaves the contents untouched. An overflow is reported and the loop goes on; a bad address or
// unknown type stops it with false.
bool pei_relocate_section(qel *output, qel_link_info *link, qel *input,
                          asection *section, qel_byte *contents,
                          internal_reloc *relocs, internal_syment *symbols,
                          asection **sections) {
  if (qel_link_relocatable(link)) return true;
  coff_file_data *data = coff_data(input);
  const qel_vma image_base =
      output->format_data && coff_data(output)->pe ? pe_data(output)->extras.image_base : 0;
  pass p{output, link, input, section, contents};
  for (uint32_t i = 0; i < section->reloc_count; i++) {
    internal_reloc &r = relocs[i];
    // Absolute addresses go to the generic pass because that one also records the base
    // relocations.
    if (r.type == R_ABSOLUTE || r.type == R_ADDR32 || r.type == R_ADDR64) continue;
    // Not an error here: the generic pass takes -1 as an absolute target and reports the other bad
    // indexes.
    if (r.symbol_index < 0 || uint64_t(r.symbol_index) >= data->raw_symbol_count) continue;

    qel_link_hash_entry *h = coff_link_follow(link_entry(input, r.symbol_index));
    qel_link_hash_entry *d = h && h->kind != LINK_HASH_DEFINED ? weak_default(h) : nullptr;
    asection *target;
    qel_vma value;
    if (h && h->kind == LINK_HASH_DEFINED) {
      target = h->u.def.section;
      value = h->u.def.value;
    } else if (d) {
      // A weak external with nothing else defining it takes its default.
      target = d->u.def.section;
      value = d->u.def.value;
    } else {
      target = sections ? sections[r.symbol_index] : nullptr;
      value = symbols ? symbols[r.symbol_index].value : 0;
    }
    // Left unmarked on purpose, so that the generic pass reports the undefined symbol or zeroes
    // the field of a dropped target.
    if (!target || qel_is_und_section(target) || section_discarded(target)) continue;
    asection *destination =
        qel_is_abs_section(target) ? QEL_ABS_SECTION : target->output_section;
    if (!destination) continue;

    // Each kind's own field must fit: SECTION's is two bytes, the rest four.
    const qel_vma address = r.address - section->vma;
    const qel_size_type field = r.type == R_SECTION ? 2 : 4;
    // Testing the size first keeps the subtraction from wrapping. With 6 bytes and a 4-byte field,
    // 2 is the last valid address. An address below the section's vma wraps to a huge number and
    // is caught too.
    if (section->size < field || address > section->size - field) {
      _qel_report_error("%pB: bad reloc address %#lx in section `%pA'", input,
                        static_cast<unsigned long>(r.address), section);
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    }
    qel_byte *at = contents + address;
    const qel_vma s = destination->vma + value + target->output_offset;
    const qel_vma pc = section->output_section->vma + section->output_offset + address;
    // A two-byte field is not read as four, since it may be the last thing in the section.
    uint32_t insn = field == 4 ? uint32_t(input->target->data_get32(at)) : 0;
    const int64_t existing = int32_t(insn);
    qel_vma unused_addend;
    const reloc_howto_type *howto =
        pei_howto_for_type(input, section, &r, h, nullptr, &unused_addend);
    char name_buffer[9];
    const char *name = h ? nullptr
                         : (symbols ? _qel_coff_internal_syment_name(
                                          input, &symbols[r.symbol_index], name_buffer)
                                    : nullptr);
    bool overflowed = false;
    switch (r.type) {
      case R_ADDR32NB: {
        // An offset from the image base: a target at 0x140001000 with 0x10 in the field and base
        // 0x140000000 gives 0x1010.
        const int64_t v = int64_t(s) + existing - int64_t(image_base);
        overflowed = v < 0 || v >= (int64_t(1) << 32);
        insn = uint32_t(v);
        break;
      }
      case R_BRANCH26: {
        // The field counts 4-byte words, so the addend is scaled up and the distance scaled down.
        // From 0x140001000 to 0x140002000 is 0x400 words; the limit is 128 MB either way.
        const int64_t a = sign_extend(insn & 0x3ffffff, 26) * 4;
        const int64_t v = (int64_t(s + a) >> 2) - (int64_t(pc) >> 2);
        overflowed = v < -(int64_t(1) << 25) || v >= (int64_t(1) << 25);
        insn = (insn & ~0x3ffffffu) | (uint32_t(v) & 0x3ffffff);
        break;
      }
      case R_PAGEBASE_REL21:
      case R_REL21: {
        // The addend is in bytes for both types, and for ADRP it is added before the page is
        // taken. A target at 0x140003123 seen from 0x140001FFC is two pages away.
        const int64_t a = adr_immediate(insn);
        const int64_t v = r.type == R_REL21
                              ? int64_t(s + a - pc)
                              : (int64_t(s + a) >> 12) - (int64_t(pc) >> 12);
        overflowed = v < -(int64_t(1) << 20) || v >= (int64_t(1) << 20);
        insn = with_adr_immediate(insn, v);
        break;
      }
      case R_PAGEOFFSET_12A: {
        // Just the low 12 bits matter, so the sum wraps and cannot overflow: 0x10 in the field
        // plus 0xFF8 gives 0x008.
        const uint32_t imm = (((insn >> 10) & 0xfff) + uint32_t(s)) & 0xfff;
        insn = (insn & 0xffc003ff) | (imm << 10);
        break;
      }
      case R_PAGEOFFSET_12L: {
        // The offset is stored in units of the access size. For an 8-byte load the scale is 3, and
        // low bits 0x128 are stored as 0x25; 0x12C is not a multiple of 8 and is reported as
        // overflow.
        const unsigned scale = ldst_scale(insn);
        const qel_vma v = (qel_vma((insn >> 10) & 0xfff) << scale) + s;
        overflowed = (v & ((qel_vma(1) << scale) - 1)) != 0;
        insn = (insn & 0xffc003ff) | (uint32_t((v & 0xfff) >> scale) << 10);
        break;
      }
      case R_SECREL: {
        // The offset within the output section, so the section's vma is left out. A negative sum
        // wraps to a large unsigned value and fails the range test.
        const uint64_t v = value + uint64_t(existing) + target->output_offset;
        overflowed = v > 0xffffffffu;
        insn = uint32_t(v);
        break;
      }
      case R_SECTION: {
        // The output section's own number: images leave empty sections
        // out of the table, so a position in the list would be wrong.
        const uint32_t number =
            qel_is_abs_section(destination) ? 0 : destination->target_index;
        // Stores its two bytes here and continues, because the common store after the switch
        // writes four.
        input->target->data_put16(number, at);
        r.extern_flags |= RELOC_APPLIED;
        continue;
      }
      case R_BRANCH19:
      case R_BRANCH14: {
        // Both branch fields start at bit 5 and count words: 19 bits reach 1 MB either way, 14
        // bits 32 KB.
        const unsigned bits = r.type == R_BRANCH19 ? 19 : 14;
        const uint32_t mask = ((uint32_t(1) << bits) - 1) << 5;
        const int64_t a = sign_extend((insn & mask) >> 5, bits) * 4;
        const int64_t v = (int64_t(s + a) >> 2) - (int64_t(pc) >> 2);
        overflowed = v < -(int64_t(1) << (bits - 1)) || v >= (int64_t(1) << (bits - 1));
        insn = (insn & ~mask) | ((uint32_t(v) << 5) & mask);
        break;
      }
      case R_REL32: {
        // A signed 32-bit displacement from the byte after the field.
        const int64_t v = int64_t(s) + existing - int64_t(pc + 4);
        overflowed = v < INT32_MIN || v > INT32_MAX;
        insn = uint32_t(v);
        break;
      }
      default:
        link->callbacks->fatal_message(
            link, "%P: %pB: Unhandled relocation type %u in section `%pA'\n", input,
            unsigned(r.type), section);
        return false;
    }
    if (overflowed)
      p.overflow(h, name ? name : "", howto, qel_vma(existing), r.address - section->vma);
    // Written and marked even after an overflow, so the generic pass does not handle the same
    // place twice.
    input->target->data_put32(insn, at);
    r.extern_flags |= RELOC_APPLIED;
  }
  return _qel_coff_generic_relocate_section(output, link, input, section, contents,
                                            relocs, symbols, sections);
}

// Applies the unmarked relocations: finds the symbol's final address, records a base relocation if
// the image needs one, then patches the field. Undefined symbols and overflows go to the link's
// callbacks and the loop continues.
bool _qel_coff_generic_relocate_section(qel *output, qel_link_info *link,
                                        qel *input, asection *section,
                                        qel_byte *contents,
                                        internal_reloc *relocs,
                                        internal_syment *symbols,
                                        asection **sections) {
  const coff_swap_table *bk = coff_backend(input);
  coff_file_data *data = coff_data(input);
  const bool relocatable = qel_link_relocatable(link);
  const bool pe_input = data->pe;
  const bool pe_output = output->format_data && coff_data(output)->pe;
  for (uint32_t i = 0; i < section->reloc_count; i++) {
    internal_reloc &r = relocs[i];
    if (r.extern_flags & RELOC_APPLIED) continue;
    const int64_t index = r.symbol_index;
    coff_linker_entry *h = nullptr;
    internal_syment *sym = nullptr;
    if (index != -1) {
      if (index < 0 || uint64_t(index) >= data->raw_symbol_count) {
        _qel_report_error("%pB: illegal symbol index %ld in relocs", input, long(index));
        qel_set_error(QEL_E_BAD_VALUE);
        return false;
      }
      h = reinterpret_cast<coff_linker_entry *>(link_entry(input, index));
      if (symbols) sym = &symbols[index];
    }
    // Starts by cancelling the symbol's own value for a defined symbol. howto_for_type receives
    // the addend's address and can still change it.
    qel_vma addend = sym && sym->section_number != 0 ? -sym->value : 0;
    const reloc_howto_type *howto =
        bk->howto_for_type(input, section, &r, h, sym, &addend);
    if (!howto) {
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    }
    if (howto->pc_relative && howto->pc_offset) {
      if (relocatable) continue;
      // Adds back the value subtracted above, so for these types the addend no longer contains it.
      if (sym && sym->section_number != 0) addend += sym->value;
    }

    qel_vma value = 0;
    asection *symbol_section = nullptr;
    qel_link_hash_entry *e = h ? coff_link_follow(&h->root) : nullptr;
    if (!h) {
      if (index == -1) {
        symbol_section = QEL_ABS_SECTION;
      } else {
        symbol_section = sections ? sections[index] : nullptr;
        if (!symbol_section || qel_is_abs_section(symbol_section)) continue;
        value = symbol_section->output_section->vma + symbol_section->output_offset +
                (sym ? sym->value : 0);
        // Outside PE the symbol's value already includes the input section's vma, which would
        // otherwise count twice.
        if (!pe_input) value -= symbol_section->vma;
      }
    } else if (coff_link_defined(e)) {
      symbol_section = e->u.def.section;
      if (!symbol_section->output_section) {
        QEL_ASSERT_FAILED();
      } else {
        value = e->u.def.value + symbol_section->output_section->vma +
                symbol_section->output_offset;
      }
    } else if ((e->kind == LINK_HASH_UNDEFINED || e->kind == LINK_HASH_UNDEFWEAK) &&
               h->storage_class == C_WEAKEXT && h->aux_count == 1 && h->aux_entries &&
               h->aux_file) {
      // A weak external resolves to its default when that is defined.
      if (qel_link_hash_entry *d = weak_default(&h->root))
        value = d->u.def.value + d->u.def.section->output_section->vma +
                d->u.def.section->output_offset;
    } else if (e->kind == LINK_HASH_UNDEFWEAK) {
      value = 0;
    } else if (!relocatable) {
      link->callbacks->on_undefined_symbol(link, h->root.root.string, input, section,
                                           r.address - section->vma, true);
      value = section->output_section ? section->output_section->vma : 0;
    }

    const qel_vma address = r.address - section->vma;
    if (section_discarded(symbol_section)) {
      // References to dropped sections are cleared rather than left pointing at an address that is
      // not in the output.
      _qel_zero_reloc_field(howto, input, section, contents, address);
      continue;
    }
    FILE *base_file = link->base_relocation_file;
    // Only places the loader maps need rebasing: not debugging sections.
    if (sym && base_file && pe_output && symbol_section &&
        (section->output_section->flags & SECTION_ALLOCATED) &&
        !qel_is_abs_section(symbol_section) && pe_data(output)->needs_base_relocation &&
        pe_data(output)->needs_base_relocation(howto)) {
      // Written as an 8-byte offset from the image base: address 0x20 in a section placed at 0x100
      // within output vma 0x140003000, with base 0x140000000, gives 0x3120.
      uint64_t place = address + section->output_offset + section->output_section->vma;
      place -= pe_data(output)->extras.image_base;
      if (fwrite(&place, sizeof place, 1, base_file) != 1) {
        qel_set_error(QEL_E_SYSCALL);
        return false;
      }
    }
    const qel_reloc_status_type status =
        _qel_link_apply_relocation(howto, input, section, contents, address, value, addend);
    switch (status) {
      case RELOC_STATUS_OK:
        break;
      case RELOC_STATUS_OUT_OF_RANGE:
        _qel_report_error("%pB: bad reloc address %#lx in section `%pA'", input,
                          static_cast<unsigned long>(r.address), section);
        qel_set_error(QEL_E_BAD_VALUE);
        return false;
      case RELOC_STATUS_OVERFLOW: {
        // An undefined weak external counts as address zero, which a relative field may not reach,
        // so this case passes without a report.
        if (value == 0 && addend == qel_vma(-4) && sym && sym->storage_class == C_WEAKEXT &&
            bk->classify_native_symbol(input, sym) == CLASSIFY_UNDEFINED)
          break;
        // The name stays null for a symbol with a hash entry, as the callback gets the entry
        // itself.
        const char *name = nullptr;
        char buffer[9];
        if (index == -1) {
          name = "*ABS*";
        } else if (!h) {
          name = sym ? _qel_coff_internal_syment_name(input, sym, buffer) : "";
          if (!name) return false;
        }
        link->callbacks->on_reloc_overflow(link, h ? &h->root : nullptr, name, howto->name,
                                           0, input, section, address);
        break;
      }
      default:
        QEL_INTERNAL_ERROR();
    }
  }
  return true;
}
