// TLS relaxation of AArch64 code sequences in a static link: which code a
// TLS relocation becomes for local exec or initial exec, and the rewrite
// of the instructions (and of the following relocations) that goes with
// it.  Instruction words are little-endian in either byte order.
#include "objfile/aarch64/aarch64-howto.h"
#include "objfile/aarch64/aarch64-reloc-apply.h"
#include "objfile/qel-util.h"

namespace {

using code_t = qel_reloc_code_real_type;

constexpr uint32_t NOP = 0xd503201f;
// The thread pointer goes to x1 when x0 already holds, or is about to receive, the offset of the
// variable.
constexpr uint32_t MRS_X1_TPIDR = 0xd53bd041;
constexpr uint32_t MRS_X0_TPIDR = 0xd53bd040;

// The words that differ between the two instances.
struct words {
  // Immediate fields are zero in these words, so that the relocation applied afterwards can fill
  // them. The add_tcb word adds the size of the thread control block to x0, 16 for LP64 and 8 for
  // ILP32, and rt_clear is a mask rather than an instruction.
  uint32_t movz_lsl16, movz_lsl32, movk, movk_lsl16, ldr_literal, add_x1_x0,
      add_imm, add_imm_lsl12, ldr_x0_x0, add_tcb, rt_clear;
};
constexpr words lp64 = {0xd2a00000, 0xd2c00000, 0xf2800000, 0xf2a00000,
                        0x58000000, 0x8b000020, 0x91000000, 0x91400020,
                        0xf9400000, 0x91004000, 0xffffffe0};
constexpr words ilp32 = {0x52a00000, 0x52c00000, 0x72800000, 0x72a00000,
                         0x18000000, 0x0b000020, 0x11000000, 0x11400020,
                         0xb9400000, 0x11002000, 0xbfffffe0};

// A sequence that is not as its first relocation says (damaged input):
// the rewrite goes on within the section and the relocation fails.
#define REPORT_BROKEN() (r.broken = true)

// State of one rewrite: the section contents, the relocation being relaxed and the end of its
// array. Trouble is noted in `broken` instead of stopping the work, and aarch64_tls_relax turns it
// into a failure at the end.
struct rewriter {
  qel *file;
  bool ilp32;
  qel_byte *contents;
  uint64_t size;  // of the contents: the sequence may claim words past it
  Elf_Internal_Rela *rel, *end;
  bool broken = false;

  bool fits(uint64_t offset) {
    // Testing offset against size first keeps the subtraction from wrapping. With size 10, offset
    // 6 leaves exactly 4 bytes and fits, while offset 7 leaves 3 and does not.
    if (offset <= size && size - offset >= 4) return true;
    broken = true;
    return false;
  }
  void put(uint64_t offset, uint32_t word) {
    if (fits(offset)) qel_store_le32(word, contents + offset);
  }
  uint32_t get(uint64_t offset) {
    // A word past the end reads as zero; the caller need not test for it because `broken` is
    // already set.
    return fits(offset) ? uint32_t(qel_load_le32(contents + offset)) : 0;
  }
  Elf_Internal_Rela *following(unsigned n) { return rel + n < end ? rel + n : nullptr; }
  unsigned type_bits() const { return ilp32 ? 8 : 32; }
  code_t code_of(const Elf_Internal_Rela *r) {
    const unsigned type = unsigned(r->r_info & qel_reloc_ones(type_bits()));
    const reloc_howto_type *h = ilp32 ? elf32_aarch64_howto_for_type(file, type)
                                      : elf64_aarch64_howto_for_type(file, type);
    // An unknown type reads as NONE, which none of the calls to expect ask for, so it counts as a
    // mismatch there.
    return h ? aarch64_code_of_howto(h) : QEL_RELOC_AARCH64_NONE;
  }
  // Gives `r` the ELF type of `code`, keeping its symbol (NONE: no symbol).
  void retype(Elf_Internal_Rela *r, code_t code) {
    const reloc_howto_type *table =
        ilp32 ? elf32_aarch64_howto_table : elf64_aarch64_howto_table;
    // The table is indexed by the distance of the code from QEL_RELOC_AARCH64_NULL, so its rows
    // have to keep the order of the codes.
    const uint64_t type = table[code - QEL_RELOC_AARCH64_NULL].type;
    if (code == QEL_RELOC_AARCH64_NONE) {
      r->r_info = type;
      r->r_addend = 0;
      return;
    }
    // Shifting down and up again drops the old type and keeps the symbol index: in ILP32, 0x0502
    // becomes 0x0500 plus the new type.
    r->r_info = ((r->r_info >> type_bits()) << type_bits()) | type;
  }
  void clear(Elf_Internal_Rela *r) {
    // Accepting null lets the result of expect or following be passed straight in, even when the
    // relocation was not there.
    if (r) retype(r, QEL_RELOC_AARCH64_NONE);
  }
  // The relocation `n` after this one must be `code` (at `offset` when
  // given): an assertion report otherwise.
  Elf_Internal_Rela *expect(unsigned n, code_t code, int64_t delta = -1) {
    Elf_Internal_Rela *r = following(n);
    if (!r || code_of(r) != code ||
        (delta >= 0 && r->r_offset != rel->r_offset + uint64_t(delta))) {
      broken = true;
      return nullptr;
    }
    return r;
  }
};

}  // namespace

