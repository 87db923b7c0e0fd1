// Relocating one ARM input section in the final link: each relocation's
// symbol and value (REL addends stay in the contents, and those of
// section symbols in merged sections move with the merge), relocations
// against discarded sections, the adjustments of a relocatable link, the
// TLS descriptor sequences relaxed where no descriptor serves them, the
// computation of arm-reloc-compute.cc for the rest, and the reports of
// what failed.
#include <cstring>

#include "objfile/arm/arm-relocate.h"
#include "objfile/arm/arm-reloc-check.h"
#include "objfile/elf-link/elf-final-link.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-output-offset.h"
#include "objfile/elf/elf-synthetic.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"

namespace {

bool is_tls_descriptor(unsigned r) {
  return r == R_ARM_TLS_GOTDESC || r == R_ARM_TLS_CALL || r == R_ARM_TLS_DESCSEQ ||
         r == R_ARM_THM_TLS_CALL || r == R_ARM_THM_TLS_DESCSEQ;
}

// The TLS kinds the scan gave the symbol (0 when it gave none).
uint8_t tls_kind(qel *input, elf_link_hash_entry *h, uint64_t index) {
  // Global symbols keep their kinds in the hash entry, local ones in an array of their file. A
  // missing array or an index beyond it counts as no kind, which makes the caller relax a
  // descriptor sequence.
  if (h) return elf32_arm_entry(h)->tls_type;
  const elf32_arm_file_data *d = elf32_arm_tdata(input);
  if (!d || !d->local_got_tls_type || index >= d->local_symbol_count) return 0;
  return d->local_got_tls_type[index];
}

// TARGET1 and TARGET2 stand for a type that the link settings choose. The original type stays in
// r_info, so code that needs both can still compare them.
unsigned mapped_type(const elf32_arm_linker_table *t, unsigned r) {
  if (r == R_ARM_TARGET2) return t->target2_type;
  if (r == R_ARM_TARGET1) return t->target1_relative ? R_ARM_REL32 : R_ARM_ABS32;
  return r;
}

// Bytes a relocation of this description touches at its place.
unsigned field_bytes(const reloc_howto_type *howto) {
  // Capped at 4 because that is the widest access made at the place; size 0 gives 0, so such a
  // relocation passes the range check at the very end of a section.
  return howto->size == 0 ? 0 : howto->size < 4 ? howto->size : 4;
}

bool fits(const asection *s, qel_vma offset, unsigned bytes) {
  const qel_size_type size = s->rawsize > s->size ? s->rawsize : s->size;
  // Comparing the remaining room avoids an overflow of offset plus bytes. With a size of 0x10 and
  // an offset of 0xe, 2 bytes remain: a halfword fits and a word does not.
  return offset <= size && size - offset >= bytes;
}

// The in-place addend of a relocation against a merged section's symbol,
// read and written in the instruction's own encoding.
struct merged_addend {
  qel *input;
  asection *section;
  // Points at the relocated place itself, so read and write need no offset. The caller has already
  // checked that the field fits in the section.
  qel_byte *at;
  bool big;
  unsigned r_type;
  const reloc_howto_type *howto;

  bool thumb_mov() const {
    return r_type == R_ARM_THM_MOVW_ABS_NC || r_type == R_ARM_THM_MOVT_ABS;
  }
  bool arm_mov() const { return r_type == R_ARM_MOVW_ABS_NC || r_type == R_ARM_MOVT_ABS; }

