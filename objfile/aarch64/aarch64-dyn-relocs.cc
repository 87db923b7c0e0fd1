// The dynamic relocations the relocation pass of an AArch64 link with
// dynamic sections makes: the TLS transition of a shared or dynamic
// output, the dynamic relocation of a pointer-sized absolute word, the
// GOT word of a symbol (filled here or by the loader), and the GOT words
// of the TLS models with their module, offset and descriptor relocations.
// Both instances.
#include "objfile/aarch64/aarch64-dyn-relocs.h"

#include "objfile/elf-link/elf-final-link.h"
#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-output-offset.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace {

using code_t = qel_reloc_code_real_type;

// Decides, while relocations are applied, which words an AArch64 link fixes itself and which it
// leaves to the loader. The transition picks the code a TLS sequence ends up with; the writers
// fill GOT words and append dynamic relocations. Both GOT writers start from the offset the sizing
// stored for the symbol and set its low bit once they have written the words, so further
// references write nothing again. The relocations appended must fit the space reserved by the
// sizing, which is why both sides ask aarch64_tls_preemptible the same question.
bool in_range(code_t c, code_t lo, code_t hi) { return c >= lo && c <= hi; }

// A position-independent executable is a separate output kind and answers false here, so its TLS
// accesses are treated like those of any executable. qel_link_pic is the different test used for
// absolute addresses.
bool shared_output(const qel_link_info *link) {
  return qel_link_output_kind_of(link) == LINK_OUTPUT_SHARED;
}

qel_vma out_address(const asection *s) { return s->output_section->vma + s->output_offset; }

// Codes the TLS transition considers (the first column of its table).
bool transition_code(code_t c) {
  // The ranges depend on the order of the enumerators in qel_reloc_code_real_type: a code inserted
  // between the two ends of a range is taken in too.
  return in_range(c, QEL_RELOC_AARCH64_TLSGD_ADR_PAGE21, QEL_RELOC_AARCH64_TLSGD_MOVW_G1) ||
         c == QEL_RELOC_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21 ||
         c == QEL_RELOC_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC ||
         c == QEL_RELOC_AARCH64_TLSIE_LD32_GOTTPREL_LO12_NC ||
         c == QEL_RELOC_AARCH64_TLSIE_LD_GOTTPREL_PREL19 ||
         in_range(c, QEL_RELOC_AARCH64_TLSLD_ADD_LO12_NC, QEL_RELOC_AARCH64_TLSLD_ADR_PREL21) ||
         in_range(c, QEL_RELOC_AARCH64_TLSDESC_LD_PREL19, QEL_RELOC_AARCH64_TLSDESC_CALL);
}

}  // namespace

// True only for a global symbol that has a dynamic index and may be bound to another module. A
// null `h`, meaning a local symbol, is never preemptible, and neither is a weak undefined symbol
// without default visibility.
bool aarch64_tls_preemptible(qel_link_info *link, elf_link_hash_entry *h) {
  return h && h->dynamic_index != -1 && !h->has(ELF_LINK_FORCED_LOCAL) &&
         !(h->root.kind == LINK_HASH_UNDEFWEAK && h->visibility() != STV_DEFAULT) &&
         !_qel_elf_symbol_binds_locally(h, link, false);
}