// Only maps codes and touches no contents; relax writes the matching instructions. With `local`
// the thread-pointer offset is known at link time and goes into immediates, otherwise it is loaded
// from the GOT. Codes outside the switch come back unchanged, and NONE means that no field is left
// to fill.
code_t aarch64_tls_relaxed_code(code_t code, bool local, bool ilp32) {
  const code_t ie_lo12 = ilp32 ? QEL_RELOC_AARCH64_TLSIE_LD32_GOTTPREL_LO12_NC
                               : QEL_RELOC_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC;
  switch (code) {
    // The page half of a pair becomes the upper half of a MOVZ and MOVK pair. An offset of 0x12345
    // is then split into 1 here and 0x2345 in the low-12 partner.
    case QEL_RELOC_AARCH64_TLSGD_ADR_PAGE21:
    case QEL_RELOC_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21:
    case QEL_RELOC_AARCH64_TLSDESC_ADR_PAGE21:
      return local ? QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G1
                   : QEL_RELOC_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21;
    case QEL_RELOC_AARCH64_TLSGD_ADR_PREL21:
      return local ? QEL_RELOC_AARCH64_TLSLE_ADD_TPREL_HI12
                   : QEL_RELOC_AARCH64_TLSIE_LD_GOTTPREL_PREL19;
    case QEL_RELOC_AARCH64_TLSGD_ADD_LO12_NC:
    case QEL_RELOC_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC:
    case QEL_RELOC_AARCH64_TLSIE_LD32_GOTTPREL_LO12_NC:
    case QEL_RELOC_AARCH64_TLSDESC_LD64_LO12:
    case QEL_RELOC_AARCH64_TLSDESC_LD32_LO12_NC:
      return local ? QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G0_NC : ie_lo12;
    // The large sequence has room for three 16-bit parts, so its first relocation takes bits 32 to
    // 47 and the second bits 16 to 31.
    case QEL_RELOC_AARCH64_TLSGD_MOVW_G1:
    case QEL_RELOC_AARCH64_TLSDESC_OFF_G1:
      return local ? QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G2
                   : QEL_RELOC_AARCH64_TLSIE_MOVW_GOTTPREL_G1;
    case QEL_RELOC_AARCH64_TLSGD_MOVW_G0_NC:
    case QEL_RELOC_AARCH64_TLSDESC_OFF_G0_NC:
      return local ? QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G1_NC
                   : QEL_RELOC_AARCH64_TLSIE_MOVW_GOTTPREL_G0_NC;
    // For a local module the base is computed from the thread pointer, so these need no value;
    // otherwise the sequence stays as it was.
    case QEL_RELOC_AARCH64_TLSLD_ADD_LO12_NC:
    case QEL_RELOC_AARCH64_TLSLD_ADR_PAGE21:
    case QEL_RELOC_AARCH64_TLSLD_ADR_PREL21:
      return local ? QEL_RELOC_AARCH64_NONE : code;
    case QEL_RELOC_AARCH64_TLSDESC_LD_PREL19:
      return local ? QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G1
                   : QEL_RELOC_AARCH64_TLSIE_LD_GOTTPREL_PREL19;
    case QEL_RELOC_AARCH64_TLSDESC_ADR_PREL21:
      return local ? QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G0_NC : code;
    case QEL_RELOC_AARCH64_TLSDESC_LDR:
      return local ? QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G0_NC : QEL_RELOC_AARCH64_NONE;
    case QEL_RELOC_AARCH64_TLSDESC_ADD_LO12:
    case QEL_RELOC_AARCH64_TLSDESC_ADD:
    case QEL_RELOC_AARCH64_TLSDESC_CALL:
      return QEL_RELOC_AARCH64_NONE;
    default:
      return code;
  }
}