  bool read(int64_t &addend) const {
    if (thumb_mov()) {
      const uint32_t u = arm_get16(at, big), l = arm_get16(at + 2, big);
      // The Thumb immediate is split over four fields, from the top imm4, i, imm3 and imm8. The
      // pair 0xf241 0x2034 yields 1, 0, 2 and 0x34, which is 0x1234.
      const uint32_t v = (u & 0xf) << 12 | ((u >> 10) & 1) << 11 | ((l >> 12) & 7) << 8 | (l & 0xff);
      // The 16-bit addend is signed, so 0xfff0 reads as -16.
      addend = int64_t(int16_t(uint16_t(v)));
      return true;
    }
    if (arm_mov()) {
      const uint32_t w = arm_get32(at, big);
      // ARM keeps the top four bits in bits 16 to 19 and the other twelve at the bottom:
      // 0xe3012234 holds 0x1234.
      addend = int64_t(int16_t(uint16_t(((w >> 16) & 0xf) << 12 | (w & 0xfff))));
      return true;
    }
    const uint64_t mask = howto->source_mask;
    // Only an unshifted field that starts at bit 0 without gaps can be read as a plain number. A
    // mask of 0xfff passes, 0xff00 does not, and the caller then reports the relocation and stops.
    if (howto->right_shift != 0 || (mask & (mask + 1)) != 0) return false;
    const uint64_t field = arm_get32(at, big) & mask;
    // Isolates the top bit of the field, and the next step extends the sign with it. For the mask
    // 0xfff it is 0x800, so 0xffc becomes 0x7fc and, less 0x800, -4.
    const uint64_t sign = mask & ~(mask >> 1);
    addend = int64_t((field ^ sign) - sign);
    return true;
  }
  void write(int64_t addend) const {
    const uint32_t v = uint32_t(addend) & 0xffff;
    if (thumb_mov()) {
      const uint32_t u = arm_get16(at, big), l = arm_get16(at + 2, big);
      // The masks keep the opcode and register bits and clear just the immediate fields that read
      // takes apart, so writing back an unchanged addend leaves the instruction as it was.
      arm_put16(at, uint16_t((u & 0xfbf0u) | ((v >> 12) & 0xf) | (((v >> 11) & 1) << 10)), big);
      arm_put16(at + 2, uint16_t((l & 0x8f00u) | (((v >> 8) & 7) << 12) | (v & 0xff)), big);
    } else if (arm_mov()) {
      const uint32_t w = arm_get32(at, big);
      // The top four bits of the value move up by 4 into bits 16 to 19, and the condition, opcode
      // and destination register stay.
      arm_put32(at, (w & 0xfff0f000u) | (v & 0xfff) | ((v & 0xf000) << 4), big);
    } else {
      const uint32_t w = arm_get32(at, big), dst = uint32_t(howto->destination_mask);
      arm_put32(at, (w & ~dst) | (uint32_t(addend) & dst), big);
    }
  }
};

// A relocatable link moves a section symbol's in-place addend by the
// offset of its section in the output.
void adjust_relocatable_addend(qel *input, qel_byte *at, unsigned r_type,
                               const reloc_howto_type *howto, qel_vma off) {
  const bool big = elf32_arm_big_endian(input);
  if (r_type == R_ARM_THM_CALL || r_type == R_ARM_THM_JUMP24) {
    const uint32_t upper = arm_get16(at, big), lower = arm_get16(at + 2, big);
    // The two 11-bit halves count halfwords, so they are joined as a byte offset, moved by off and
    // halved again. The pair 0xf7ff 0xfffe holds -4; with off at 0x100 it becomes 0xf000 0xf87e,
    // which holds 0xfc. Bits beyond the two halves are dropped by the masks.
    const int64_t a =
        int64_t((((upper & 0x7ff) << 12) | ((lower & 0x7ff) << 1)) + uint32_t(off)) >> 1;
    arm_put16(at, uint16_t((upper & 0xf800) | ((a >> 11) & 0x7ff)), big);
    arm_put16(at + 2, uint16_t((lower & 0xf800) | (a & 0x7ff)), big);
    return;
  }
  const uint32_t word = arm_get32(at, big);
  const uint64_t mask = howto->source_mask;
  const uint64_t sign = mask & ~(mask >> 1);
  const int64_t w = int64_t(((word & mask) ^ sign) - sign);
  int64_t value;
  // Branch fields count instructions, so the addend is scaled to bytes before off is added and
  // shifted back after. With a size of 4 and a shift of 2, a field of -2 is -8 bytes; adding 0x100
  // gives 0xf8, stored as 0x3e. Other fields take off directly.
  if (r_type == R_ARM_PC24 || r_type == R_ARM_PLT32 || r_type == R_ARM_CALL ||
      r_type == R_ARM_JUMP24)
    value = (w * int64_t(howto->size) + int64_t(off)) >> howto->right_shift;
  else
    value = w + int64_t(off);
  const uint32_t dst = uint32_t(howto->destination_mask);
  arm_put32(at, (word & ~dst) | (uint32_t(value) & dst), big);
}

// A failed status becomes a callback, and the answer is true either way, so the caller goes on and
// later relocations in the section get their reports as well.
bool report_status(qel_link_info *link, qel *input, asection *section,
                   const Elf_Internal_Rela *rel, const reloc_howto_type *howto,
                   elf_link_hash_entry *h, const char *name, const char *error_text,
                   qel_reloc_status_type status) {
  const qel_link_callback_table *cb = link->callbacks;
  switch (status) {
    case RELOC_STATUS_OK:
      return true;
    case RELOC_STATUS_OVERFLOW:
      // An overflow against an undefined symbol is not reported, since the value used for it is no
      // real address.
      if (!h || h->root.kind != LINK_HASH_UNDEFINED)
        cb->on_reloc_overflow(link, h ? &h->root : nullptr, name, howto->name, 0, input,
                              section, rel->r_offset);
      return true;
    case RELOC_STATUS_UNDEFINED:
      cb->on_undefined_symbol(link, name, input, section, rel->r_offset, true);
      return true;
    case RELOC_STATUS_OUT_OF_RANGE:
      cb->on_reloc_dangerous(link, "out of range", input, section, rel->r_offset);
      return true;
    case RELOC_STATUS_NOT_SUPPORTED:
      cb->on_reloc_dangerous(link, "unsupported relocation", input, section, rel->r_offset);
      return true;
    case RELOC_STATUS_DANGEROUS:
      QEL_ASSERT(error_text != nullptr);
      cb->on_reloc_dangerous(link, error_text ? error_text : "dangerous relocation", input,
                             section, rel->r_offset);
      return true;
    default:
      cb->on_reloc_dangerous(link, "unknown error", input, section, rel->r_offset);
      return true;
  }
}

}  // namespace

