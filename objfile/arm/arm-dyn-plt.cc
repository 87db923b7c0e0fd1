// ARM PLT entries and the appenders every ARM dynamic writer uses: one
// dynamic relocation into a sized relocation section, one FDPIC fix-up
// address into .rofixup, one FDPIC function descriptor in the GOT, and
// the PLT entry of one symbol (ARM, long ARM, Thumb-only and FDPIC forms,
// with the Thumb entry stub) with its GOT-PLT slot and relocation.
#include "objfile/arm/arm-dynamic.h"

#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-error.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-section.h"

namespace {

// The input section of the largest alignment laid out between FROM and TO,
// when its padding (once in its section, once in its segment) can make
// the excess of TO past REACH.  Else null.
const asection *gap_cause(const qel *output, qel_vma from, qel_vma to, uint64_t reach) {
  // Output sections overlapping the range from FROM up to TO are searched, and the strict
  // comparison keeps the first input section when alignments tie.
  const asection *cause = nullptr;
  for (const asection *out = output->sections_first; out; out = out->next) {
    if (!(out->flags & SECTION_ALLOCATED) || out->vma >= to || out->vma + out->size <= from)
      continue;
    for (const qel_link_order *o = out->link_order_head; o; o = o->next)
      if (o->kind == LINK_ORDER_INDIRECT && o->u.indirect.section &&
          (!cause || o->u.indirect.section->alignment_power > cause->alignment_power))
        cause = o->u.indirect.section;
  }
  // Large powers are turned away before the shift below, which would otherwise leave 64 bits.
  if (!cause || cause->alignment_power >= 62) return nullptr;
  // Twice the alignment bounds the padding and must exceed the excess. With a reach of 0x0fffffff
  // and a gap of 0x10100000 the excess is 0x100001: an alignment of 2^20 gives 0x200000 and is
  // named, while 2^19 gives 0x100000 and is not.
  return (uint64_t(2) << cause->alignment_power) > to - from - reach ? cause : nullptr;
}

constexpr uint64_t DF_BIND_NOW = 0x8;

// The REL form has no addend field, so whatever the caller stores at the relocated place serves as
// the addend.
void encode(const elf32_arm_linker_table *t, const Elf_Internal_Rela &rela, qel_byte *at) {
  const elf_class_info *c = elf_class_of(t->output_file);
  if (t->use_rel)
    c->encode_rel(t->output_file, &rela, at);
  else
    c->encode_rela(t->output_file, &rela, at);
}

// MOVW/MOVT (Thumb-2, halfword order as elf32_arm_dyn_put_thumb_pair) of the low 16
// bits of `v`.
uint32_t thumb_mov_fields(uint32_t insn, uint32_t v) {
  // Bits of v above 15 are masked away, so a caller can pass a full 32-bit distance for the low
  // half. For v = 0x1234 the fields are 1, 0, 2 and 0x34, which turn 0x0c00f240 into 0x2c34f241,
  // movw ip, #0x1234.
  return insn | ((v >> 12) & 0xf) | (((v >> 11) & 1) << 10) | (((v >> 8) & 7) << 28) |
         ((v & 0xff) << 16);
}

}  // namespace

bool elf32_arm_output_is_thumb_only_for_plt(const elf32_arm_linker_table *table) {
  return elf32_arm_output_is_thumb_only(elf32_arm_output_arch_of(table->output_file));
}

// A Thumb jump cannot change to ARM state, so one such reference is enough to need the stub. A
// Thumb call can become BLX, so it matters just where BLX is unavailable. Thumb-only entries are
// Thumb code already. A true result means that four bytes in front of the entry belong to the
// stub.
bool elf32_arm_plt_needs_thumb_stub(qel_link_info *link, const arm_plt_info *plt_info) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t || elf32_arm_output_is_thumb_only_for_plt(t)) return false;
  return plt_info->thumb_refcount != 0 ||
         (!t->blx_available && plt_info->maybe_thumb_refcount != 0);
}

