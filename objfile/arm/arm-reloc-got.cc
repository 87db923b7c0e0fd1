// The ARM relocations that go through a GOT slot: GOT32 and GOT_PREL,
// the TLS GOT types (general dynamic, initial exec, descriptors and the
// calls of descriptor sequences) and the local-dynamic module slot.  Each
// slot is filled the first time a relocation needs it (bit 0 of its
// recorded offset marks it), with the dynamic relocations that carry it to
// run time; later relocations only read it.
#include "objfile/arm/arm-dynamic.h"
#include "objfile/arm/arm-reloc-context.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace arm_reloc {
namespace {

constexpr uint64_t DF_BIND_NOW = 0x8;

// Callers pass their own __LINE__, so the report names the check that failed and not this helper.
// Control comes back afterwards, so callers must still return or skip the work themselves.
void assertion(int line) { _qel_assertion_failed(__FILE_NAME__, line); }

// GOT words use the output's data byte order.
void put_got_word(const reloc_context &c, asection *s, qel_vma offset, uint32_t value) {
  // A word that does not fit is dropped after the report, so a sizing mistake cannot write past
  // the section buffer. With a size of 0x10, offset 0xc is the last one accepted.
  if (!s->contents || offset + 4 > s->size) {
    assertion(__LINE__);
    return;
  }
  arm_put32(s->contents + offset, value, elf32_arm_big_endian(c.output));
}

// The ELF32 info word packs the dynamic symbol index above the 8-bit type: index 5 with type 23
// gives 0x517. Index 0 names no symbol. A caller in a REL output has to put the addend into the
// slot itself.
void add_reloc(const reloc_context &c, asection *s, qel_vma address, uint64_t index,
               unsigned type, int64_t addend = 0) {
  Elf_Internal_Rela rela{};
  rela.r_offset = address;
  rela.r_info = index << 8 | type;
  rela.r_addend = addend;
  elf32_arm_add_dynreloc(c.output, c.link, s, rela);
}

// Writes the descriptor relocation at `index` of the PLT relocation
// section: descriptor relocations follow the ordinary PLT ones there.
void put_plt_reloc(const reloc_context &c, uint64_t index, const Elf_Internal_Rela &rela) {
  asection *s = c.t->root.srelplt;
  const uint64_t size = elf32_arm_relsize(c.t);
  // The bound is on the end of the entry, so index 3 with 8-byte REL entries needs a section of at
  // least 32 bytes. The entry size and the encoder below both follow use_rel and must stay in
  // step.
  if (!s || !s->contents || (index + 1) * size > s->size) {
    assertion(__LINE__);
    return;
  }
  if (c.t->use_rel)
    qel_elf32_encode_rel(c.output, &rela, s->contents + index * size);
  else
    qel_elf32_encode_rela(c.output, &rela, s->contents + index * size);
}

bool binds_here(const reloc_context &c) {
  return _qel_elf_symbol_binds_locally(c.h, c.link, false);
}

// The GOT slot of a GOT32/GOT_PREL relocation against a global symbol.
status fill_global_got(reloc_context &c, qel_vma *slot) {
  elf_linker_hash_table &root = c.t->root;
  int64_t &field = c.h->got.offset;
  // An offset of -1 means no slot was reserved for the symbol. It has to be caught before the mark
  // is tested, because -1 also has bit 0 set and would pass for a filled slot.
  if (field == -1) {
    assertion(__LINE__);
    return UNSUPPORTED;
  }
  *slot = qel_vma(field) & ~qel_vma(1);
  const bool dynamic = root.dynamic_sections_made;
  // The slot is already filled, but unresolved belongs to the current relocation, so it has to be
  // cleared again here for a symbol that the loader resolves.
  if (field & 1) {
    if (dynamic && !binds_here(c)) *c.unresolved = false;
    return OK;
  }
  const qel_vma address = elf32_arm_output_address(root.sgot) + *slot;
  unsigned type = 0;
  uint64_t index = 0;
  int64_t addend = 0;
  // This branch takes symbols that bind here, and outside FDPIC also those without a dynamic
  // index. In FDPIC a symbol that does not bind here goes to the other branch even without an
  // index.
  if ((c.h->dynamic_index == -1 && !c.t->fdpic) || binds_here(c)) {
    // The link knows the value.
    if (c.dyn_type == STT_GNU_IFUNC)
      type = R_ARM_IRELATIVE;
    else if (!c.pic() || c.resolved_to_zero)
      type = 0;
    else
      type = R_ARM_RELATIVE;
    // The value goes into the slot when nothing else carries it: REL relocations have no addend
    // field, and with type 0 no relocation is made. In a RELA output with a relocation it travels
    // in addend. For a REL RELATIVE slot of value 0x12340, the slot holds 0x12340 and addend is 0.
    if (c.dyn_value != 0 && (c.t->use_rel || type == 0))
      put_got_word(c, root.sgot, *slot, uint32_t(c.dyn_value));
    addend = c.t->use_rel ? 0 : int64_t(c.dyn_value);
    // With no dynamic relocation to adjust it, an FDPIC slot is listed in .rofixup by its address,
    // so that the address stored there can be moved at startup.
    if (c.t->fdpic && type == 0) elf32_arm_add_rofixup(c.output, c.t->rofixup_section, address);
  } else {
    // Without dynamic sections type stays 0, so no relocation is added and the slot keeps the
    // contents it had.
    if (dynamic) {
      type = R_ARM_GLOB_DAT;
      index = uint64_t(c.h->dynamic_index);
    }
    *c.unresolved = false;
  }
  if (type) add_reloc(c, root.srelgot, address, index, type, addend);
  // The mark is set last, through the reference into the symbol's own entry, so relocations from
  // other input files see it too. A second fill would add a duplicate dynamic relocation.
  field |= 1;
  return OK;
}

// Local symbols have no hash entry, so their offsets sit in a per-file array indexed by symbol
// number. The array, the index and the -1 of an unreserved slot are checked before use. The result
// and the bit 0 mark work as in fill_global_got, but no relocation here names a symbol.
status fill_local_got(reloc_context &c, qel_vma *slot) {
  elf_linker_hash_table &root = c.t->root;
  elf32_arm_file_data *d = elf32_arm_tdata(c.input);
  if (!d || !d->local_got || c.r_symndx >= d->local_symbol_count ||
      d->local_got[c.r_symndx] == -1) {
    assertion(__LINE__);
    return UNSUPPORTED;
  }
  int64_t &field = d->local_got[c.r_symndx];
  *slot = qel_vma(field) & ~qel_vma(1);
  if (field & 1) return OK;
  const qel_vma address = elf32_arm_output_address(root.sgot) + *slot;
  const unsigned type = c.dyn_type == STT_GNU_IFUNC ? R_ARM_IRELATIVE
                        : c.pic()                    ? R_ARM_RELATIVE
                                                     : 0u;
  // Unlike the global case a zero value is written too. Only a RELA output with a relocation
  // leaves the slot alone, as the addend then holds the value.
  if (c.t->use_rel || type == 0) put_got_word(c, root.sgot, *slot, uint32_t(c.dyn_value));
  if (type == 0 && c.t->fdpic) elf32_arm_add_rofixup(c.output, c.t->rofixup_section, address);
  if (type) add_reloc(c, root.srelgot, address, 0, type, int64_t(c.A + c.dyn_value));
  field |= 1;
  return OK;
}

// The dynamic symbol a TLS slot's relocations name, 0 for the module's
// own TLS block.
uint64_t tls_index(reloc_context &c) {
  const elf_link_hash_entry *h = c.h;
  // The name is used only if the symbol has a dynamic index, was not forced local and, in
  // position-independent output, may be preempted. The other cases yield 0, and the caller then
  // works from link-time offsets. Clearing unresolved here leaves the definition to the loader.
  if (h && c.t->root.dynamic_sections_made && h->dynamic_index != -1 &&
      !h->has(ELF_LINK_FORCED_LOCAL) && (!c.pic() || !binds_here(c))) {
    *c.unresolved = false;
    return uint64_t(h->dynamic_index);
  }
  return 0;
}

// The two pointers lead into the symbol's hash entry or the input file's arrays, not to copies, so
// the marks that fill_tls sets through them last for later relocations. kind is a set of GOT_TLS_
// bits, and one symbol may have several at once.
struct tls_slots {
  int64_t *offset;        // GD pair / IE slot
  qel_vma *desc_offset;   // descriptor in .got.plt
  uint8_t kind;
};

// The first relocation against a TLS symbol fills every slot its kinds
// have.
void fill_tls(reloc_context &c, const tls_slots &s, uint64_t indx) {
  elf32_arm_linker_table *t = c.t;
  elf_linker_hash_table &root = t->root;
  asection *got = root.sgot;
  const qel_vma got_address = elf32_arm_output_address(got);
  // The mark is masked off here and set again only at the end, once the slots are written.
  const qel_vma off = qel_vma(*s.offset) & ~qel_vma(1);
  // Relocations are needed in a shared object, whose module number and TLS block are unknown until
  // run time, and for any symbol named by a dynamic index.
  const bool relocs = c.shared() || indx != 0;
  // An undefined weak symbol that is not of default visibility, or that was resolved to zero, is
  // settled at link time. Its slots get plain values even in a shared object.
  const bool static_slots = relocs && c.h && weak_undefined(c.h) &&
                            (c.h->visibility() != STV_DEFAULT || c.resolved_to_zero);
  if (relocs && !static_slots && !root.srelgot) assertion(__LINE__);
  const bool dynamic = relocs && !static_slots && root.srelgot;
  const qel_vma dtp = dtp_offset(&root, c.S);

  if (s.kind & GOT_TLS_GDESC) {
    if (!c.shared() && !weak_undefined(c.h)) assertion(__LINE__);
    asection *gotplt = root.sgotplt;
    // Descriptors lie in .got.plt behind the jump table slots, and desc_offset counts from the end
    // of those. With a recorded offset of 8 and a jump table of 0x20 bytes the descriptor is at
    // 0x28 and takes 8 bytes.
    const qel_vma at = (*s.desc_offset & ~qel_vma(1)) + t->gotplt_jump_table_size;
    if (!gotplt || at + 8 > gotplt->size) {
      assertion(__LINE__);
    } else {
      // Sizing reserves the relocation only where the loader has to
      // resolve the descriptor.
      if (relocs && !static_slots) {
        Elf_Internal_Rela rela{};
        rela.r_offset = elf32_arm_output_address(gotplt) + at;
        rela.r_info = indx << 8 | R_ARM_TLS_DESC;
        // The running index hands out entries in the order in which descriptors are first reached,
        // so it must advance once per relocation. A descriptor that needs none leaves it alone.
        put_plt_reloc(c, t->next_tls_desc_index++, rela);
      }
      // The first descriptor word depends on the symbol. A local one stores its offset in the TLS
      // block; a global one stores its dynamic index with the top bit set, so index 5 gives
      // 0x80000005, or 0 when the output asks for immediate binding.
      uint32_t first;
      if (c.h)
        first = (c.link->dt_flags & DF_BIND_NOW) ? 0 : uint32_t(indx) | 0x80000000u;
      else
        first = uint32_t(dtp);
      put_got_word(c, gotplt, at, first);
      put_got_word(c, gotplt, at + 4, 0);
    }
    *s.desc_offset |= 1;
  }

  // A symbol with several kinds has its general-dynamic pair first and the initial-exec word after
  // it, so cur moves on by 8 past the pair. tls_got_entry relies on the same layout when it picks
  // a slot.
  qel_vma cur = off;
  if (s.kind & GOT_TLS_GD) {
    if (dynamic) {
      if (t->use_rel) {
        // In a REL output the words in place are the addends, so they are cleared before the
        // loader adds to them. The second word is left to the branch below when indx is 0, since
        // it then holds a real offset.
        put_got_word(c, got, cur, 0);
        if (indx != 0) put_got_word(c, got, cur + 4, 0);
      }
      add_reloc(c, root.srelgot, got_address + cur, indx, R_ARM_TLS_DTPMOD32);
      // With a dynamic index the loader supplies the offset as well. Without one only the module
      // number is unknown, and the offset is written now.
      if (indx != 0)
        add_reloc(c, root.srelgot, got_address + cur + 4, indx, R_ARM_TLS_DTPOFF32);
      else
        put_got_word(c, got, cur + 4, uint32_t(dtp));
    } else {
      // An executable's own TLS block is module 1, so both words are known at link time and no
      // relocation is made.
      put_got_word(c, got, cur, 1);
      put_got_word(c, got, cur + 4, uint32_t(dtp));
    }
    cur += 8;
  }
  if (s.kind & GOT_TLS_IE) {
    if (dynamic) {
      // With index 0 the relocation names only the module's TLS block, so the symbol's offset in
      // that block has to be the addend. In a REL output the same number is stored in the slot.
      const int64_t addend = indx != 0 ? 0 : int64_t(uint32_t(dtp));
      if (t->use_rel) put_got_word(c, got, cur, uint32_t(addend));
      add_reloc(c, root.srelgot, got_address + cur, indx, R_ARM_TLS_TPOFF32, addend);
    } else {
      put_got_word(c, got, cur, uint32_t(tp_offset(&root, c.S)));
    }
  }
  // A descriptor-only symbol keeps its "descriptor only" GOT offset.
  if (s.kind & (GOT_TLS_GD | GOT_TLS_IE)) *s.offset |= 1;
}

// The trampoline a descriptor call branches to: in .plt, or through the
// stub the link made to reach it.
qel_vma tls_trampoline_target(reloc_context &c) {
  // The stub choice depends on the instruction's place, so it is made again for each call. The
  // answer carries bit 0 when the code to enter is Thumb, and tls_call picks the instruction from
  // that bit.
  asection *plt = c.t->root.splt;
  const qel_vma offset = c.t->tls_trampoline_offset;
  if (!plt || offset == 0 || offset == qel_vma(-1)) assertion(__LINE__);
  const qel_vma trampoline = elf32_arm_output_address(plt) + offset;
  arm_stub_request q;
  q.r_type = c.r_type;
  q.branch_type = BRANCH_TO_ARM;
  q.location = c.P;
  q.destination = trampoline;
  q.pic = c.pic() || c.t->pic_veneers;
  q.blx_available = c.t->blx_available != 0;
  q.arch = c.arch;
  const arm_stub_choice choice = elf32_arm_choose_stub_kind(q);
  if (choice.kind == STUB_NONE) return trampoline;
  elf32_arm_stub_entry *stub =
      elf32_arm_find_stub_entry(c.section, plt, nullptr, c.rel, c.t, choice.kind);
  // If a stub is called for but none is recorded, the call goes to the trampoline itself.
  if (!stub || !stub->stub_section) return trampoline;
  return (elf32_arm_output_address(stub->stub_section) + stub->stub_offset) |
         (stub_starts_in_thumb(stub->stub_kind) ? 1 : 0);
}

status tls_call(reloc_context &c) {
  const qel_vma target = tls_trampoline_target(c);
  if (c.r_type == R_ARM_TLS_CALL) {
    // The assembler's `blx x(tlscall)` would enter the ARM trampoline in
    // Thumb state: the call becomes a BL, a BLX only to a Thumb stub.
    const uint32_t distance = uint32_t(target & ~qel_vma(1)) - uint32_t(c.P) - 8;
    uint32_t insn = 0xeb000000u | ((distance >> 2) & 0xffffffu);
    // A Thumb stub may start on a halfword, which the word count cannot express. Bit 1 of the
    // distance moves to bit 24, the H bit of BLX.
    if ((target & 1) && c.t->blx_available)
      insn = 0xfa000000u | ((distance >> 2) & 0xffffffu) | ((distance & 2) << 23);
    c.put_word(insn);
    return OK;
  }
  // A stub entered in Thumb state takes a BL; the ARM trampoline a BLX.
  const bool thumb_target = target & 1;
  int64_t offset;
  uint32_t lower_base;
  if (thumb_target) {
    offset = int64_t(target & ~qel_vma(1)) - int64_t(c.P) - 4;
    lower_base = 0xd000;
  } else {
    // BLX to ARM code counts from the PC rounded down to a word. Subtracting 2 and clearing bit 1
    // has that effect: from 0x1000 or 0x1002 to 0x2000 the offset is 0xffc both times, matching
    // the rounded PC of 0x1004.
    offset = (int64_t(target) - int64_t(c.P) - 2) & ~int64_t(2);
    lower_base = 0xc000;
  }
  const uint32_t s = offset < 0 ? 1 : 0;
  // The wide Thumb branch stores offset bits 23 and 22 inverted and combined with the sign. For
  // the offset 0xffc with a BLX, s is 0, j1 and j2 are 1, and the pair is 0xf000 0xeffe.
  const uint32_t j1 = (~((uint32_t(offset >> 23) & 1) ^ s)) & 1;
  const uint32_t j2 = (~((uint32_t(offset >> 22) & 1) ^ s)) & 1;
  const uint32_t upper = 0xf000u | (uint32_t(offset >> 12) & 0x3ffu) | s << 10;
  const uint32_t lower = lower_base | j1 << 13 | j2 << 11 | (uint32_t(offset >> 1) & 0x7ffu);
  c.put_pair(upper, lower);
  return OK;
}

// The distance that the instruction using a TLS_GOTDESC word adds to it,
// by its form; false for an instruction a descriptor sequence never has.
bool gotdesc_adjustment(reloc_context &c, int64_t *adjustment) {
  const uint32_t word = c.word();
  // The word holds the distance back to the instruction, with bit 0 set for Thumb code: 0x15 means
  // a Thumb instruction 0x14 bytes earlier.
  const qel_vma back = word & ~uint32_t(1);
  const bool thumb = word & 1;
  const qel_size_type size = c.section->rawsize > c.section->size ? c.section->rawsize
                                                                  : c.section->size;
  uint32_t insn = 0;
  // The word names a place of this section before it.
  const bool inside = back <= c.rel->r_offset && c.rel->r_offset - back + 4 <= size;
  if (inside) {
    const qel_byte *p = c.at() - back;
    if (thumb) {
      insn = arm_get16(p, c.big);
      // These prefixes start a 32-bit Thumb instruction. The second halfword is joined below the
      // first, so the test for a call sees both, while a 16-bit instruction leaves the top half
      // zero.
      if ((insn & 0xf000) == 0xf000 || (insn & 0xf800) == 0xe800)
        insn = insn << 16 | arm_get16(p + 2, c.big);
      if ((insn & 0xf800c000u) == 0xf000c000u) {
        *adjustment = -6;
        return true;
      }
      if ((insn & 0xffff0000u) == 0 && (insn >> 8) == 0x44) {
        *adjustment = -5;
        return true;
      }
    } else {
      insn = arm_get32(p, c.big);
      if ((insn >> 24) == 0xe0) {
        *adjustment = -8;
        return true;
      }
      if ((insn >> 24) == 0xeb || (insn >> 24) == 0xfa) {
        *adjustment = -4;
        return true;
      }
    }
  }
  if (c.error_text)
    *c.error_text = qel_temp_printf("unexpected %s instruction '%#lx' referenced by TLS_GOTDESC",
                                    thumb ? "Thumb" : "ARM", (unsigned long)insn);
  return false;
}

}  // namespace

