// The computation of one ARM or Thumb relocation in a final link: the
// addend (read from the contents for REL links), the value and its range
// for each type, and the instruction rewrites that interworking, stubs and
// weak undefined symbols need.  Contents are read and written in the
// input's byte order; BE8 swapping happens later, in the section writer.
// Values are those of a 32-bit address space: ranges are checked on the
// 32-bit result.  The dynamic relocations of word relocations, PLT
// entries, GOT, TLS and FDPIC types are computed in arm-reloc-dynamic.cc,
// arm-reloc-got.cc and arm-reloc-fdpic.cc.
#include <cstdlib>
#include <cstring>

#include "objfile/arm/arm-glue.h"
#include "objfile/arm/arm-reloc-context.h"
#include "objfile/arm/arm-relocate.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf/elf-attrs.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"

using namespace arm_reloc;

namespace {


// Computes one ARM or Thumb relocation of a final link and writes the result into the section
// contents. elf32_arm_final_link_relocate fills a reloc_context with the place P, the symbol value
// S, the addend and the Thumb bit T, settles the real type and the PLT use, and passes the context
// to the helper for that type. Branch helpers may replace S with a stub or PLT address before they
// encode. Some helpers store the instruction before they report an overflow, so a failing status
// does not mean that the contents are unchanged.
int64_t sign_extend(uint64_t v, unsigned top_bit) {
  const uint64_t sign = uint64_t(1) << top_bit;
  v &= (sign << 1) - 1;
  // Flipping the sign bit and subtracting it extends the sign without a branch. With top_bit 15,
  // 0xfffe becomes 0x7ffe - 0x8000 = -2, while 0x7ffe comes back unchanged.
  return int64_t((v ^ sign) - sign);
}

bool is_tls_descriptor_type(unsigned t) {
  return t == R_ARM_TLS_GOTDESC || t == R_ARM_TLS_CALL || t == R_ARM_TLS_DESCSEQ ||
         t == R_ARM_THM_TLS_CALL || t == R_ARM_THM_TLS_DESCSEQ;
}



// The REL addend of the description: the field by its size, masked and
// sign-extended at the mask's top bit, then shifted back.
void read_addend(reloc_context &c) {
  // A RELA link takes the addend from the entry and does not look at the contents for it.
  if (!c.t->use_rel) {
    c.A = uint64_t(c.rel->r_addend);
    c.signed_A = c.rel->r_addend;
    return;
  }
  uint64_t field = 0;
  switch (c.howto->size) {
    case 4: field = c.word(); break;
    case 2: field = arm_get16(c.at(), c.big); break;
    case 1: field = *c.at(); break;
    default: break;
  }
  const uint64_t mask = c.howto->source_mask;
  field &= mask;
  // For an unbroken mask this is its top bit. With mask 0xffffff and a right shift of 2, the field
  // 0xfffffe gives signed_A = -8 and A = 0x3fffff8. Types whose immediate is split over the
  // instruction decode it again in their own helpers.
  const uint64_t sign = mask & ~(mask >> 1);
  const int64_t s = int64_t((field ^ sign) - sign);
  c.A = field << c.howto->right_shift;
  c.signed_A = int64_t(uint64_t(s) << c.howto->right_shift);
}

// The stub choice for a branch at P to S.
arm_stub_choice choose_stub(reloc_context &c) {
  arm_stub_request q;
  q.r_type = c.r_type;
  q.branch_type = c.branch_type;
  q.location = c.P;
  q.destination = c.S;
  q.symbol_absolute = c.sym_sec && qel_is_abs_section(c.sym_sec);
  q.has_plt_entry = c.has_plt;
  q.plt_entry_address = c.plt_address;
  q.pic = qel_link_pic(c.link) || c.t->pic_veneers;
  q.blx_available = c.t->blx_available != 0;
  q.pure_code_section =
      (elf_section_data(c.section)->this_hdr.sh_flags & SHF_ARM_PURECODE) != 0;
  // The header flags tell about interworking only for a real ELF input, so linker-made files are
  // left out. The interworking flag is consulted only for files of EABI version 0.
  if (c.sym_sec && c.sym_sec->owner && qel_is_elf_file(c.sym_sec->owner) &&
      !(c.sym_sec->owner->flags & FILE_LINKER_CREATED)) {
    const uint64_t flags = elf_tdata(c.sym_sec->owner)->elf_header.e_flags;
    q.target_lacks_interworking =
        elf32_arm_eabi_version(flags) == 0 && !(flags & EF_ARM_INTERWORK);
  }
  q.arch = c.arch;
  arm_stub_choice choice = elf32_arm_choose_stub_kind(q);
  if (choice.kind != STUB_NONE && choice.caller_mode)
    _qel_report_error("%pB(%s): warning: interworking not enabled; first occurrence: %pB: %s call to %s",
                      c.sym_sec->owner, c.name, c.input, choice.caller_mode,
                      choice.callee_mode);
  // The choice's branch type is taken over even when no stub is needed, so callers must test
  // c.branch_type after this call and not before. c.T keeps the value it had.
  c.branch_type = choice.branch_type;
  return choice;
}

// The stub's address replaces S; answers whether one was found.
elf32_arm_stub_entry *use_stub(reloc_context &c, uint32_t kind) {
  // The entry is returned even when it has no section yet; S is unchanged in that case, so callers
  // must test stub_section as well as the pointer.
  elf32_arm_stub_entry *stub =
      elf32_arm_find_stub_entry(c.section, c.sym_sec, c.h, c.rel, c.t, kind);
  if (stub && stub->stub_section) {
    c.S = elf32_arm_output_address(stub->stub_section) + stub->stub_offset;
    // A stub in front of a PLT entry gives the branch a real target, so the symbol no longer
    // counts as unresolved.
    if (c.has_plt) *c.unresolved = false;
  }
  return stub;
}

// A branch that cannot change state itself reaches code of the other
// state only through a stub: without one, the branch would run the
// target in the wrong state, so the relocation is refused instead.
bool state_change_without_stub(const reloc_context &c, bool thumb_caller,
                               const elf32_arm_stub_entry *stub) {
  if (stub && stub->stub_section) return false;
  if (c.branch_type != (thumb_caller ? BRANCH_TO_ARM : BRANCH_TO_THUMB)) return false;
  const unsigned r = c.r_type;
  // Only the two call types can be turned into BLX and change state by themselves. Jumps, and
  // R_ARM_PLT32, need a stub even where BLX exists.
  const bool call = r == R_ARM_CALL || r == R_ARM_THM_CALL;
  return !call || !c.t->blx_available;
}

// A section the relocation needs that the link did not make (or gave no
// place in the output): the relocation is refused with its name.
qel_reloc_status_type missing_section(const reloc_context &c, const char *name) {
  // The text is built only when the caller gave a place for it; the status is the same either way.
  if (c.error_text)
    *c.error_text = qel_temp_printf("%s needs the %s section, which this link did not make",
                                    c.howto->name, name);
  return RELOC_STATUS_DANGEROUS;
}

qel_reloc_status_type no_stub(const reloc_context &c, bool thumb_caller) {
  if (c.error_text)
    *c.error_text = qel_temp_printf("%s branch to %s code of `%s' needs a stub the link did not make",
                                    thumb_caller ? "Thumb" : "ARM",
                                    thumb_caller ? "ARM" : "Thumb", c.name);
  return RELOC_STATUS_DANGEROUS;
}

status word_or_branch(reloc_context &c) {
  const unsigned r = c.r_type;
  // These types go straight to the PLT entry. CALL, JUMP24 and PLT32 wait for the stub choice
  // below, since the way to a PLT entry may itself need a stub.
  if (c.has_plt && (r == R_ARM_PC24 || r == R_ARM_XPC25 || r == R_ARM_PREL31)) {
    if (c.h && !elf32_arm_entry(c.h)->is_iplt &&
        _qel_elf_symbol_binds_locally(c.h, c.link, true))
      QEL_ASSERT_FAILED();
    *c.unresolved = false;
    return c.generic(c.plt_address);
  }
  // This must come before the plain word cases, which would otherwise store a final value in a
  // word that needs a dynamic relocation.
  if (needs_dynamic_reloc(c)) return dynamic_word(c);
  const uint32_t w = c.word();
  switch (r) {
    case R_ARM_ABS32:
      // The Thumb bit is set after the addition, so an address taken from a word keeps the state
      // of its target: S 0x8000 and addend 4 give 0x8005 for Thumb code. The NOI types below leave
      // the bit out.
      c.put_word(uint32_t((c.S + c.A) | c.T));
      return OK;
    case R_ARM_REL32:
      c.put_word(uint32_t(((c.S + c.A) | c.T) - c.P));
      return OK;
    case R_ARM_ABS32_NOI:
      c.put_word(uint32_t(c.S + c.A));
      return OK;
    case R_ARM_REL32_NOI:
      c.put_word(uint32_t(c.S + c.A - c.P));
      return OK;
    case R_ARM_PREL31: {
      const uint32_t v = uint32_t(c.S + c.signed_A - c.P);
      // Bit 31 of the word is not part of the field and is kept as found.
      c.put_word((w & 0x80000000u) | (v & 0x7fffffffu) | c.T);
      // A value fits 31 signed bits only if bits 30 and 31 agree: 0x40000000 overflows, 0xc0000000
      // does not. The word is already stored by then, and a weak undefined symbol is let through.
      if (((v >> 30) & 1) != (v >> 31) && !weak_undefined(c.h)) return OVERFLOW;
      return OK;
    }
    default:
      break;
  }

  // The ARM branches.
  elf32_arm_stub_entry *stub = nullptr;
  uint32_t kind = STUB_NONE;
  if (r == R_ARM_XPC25 && c.branch_type != BRANCH_TO_THUMB)
    _qel_report_error("%pB: warning: %s BLX instruction targets %s function '%s'", c.input,
                      "ARM", "ARM", c.h ? c.name : "(local)");
  // An R_ARM_PC24 to Thumb code goes through the interworking glue and returns at once, so it
  // never reaches the BLX rewriting below, which serves R_ARM_CALL only.
  if (r == R_ARM_PC24 && c.branch_type == BRANCH_TO_THUMB) {
    return elf32_arm_branch_via_arm_glue(c.link, c.name, c.input, c.output, c.section,
                                         c.contents, c.sym_sec, c.rel->r_offset, c.signed_A,
                                         c.S, c.error_text)
               ? OK
               : RELOC_STATUS_DANGEROUS;
  }
  if (r == R_ARM_CALL || r == R_ARM_JUMP24 || r == R_ARM_PLT32) {
    kind = choose_stub(c).kind;
    if (kind != STUB_NONE) {
      stub = use_stub(c, kind);
      // A weak undefined target is excused because the branch is replaced by a no-op further down.
      if (state_change_without_stub(c, false, stub) && !weak_undefined(c.h))
        return no_stub(c, false);
    } else if (c.has_plt) {
      // The PLT entry is entered in ARM state here, so the branch type becomes ARM and a BL is not
      // turned into BLX.
      c.S = c.plt_address;
      c.branch_type = BRANCH_TO_ARM;
      *c.unresolved = false;
    }
  }
  // The second half covers a local relocation with a real symbol index whose section is the
  // undefined one. Index 0 means no symbol and is left to the normal computation.
  const bool to_nothing = (c.h && weak_undefined(c.h) && !c.has_plt) ||
                          (!c.h && (c.rel->r_info >> 8) != 0 && c.sym_sec &&
                           qel_is_und_section(c.sym_sec));
  if (to_nothing) {
    // The branch becomes a no-op under the same condition code, so execution falls through to the
    // next instruction. Outputs without the NOP hint get "mov r0, r0", which every ARM core runs.
    const uint32_t nop = elf32_arm_output_has_arm_nop(c.output) ? 0x0320f000u : 0x01a00000u;
    c.put_word((w & 0xf0000000u) | nop);
    return OK;
  }
  // The addend normally carries the -8 that makes up for the ARM pipeline. With S 0x9000, P 0x8000
  // and addend -8 the byte offset is 0xff8, and the field after a shift of 2 is 0x3fe.
  const int64_t byte_offset = int64_t(c.S) + c.signed_A - int64_t(c.P);
  const int64_t offset = byte_offset >> c.howto->right_shift;
  const int64_t dst = int64_t(c.howto->destination_mask);
  // The limits follow from the mask: 0xffffff allows -0x800000 to 0x7fffff words, about 32 MB each
  // way. On overflow the instruction is left as it was.
  if (offset > (dst >> 1) || offset < -((dst + 1) >> 1)) return OVERFLOW;
  uint32_t insn = (w & ~uint32_t(dst)) | (uint32_t(offset) & uint32_t(dst));
  if (r == R_ARM_CALL) {
    const bool served = stub && stub->stub_section;
    if (c.branch_type == BRANCH_TO_THUMB) {
      if (served) {
        // A call served by a stub must be a plain BL even if the input held a BLX, so 0xfa in the
        // top byte becomes 0xeb.
        insn = (insn & ~0x10000000u) | 0x01000000u;
      } else {
        // In BLX bit 24 holds bit 1 of the offset, because Thumb code may start on a halfword: an
        // offset of 0x102 sets it, 0x104 clears it. Setting bit 28 turns the "always" condition
        // 0xe into the 0xf that BLX needs.
        insn = (insn & ~0x01000000u) | (uint32_t((byte_offset >> 1) & 1) << 24) | 0x10000000u;
      }
    } else if (c.branch_type != BRANCH_UNKNOWN || served) {
      // A target of unknown state reached without a stub keeps whichever of BL and BLX the input
      // had.
      insn = (insn & ~0x10000000u) | 0x01000000u;
    }
  }
  c.put_word(insn);
  return OK;
}

// Thumb BL, BLX and B.W.
status thumb_branch24(reloc_context &c) {
  const unsigned r = c.r_type;
  uint32_t upper = c.upper(), lower = c.lower();
  int64_t addend = c.signed_A;
  if (c.t->use_rel) {
    const uint32_t s = (upper >> 10) & 1;
    // J1 and J2 are stored as the inverse of the offset bits xored with the sign, so they are
    // turned back before the field is put together. The pair f7ff fffe decodes to 0x1fffffc, which
    // is -4.
    const uint32_t i1 = ~((lower >> 13) ^ s) & 1, i2 = ~((lower >> 11) ^ s) & 1;
    const uint64_t field = uint64_t(s) << 24 | uint64_t(i1) << 23 | uint64_t(i2) << 22 |
                           uint64_t(upper & 0x3ff) << 12 | uint64_t(lower & 0x7ff) << 1;
    addend = sign_extend(field, 24);
  }
  if (weak_undefined(c.h) && !c.has_plt) {
    // With Thumb-2 one wide NOP fills both halfwords. Without it, 0xe000 branches to P + 4, just
    // past the pair, so the second halfword is never run.
    if (elf32_arm_output_has_thumb2(c.arch))
      c.put_pair(0xf3af, 0x8000);
    else
      c.put_pair(0xe000, 0xbf00);
    return OK;
  }
  if (r == R_ARM_THM_XPC22 && c.branch_type == BRANCH_TO_THUMB)
    _qel_report_error("%pB: warning: %s BLX instruction targets %s function '%s'", c.input,
                      "Thumb", "Thumb", c.h ? c.name : "(local)");
  const bool blx_ok = c.t->blx_available != 0;
  // Bit 12 of the second halfword tells BL (set) from BLX (clear). It is set from the target's
  // state first; the stub and PLT cases below may change it again.
  if ((r == R_ARM_THM_CALL || r == R_ARM_THM_JUMP24) && !c.has_plt) {
    if (c.branch_type == BRANCH_TO_ARM && r == R_ARM_THM_CALL && blx_ok)
      lower = (lower & ~0x1000u) | 0x0800u;
    else if (c.branch_type == BRANCH_TO_THUMB && r == R_ARM_THM_CALL && blx_ok)
      lower |= 0x1800u;
  }
  uint32_t kind = STUB_NONE;
  if (r == R_ARM_THM_CALL || r == R_ARM_THM_JUMP24) {
    kind = choose_stub(c).kind;
    if (kind != STUB_NONE) {
      elf32_arm_stub_entry *stub = use_stub(c, kind);
      if (state_change_without_stub(c, true, stub)) return no_stub(c, true);
      const bool found = stub && stub->stub_section;
      // The call lands in the stub and not in the function, so the stub's first state decides: one
      // that starts in ARM code has to be entered with BLX.
      if (r == R_ARM_THM_CALL && blx_ok &&
          ((found && !stub_starts_in_thumb(stub->stub_kind)) ||
           c.branch_type != BRANCH_TO_THUMB))
        lower = (lower & ~0x1000u) | 0x0800u;
    } else if (c.has_plt) {
      c.S = c.plt_address;
      *c.unresolved = false;
      // A BLX call enters the ARM entry directly. A jump, or a call without BLX, aims at the Thumb
      // stub four bytes before it. In a Thumb-only output the entry itself is Thumb code, so
      // neither change is made.
      if (r == R_ARM_THM_CALL && blx_ok && !elf32_arm_output_is_thumb_only(c.arch))
        lower = (lower & ~0x1000u) | 0x0800u;
      else if (!elf32_arm_output_is_thumb_only(c.arch))
        c.S -= 4;
    }
  }
  int64_t offset = int64_t(c.S) + addend - int64_t(c.P);
  // The range is taken from the exact offset, before the rounding for BLX, and counts halfwords.
  const int64_t checked = offset >> 1;
  // Bit 14 separates the calls from B.W, which has it clear, so a jump is never rounded as a BLX.
  const bool blx = (lower & 0x1000u) == 0 && (lower & 0x4000u) != 0;
  // BLX counts from the PC rounded down to a word. With P 0x8002, S 0x9000 and addend -4 the
  // offset 0xffa becomes 0xffc, and 0x8004 + 0xffc is 0x9000.
  if (blx) offset = (offset + 2) & ~int64_t(3);
  const uint32_t s = offset < 0 ? 1 : 0;
  // This is the inverse of the decoding above; the masks keep the opcode bits, bit 12 among them,
  // so the BL or BLX choice survives.
  const uint32_t j1 = (~((uint32_t(offset >> 23) & 1) ^ s)) & 1;
  const uint32_t j2 = (~((uint32_t(offset >> 22) & 1) ^ s)) & 1;
  upper = (upper & 0xf800u) | s << 10 | (uint32_t(offset >> 12) & 0x3ffu);
  lower = (lower & 0xd000u) | j1 << 13 | j2 << 11 | (uint32_t(offset >> 1) & 0x7ffu);
  c.put_pair(upper, lower);
  // With the Thumb-2 form the reach is 2^23 halfwords, 16 MB each way; the older pair reaches 4
  // MB.
  const int64_t reach = elf32_arm_output_has_thumb2_bl(c.arch) ? int64_t(1) << 23
                                                               : int64_t(1) << 21;
  return checked >= -reach && checked < reach ? OK : OVERFLOW;
}

status thumb_jump19(reloc_context &c) {
  uint32_t upper = c.upper(), lower = c.lower();
  int64_t addend = c.signed_A;
  if (c.t->use_rel) {
    // Unlike in BL, the J bits are plain offset bits here: bit 11 of the second halfword is offset
    // bit 19 and bit 13 is offset bit 18, with no xor by the sign.
    const uint64_t field = uint64_t((upper >> 10) & 1) << 20 | uint64_t((lower >> 11) & 1) << 19 |
                           uint64_t((lower >> 13) & 1) << 18 | uint64_t(upper & 0x3f) << 12 |
                           uint64_t(lower & 0x7ff) << 1;
    addend = sign_extend(field, 20);
  }
  // The branch cannot change state, so it enters the PLT through the Thumb stub four bytes before
  // the entry. This is done before the stub choice, which then sees the moved destination.
  if (c.has_plt) {
    c.S = c.plt_address - 4;
    *c.unresolved = false;
  }
  const uint32_t kind = choose_stub(c).kind;
  if (kind != STUB_NONE && state_change_without_stub(c, true, use_stub(c, kind)))
    return no_stub(c, true);
  const int64_t offset = int64_t(c.S) + addend - int64_t(c.P);
  const uint32_t o = uint32_t(offset);
  upper = (upper & 0xfbc0u) | ((o >> 10) & 0x400u) | ((o >> 12) & 0x3fu);
  lower = (lower & 0xd000u) | ((o >> 5) & 0x2000u) | ((o >> 8) & 0x800u) | ((o >> 1) & 0x7ffu);
  c.put_pair(upper, lower);
  // The reach is 1 MB back and 1 MB less 2 bytes forward. The instruction is stored in either
  // case.
  return offset >= -0x100000 && offset <= 0xffffe ? OK : OVERFLOW;
}

// CBZ/CBNZ, B (16-bit) and B<cond> (16-bit).
status thumb_short_branch(reloc_context &c) {
  const unsigned r = c.r_type;
  // The limits count halfwords: a bit_size of 11 gives -1024 to 1023. CBZ and CBNZ branch forward
  // only, so their minimum is 0.
  const int64_t max = (int64_t(1) << (c.howto->bit_size - 1)) - 1;
  const int64_t min = r == R_ARM_THM_JUMP6 ? 0 : -(max + 1);
  uint16_t h = arm_get16(c.at(), c.big);
  int64_t addend = c.signed_A;
  if (r == R_ARM_THM_JUMP6 && c.t->use_rel)
    addend = int64_t(((h >> 9) & 1) << 6 | ((h >> 3) & 0x1f) << 1);
  const int64_t offset = (int64_t(c.S) + addend - int64_t(c.P)) >> 1;
  // CBZ and CBNZ split the offset: its low five halfword bits go to bits 3 to 7 and the next one
  // to bit 9. The other short branches have one unbroken field.
  if (r == R_ARM_THM_JUMP6)
    h = uint16_t((h & ~0x2f8u) | (uint32_t(offset & 0x1f) << 3) | (uint32_t((offset >> 5) & 1) << 9));
  else
    h = uint16_t((h & ~c.howto->destination_mask) | (uint64_t(offset) & c.howto->destination_mask));
  arm_put16(c.at(), h, c.big);
  return offset >= min && offset <= max ? OK : OVERFLOW;
}

status movw_movt(reloc_context &c) {
  const unsigned r = c.r_type;
  const bool thumb = (r >= R_ARM_THM_MOVW_ABS_NC && r <= R_ARM_THM_MOVT_PREL) ||
                     (r >= R_ARM_THM_MOVW_BREL_NC && r <= R_ARM_THM_MOVW_BREL);
  uint32_t upper = 0, lower = 0, w = 0;
  int64_t addend = c.signed_A;
  if (thumb) {
    upper = c.upper();
    lower = c.lower();
    // The Thumb immediate lies in four pieces, imm4:i:imm3:imm8, the ARM one below in two,
    // imm4:imm12. Both are read as signed 16-bit addends.
    if (c.t->use_rel)
      addend = sign_extend((upper & 0xf) << 12 | ((upper >> 10) & 1) << 11 |
                               ((lower >> 12) & 7) << 8 | (lower & 0xff),
                           15);
  } else {
    w = c.word();
    if (c.t->use_rel) addend = sign_extend(((w >> 16) & 0xf) << 12 | (w & 0xfff), 15);
  }
  qel_vma value = c.S + qel_vma(addend);
  const bool prel = r == R_ARM_MOVW_PREL_NC || r == R_ARM_MOVT_PREL ||
                    r == R_ARM_THM_MOVW_PREL_NC || r == R_ARM_THM_MOVT_PREL;
  // Only the PREL types subtract the place. The BREL types are computed as S plus addend, as with
  // a base of zero.
  if (prel) value -= c.P;
  // Of the types handled here, only the two BREL forms without "NC" check that the value fits 16
  // bits; the others keep their half of a larger value.
  if ((r == R_ARM_MOVW_BREL || r == R_ARM_THM_MOVW_BREL) && (value & 0xffffffffu) > 0xffff)
    return OVERFLOW;
  const bool movt = r == R_ARM_MOVT_ABS || r == R_ARM_MOVT_PREL || r == R_ARM_MOVT_BREL ||
                    r == R_ARM_THM_MOVT_ABS || r == R_ARM_THM_MOVT_PREL ||
                    r == R_ARM_THM_MOVT_BREL;
  // MOVW takes the low half with the Thumb bit, MOVT the high half without it. For Thumb code at
  // 0x12345678 the pair holds 0x5679 and 0x1234.
  const uint32_t v = movt ? uint32_t(value >> 16) & 0xffff : uint32_t(value | c.T) & 0xffff;
  if (thumb) {
    upper = (upper & 0xfbf0u) | ((v >> 12) & 0xf) | (((v >> 11) & 1) << 10);
    lower = (lower & 0x8f00u) | (((v >> 8) & 7) << 12) | (v & 0xff);
    c.put_pair(upper, lower);
  } else {
    // The top four bits move up to bits 16 to 19: 0x5679 is stored as 5 there and 0x679 at the
    // bottom.
    c.put_word((w & 0xfff0f000u) | (v & 0xfff) | ((v & 0xf000) << 4));
  }
  return OK;
}

// ADDW/SUBW from PC and LDR.W (literal).
status thumb_pc12(reloc_context &c) {
  uint32_t upper = c.upper(), lower = c.lower();
  const uint32_t insn = upper << 16 | lower;
  // These instructions count from the PC rounded down to a word, so the place is rounded in the
  // same way.
  const qel_vma base = c.P & ~qel_vma(3);
  if (c.r_type == R_ARM_THM_ALU_PREL_11_0) {
    int64_t addend = c.signed_A;
    if (c.t->use_rel) {
      addend = int64_t(((insn >> 26) & 1) << 11 | ((insn >> 12) & 7) << 8 | (insn & 0xff));
      // Bits 20 to 23 are zero in ADDW and not in SUBW, so they give the addend its sign.
      if (insn & 0xf00000) addend = -addend;
    }
    const int64_t relocation = int64_t(int32_t(uint32_t(c.S + qel_vma(addend) - base)));
    const uint64_t magnitude = uint64_t(relocation < 0 ? -relocation : relocation);
    const uint32_t m = uint32_t(magnitude) | c.T;
    uint32_t out = (insn & 0xfb0f8f00u) | (m & 0xff) | ((m & 0x700) << 4) | ((m & 0x800) << 15);
    // The sign of the result picks the instruction anew: these bits make it a SUBW, and without
    // them it is an ADDW, whatever the input held.
    if (relocation < 0) out |= 0xa00000u;
    c.put_pair(out >> 16, out & 0xffff);
    return magnitude > 0xfff ? OVERFLOW : OK;
  }
  int64_t addend = c.signed_A;
  if (c.t->use_rel) {
    addend = int64_t(lower & 0xfff);
    if (!(insn & (1u << 23))) addend = -addend;
  }
  const int64_t relocation = int64_t(int32_t(uint32_t(c.S + qel_vma(addend) - base)));
  // Only loads from 0 to 4095 bytes ahead are accepted, which is why the "add" bit can be set
  // without a test below. A value out of range leaves the instruction as it was.
  if (relocation < 0 || relocation > 0xfff) return OVERFLOW;
  upper |= 0x80;
  lower = (lower & 0xf000u) | uint32_t(relocation);
  c.put_pair(upper, lower);
  return OK;
}

status thumb_alu_abs(reloc_context &c) {
  uint16_t h = arm_get16(c.at(), c.big);
  const uint64_t addend = c.t->use_rel ? (h & 0xff) : c.A;
  // The four types are numbered in a row, one for each byte of the address: for 0x12345678, G0
  // stores 0x78 and G3 stores 0x12.
  const unsigned shift = (c.r_type - R_ARM_THM_ALU_ABS_G0_NC) * 8;
  const uint32_t v = uint32_t(((c.S + addend) | c.T) >> shift);
  arm_put16(c.at(), uint16_t((h & 0xff00u) | (v & 0xff)), c.big);
  return OK;
}

status branch_future(reloc_context &c) {
  uint32_t upper = c.upper(), lower = c.lower();
  const unsigned r = c.r_type;
  int64_t addend = c.signed_A;
  // Offset bits 2 to 11 lie in bits 1 to 10 of the second halfword and offset bit 1 in its bit 11.
  // Bit 0 has no place in the instruction and is dropped again when the offset is written.
  const uint64_t low = ((lower >> 1) & 0x3ff) << 2 | ((lower >> 11) & 1) << 1 | 1;
  if (c.t->use_rel) {
    // The three types differ in the width of the high part, which starts at offset bit 12: five
    // bits, one bit or seven. The sign bit is therefore 16, 12 or 18.
    if (r == R_ARM_THM_BF16)
      addend = sign_extend(uint64_t(upper & 0x1f) << 12, 16) | int64_t(low);
    else if (r == R_ARM_THM_BF12)
      addend = sign_extend(uint64_t(upper & 1) << 12, 12) | int64_t(low);
    else
      addend = sign_extend(uint64_t(upper & 0x7f) << 12, 18) | int64_t(low);
  }
  const uint32_t offset = uint32_t(c.S + qel_vma(addend) - c.P);
  if (r == R_ARM_THM_BF16)
    upper = (upper & 0xffe0u) | ((offset >> 12) & 0x1f);
  else if (r == R_ARM_THM_BF12)
    upper = (upper & 0xfffeu) | ((offset >> 12) & 0x1);
  else
    upper = (upper & 0xff80u) | ((offset >> 12) & 0x7f);
  lower = (lower & 0xf001u) | (((offset >> 1) & 1) << 11) | ((offset >> 1) & 0x7fe);
  c.put_pair(upper, lower);
  return OK;
}

// The ARM modified immediate of an ALU instruction.
uint32_t arm_immediate(uint32_t insn) {
  const uint32_t imm = insn & 0xff, rot = ((insn >> 8) & 0xf) * 2;
  // The rotation is twice the four-bit field: 0x4ff means 0xff rotated right by 8, or 0xff000000.
  // A zero rotation is kept apart because a shift by 32 is undefined.
  return rot ? (imm >> rot) | (imm << (32 - rot)) : imm;
}

status group_reloc(reloc_context &c) {
  const unsigned r = c.r_type;
  const bool pc_form = r == R_ARM_LDR_PC_G0 || (r >= R_ARM_ALU_PC_G0_NC && r <= 69);
  // PC forms count from the place. SB forms count from the start of the symbol's output section,
  // or from 0 when there is none.
  const qel_vma base = pc_form                                ? c.P
                       : c.sym_sec && c.sym_sec->output_section ? c.sym_sec->output_section->vma
                                                                : 0;
  // Per form: its first type of the PC and the SB ranges.
  enum { ALU, LDR, LDRS, LDC } form;
  int group = 0;
  // Each run of five ALU types goes G0_NC, G0, G1_NC, G1, G2, so the group cannot be had by a
  // subtraction.
  static const int alu_groups[5] = {0, 0, 1, 1, 2};
  if (r >= 57 && r <= 61) {
    form = ALU, group = alu_groups[r - 57];
  } else if (r >= 70 && r <= 74) {
    form = ALU, group = alu_groups[r - 70];
  } else if (r == R_ARM_LDR_PC_G0) {
    form = LDR, group = 0;
  } else if (r == 62 || r == 63) {
    // This run starts at G1, since the G0 member is R_ARM_LDR_PC_G0 with a number of its own; 62
    // therefore gives group 1.
    form = LDR, group = int(r - 61);
  } else if (r >= 75 && r <= 77) {
    form = LDR, group = int(r - 75);
  } else if (r >= 64 && r <= 66) {
    form = LDRS, group = int(r - 64);
  } else if (r >= 78 && r <= 80) {
    form = LDRS, group = int(r - 78);
  } else if (r >= 67 && r <= 69) {
    form = LDC, group = int(r - 67);
  } else if (r >= 81 && r <= 83) {
    form = LDC, group = int(r - 81);
  } else {
    // The branches above cover 57 to 83 and R_ARM_LDR_PC_G0, which are the types the dispatcher
    // sends here. A type added there needs a form here.
    QEL_INTERNAL_ERROR();
  }
  const uint32_t w = c.word();
  // One line names the place: the reason goes with the dangerous status.
  auto overflow = [&](qel_vma magnitude) {
    if (c.error_text)
      *c.error_text = qel_temp_printf("overflow whilst splitting %#lx for group relocation %s",
                                      (unsigned long)magnitude, c.howto->name);
    return RELOC_STATUS_DANGEROUS;
  };
  if (form == ALU) {
    int64_t addend = c.signed_A;
    if (c.t->use_rel) {
      const uint32_t opcode = (w >> 21) & 0xf;
      // Opcode 4 is ADD and 2 is SUB, whose immediate counts as a negative addend.
      if (opcode == 4) {
        addend = int64_t(arm_immediate(w));
      } else if (opcode == 2) {
        addend = -int64_t(arm_immediate(w));
      } else {
        if (c.error_text)
          *c.error_text = "only ADD or SUB instructions are allowed for ALU group relocations";
        return RELOC_STATUS_DANGEROUS;
      }
    }
    const int64_t value = int64_t(int32_t(uint32_t(((c.S - base) + qel_vma(addend)) | c.T)));
    const qel_vma magnitude = qel_vma(value < 0 ? -value : value) & 0xffffffffu;
    qel_vma residual = 0;
    const uint32_t encoded = elf32_arm_group_reloc_split(magnitude, group, &residual);
    // The sign of the value chooses ADD or SUB anew, so the magnitude stays positive and a
    // backward distance turns an ADD into a SUB.
    c.put_word((w & 0xff1ff000u) | encoded | (value >= 0 ? 0x800000u : 0x400000u));
    // The four NC types may leave a remainder, which later instructions of the sequence add. The
    // others must use up the whole value.
    const bool checked = !(r == 57 || r == 59 || r == 70 || r == 72);
    if (checked && residual != 0) return overflow(magnitude);
    return OK;
  }
  int64_t addend = c.signed_A;
  if (c.t->use_rel) {
    const bool up = (w >> 23) & 1;
    // Each load form has its own offset field: twelve plain bits, eight bits split into two
    // halves, or eight bits counting words.
    uint32_t imm = form == LDR    ? (w & 0xfff)
                   : form == LDRS ? ((w >> 8) & 0xf) << 4 | (w & 0xf)
                                  : (w & 0xff) * 4;
    addend = up ? int64_t(imm) : -int64_t(imm);
  }
  const int64_t value = int64_t(int32_t(uint32_t((c.S - base) + qel_vma(addend))));
  const qel_vma magnitude = qel_vma(value < 0 ? -value : value) & 0xffffffffu;
  qel_vma residual = 0;
  // A load of group n takes what the ALU instructions of the groups before it left over. Group 0
  // passes -1 and gets the whole magnitude. For 0x12345, a group 1 LDR is left with 0x345, which
  // fits its twelve bits.
  elf32_arm_group_reloc_split(magnitude, group - 1, &residual);
  const uint32_t up = value >= 0 ? 0x800000u : 0;
  switch (form) {
    case LDR:
      if (residual > 0xfff) return overflow(magnitude);
      c.put_word((w & 0xff7ff000u) | up | uint32_t(residual));
      break;
    case LDRS:
      if (residual > 0xff) return overflow(magnitude);
      c.put_word((w & 0xff7ff0f0u) | up | uint32_t(residual & 0xf) |
                 uint32_t((residual >> 4) << 8));
      break;
    default:
      // A coprocessor load counts words, so the remainder must be a multiple of 4 and at most
      // 1020.
      if (residual & ~qel_vma(0x3fc)) return overflow(magnitude);
      c.put_word((w & 0xff7fff00u) | up | uint32_t(residual >> 2));
      break;
  }
  return OK;
}

status v4bx(reloc_context &c) {
  // With the fix turned off the BX stays as it is.
  if (c.t->v4bx_fix == 0) return OK;
  const uint32_t w = c.word();
  // The relocation marks a BX; rewriting anything else would change code
  // the relocation knows nothing of.
  if ((w & 0x0ffffff0u) != 0x012fff10u) {
    if (c.error_text)
      *c.error_text = qel_temp_printf("R_ARM_V4BX marks the instruction '%#lx', which is no BX",
                                      (unsigned long)w);
    return RELOC_STATUS_DANGEROUS;
  }
  const uint32_t reg = w & 0xf;
  // BX becomes "mov pc, Rm" with its condition and register kept: 0xe12fff1e turns into
  // 0xe1a0f00e. BX pc takes this way in both modes and never asks for a veneer.
  if (c.t->v4bx_fix == 1 || reg == 15) {
    c.put_word((w & 0xf000000fu) | 0x01a0f000u);
    return OK;
  }
  const qel_vma veneer = elf32_arm_bx_glue_address(c.link, reg);
  // The branch keeps the condition of the BX. The 2 words taken off make up for the PC reading 8
  // bytes ahead: a veneer 0x1000 bytes away gives the field 0x3fe.
  c.put_word((w & 0xf0000000u) | 0x0a000000u |
             (uint32_t(((int64_t(veneer) - int64_t(c.P)) >> 2) - 2) & 0xffffffu));
  return OK;
}


// Old-style ALU immediates: one byte of the PC-relative value, placed with
// the rotation that puts it at its bit position.
status alu_pcrel(reloc_context &c) {
  const uint32_t w = c.word();
  const unsigned position = c.howto->bit_position;
  const qel_vma value = c.S + arm_immediate(w) - c.P;
  // The hardware rotates right by twice this field. A byte at bit 8 needs a rotation by 24, so the
  // field is 12; for bit 0 the mask turns 16 into 0.
  const uint32_t rotation = ((32 - position) / 2) & 0xf;
  c.put_word((w & 0xfffff000u) | (rotation << 8) | (uint32_t(value >> position) & 0xff));
  return OK;
}

}  // namespace