void elf32_arm_add_dynreloc(qel *output, qel_link_info *link, asection *section,
                            const Elf_Internal_Rela &rela) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) QEL_INTERNAL_ERROR();
  (void)output;
  // Without dynamic sections, an R_ARM_IRELATIVE goes to the indirect-function relocation section
  // whatever section the caller passed, even a null one.
  if ((rela.r_info & 0xff) == R_ARM_IRELATIVE && !t->root.dynamic_sections_made)
    section = t->root.irelplt;
  const uint64_t size = elf32_arm_relsize(t);
  if (!section || !section->contents) QEL_INTERNAL_ERROR();
  // reloc_count is the write cursor. With 8-byte entries and three already written, the next goes
  // at 24 and the section must hold at least 32 bytes. Running past the sized space stops the link
  // instead of overwriting memory.
  const uint64_t at = uint64_t(section->reloc_count) * size;
  if (at + size > section->size) QEL_INTERNAL_ERROR();
  encode(t, rela, section->contents + at);
  section->reloc_count++;
}

void elf32_arm_add_rofixup(qel *output, asection *rofixup, qel_vma address) {
  // A null section is accepted, so callers need no test of their own.
  if (!rofixup) return;
  const uint64_t at = 4 * uint64_t(rofixup->reloc_count);
  // A fix-up the sizing did not count is reported and dropped rather than
  // stored past the section.
  if (at >= rofixup->size || !rofixup->contents) {
    _qel_assertion_failed(__FILE_NAME__, __LINE__);
    return;
  }
  arm_put32(rofixup->contents + at, uint32_t(address), elf32_arm_big_endian(output));
  rofixup->reloc_count++;
}

void elf32_arm_fill_funcdesc(qel *output, qel_link_info *link, int32_t *offset_field,
                             int64_t dynamic_index, qel_vma offset, qel_vma address,
                             qel_vma dynamic_value) {
  // Bit 0 of the offset field records that the descriptor is written, so later calls for the same
  // symbol add no second relocation. An offset of 16 becomes 17 when done. A field of -1 has the
  // bit set too and is skipped.
  if (*offset_field & 1) return;
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) QEL_INTERNAL_ERROR();
  asection *got = t->root.sgot;
  if (!got || !got->contents || offset + 8 > got->size) QEL_INTERNAL_ERROR();
  const qel_vma at = elf32_arm_output_address(got) + offset;
  // Position-independent output leaves both words of the descriptor to one R_ARM_FUNCDESC_VALUE
  // relocation. Other output knows both values, the function address and the GOT address, but they
  // still move with the load address, so each word gets its own fix-up.
  if (qel_link_pic(link)) {
    Elf_Internal_Rela rela{};
    rela.r_offset = at;
    rela.r_info = (uint64_t(dynamic_index) << 8) | R_ARM_FUNCDESC_VALUE;
    elf32_arm_add_dynreloc(output, link, t->root.srelgot, rela);
    elf32_arm_dyn_put_data(t, got->contents + offset, uint32_t(address));
    elf32_arm_dyn_put_data(t, got->contents + offset + 4, 0xffffffffu);
  } else {
    elf32_arm_add_rofixup(output, t->rofixup_section, at);
    elf32_arm_add_rofixup(output, t->rofixup_section, at + 4);
    qel_vma got_value = 0;
    if (elf_link_hash_entry *g = t->root.got_symbol; g && elf_entry_defined(g))
      got_value = g->root.u.def.value + elf32_arm_output_address(g->root.u.def.section);
    elf32_arm_dyn_put_data(t, got->contents + offset, uint32_t(dynamic_value));
    elf32_arm_dyn_put_data(t, got->contents + offset + 4, uint32_t(got_value));
  }
  *offset_field |= 1;
}