status got_entry(reloc_context &c) {
  elf_linker_hash_table &root = c.t->root;
  if (!root.sgot) return UNSUPPORTED;
  asection *got = root.sgot;
  qel_vma slot = 0;
  // An indirect function uses its PLT entry's slot only if that entry exists and the symbol binds
  // here. A preemptible one takes the ordinary path, where the loader resolves it.
  const bool ifunc_slot = c.dyn_type == STT_GNU_IFUNC && c.has_plt && c.plt_info &&
                          (!c.h || binds_here(c));
  if (ifunc_slot) {
    // The IFUNC PLT entry's own slot serves as the symbol's GOT slot.
    got = root.igotplt;
    slot = c.plt_info->got_offset & ~qel_vma(1);
    if (!got) return UNSUPPORTED;
  } else if (const status s = c.h ? fill_global_got(c, &slot) : fill_local_got(c, &slot);
             s != OK) {
    return s;
  }
  qel_vma value = got->output_offset + slot;
  // GOT32 wants the slot's offset inside the output section, while GOT_PREL needs its full
  // address, so only the latter adds the section's address.
  if (c.r_type == R_ARM_GOT_PREL) value += got->output_section->vma;
  return c.generic(value);
}

status tls_got_entry(reloc_context &c) {
  elf32_arm_linker_table *t = c.t;
  elf_linker_hash_table &root = t->root;
  if (!root.sgot) {
    assertion(__LINE__);
    return UNSUPPORTED;
  }
  const uint64_t indx = tls_index(c);
  tls_slots s{};
  if (c.h) {
    elf32_arm_linker_entry *e = elf32_arm_entry(c.h);
    s = {&c.h->got.offset, &e->tlsdesc_got_offset, e->tls_type};
  } else {
    elf32_arm_file_data *d = elf32_arm_tdata(c.input);
    const uint64_t count = d ? d->local_symbol_count : 0;
    if (!d || !d->local_got || !d->local_tlsdesc_gotent || !d->local_got_tls_type ||
        c.r_symndx >= count) {
      _qel_report_error("%pB: expected symbol index in range 0..%lu but found local symbol "
                        "with index %lu",
                        c.input, (unsigned long)count, (unsigned long)c.r_symndx);
      return qel_reloc_status_type(0);
    }
    s = {&d->local_got[c.r_symndx], &d->local_tlsdesc_gotent[c.r_symndx],
         d->local_got_tls_type[c.r_symndx]};
  }
  // A sequence moved to initial exec reads an IE slot.
  if (unsigned(c.rel->r_info & 0xff) != c.r_type) s.kind = GOT_TLS_IE;
  // A symbol without a TLS kind has no slot reserved, and filling one would write through a
  // meaningless offset.
  if (s.kind == 0) {
    assertion(__LINE__);
    return UNSUPPORTED;
  }
  // A descriptor-only symbol has no mark in its GOT offset, so its descriptor offset is asked
  // instead. This has to match the marks fill_tls sets, or the slots would be filled twice.
  const bool filled = (s.kind & (GOT_TLS_GD | GOT_TLS_IE)) ? (*s.offset & 1) != 0
                                                          : (*s.desc_offset & 1) != 0;
  if (!filled) {
    if ((s.kind & (GOT_TLS_GD | GOT_TLS_IE)) && *s.offset < 0) {
      assertion(__LINE__);
      return UNSUPPORTED;
    }
    fill_tls(c, s, indx);
  }

  const unsigned r = c.r_type;
  const qel_vma off = qel_vma(*s.offset) & ~qel_vma(1);
  const bool gd_type = r == R_ARM_TLS_GD32 || r == R_ARM_TLS_GD32_FDPIC;
  const bool desc_slot = !((s.kind & GOT_TLS_GD) && !gd_type) && (s.kind & GOT_TLS_GDESC);
  // If both kinds exist, a relocation that is not general dynamic reads the word after the pair.
  // With off at 0x20 the pair takes 0x20 and 0x24, and the initial-exec word is at 0x28.
  const qel_vma slot = (s.kind & GOT_TLS_GD) && !gd_type ? off + 8
                       : desc_slot                       ? *s.desc_offset & ~qel_vma(1)
                                                         : off;

  // Calls branch to the trampoline and read no slot, but they are handled only after filling,
  // because the call may be the first relocation that reaches the symbol.
  if (r == R_ARM_TLS_CALL || r == R_ARM_THM_TLS_CALL) return tls_call(c);
  if (r == R_ARM_TLS_GOTDESC && (s.kind & GOT_TLS_GDESC)) {
    int64_t adjustment = 0;
    if (!gotdesc_adjustment(c, &adjustment)) return RELOC_STATUS_DANGEROUS;
    const qel_vma desc = elf32_arm_output_address(root.sgotplt) + (*s.desc_offset & ~qel_vma(1)) +
                         t->gotplt_jump_table_size;
    return c.generic(desc + qel_vma(adjustment) - c.P);
  }
  if (t->fdpic && (r == R_ARM_TLS_GD32_FDPIC || r == R_ARM_TLS_IE32_FDPIC)) {
    // The FDPIC forms store the slot's offset from the start of the GOT's output section, with no
    // PC involved.
    c.put_word(uint32_t(root.sgot->output_offset + slot));
    return OK;
  }
  return c.generic(elf32_arm_output_address(root.sgot) + slot - c.P);
}