// Rewrites one instruction or word of a descriptor sequence in place. With local set, the sequence
// ends up with the thread offset as a constant; otherwise it loads the offset from a GOT slot. The
// instructions carry separate relocations, so they must all be rewritten with the same choice of
// local to work together.
qel_reloc_status_type elf32_arm_relax_tls_sequence(qel *input, asection *section,
                                                   qel_byte *contents,
                                                   const Elf_Internal_Rela *rel,
                                                   unsigned r_type, bool local,
                                                   bool thumb2_output,
                                                   const char **error_text) {
  const bool big = elf32_arm_big_endian(input);
  qel_byte *at = contents + rel->r_offset;
  auto unexpected = [&](const char *mode, uint32_t insn) {
    if (error_text)
      *error_text = qel_temp_printf("unexpected %s instruction '%#lx' in TLS trampoline", mode,
                                    (unsigned long)insn);
    return RELOC_STATUS_DANGEROUS;
  };
  switch (r_type) {
    case R_ARM_TLS_GOTDESC: {
      const uint32_t w = arm_get32(at, big);
      // Bit 0 of the word tells a Thumb sequence (its PC reads 4 ahead).
      arm_put32(at, local ? 0 : (w & 1) ? w - 5 : w - 8, big);
      return RELOC_STATUS_OK;
    }
    case R_ARM_TLS_CALL:
      // The call becomes a no-op when r0 already holds the offset, or a load of r0 from PC plus
      // r0, which reads the GOT slot.
      arm_put32(at, local ? 0xe1a00000u : 0xe79f0000u, big);
      return RELOC_STATUS_OK;
    case R_ARM_THM_TLS_CALL:
      // The call takes four bytes, so each replacement writes two halfwords. For initial exec they
      // are an add of the PC to r0 and a load through r0.
      if (!local) {
        arm_put16(at, 0x4478, big);
        arm_put16(at + 2, 0x6800, big);
      } else if (thumb2_output) {
        arm_put16(at, 0xf3af, big);
        arm_put16(at + 2, 0x8000, big);
      } else {
        arm_put16(at, 0xbf00, big);
        arm_put16(at + 2, 0xbf00, big);
      }
      return RELOC_STATUS_OK;
    case R_ARM_TLS_DESCSEQ: {
      const uint32_t w = arm_get32(at, big);
      // For a local symbol the PC must not be added any more, so the add becomes a move between
      // the same registers: 0xe08f1002 turns into 0xe1a01002. For initial exec it still forms the
      // slot's address and stays.
      if ((w & 0xffff0ff0u) == 0xe08f0000u) {  // add rx, pc, ry
        if (local) arm_put32(at, (w & 0xf00fu) | 0xe1a00000u, big);
      } else if ((w & 0xfff00fffu) == 0xe5900004u) {  // ldr rx, [ry, #4]
        // The descriptor's second word is no longer wanted. Clearing the offset makes the
        // instruction load the initial-exec slot itself.
        arm_put32(at, local ? 0xe1a00000u : w & 0xfffff000u, big);
      } else if ((w >> 4) == 0xe12fff3u) {  // blx rx
        // The result of the sequence is expected in r0, so the call becomes a move of the loaded
        // register there: blx r3, 0xe12fff33, turns into 0xe1a00003.
        arm_put32(at, local ? 0xe1a00000u : 0xe1a00000u | (w & 0xf), big);
      } else {
        return unexpected("ARM", w);
      }
      return RELOC_STATUS_OK;
    }
    case R_ARM_THM_TLS_DESCSEQ: {
      const uint16_t h = arm_get16(at, big);
      if ((h & 0xff78) == 0x4478) {  // add rx, pc
        if (local) arm_put16(at, 0x46c0, big);
      } else if ((h & 0xffc0) == 0x6840) {  // ldr rx, [ry, #4]
        // Clearing the five offset bits turns a load at 4 into a load at 0, as in the ARM form:
        // 0x6840 becomes 0x6800.
        arm_put16(at, local ? 0x46c0 : uint16_t(h & 0xf83f), big);
      } else if ((h & 0xff87) == 0x4780) {  // blx rx
        // The register number sits in the same bits of both instructions, so it is carried over:
        // blx r3, 0x4798, becomes 0x4618, a move of r3 to r0.
        arm_put16(at, local ? 0x46c0 : uint16_t(0x4600 | (h & 0x78)), big);
      } else {
        uint32_t insn = h;
        // The caller checked only two bytes for this type, so the second halfword, wanted just for
        // the message, is read only if it lies in the section.
        if (((h >> 12) == 0xf || (h & 0xf800) == 0xe800) && fits(section, rel->r_offset, 4))
          insn = uint32_t(h) << 16 | arm_get16(at + 2, big);
        return unexpected("Thumb", insn);
      }
      return RELOC_STATUS_OK;
    }
    default:
      return RELOC_STATUS_NOT_SUPPORTED;
  }
}