namespace arm_reloc {

// thumb_branch24 relies on this to choose BL or BLX into a stub. A new stub kind that begins with
// Thumb code has to be listed, or the call would enter it in ARM state. Asking about STUB_NONE is
// a caller's error.
bool stub_starts_in_thumb(uint32_t kind) {
  switch (kind) {
    case STUB_ABS_THUMB_ONLY:
    case STUB_ABS_V4T_THUMB_TO_ARM:
    case STUB_SHORT_V4T_THUMB_TO_ARM:
    case STUB_PIC_V4T_THUMB_TO_ARM:
    case STUB_PIC_THUMB_ONLY:
    case STUB_TLS_PIC_V4T_THUMB:
    case STUB_CMSE_GATEWAY:
    case STUB_ABS_THUMB2_ONLY:
    case STUB_ABS_THUMB2_PURE:
      return true;
    case STUB_NONE:
      QEL_ASSERT_FAILED();
      return false;
    default:
      return false;
  }
}

qel_vma tp_offset(const elf_linker_hash_table *htab, qel_vma address) {
  const asection *tls = htab->tls_section;
  if (!tls) return 0;
  const qel_vma align = qel_vma(1) << tls->alignment_power;
  // The thread pointer aims at an 8-byte block in front of the TLS data, rounded up to the
  // segment's alignment. With alignment 16 the first variable has offset 16, with alignment 4 it
  // has offset 8.
  return address - tls->vma + ((8 + align - 1) & ~(align - 1));
}

qel_vma dtp_offset(const elf_linker_hash_table *htab, qel_vma address) {
  return address - (htab->tls_section ? htab->tls_section->vma : 0);
}

}  // namespace arm_reloc