status tls_ldm(reloc_context &c) {
  elf32_arm_linker_table *t = c.t;
  elf_linker_hash_table &root = t->root;
  if (!root.sgot) QEL_INTERNAL_ERROR();
  if (t->tls_ldm_got_offset < 0) {
    assertion(__LINE__);
    return UNSUPPORTED;
  }
  // One slot serves the whole output, so its offset and mark live in the linker table rather than
  // with a symbol. The first local-dynamic relocation fills it.
  const qel_vma off = qel_vma(t->tls_ldm_got_offset) & ~qel_vma(1);
  if (!(t->tls_ldm_got_offset & 1)) {
    if (!c.shared()) {
      // Outside a shared object the module number is known to be 1. A shared object has it filled
      // in by the loader through a relocation that names no symbol.
      put_got_word(c, root.sgot, off, 1);
    } else {
      if (!root.srelgot) QEL_INTERNAL_ERROR();
      if (t->use_rel) put_got_word(c, root.sgot, off, 0);
      add_reloc(c, root.srelgot, elf32_arm_output_address(root.sgot) + off, 0, R_ARM_TLS_DTPMOD32);
    }
    t->tls_ldm_got_offset |= 1;
  }
  if (c.r_type == R_ARM_TLS_LDM32_FDPIC) {
    c.put_word(uint32_t(root.sgot->output_offset + off));
    return OK;
  }
  return c.generic(elf32_arm_output_address(root.sgot) + off - c.P);
}

}  // namespace arm_reloc