// Returns 0 when the link cannot go on, with the cause reported on most paths, and 1 otherwise.
// Relocations are taken in order, and one that merely fails is reported and passed over. Section
// contents are changed in place; in a relocatable link the relocation records may change too.
int elf32_arm_relocate_input_section(qel *output, qel_link_info *link, qel *input,
                                     asection *section, qel_byte *contents,
                                     Elf_Internal_Rela *relocs, Elf_Internal_Sym *local_symbols,
                                     asection **local_sections) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) return 0;
  if (!relocs || section->reloc_count == 0) return 1;
  if (!elf32_arm_check_reloc_form(input, link, section)) return 0;
  elf_file_data *data = elf_tdata(input);
  Elf_Internal_Shdr *symtab = &data->symtab_hdr;
  // Symbols below sh_info are local and index local_symbols and local_sections; those from there
  // on are looked up as globals.
  const uint64_t local_count = symtab->sh_info;
  const uint64_t total = symtab->sh_entsize ? symtab->sh_size / symtab->sh_entsize : 0;
  const bool relocatable = qel_link_relocatable(link);
  const bool shared = qel_link_output_kind_of(link) == LINK_OUTPUT_SHARED;
  const unsigned in_objects = qel_link_field(link->flags, LINK_UNRESOLVED_IN_OBJECTS_SHIFT, 2);
  const bool debugging = (section->flags & SECTION_DEBUG_INFO) != 0;
  const bool big = elf32_arm_big_endian(input);
  const bool thumb2 = elf32_arm_output_has_thumb2(elf32_arm_output_arch_of(output));

  for (uint32_t i = 0; i < section->reloc_count; i++) {
    Elf_Internal_Rela *rel = relocs + i;
    const uint64_t index = rel->r_info >> 8;
    const unsigned original = unsigned(rel->r_info & 0xff);
    const unsigned r_type = mapped_type(t, original);
    // These types only describe vtables for section garbage collection, so there is nothing to
    // compute or write.
    if (r_type == R_ARM_GNU_VTINHERIT || r_type == R_ARM_GNU_VTENTRY) continue;
    const reloc_howto_type *howto = elf32_arm_howto_from_type(r_type);
    if (!howto || !howto->name) {
      elf32_arm_check_reloc(input, link, section, *rel, original, r_type, arm_symbol_kind::none,
                            nullptr);
      return 0;
    }
    // Index 0 is let through, as a relocation without a symbol is valid even where the symbol
    // table is empty.
    if (index >= total && index != 0) {
      _qel_report_error("%pB: bad symbol index: %d", input, int(index));
      qel_set_error(QEL_E_BAD_VALUE);
      return 0;
    }
    // Damaged files may place a relocation past its section.
    const unsigned bytes = (r_type == R_ARM_THM_TLS_DESCSEQ) ? 2 : field_bytes(howto);
    if (!fits(section, rel->r_offset, bytes) || !contents) {
      link->callbacks->on_reloc_dangerous(link, "relocation offset out of range", input,
                                          section, rel->r_offset);
      continue;
    }

    elf_link_hash_entry *h = nullptr;
    const Elf_Internal_Sym *sym = nullptr;
    asection *sec = nullptr;
    qel_vma value = 0;
    bool unresolved = false;
    unsigned symbol_type = 0;
    arm_st_branch_type branch_type = BRANCH_TO_ARM;
    const char *name = nullptr;

    if (index < local_count) {
      sym = &local_symbols[index];
      sec = local_sections[index];
      symbol_type = sym->st_info & 0xf;
      branch_type = arm_st_branch_type(sym->st_target_internal & 3);
      name = qel_elf_lookup_string(input, symtab->sh_link, sym->st_name);
      // Index 0 is undefined by definition, and the two excluded types do not use the symbol's
      // value, so only a real reference to a non-weak symbol is reported.
      if (index != 0 && r_type != R_ARM_NONE && r_type != R_ARM_V4BX && sec &&
          qel_is_und_section(sec) && (sym->st_info >> 4) != STB_WEAK)
        link->callbacks->on_undefined_symbol(link, name ? name : "", input, section,
                                             rel->r_offset, true);
      if (t->use_rel) {
        value = (sec && sec->output_section ? sec->output_section->vma + sec->output_offset
                                            : 0) +
                sym->st_value;
        // Merging may move the piece that the addend selects, so a section symbol's value alone no
        // longer locates it. A relocatable link is left out here and adjusts its addends further
        // down.
        if (!relocatable && sec && symbol_type == STT_SECTION &&
            (sec->flags & SECTION_MERGEABLE)) {
          const merged_addend m{input, section, contents + rel->r_offset, big, r_type, howto};
          int64_t addend = 0;
          if (!m.read(addend)) {
            _qel_report_error("%pB(%pA+%#lx): %s relocation against SEC_MERGE section", input,
                              section, (unsigned long)rel->r_offset, howto->name);
            qel_set_error(QEL_E_BAD_VALUE);
            return 0;
          }
          asection *moved = sec;
          const qel_vma merged = _qel_elf_merged_local_offset(input, sym, &moved, qel_vma(addend));
          const qel_vma base =
              moved->output_section ? moved->output_section->vma + moved->output_offset : 0;
          // The new addend is chosen so that value plus addend lands on the merged copy. With
          // value 0x9000 and the copy at 0x9208, 0x208 is written, whatever the old addend was.
          m.write(int64_t(merged + base - value));
        }
      } else if (sec) {
        // In a RELA output the helper gets the section and the relocation by pointer, so both are
        // to be read again after this call.
        value = _qel_elf_local_symbol_address(output, sym, &sec, rel);
      }
    } else {
      h = _qel_elf_reloc_global_entry(input, link, index, local_count, debugging);
      if (!h) return 0;
      name = h->root.root.string;
      symbol_type = h->type();
      branch_type = arm_st_branch_type(h->machine_byte() & 3);
      if (h->root.kind == LINK_HASH_DEFINED || h->root.kind == LINK_HASH_DEFWEAK) {
        sec = h->root.u.def.section;
        // A definition whose section has no place in the output has no address. It is only marked
        // here, because the relocation may turn out not to need the value.
        if (sec && sec->output_section)
          value = h->root.u.def.value + sec->output_offset + sec->output_section->vma;
        else
          unresolved = true;
      } else if (h->root.kind != LINK_HASH_UNDEFWEAK && !relocatable) {
        // Unresolved symbols may be ignored only at default visibility; a hidden or protected one
        // cannot be supplied by another module, so it is reported as an error.
        const bool ignore = in_objects == 1 && h->visibility() == STV_DEFAULT;
        if (!ignore)
          link->callbacks->on_undefined_symbol(
              link, name, input, section, rel->r_offset,
              (in_objects == 2 && !(link->flags & LINK_WARN_UNRESOLVED)) ||
                  h->visibility() != STV_DEFAULT);
      }
    }

    // A relocation against a section the link dropped.
    if (elf_discarded_section(sec)) {
      // When the helper answers true, the record at i has to be looked at again, so the loop's
      // step is undone. At i equal to 0 the unsigned counter wraps and the increment brings it
      // back to 0.
      if (_qel_elf_cancel_discarded_reloc(input, section, contents, howto, relocs, i,
                                          relocatable))
        i--;
      continue;
    }

    if (relocatable) {
      // Only section symbols need a change: the input section now starts at output_offset within
      // its output section. Other symbols keep their identity, so their addends stay valid.
      if (sym && symbol_type == STT_SECTION && sec) {
        if (t->use_rel)
          adjust_relocatable_addend(input, contents + rel->r_offset, r_type, howto,
                                    sec->output_offset);
        else
          rel->r_addend += int64_t(sec->output_offset);
      }
      continue;
    }

    if (!name || !*name) name = sec ? sec->name : "";
    // The scan checked the allocated sections; the others reach nothing
    // but this pass.
    if (!(section->flags & SECTION_ALLOCATED)) {
      // An undefined symbol is checked as having no kind, since its type could not be compared
      // with anything. Index 0 counts as undefined too.
      const bool defined = h ? h->root.kind == LINK_HASH_DEFINED ||
                                   h->root.kind == LINK_HASH_DEFWEAK
                             : index != 0 && sec && !qel_is_und_section(sec);
      // A section symbol has no TLS type of its own, so the flags of its section decide.
      const bool tls_symbol = symbol_type == STT_TLS ||
                              (symbol_type == STT_SECTION && sec && (sec->flags & SECTION_TLS));
      const arm_symbol_kind kind = !defined      ? arm_symbol_kind::none
                                   : tls_symbol ? arm_symbol_kind::tls
                                                : arm_symbol_kind::other;
      if (!elf32_arm_check_reloc(input, link, section, *rel, original, r_type, kind, name))
        return 0;
    }

    const char *error_text = nullptr;
    qel_reloc_status_type status;
    const bool weak_undef = h && h->root.kind == LINK_HASH_UNDEFWEAK;
    // Outside a shared object, and wherever the symbol got no descriptor,
    // descriptor sequences become initial-exec or local-exec accesses.
    const bool relax = is_tls_descriptor(r_type) &&
                       ((!shared && !weak_undef) || !(tls_kind(input, h, index) & GOT_TLS_GDESC));
    if (relax) {
      // A shared object's local symbol still reads its offset from the
      // GOT: only outside one is it known at link time.
      const bool local = !h && !shared;
      status =
          elf32_arm_relax_tls_sequence(input, section, contents, rel, r_type, local, thumb2,
                                       &error_text);
      // The other types are complete once their instruction is rewritten. A GOTDESC word has only
      // been prepared, and still goes through the final relocation below to receive its value.
      if (r_type != R_ARM_TLS_GOTDESC || status != RELOC_STATUS_OK) {
        if (status == RELOC_STATUS_OK) unresolved = false;
        if (!report_status(link, input, section, rel, howto, h, name, error_text, status))
          return 0;
        continue;
      }
      unresolved = false;
    }
    status = elf32_arm_final_link_relocate(howto, input, output, section, contents, rel, value,
                                           link, sec, name, symbol_type, branch_type, h,
                                           &unresolved, &error_text);
    // A relocation that failed says why; whether its symbol resolved is
    // beside the point then.
    if (status != RELOC_STATUS_OK && status != RELOC_STATUS_CONTINUE) {
      report_status(link, input, section, rel, howto, h, name, error_text, status);
      continue;
    }
    // A symbol left unresolved is tolerated in debug sections when a shared library defines it,
    // and where the place itself was dropped from the output. Otherwise it ends the pass, as the
    // word written would be meaningless.
    if (unresolved &&
        !(debugging && h && h->has(ELF_LINK_DEF_IN_SHARED)) &&
        _qel_elf_map_output_offset(output, link, section, rel->r_offset) != qel_vma(-1)) {
      // The first helper may already have explained the failure, and the general message is given
      // only if it has not.
      if (!elf_link_report_unplaced_definition(h))
        _qel_report_error("%pB(%pA+%#lx): unresolvable %s relocation against symbol `%s'",
                          input, section, (unsigned long)rel->r_offset, howto->name, name);
      qel_set_error(QEL_E_BAD_VALUE);
      return 0;
    }
    report_status(link, input, section, rel, howto, h, name, error_text, status);
  }
  return 1;
}

// ARM has no rule of its own for references into discarded sections and takes the generic answer,
// which depends on the section alone.
unsigned int elf32_arm_discarded_target_action(qel *, asection *section) {
  return _qel_elf_discarded_reloc_action(section);
}