arm_output_arch elf32_arm_output_arch_of(qel *output) {
  arm_output_arch a;
  a.cpu_arch = int(qel_elf_obj_attr_int_value(output, OBJ_ATTR_PROC, 6));
  a.cpu_arch_profile = int(qel_elf_obj_attr_int_value(output, OBJ_ATTR_PROC, 7));
  a.thumb_isa_use = int(qel_elf_obj_attr_int_value(output, OBJ_ATTR_PROC, 9));
  return a;
}

bool elf32_arm_output_has_arm_nop(qel *output) {
  const uint32_t arch = qel_elf_obj_attr_int_value(output, OBJ_ATTR_PROC, 6);
  // A value above the known ones raises an assertion and gets no NOP hint, so a newer architecture
  // has to be considered here and in the list below.
  if (arch > 22) {
    QEL_ASSERT_FAILED();
    return false;
  }
  return arch == 8 || arch == 9 || arch == 10 || arch == 14 || arch == 15 || arch == 22;
}

// Repeatedly takes the highest eight-bit window off the value and returns the last one as an ARM
// immediate. For 0x12345 and group 0 the shift is 10, the window holds 0x12000, the residual is
// 0x345 and the result 0xb48, which is 0x48 rotated right by 22.
uint32_t elf32_arm_group_reloc_split(qel_vma value, int group, qel_vma *residual) {
  value &= 0xffffffffu;
  if (group < 0) {
    *residual = value;
    return 0;
  }
  qel_vma remaining = value, group_value = 0;
  int shift = 0;
  for (int k = 0; k <= group; k++) {
    shift = 0;
    if (remaining != 0) {
      // The search goes down in steps of two because an ARM immediate can be rotated by even
      // amounts only.
      for (int b = 30; b >= 0; b -= 2)
        if (remaining & (qel_vma(3) << b)) {
          // The window ends at the pair just found; near the bottom it stays at bit 0, since it
          // cannot move below the word.
          shift = b - 6 < 0 ? 0 : b - 6;
          break;
        }
    }
    group_value = remaining & (qel_vma(0xff) << shift);
    remaining &= ~group_value;
  }
  *residual = remaining;
  uint32_t encoded = uint32_t(group_value >> shift);
  // A value below 256 fits without rotation. Any other has a shift of at least 2, so the rotation
  // field is at most 15 and fits its four bits.
  if (group_value >= 256) encoded |= uint32_t((32 - shift) / 2) << 8;
  return encoded;
}