code_t aarch64_tls_transition(qel_link_info *link, code_t code, elf_link_hash_entry *h,
                              const elf_aarch64_local_got *local, bool ilp32) {
  if (!transition_code(code)) return code;
  const bool shared = shared_output(link);
  unsigned kinds;
  if (h) {
    kinds = aarch64_link_entry(h)->got_kinds;
  } else {
    // With no GOT record for a local symbol, a shared output keeps the code as it is, while an
    // executable goes on with an unknown kind and can still relax it.
    if (!local && shared) return code;
    kinds = local ? local->got_kinds : AARCH64_GOT_UNKNOWN;
  }
  const bool gd_or_desc =
      elf64_aarch64_reloc_got_kind(code) & (AARCH64_GOT_TLS_GD | AARCH64_GOT_TLSDESC_GD);
  // A symbol also reached by initial-exec code has only an initial-exec
  // GOT word: its other sequences must use it, even in a shared object.
  // A weak undefined symbol of hidden visibility stays undefined at run
  // time too: an executable relaxes its sequences as for a local one.
  if (!(kinds == AARCH64_GOT_TLS_IE && gd_or_desc) &&
      (shared ||
       (h && h->root.kind == LINK_HASH_UNDEFWEAK && h->visibility() == STV_DEFAULT)))
    return code;
  // A shared output gets this far only through the initial-exec exception above, and `binds_here`
  // is then false: its thread-pointer offsets are not known at link time.
  const bool binds_here = !shared && (!h || _qel_elf_symbol_binds_locally(h, link, false));
  return aarch64_tls_relaxed_code(code, binds_here, ilp32);
}

bool aarch64_relr_place(qel_link_info *link, const asection *section, uint64_t offset,
                        elf_link_hash_entry *h, unsigned local_type) {
  // A RELR address entry must be even, because an odd entry is a bitmap. An odd offset such as
  // 0x11 is therefore refused, and so is a section of alignment power 0, which could itself land
  // on an odd address.
  if (!(link->flags & LINK_RELR) || !qel_link_pic(link) || (offset & 1) ||
      section->alignment_power == 0 || !(section->flags & SECTION_ALLOCATED) ||
      (section->flags & SECTION_DEBUG_INFO) || !elf_section_data(section)->sreloc)
    return false;
  // The address of an indirect function comes from running its resolver, which adding the load
  // bias cannot replace.
  if (!h) return local_type != STT_GNU_IFUNC;
  return elf_entry_defined(h) && h->type() != STT_GNU_IFUNC &&
         !elf_discarded_section(h->root.u.def.section) && h->dyn_relocs &&
         _qel_elf_symbol_binds_locally(h, link, false);
}

qel_reloc_status_type aarch64_dynamic_abs(qel *output, qel_link_info *link,
                                          asection *section, const Elf_Internal_Rela *rel,
                                          elf_link_hash_entry *h, unsigned local_type,
                                          qel_vma value, qel_vma addend, bool *install) {
  *install = false;
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  const elf_aarch64_params &p = aarch64_params_of(output);
  asection *sreloc = elf_section_data(section)->sreloc;
  if (!sreloc) return RELOC_STATUS_NOT_SUPPORTED;
  Elf_Internal_Rela out{};
  const qel_vma mapped = _qel_elf_map_output_offset(output, link, section, rel->r_offset);
  // Both special values still append the zeroed entry, whose type 0 is the NONE relocation; only
  // -2 also asks for the static value in place.
  if (mapped == qel_vma(-1) || mapped == qel_vma(-2)) {
    *install = mapped == qel_vma(-2);
  } else {
    out.r_offset = out_address(section) + mapped;
    if (h && h->dynamic_index != -1 && !_qel_elf_symbol_binds_locally(h, link, false)) {
      // The loader looks the symbol up, so the entry carries its dynamic index and the bare
      // addend. With index 5 and a shift of 32 the symbol part is 0x500000000.
      out.r_info = (uint64_t(h->dynamic_index) << p.r_sym_shift) |
                   elf_aarch64_link_params_of(p).pointer_abs_reloc;
      out.r_addend = int64_t(addend);
    } else {
      if (aarch64_relr_place(link, section, rel->r_offset, h, local_type)) {
        // The place is in .relr.dyn.
        *install = true;
        return RELOC_STATUS_OK;
      }
      out.r_info = aarch64_dyn_info(p, 0, AARCH64_DYN_RELATIVE);
      // The addend holds the complete link-time address, so the copy in the section is optional
      // and follows no_apply_dynamic_relocs.
      out.r_addend = int64_t(value + addend);
      *install = !htab->no_apply_dynamic_relocs;
    }
  }
  aarch64_append_dynamic_reloc(output, sreloc, out);
  return RELOC_STATUS_OK;
}