namespace {

// Returns RELOC_STATUS_CONTINUE while the relocation still has a value to install, and
// RELOC_STATUS_OK when the rewritten instruction is complete. The switch goes by the original
// code, not the relaxed one.
qel_reloc_status_type relax(rewriter &r, const words &w, code_t from, bool local) {
  Elf_Internal_Rela *rel = r.rel;
  const uint64_t at = rel->r_offset;
  switch (from) {
    case QEL_RELOC_AARCH64_TLSGD_ADR_PAGE21:
    case QEL_RELOC_AARCH64_TLSDESC_ADR_PAGE21:
      // For initial exec the ADRP stays, since only the GOT entry it points to differs.
      if (local) r.put(at, w.movz_lsl16);
      return RELOC_STATUS_CONTINUE;
    case QEL_RELOC_AARCH64_TLSGD_ADR_PREL21: {
      Elf_Internal_Rela *next = r.following(1);
      // The next relocation belongs to the call directly behind the ADR. Without it nothing is
      // rewritten, as its slot is needed below.
      if (!next || next->r_offset != at + 4) {
        REPORT_BROKEN();
        return RELOC_STATUS_CONTINUE;
      }
      if (local) {
        r.put(at, MRS_X1_TPIDR);
        r.put(at + 4, w.add_imm_lsl12);
        r.put(at + 8, w.add_imm);
        // The first word is now an MRS without an immediate, so this relocation moves on to the
        // ADD in the second word.
        rel->r_offset = at + 4;
        r.retype(rel, QEL_RELOC_AARCH64_TLSLE_ADD_TPREL_HI12);
        // The next relocation named the function that was called. Copying r_info gives it the
        // variable's symbol, and retype then changes only the type.
        next->r_info = rel->r_info;
        next->r_offset = at + 8;
        r.retype(next, QEL_RELOC_AARCH64_TLSLE_ADD_TPREL_LO12_NC);
      } else {
        // The call is overwritten, so its relocation must not be applied to the new instruction.
        r.clear(next);
        r.put(at, w.ldr_literal);
        r.put(at + 4, MRS_X1_TPIDR);
        r.put(at + 8, w.add_x1_x0);
      }
      return RELOC_STATUS_CONTINUE;
    }
    case QEL_RELOC_AARCH64_TLSGD_ADD_LO12_NC:
      if (local) {
        Elf_Internal_Rela *next = r.following(1);
        if (next && next->r_offset == at + 4)
          r.clear(next);
        else
          REPORT_BROKEN();
        r.put(at, w.movk);
        r.put(at + 4, MRS_X1_TPIDR);
        r.put(at + 8, w.add_x1_x0);
      } else {
        Elf_Internal_Rela *call = r.expect(1, QEL_RELOC_AARCH64_CALL26);
        r.put(at, w.ldr_x0_x0);
        if (call) {
          // The place comes from the call's own relocation, so the call need not follow the ADD
          // directly in this case.
          r.put(call->r_offset, MRS_X1_TPIDR);
          r.put(call->r_offset + 4, w.add_x1_x0);
          r.clear(call);
        }
      }
      return RELOC_STATUS_CONTINUE;
    case QEL_RELOC_AARCH64_TLSGD_MOVW_G1: {
      r.expect(1, QEL_RELOC_AARCH64_TLSGD_MOVW_G0_NC);
      // The call must be the fourth word of the sequence, 12 bytes after the first.
      Elf_Internal_Rela *third = r.expect(2, QEL_RELOC_AARCH64_CALL26, 12);
      if (local) {
        if (third) {
          third->r_offset = at + 8;
          r.retype(third, QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G0_NC);
        }
        r.put(at, w.movz_lsl32);
        r.put(at + 4, w.movk_lsl16);
        r.put(at + 8, w.movk);
      } else {
        r.clear(third);
        r.put(at, 0xd2a80000);
        r.put(at + 8, w.ldr_literal);
      }
      r.put(at + 12, MRS_X1_TPIDR);
      r.put(at + 16, w.add_x1_x0);
      return RELOC_STATUS_CONTINUE;
    }
    case QEL_RELOC_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21:
      // The low five bits name the destination register, which is free in an initial-exec sequence
      // and has to be kept: an ADRP into x3 becomes 0xd2a00003 in LP64.
      if (local) r.put(at, w.movz_lsl16 | (r.get(at) & 0x1f));
      return RELOC_STATUS_CONTINUE;
    case QEL_RELOC_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC:
    case QEL_RELOC_AARCH64_TLSIE_LD32_GOTTPREL_LO12_NC:
      if (local) r.put(at, w.movk | (r.get(at) & 0x1f));
      return RELOC_STATUS_CONTINUE;
    case QEL_RELOC_AARCH64_TLSLD_ADD_LO12_NC:
      if (!local) return RELOC_STATUS_CONTINUE;
      // The call disappears: its word becomes a NOP and x0 already holds the module's base once
      // the block size is added to the thread pointer.
      r.clear(r.expect(1, QEL_RELOC_AARCH64_CALL26, 4));
      r.put(at, w.add_tcb);
      r.put(at + 4, NOP);
      return RELOC_STATUS_OK;
    case QEL_RELOC_AARCH64_TLSLD_ADR_PAGE21:
      if (!local) return RELOC_STATUS_CONTINUE;
      r.put(at, MRS_X0_TPIDR);
      return RELOC_STATUS_OK;
    case QEL_RELOC_AARCH64_TLSLD_ADR_PREL21:
      if (!local) return RELOC_STATUS_CONTINUE;
      r.clear(r.expect(1, QEL_RELOC_AARCH64_CALL26, 4));
      // This shorter form has no separate ADD, so the word of the call takes that role.
      r.put(at, MRS_X0_TPIDR);
      r.put(at + 4, w.add_tcb);
      return RELOC_STATUS_OK;
    case QEL_RELOC_AARCH64_TLSDESC_LD_PREL19: {
      Elf_Internal_Rela *next = r.expect(1, QEL_RELOC_AARCH64_TLSDESC_ADR_PREL21);
      Elf_Internal_Rela *third = r.expect(2, QEL_RELOC_AARCH64_TLSDESC_CALL);
      r.clear(third);
      if (local) {
        if (next) r.retype(next, QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G0_NC);
        r.put(at, w.movz_lsl16);
        r.put(at + 4, w.movk);
      } else {
        r.clear(next);
        r.put(at, w.ldr_literal);
        r.put(at + 4, NOP);
      }
      r.put(at + 8, NOP);
      return RELOC_STATUS_CONTINUE;
    }
    // The load before it handles this relocation together with its own, so meeting it as a
    // starting point means that the sequence is broken.
    case QEL_RELOC_AARCH64_TLSDESC_ADR_PREL21:
      REPORT_BROKEN();
      return RELOC_STATUS_OK;
    case QEL_RELOC_AARCH64_TLSDESC_LD64_LO12:
    case QEL_RELOC_AARCH64_TLSDESC_LD32_LO12_NC:
      // For initial exec the load is kept but its target register is cleared to x0, where the
      // result of the descriptor call would have been.
      r.put(at, local ? w.movk : r.get(at) & w.rt_clear);
      return RELOC_STATUS_CONTINUE;
    case QEL_RELOC_AARCH64_TLSDESC_ADD_LO12:
    case QEL_RELOC_AARCH64_TLSDESC_ADD:
    case QEL_RELOC_AARCH64_TLSDESC_CALL:
      // By now the offset is already in x0, so the remaining steps of the descriptor call have
      // nothing to do.
      r.put(at, NOP);
      return RELOC_STATUS_OK;
    default:
      return RELOC_STATUS_CONTINUE;
  }
}

}  // namespace

qel_reloc_status_type aarch64_tls_relax(qel *file, bool is_ilp32, qel_byte *contents,
                                        uint64_t size, Elf_Internal_Rela *rel,
                                        Elf_Internal_Rela *end, code_t from, bool local) {
  rewriter r{file, is_ilp32, contents, size, rel, end};
  const qel_reloc_status_type status = relax(r, is_ilp32 ? ilp32 : lp64, from, local);
  // A broken sequence overrides whatever relax returned, although the words that did fit have been
  // rewritten by then.
  return r.broken ? RELOC_STATUS_DANGEROUS : status;
}