elf32_arm_stub_entry *elf32_arm_find_stub_entry(asection *section, asection *symbol_section,
                                                elf_link_hash_entry *entry,
                                                const Elf_Internal_Rela *rel,
                                                elf32_arm_linker_table *t, uint32_t kind) {
  if (!(section->flags & SECTION_CODE) || !t) return nullptr;
  // A branch from the secure gateway section itself gets no further stub, so asking for one means
  // that its destination is too far away.
  if (std::strncmp(section->name, ".gnu.sgstubs", 12) == 0) {
    asection *out = t->sg_stub_section ? t->sg_stub_section->output_section : nullptr;
    const qel_vma target = entry && symbol_section
                               ? elf32_arm_output_address(symbol_section) + entry->root.u.def.value
                               : 0;
    // The link fails; the branch itself is then refused as out of range.
    _qel_report_error("%pB(%pA): CMSE stub too far (%#lx) from destination (%#lx)",
                      section->owner, section, (unsigned long)(out ? out->vma : 0),
                      (unsigned long)target);
    qel_set_error(QEL_E_BAD_VALUE);
    return nullptr;
  }
  if (!t->stub_groups) return nullptr;
  // stub_groups is indexed by section id, so an id above the highest one counted must not reach
  // the lookup.
  if (section->id > t->highest_section_id) {
    QEL_ASSERT_FAILED();
    return nullptr;
  }
  // Sections of a group share stubs, so the stub is named after the group's link section and not
  // after the section that holds the branch.
  asection *link_section = t->stub_groups[section->id].link_sec;
  if (!link_section) return nullptr;
  auto *arm_entry = reinterpret_cast<elf32_arm_linker_entry *>(entry);
  // The cache holds one stub per symbol. It is used only if symbol, group and kind all agree,
  // since branches from another group or of another kind need a different stub.
  if (arm_entry && arm_entry->stub_cache && arm_entry->stub_cache->h == entry &&
      arm_entry->stub_cache->id_sec == link_section &&
      arm_entry->stub_cache->stub_kind == kind)
    return arm_entry->stub_cache;
  const unsigned r_type = unsigned(rel->r_info & 0xff);
  // The name has to be built from the same parts as when the stub was made. The lookup does not
  // create entries, so a difference would show up as a missing stub.
  const std::string name = elf32_arm_make_stub_name(
      link_section->id, entry ? entry->root.root.string : nullptr,
      symbol_section ? symbol_section->id : 0, unsigned(rel->r_info >> 8),
      uint32_t(rel->r_addend), kind, r_type);
  auto *stub = reinterpret_cast<elf32_arm_stub_entry *>(
      qel_hash_find(&t->stub_table, name.c_str(), false, false));
  if (arm_entry) arm_entry->stub_cache = stub;
  return stub;
}