std::optional<qel_vma> aarch64_dynamic_got_word(qel *output, qel_link_info *link,
                                                elf_link_hash_entry *h,
                                                elf_aarch64_local_got *local, qel_vma value) {
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  elf_linker_hash_table *t = &htab->root;
  const elf_aarch64_params &p = aarch64_params_of(output);
  const bool pic = qel_link_pic(link);
  uint64_t &offset = h ? reinterpret_cast<uint64_t &>(h->got.offset) : local->got_offset;
  if (!t->sgot || !t->sgot->output_section || !t->sgot->contents || offset == uint64_t(-1))
    return std::nullopt;
  // The low bit of the stored offset only marks a written word: 0x18 becomes 0x19 after the first
  // write, and the word stays at 0x18.
  const uint64_t at = offset & ~uint64_t(1);
  const qel_vma address = out_address(t->sgot) + at;
  if (h) {
    const bool forced_local = h->has(ELF_LINK_FORCED_LOCAL);
    // When the loader binds the symbol, only the address is returned: no value, relocation or mark
    // is written here. In a position-independent output a symbol that binds locally does not count
    // as filled by the loader.
    const bool loader_fills = (pic || !forced_local) &&
                              (h->dynamic_index != -1 || forced_local) &&
                              (!pic || !_qel_elf_symbol_binds_locally(h, link, false)) &&
                              !aarch64_undefweak_stays_static(link, h);
    if (loader_fills) return address;
  }
  if (offset & 1) return address;
  aarch64_put_got_word(output, t->sgot->contents + at, value);
  offset |= 1;
  // A global symbol with a dynamic index, a forced local one and an undefined weak one get no
  // RELATIVE entry from this function, even though the word has just been written.
  const bool relative =
      pic && (!h || (h->dynamic_index == -1 && !h->has(ELF_LINK_FORCED_LOCAL) &&
                     h->root.kind != LINK_HASH_UNDEFWEAK));
  if (relative && !(link->flags & LINK_RELR)) {
    Elf_Internal_Rela rela{};
    rela.r_offset = address;
    rela.r_info = aarch64_dyn_info(p, 0, AARCH64_DYN_RELATIVE);
    rela.r_addend = int64_t(value);
    if (!t->srelgot) QEL_INTERNAL_ERROR();
    aarch64_append_dynamic_reloc(output, t->srelgot, rela);
  }
  return address;
}