bool elf32_arm_fill_plt_entry(qel *output, qel_link_info *link, qel_vma plt_offset,
                              arm_plt_info *plt_info, int64_t dynamic_index,
                              qel_vma symbol_value) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) return false;
  elf_linker_hash_table *h = &t->root;
  // Index -1 switches the code, slot and relocation sections together to the indirect-function
  // set, whose GOT section has no header to subtract.
  const bool ifunc = dynamic_index == -1;
  asection *plt = ifunc ? h->iplt : h->splt;
  asection *gotplt = ifunc ? h->igotplt : h->sgotplt;
  asection *relplt = ifunc ? h->irelplt : h->srelplt;
  const uint64_t header = ifunc ? 0 : get_elf_backend_data(output)->got_header_bytes;
  QEL_ASSERT(plt != nullptr && relplt != nullptr);
  QEL_ASSERT(gotplt != nullptr);
  if (!plt || !gotplt || !relplt || !plt->contents || !gotplt->contents) return false;

  const uint64_t offset = plt_offset & ~qel_vma(1);
  const qel_vma plt_address = elf32_arm_output_address(plt) + offset;
  const uint64_t got_offset = plt_info->got_offset & ~qel_vma(1);
  const qel_vma got_address = elf32_arm_output_address(gotplt) + got_offset;
  // The relocation number is derived from the GOT slot, not from the PLT offset, because PLT
  // entries may be preceded by stubs. With a 12-byte header, slot offset 20 gives (20 - 12) >> 2 =
  // 2, the third relocation. FDPIC slots are 8-byte descriptors, hence the shift by 3.
  const uint64_t plt_index = (got_offset - header) >> (t->fdpic ? 3 : 2);
  const bool thumb_only = elf32_arm_output_is_thumb_only_for_plt(t);
  const bool bind_now = (link->dt_flags & DF_BIND_NOW) != 0;
  // An FDPIC entry is 16 bytes of code and a literal word. Lazy binding adds another word and 16
  // bytes of code, which makes 40.
  const uint64_t bytes = t->fdpic ? (bind_now ? 20 : 40) : thumb_only ? 16 : elf32_arm_long_plt ? 16 : 12;
  if (offset + bytes > plt->size || got_offset + (t->fdpic ? 8 : 4) > gotplt->size) {
    QEL_INTERNAL_ERROR();
  }
  qel_byte *entry = plt->contents + offset;
  const bool stub = elf32_arm_plt_needs_thumb_stub(link, plt_info);
  if (stub) {
    if (offset < 4) QEL_INTERNAL_ERROR();
    // In Thumb state pc reads 4 bytes ahead, so bx pc at entry - 4 lands on the entry itself in
    // ARM state. The branch after it just fills the halfword.
    elf32_arm_dyn_put_thumb16(t, entry - 4, 0x4778);  // bx pc
    elf32_arm_dyn_put_thumb16(t, entry - 2, 0xe7fd);  // b .-2
  }

  if (t->fdpic) {
    // The first instruction loads the literal at offset 16 and the second adds r9, the FDPIC GOT
    // register. The last two then load the callee's r9 and pc from the descriptor.
    static const uint32_t thumb_words[4] = {0xc00cf8df, 0x0c09eb0c, 0x9004f8dc, 0xf000f8dc};
    static const uint32_t arm_words[4] = {0xe59fc008, 0xe08cc009, 0xe59c9004, 0xe59cf000};
    static const uint32_t thumb_lazy[4] = {0xc008f85f, 0xcd04f84d, 0xc004f8d9, 0xf000f8d9};
    static const uint32_t arm_lazy[4] = {0xe51fc00c, 0xe92d1000, 0xe599c004, 0xe599f000};
    for (unsigned i = 0; i < 4; i++) {
      if (thumb_only)
        elf32_arm_dyn_put_thumb_pair(t, entry + 4 * i, thumb_words[i]);
      else
        elf32_arm_dyn_put_arm(t, entry + 4 * i, arm_words[i]);
    }
    elf32_arm_dyn_put_data(t, entry + 16, uint32_t(got_offset));
    if (!bind_now) {
      // This is the byte offset of the relocation appended at the end of this function, so it must
      // be computed before elf32_arm_add_dynreloc raises reloc_count. The lazy code at offset 24
      // loads it and pushes it for the resolver.
      elf32_arm_dyn_put_data(t, entry + 20, uint32_t(elf32_arm_relsize(t) * relplt->reloc_count));
      for (unsigned i = 0; i < 4; i++) {
        if (thumb_only)
          elf32_arm_dyn_put_thumb_pair(t, entry + 24 + 4 * i, thumb_lazy[i]);
        else
          elf32_arm_dyn_put_arm(t, entry + 24 + 4 * i, arm_lazy[i]);
      }
    }
  } else if (thumb_only) {
    // MOVW and MOVT need Thumb-2, so a core without it cannot use this form.
    if (!elf32_arm_output_has_thumb2(elf32_arm_output_arch_of(output))) {
      _qel_report_error("%pB: warning: thumb-1 mode PLT generation not currently supported",
                        output);
      return false;
    }
    // The add at entry + 8 reads pc as entry + 12, so the distance is measured from there.
    const uint32_t d = uint32_t(got_address - plt_address - 12);
    elf32_arm_dyn_put_thumb_pair(t, entry, thumb_mov_fields(0x0c00f240, d));        // movw ip, #lo
    elf32_arm_dyn_put_thumb_pair(t, entry + 4,
                                 thumb_mov_fields(0x0c00f2c0, d >> 16));  // movt ip, #hi
    elf32_arm_dyn_put_thumb_pair(t, entry + 8, 0xf8dc44fc);   // add ip, pc; ldr.w pc, [ip]
    elf32_arm_dyn_put_thumb_pair(t, entry + 12, 0xe7fcf000);  // ... ; b .-4
  } else {
    const uint32_t d = uint32_t(got_address - plt_address - 8);
    // An ARM add at the entry reads pc as entry + 8. The long form builds the distance from 4, 8,
    // 8 and 12 bits, which cover a full 32-bit value, including a GOT below the PLT.
    if (elf32_arm_long_plt) {
      elf32_arm_dyn_put_arm(t, entry, 0xe28fc200 | ((d >> 28) & 0xf));
      elf32_arm_dyn_put_arm(t, entry + 4, 0xe28cc600 | ((d >> 20) & 0xff));
      elf32_arm_dyn_put_arm(t, entry + 8, 0xe28cca00 | ((d >> 12) & 0xff));
      elf32_arm_dyn_put_arm(t, entry + 12, 0xe5bcf000 | (d & 0xfff));
    } else {
      // A short entry reaches 2^28 bytes; the layout of the inputs (their
      // alignments, say) may put the GOT further.
      if (d & 0xf0000000u) {
        if (const asection *cause =
                gap_cause(output, plt_address, got_address, 0x0fffffff))
          _qel_report_error("%pB(%pA): an alignment of 2^%u puts a PLT entry %#lx bytes from "
                            "its GOT slot, out of the reach of a short PLT entry; link with "
                            "--long-plt",
                            cause->owner, cause, unsigned(cause->alignment_power),
                            (unsigned long)d);
        else
          _qel_report_error("%pB: a PLT entry is %#lx bytes from its GOT slot, out of the "
                            "reach of a short PLT entry; link with --long-plt",
                            output, (unsigned long)d);
        qel_set_error(QEL_E_BAD_VALUE);
        return false;
      }
      // A distance of 0x12345 is split into 0x00, 0x12 and 0x345. The final load writes the slot
      // address back into ip, where PLT0's resolver can find it.
      elf32_arm_dyn_put_arm(t, entry, 0xe28fc600 | ((d >> 20) & 0xff));
      elf32_arm_dyn_put_arm(t, entry + 4, 0xe28cca00 | ((d >> 12) & 0xff));
      elf32_arm_dyn_put_arm(t, entry + 8, 0xe5bcf000 | (d & 0xfff));
    }
  }

  Elf_Internal_Rela rela{};
  rela.r_offset = got_address;
  uint32_t slot;
  if (ifunc) {
    // R_ARM_IRELATIVE names no symbol; the slot holds symbol_value for it.
    rela.r_info = R_ARM_IRELATIVE;
    slot = uint32_t(symbol_value);
  } else if (t->fdpic) {
    rela.r_info = (uint64_t(dynamic_index) << 8) | R_ARM_FUNCDESC_VALUE;
    slot = 0;
  } else {
    rela.r_info = (uint64_t(dynamic_index) << 8) | R_ARM_JUMP_SLOT;
    // The slot first points at PLT0, so the first call enters the resolver. In Thumb-only output
    // bit 0 must be set, or loading the slot into pc would select ARM state: a PLT at 0x8000 is
    // stored as 0x8001.
    slot = uint32_t(elf32_arm_output_address(plt) + (thumb_only ? 1 : 0));
  }
  elf32_arm_dyn_put_data(t, gotplt->contents + got_offset, slot);
  // With lazy binding the descriptor first leads to the second half of this same entry, at offset
  // 24. This replaces the slot value stored just above.
  if (t->fdpic && !bind_now) {
    elf32_arm_dyn_put_data(t, gotplt->contents + got_offset, uint32_t(plt_address + 24));
    elf32_arm_dyn_put_data(t, gotplt->contents + got_offset + 4, 0xffffffffu);
  }

  if (ifunc) {
    elf32_arm_add_dynreloc(output, link, relplt, rela);
  } else if (t->fdpic) {
    elf32_arm_add_dynreloc(output, link, bind_now ? h->srelgot : relplt, rela);
  } else {
    // Jump slots are written by index instead of appended, so that relocation n belongs to slot n
    // whatever order symbols are finished in. A lazy resolver relies on this to get from the slot
    // address to the relocation. reloc_count is not advanced here.
    const uint64_t size = elf32_arm_relsize(t);
    if (!relplt->contents || (plt_index + 1) * size > relplt->size) QEL_INTERNAL_ERROR();
    encode(t, rela, relplt->contents + plt_index * size);
  }
  return true;
}