qel_reloc_status_type elf32_arm_final_link_relocate(
    const reloc_howto_type *howto, qel *input, qel *output, asection *section,
    qel_byte *contents, const Elf_Internal_Rela *rel, qel_vma value, qel_link_info *link,
    asection *symbol_section, const char *symbol_name, unsigned symbol_type,
    arm_st_branch_type branch_type, elf_link_hash_entry *entry, bool *unresolved,
    const char **error_text) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t || !howto) return UNSUPPORTED;
  bool unresolved_flag = false;
  // With a local flag standing in for a null pointer, the helpers can store through c.unresolved
  // without testing it.
  if (!unresolved) unresolved = &unresolved_flag;
  reloc_context c{};
  c.t = t;
  c.howto = howto;
  c.input = input;
  c.output = output;
  c.section = section;
  c.contents = contents;
  c.rel = rel;
  c.link = link;
  c.sym_sec = symbol_section;
  c.name = symbol_name ? symbol_name : "";
  c.h = entry;
  c.unresolved = unresolved;
  c.error_text = error_text;
  c.big = elf32_arm_big_endian(input);
  c.S = value;
  c.branch_type = branch_type;
  c.symbol_type = symbol_type;
  c.P = elf32_arm_output_address(section) + rel->r_offset;
  c.r_symndx = rel->r_info >> 8;
  c.arch = elf32_arm_output_arch_of(output);

  // Set-up: the platform's choice for TARGET1/TARGET2, then the TLS
  // transitions of outputs other than shared objects.
  unsigned r = howto->type;
  if (r == R_ARM_TARGET2) r = t->target2_type;
  else if (r == R_ARM_TARGET1) r = t->target1_relative ? R_ARM_REL32 : R_ARM_ABS32;
  const bool shared = qel_link_output_kind_of(link) == LINK_OUTPUT_SHARED;
  // Outside shared objects the descriptor forms become initial-exec for a global symbol and
  // local-exec for a local one. Weak undefined symbols keep the original type.
  if (!shared && !weak_undefined(entry) && is_tls_descriptor_type(r))
    r = entry ? R_ARM_TLS_IE32 : R_ARM_TLS_LE32;
  // The description must follow the new type before read_addend runs, because the addend's size,
  // mask and shift come from it.
  if (r != howto->type) {
    howto = elf32_arm_howto_from_type(r);
    if (!howto) return UNSUPPORTED;
    c.howto = howto;
  }
  c.r_type = r;
  read_addend(c);

  c.dyn_value = c.S | (c.branch_type == BRANCH_TO_THUMB ? 1 : 0);
  c.dyn_type = symbol_type;
  c.resolved_to_zero = weak_undefined(entry) && (entry->visibility() != STV_DEFAULT ||
                                                 link->undefined_weak_rule == 0);
  // resolve_plt has to run before the Thumb-only test and the dispatch, which both depend on
  // c.has_plt.
  if (const status s = resolve_plt(c); s != OK) return s;

  // Thumb-only outputs cannot reach ARM code.
  if (elf32_arm_output_is_thumb_only(c.arch) &&
      (r == R_ARM_THM_CALL || r == R_ARM_THM_JUMP24)) {
    // On a Thumb-only output an absolute symbol marked as ARM is taken to be Thumb, with a
    // warning. Any other ARM target becomes unknown and is refused below, unless it is a weak
    // undefined symbol whose branch turns into a no-op.
    if (c.branch_type == BRANCH_TO_ARM && !c.has_plt) {
      if (symbol_section && qel_is_abs_section(symbol_section)) {
        c.branch_type = BRANCH_TO_THUMB;
        if (symbol_section->owner)
          _qel_report_error("warning: %pB(%s): Forcing bramch to absolute symbol in Thumb mode "
                            "(Thumb-only CPU) in %pB",
                            symbol_section->owner, c.name, input);
        else
          _qel_report_error("warning: (%s): Forcing branch to absolute symbol in Thumb mode "
                            "(Thumb-only CPU) in %pB",
                            c.name, input);
      } else {
        c.branch_type = BRANCH_UNKNOWN;
      }
    }
    if (c.branch_type == BRANCH_UNKNOWN && !(weak_undefined(entry) && !c.has_plt)) {
      if (symbol_section && symbol_section->owner)
        _qel_report_error("%pB(%s): Unknown destination type (ARM/Thumb) in %pB",
                          symbol_section->owner, c.name, input);
      else
        _qel_report_error("(%s): Unknown destination type (ARM/Thumb) in %pB", c.name, input);
      return UNSUPPORTED;
    }
  }
  // The Thumb bit is derived only now because the Thumb-only step above may have changed the
  // branch type.
  c.T = c.branch_type == BRANCH_TO_THUMB ? 1 : 0;

  switch (r) {
    case R_ARM_NONE:
      *unresolved = false;
      return OK;
    case R_ARM_GNU_VTENTRY:
    case R_ARM_GNU_VTINHERIT:
      return OK;
    case R_ARM_ABS32:
    case R_ARM_REL32:
    case R_ARM_ABS32_NOI:
    case R_ARM_REL32_NOI:
    case R_ARM_PREL31:
    case R_ARM_PC24:
    case R_ARM_CALL:
    case R_ARM_JUMP24:
    case R_ARM_PLT32:
    case R_ARM_XPC25:
      return word_or_branch(c);
    case R_ARM_ABS12: {
      const qel_vma v = uint32_t(c.S + c.A);
      if (v > 0xfff) return OVERFLOW;
      c.put_word((c.word() & 0xfffff000u) | uint32_t(v));
      return OK;
    }
    case R_ARM_ABS16: {
      const int64_t v = int32_t(uint32_t(c.S + c.A));
      // The range admits both signed and unsigned 16-bit values: -1 and 0xffff are stored as the
      // same halfword. R_ARM_ABS8 below does the same with -128 to 255.
      if (v < -0x8000 || v > 0xffff) return OVERFLOW;
      arm_put16(c.at(), uint16_t(v), c.big);
      return OK;
    }
    case R_ARM_ABS8: {
      const int64_t v = int32_t(uint32_t(c.S + c.A));
      if (v < -128 || v > 255) return OVERFLOW;
      *c.at() = qel_byte(v);
      return OK;
    }
    case R_ARM_THM_ABS5: {
      const uint16_t h = arm_get16(c.at(), c.big);
      const uint64_t addend =
          t->use_rel ? (h & howto->source_mask) >> howto->right_shift : c.A;
      const int64_t v = int32_t(uint32_t(c.S + addend));
      if (v < -0x10 || v > 0x1f) return OVERFLOW;
      arm_put16(c.at(), uint16_t((h & 0xf83fu) | (uint32_t(v & 0x1f) << 6)), c.big);
      return OK;
    }
    case R_ARM_ALU_PCREL_7_0:
    case R_ARM_ALU_PCREL_15_8:
    case R_ARM_ALU_PCREL_23_15:
      return alu_pcrel(c);
    case R_ARM_THM_PC8: {
      const uint16_t h = arm_get16(c.at(), c.big);
      // The usual bias of -4 is stored as the field 0xff: 0x3fc + 4, cut to 0x3fc, gives 0, and
      // less 4 gives -4. A field of 0 gives an addend of 0.
      const int64_t addend =
          t->use_rel ? int64_t(((uint32_t(h & 0xff) << 2) + 4) & 0x3fc) - 4 : c.signed_A;
      const uint32_t v = uint32_t((c.S + qel_vma(addend) - (c.P & 0x3fc)) >> 2) & 0xff;
      arm_put16(c.at(), uint16_t((h & 0xff00u) | v), c.big);
      return OK;
    }
    case R_ARM_THM_CALL:
    case R_ARM_THM_XPC22:
    case R_ARM_THM_JUMP24:
      return thumb_branch24(c);
    case R_ARM_THM_JUMP19:
      return thumb_jump19(c);
    case R_ARM_THM_JUMP6:
    case R_ARM_THM_JUMP11:
    case R_ARM_THM_JUMP8:
      return thumb_short_branch(c);
    case R_ARM_MOVW_ABS_NC:
    case R_ARM_MOVT_ABS:
    case R_ARM_MOVW_PREL_NC:
    case R_ARM_MOVT_PREL:
    case R_ARM_MOVW_BREL_NC:
    case R_ARM_MOVT_BREL:
    case R_ARM_MOVW_BREL:
    case R_ARM_THM_MOVW_ABS_NC:
    case R_ARM_THM_MOVT_ABS:
    case R_ARM_THM_MOVW_PREL_NC:
    case R_ARM_THM_MOVT_PREL:
    case R_ARM_THM_MOVW_BREL_NC:
    case R_ARM_THM_MOVT_BREL:
    case R_ARM_THM_MOVW_BREL:
      return movw_movt(c);
    case R_ARM_THM_ALU_PREL_11_0:
    case R_ARM_THM_PC12:
      return thumb_pc12(c);
    case R_ARM_THM_BF16:
    case R_ARM_THM_BF12:
    case R_ARM_THM_BF18:
      return branch_future(c);
    case R_ARM_V4BX:
      return v4bx(c);
    case R_ARM_GOTOFF32:
    case R_ARM_GOTPC: {
      // The GOT's output section is the origin; a link whose .got stayed
      // empty (no entries, only offsets from it) has its header in
      // .got.plt, where _GLOBAL_OFFSET_TABLE_ is.
      const asection *got = nullptr;
      // .got is preferred and .got.plt serves as the fallback, so the order of this list matters.
      for (const asection *s : {t->root.sgot, t->root.sgotplt})
        if (!got && s && s->output_section && !qel_is_abs_section(s->output_section)) got = s;
      if (!got) return missing_section(c, ".got");
      // R_ARM_GOTPC yields the GOT's own address and takes nothing from the symbol, so the symbol
      // counts as resolved.
      if (r == R_ARM_GOTPC) {
        *unresolved = false;
        return c.generic(got->output_section->vma);
      }
      return c.generic((c.S + c.T) - got->output_section->vma);
    }
    case R_ARM_GOT32:
    case R_ARM_GOT_PREL:
      return got_entry(c);
    case R_ARM_TLS_GD32:
    case R_ARM_TLS_IE32:
    case R_ARM_TLS_GOTDESC:
    case R_ARM_TLS_CALL:
    case R_ARM_TLS_DESCSEQ:
    case R_ARM_THM_TLS_CALL:
    case R_ARM_THM_TLS_DESCSEQ:
    case R_ARM_TLS_GD32_FDPIC:
    case R_ARM_TLS_IE32_FDPIC:
      return tls_got_entry(c);
    case R_ARM_TLS_LDM32:
    case R_ARM_TLS_LDM32_FDPIC:
      return tls_ldm(c);
    case R_ARM_GOTFUNCDESC:
    case R_ARM_GOTOFFFUNCDESC:
    case R_ARM_FUNCDESC:
      return fdpic_funcdesc(c);
    case R_ARM_TLS_LDO32:
      return c.generic(dtp_offset(&t->root, c.S));
    case R_ARM_TLS_LE32:
      // A local-exec access has its offset from the thread pointer fixed at link time, which a
      // shared object cannot know before it is loaded.
      if (shared) {
        if (error_text)
          *error_text = qel_temp_printf("%s relocation not permitted in shared object",
                                        howto->name);
        return RELOC_STATUS_DANGEROUS;
      }
      return c.generic(tp_offset(&t->root, c.S));
    default:
      if (r == R_ARM_LDR_PC_G0 || (r >= R_ARM_ALU_PC_G0_NC && r <= R_ARM_LDC_SB_G2))
        return group_reloc(c);
      if (r >= R_ARM_THM_ALU_ABS_G0_NC && r <= R_ARM_THM_ALU_ABS_G3_NC) return thumb_alu_abs(c);
      return UNSUPPORTED;
  }
}