void aarch64_write_tls_got(qel *output, qel_link_info *link, code_t code,
                           elf_link_hash_entry *h, elf_aarch64_local_got *local,
                           qel_vma value) {
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  elf_linker_hash_table *t = &htab->root;
  const elf_aarch64_params &p = aarch64_params_of(output);
  const unsigned kind = elf64_aarch64_reloc_got_kind(code);
  if (!(kind & (AARCH64_GOT_TLS_GD | AARCH64_GOT_TLS_IE | AARCH64_GOT_TLSDESC_GD))) return;
  // A local symbol of an input the scan gave no GOT entries (a TLS type on
  // a debugging section's relocation): no entry to fill.
  if (!h && !local) return;
  const bool ld = in_range(code, QEL_RELOC_AARCH64_TLSLD_ADD_LO12_NC,
                           QEL_RELOC_AARCH64_TLSLD_ADR_PREL21);
  uint64_t *offset;
  if (kind & AARCH64_GOT_TLSDESC_GD)
    offset = h ? &aarch64_link_entry(h)->tlsdesc_got_offset : &local->tlsdesc_got_offset;
  else
    offset = h ? reinterpret_cast<uint64_t *>(&h->got.offset) : &local->got_offset;
  // -1 means no entry and -2 a symbol that has only a descriptor. Since -2 is even, the test of
  // the low bit alone would let it through as an offset.
  if (*offset == uint64_t(-1) || *offset == uint64_t(-2) || (*offset & 1)) return;
  const uint64_t at = *offset;
  *offset |= 1;
  const uint64_t indx = aarch64_tls_preemptible(link, h) ? uint64_t(h->dynamic_index) : 0;
  // The same condition reserved the relocation space in elf64_aarch64_allocate_dynrelocs; changing
  // one without the other makes the entries and the reserved space disagree.
  const bool dynamic = (indx != 0 || shared_output(link)) &&
                       !(h && h->root.kind == LINK_HASH_UNDEFWEAK &&
                         h->visibility() != STV_DEFAULT);
  const qel_vma tls = t->tls_section ? t->tls_section->vma : 0;
  const qel_vma dtprel = value - tls;
  qel_vma tprel = dtprel;
  if (t->tls_section) {
    const qel_vma align = qel_vma(1) << t->tls_section->alignment_power;
    // The executable's TLS block follows the thread control block, rounded up to the alignment of
    // the block. With a tcb_size of 16 and alignment power 6, (16 + 63) & ~63 adds 64.
    tprel += (p.tcb_size + align - 1) & ~(align - 1);
  }
  const unsigned word = p.got_entry_bytes;
  QEL_ASSERT(t->srelgot != nullptr);
  if (!t->sgot || !t->sgot->contents || !t->srelgot) return;
  qel_byte *got = t->sgot->contents;
  const qel_vma got_address = out_address(t->sgot);
  Elf_Internal_Rela rela{};
  if (kind & AARCH64_GOT_TLS_GD) {
    if (dynamic) {
      rela.r_offset = got_address + at;
      rela.r_info = aarch64_dyn_info(p, indx, AARCH64_DYN_TLS_DTPMOD);
      aarch64_append_dynamic_reloc(output, t->srelgot, rela);
      if (ld) {
        // A local-dynamic sequence asks only for the base of the module and adds each variable's
        // offset in code, so the offset word stays zero.
        aarch64_put_got_word(output, got + at + word, 0);
      } else if (indx == 0) {
        aarch64_put_got_word(output, got + at + word, dtprel);
      } else {
        // `rela` is reused with its addend still zero; the loader finds both the module and the
        // offset from the symbol.
        rela.r_offset = got_address + at + word;
        rela.r_info = aarch64_dyn_info(p, indx, AARCH64_DYN_TLS_DTPREL);
        aarch64_append_dynamic_reloc(output, t->srelgot, rela);
        aarch64_put_got_word(output, got + at + word, 0);
      }
    } else {
      // The executable is always TLS module 1, so both words are final and need no relocation.
      aarch64_put_got_word(output, got + at, 1);
      aarch64_put_got_word(output, got + at + word, dtprel);
    }
  } else if (kind & AARCH64_GOT_TLS_IE) {
    if (dynamic) {
      rela.r_offset = got_address + at;
      rela.r_info = aarch64_dyn_info(p, indx, AARCH64_DYN_TLS_TPREL);
      // The offset within the TLS segment goes out without the control block bias, as the loader
      // adds the module's own place in the static TLS area. A preemptible symbol brings its value
      // with it.
      rela.r_addend = indx ? 0 : int64_t(dtprel);
      aarch64_append_dynamic_reloc(output, t->srelgot, rela);
      aarch64_put_got_word(output, got + at, uint64_t(rela.r_addend));
    } else {
      aarch64_put_got_word(output, got + at, tprel);
    }
  } else if (dynamic) {
    if (!t->sgotplt || !t->sgotplt->contents || !t->srelplt) QEL_INTERNAL_ERROR();
    // The stored offset leaves out the jump slots, because their number was not final when it was
    // taken; the finished table size is added here.
    const uint64_t in_gotplt = htab->got_plt_jump_table_size + at;
    rela.r_offset = out_address(t->sgotplt) + in_gotplt;
    rela.r_info = aarch64_dyn_info(p, indx, AARCH64_DYN_TLSDESC);
    rela.r_addend = indx ? 0 : int64_t(dtprel);
    aarch64_append_dynamic_reloc(output, t->srelplt, rela);
    aarch64_put_got_word(output, t->sgotplt->contents + in_gotplt, 0);
    aarch64_put_got_word(output, t->sgotplt->contents + in_gotplt + word, 0);
  }
}
