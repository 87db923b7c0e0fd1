// Relocating one AArch64 input section in the final link: the section
// loop (symbol values, discarded targets, TLS checks and relaxation,
// paired relocations at one place) and the computation of one relocation
// for a link without dynamic sections.  Values are computed and installed
// by the shared relocation helpers; failures go to the link callbacks.
#include <cstring>
#include <optional>

#include "objfile/aarch64/aarch64-howto.h"
#include "objfile/aarch64/aarch64-errata.h"
#include "objfile/aarch64/aarch64-dyn-relocs.h"
#include "objfile/aarch64/aarch64-link.h"
#include "objfile/aarch64/aarch64-local-ifunc.h"
#include "objfile/aarch64/aarch64-dyn.h"
#include "objfile/aarch64/aarch64-reloc-apply.h"
#include "objfile/aarch64/aarch64-reloc-check.h"
#include "objfile/elf-link/elf-final-link.h"
#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-output-offset.h"
#include "objfile/elf/elf-synthetic.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"

namespace {

using code_t = qel_reloc_code_real_type;

// Walks the relocations of one input section, resolves each symbol to an output address and
// patches the section's bytes. The loop fills a reloc_symbol, relaxes TLS sequences, redirects
// branches to PLT entries or stubs, and then calls final_link_relocate, which hands indirect
// functions to ifunc_relocate. Relocations sharing one offset form a chain: each result is kept in
// saved_addend and becomes part of the next addend, and the last one writes the field. GOT and PLT
// offsets must have been assigned before this code runs. Some failures end the section at once,
// while others are remembered so that later relocations are still processed.
constexpr uint32_t INSN_NOP = 0xd503201f;

bool in_range(code_t c, code_t lo, code_t hi) { return c >= lo && c <= hi; }

// The symbol of one relocation as the loop resolved it.
struct reloc_symbol {
  // Null for a local symbol, and much of the code below uses that as its test for one; `local` is
  // set in exactly the opposite case.
  elf_link_hash_entry *h = nullptr;
  const Elf_Internal_Sym *local = nullptr;
  asection *section = nullptr;  // defining section, NULL when undefined
  // The address in the output, without the relocation's addend. It stays 0 for undefined symbols
  // and for those whose section has no output section.
  qel_vma value = 0;
  const char *name = "";
  bool weak_undef = false;
  // Set when the symbol is defined but its section has no place in the output. A GOT word, a
  // dynamic relocation or a PLT entry can still satisfy the reference and clears the flag;
  // otherwise the loop reports it after the relocation is processed.
  bool unresolved = false;
  bool defined = false;
  unsigned type = 0;
  // Index in the input's symbol table, used to find a local symbol's GOT record.
  uint64_t index = 0;
  // The entry of an indirect function defined in a regular object (the
  // global entry, or the local symbol's entry of the local IFUNC table).
  elf_link_hash_entry *ifunc = nullptr;
};

// For these codes the callers pass the GOT's address to the resolver in the addend's place; the
// other GOT codes get 0 there.
bool got_relative_code(code_t code) {
  return code == QEL_RELOC_AARCH64_MOVW_GOTOFF_G0_NC ||
         code == QEL_RELOC_AARCH64_MOVW_GOTOFF_G1 ||
         code == QEL_RELOC_AARCH64_LD64_GOTOFF_LO15 ||
         code == QEL_RELOC_AARCH64_LD32_GOTPAGE_LO14 ||
         code == QEL_RELOC_AARCH64_LD64_GOTPAGE_LO15;
}

// MOVZ/MOVK pairs build an offset into the GOT instead of an address, so these codes get the bare
// offset of the TLS word.
bool movw_got_code(code_t code) {
  return code == QEL_RELOC_AARCH64_TLSGD_MOVW_G0_NC || code == QEL_RELOC_AARCH64_TLSGD_MOVW_G1 ||
         code == QEL_RELOC_AARCH64_TLSIE_MOVW_GOTTPREL_G0_NC ||
         code == QEL_RELOC_AARCH64_TLSIE_MOVW_GOTTPREL_G1;
}

// Answers 0 when the link has no TLS section, so callers can subtract the result without a test.
qel_vma tls_base(elf_linker_hash_table *htab) {
  return htab->tls_section ? htab->tls_section->vma : 0;
}

// The offset of the TLS block from the thread pointer: the control block
// rounded up to the block's alignment.
qel_vma tls_tp_offset(elf_linker_hash_table *htab, bool ilp32) {
  // The TLS section must exist, as its alignment is read without a test. With the 16-byte LP64
  // block, an alignment of 2^6 gives (16 + 63) & ~63 = 64, while 2^3 leaves 16; the 8-byte ILP32
  // block with 2^4 gives 16.
  qel_vma tcb = ilp32 ? AARCH64_TCB_SIZE_ILP32 : AARCH64_TCB_SIZE_LP64;
  qel_vma align = qel_vma(1) << htab->tls_section->alignment_power;
  return (tcb + align - 1) & ~(align - 1);
}

// Requires an output section; made_section and the tests in ifunc_relocate establish that before
// they call it.
qel_vma out_address(const asection *s) { return s->output_section->vma + s->output_offset; }

// A failure whose message is out already: the section fails without a
// second line about it.
constexpr qel_reloc_status_type RELOC_REPORTED = RELOC_STATUS_OTHER;

// Returns the status that tells the section loop to fail the section silently, so a caller can
// report and return in one statement. The format must take section, offset and howto name in that
// order, with `text` last.
qel_reloc_status_type reported(const char *format, qel *input, asection *section,
                               const Elf_Internal_Rela *rel, const reloc_howto_type *howto,
                               const char *text = nullptr) {
  _qel_report_error(format, input, section, (unsigned long)rel->r_offset, howto->name, text);
  qel_set_error(QEL_E_BAD_VALUE);
  return RELOC_REPORTED;
}

// The output address of `s`, a section the link makes for relocations
// such as `rel`; none after a report naming the relocation when the link
// did not make it (`name`) or gave it no place in the output.
std::optional<qel_vma> made_section(const asection *s, const char *name, qel *input,
                                    asection *section, const Elf_Internal_Rela *rel,
                                    const reloc_howto_type *howto) {
  // An output section that is the absolute section counts as no place, since an address computed
  // from it would not lie in the image.
  if (s && s->output_section && !qel_is_abs_section(s->output_section))
    return out_address(s);
  reported("%pB(%pA+%#lx): %s needs the %s section, which this link did not make", input,
           section, rel, howto, s ? s->name : name);
  return std::nullopt;
}

// Serves both an indirect function without a PLT entry and a code that has no rule for such
// functions.
qel_reloc_status_type not_handled(qel *input, const reloc_howto_type *howto,
                                  const reloc_symbol &sym) {
  _qel_report_error("%pB: relocation %s against STT_GNU_IFUNC symbol `%s' isn't handled by %s",
                    input, howto->name, sym.name, "elf64_aarch64_final_link_relocate");
  qel_set_error(QEL_E_BAD_VALUE);
  return RELOC_REPORTED;
}

// A relocation against an indirect function in an allocated section:
// every reference reaches its PLT entry (whose GOT slot the loader fills
// by calling the resolver), and pointers a position-independent output
// keeps get IRELATIVE relocations of their own.
qel_reloc_status_type ifunc_relocate(qel *output, qel_link_info *link, qel *input,
                                     asection *section, qel_byte *field, qel_vma place,
                                     const Elf_Internal_Rela *rel, qel_vma addend, code_t code,
                                     const reloc_howto_type *howto, const reloc_symbol &sym,
                                     bool save_addend, qel_vma *saved_addend) {
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  elf_linker_hash_table *t = &htab->root;
  elf_link_hash_entry *h = sym.ifunc;
  // The forms handled below are built on the PLT entry, so without one there is nothing to point
  // at.
  if (h->plt.offset == -1) return not_handled(input, howto, sym);
  // A static link has no finishing pass over local entries: each one is
  // written (again, the same way) where it is used.
  if (!t->dynamic_sections_made && !sym.h &&
      !elf64_aarch64_finish_dynamic_symbol(output, link, h, nullptr))
    return RELOC_STATUS_NOT_SUPPORTED;
  const elf_aarch64_params &p = aarch64_params_of(output);
  // With a regular PLT the entry lies in splt, otherwise in iplt. The matching GOT section and
  // slot formula further down follow the same choice and must stay in step with it.
  asection *plt = t->splt ? t->splt : t->iplt;
  const std::optional<qel_vma> plt_address =
      made_section(plt, ".iplt", input, section, rel, howto);
  if (!plt_address) return RELOC_REPORTED;
  const qel_vma entry = *plt_address + uint64_t(h->plt.offset);
  // (a damaged section index can put the function where the link places
  // nothing)
  if (!h->root.u.def.section || !h->root.u.def.section->output_section) {
    // The general message is printed only when the helper has not reported the definition itself.
    if (!elf_link_report_unplaced_definition(h))
      _qel_report_error("%pB(%pA+%#lx): %s relocation against an indirect function in a section "
                        "the link does not place",
                        input, section, (unsigned long)rel->r_offset, howto->name);
    qel_set_error(QEL_E_BAD_VALUE);
    return RELOC_REPORTED;
  }
  // The address of the resolver function itself. It is used only as the addend of an IRELATIVE
  // relocation; other references use the PLT entry, because calling the resolver directly would
  // return an address instead of doing the work.
  const qel_vma own_address = h->root.u.def.value + out_address(h->root.u.def.section);
  const bool pic = qel_link_pic(link);
  qel_vma value, base = 0;
  if (is_got_code(code)) {
    const std::optional<qel_vma> got = made_section(t->sgot, ".got", input, section, rel, howto);
    if (!got) return RELOC_REPORTED;
    if (h->got.offset == -1) {
      // No GOT word of its own: the PLT entry's slot serves.
      asection *gotplt = t->splt ? t->sgotplt : t->igotplt;
      if (!made_section(gotplt, t->splt ? ".got.plt" : ".igot.plt", input, section, rel, howto))
        return RELOC_REPORTED;
      if (!gotplt->contents) QEL_INTERNAL_ERROR();
      const uint64_t offset = uint64_t(h->plt.offset);
      // The PLT entry's number selects its slot. Assuming a 32-byte PLT header, 16-byte entries,
      // 8-byte GOT words and a 24-byte GOT header, offset 64 is entry (64 - 32) / 16 = 2 and its
      // slot starts at 2 * 8 + 24 = 40. The iplt form has no headers to skip on either side.
      const uint64_t slot =
          t->splt ? p.got_entry_bytes * ((offset - htab->plt_header_size) / htab->plt_entry_size) +
                        p.got_header_bytes
                  : p.got_entry_bytes * (offset / htab->plt_entry_size);
      if (h->has(ELF_LINK_ADDRESS_EQUALITY_NEEDED) || h->dynamic_index == -1 ||
          qel_link_output_kind_of(link) == LINK_OUTPUT_SHARED)
        aarch64_put_got_word(output, gotplt->contents + slot, entry);
      value = out_address(gotplt) + slot;
    } else {
      // No local GOT record is passed even for a local symbol, because its entry in the local
      // IFUNC table keeps the GOT offset.
      const std::optional<qel_vma> word =
          t->dynamic_sections_made ? aarch64_dynamic_got_word(output, link, h, nullptr, entry)
                                   : aarch64_static_got_word(output, link, h, nullptr, entry);
      if (!word)
        return reported("%pB(%pA+%#lx): %s: the link gave `%s' no GOT entry", input, section,
                        rel, howto, sym.name);
      value = *word;
    }
    if (got_relative_code(code)) base = *got;
    value = _qel_aarch64_resolve_relocation(input, code, place, value, base, false);
  } else if (code == QEL_RELOC_AARCH64_ADR_HI21_PCREL || code == QEL_RELOC_AARCH64_ADD_LO12 ||
             code == QEL_RELOC_AARCH64_JUMP26 || code == QEL_RELOC_AARCH64_CALL26) {
    // A branch has to land on the first instruction of the PLT entry, so its addend is dropped;
    // the address-forming pair keeps its addend.
    const qel_vma a = code == QEL_RELOC_AARCH64_JUMP26 || code == QEL_RELOC_AARCH64_CALL26
                          ? 0
                          : addend;
    value = _qel_aarch64_resolve_relocation(input, code, place, entry, a, false);
  } else if (code == QEL_RELOC_AARCH64_64) {
    // The pointer ends up as a PLT entry or as whatever the resolver returns, and an offset into
    // the original function means nothing for either.
    if (addend != 0) {
      _qel_report_error("%pB: relocation %s against STT_GNU_IFUNC symbol `%s' has non-zero "
                        "addend: %ld",
                        input, howto->name, sym.name, long(addend));
      qel_set_error(QEL_E_BAD_VALUE);
      return RELOC_REPORTED;
    }
    // Two answers are special: -1 for a place that is dropped, and -2 for one that takes no
    // dynamic relocation here, so its field gets the PLT entry's address instead.
    const qel_vma mapped = _qel_elf_map_output_offset(output, link, section, rel->r_offset);
    // A place the output drops needs no relocation.
    if (mapped == qel_vma(-1)) return RELOC_STATUS_OK;
    if (pic && h->has(ELF_LINK_REF_OUTSIDE_GOT) && mapped != qel_vma(-2)) {
      // The loader calls the resolver for the pointer.
      if (!t->irelifunc)
        return reported("%pB(%pA+%#lx): %s needs the %s section, which this link did not make",
                        input, section, rel, howto, ".rela.ifunc");
      Elf_Internal_Rela out{};
      out.r_offset = out_address(section) + mapped;
      // Code that forms the function's address gets the PLT entry, so a stored pointer must be
      // that same address or comparing the two would fail. The RELATIVE relocation only adds the
      // load address to it.
      if (reinterpret_cast<elf_aarch64_link_entry *>(h)->ifunc_address_in_code) {
        // Equal to the address the code computes.
        out.r_info = aarch64_dyn_info(p, 0, AARCH64_DYN_RELATIVE);
        // Without a usable dynamic symbol, or outside a shared library, the loader is told to call
        // the resolver at own_address and store its result.
        out.r_addend = int64_t(entry);
      } else if (h->dynamic_index == -1 || h->has(ELF_LINK_FORCED_LOCAL) ||
          qel_link_output_kind_of(link) != LINK_OUTPUT_SHARED) {
        out.r_info = aarch64_dyn_info(p, 0, AARCH64_DYN_IRELATIVE);
        out.r_addend = int64_t(own_address);
      } else {
        // A function exported from a shared library is bound through its dynamic symbol, so that
        // another module's definition can take precedence; the addend stays 0 from the
        // initialisation of `out`.
        out.r_info = (uint64_t(h->dynamic_index) << p.r_sym_shift) |
                     elf_aarch64_link_params_of(p).pointer_abs_reloc;
      }
      aarch64_append_dynamic_reloc(output, t->irelifunc, out);
      // The field itself is left alone, because the value travels in the addend of the dynamic
      // relocation.
      return RELOC_STATUS_OK;
    }
    value = entry;
  } else {
    return not_handled(input, howto, sym);
  }
  // Another relocation at this place follows, so the result becomes part of its addend and the
  // field stays untouched until the last one.
  if (save_addend) {
    *saved_addend = value;
    return RELOC_STATUS_OK;
  }
  return _qel_aarch64_elf_put_addend(input, field, code, howto, int64_t(value));
}

// Computes one relocation and writes its field, unless the result is saved for the next one at the
// same place. Besides the status it changes `sym`: it clears `unresolved` once the loader or a GOT
// word takes over the reference, which the section loop reads afterwards.
qel_reloc_status_type final_link_relocate(
    qel *output, qel_link_info *link, qel *input, asection *section, qel_byte *contents,
    const Elf_Internal_Rela *rel, code_t code, const reloc_howto_type *howto,
    reloc_symbol &sym, bool save_addend, qel_vma *saved_addend, bool ilp32) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  asection *o = section->output_section;
  // The address the field will have in the output, from which PC-relative codes measure their
  // distance.
  const qel_vma place = o->vma + section->output_offset + rel->r_offset;
  // saved_addend is nonzero only when the previous relocation at this offset left its result
  // there: 0x1010 saved and an r_addend of 8 make 0x1018. It is cleared at once so that an early
  // return cannot leak it into an unrelated relocation.
  qel_vma addend = qel_vma(rel->r_addend) + *saved_addend;
  *saved_addend = 0;
  qel_vma value = sym.value;
  qel_byte *field = contents + rel->r_offset;
  const bool pic = qel_link_pic(link);

  auto tls_missing = [&]() {
    _qel_report_error("%pB: TLS relocation %s against undefined symbol `%s'",
                      input, howto->name, sym.name);
    qel_set_error(QEL_E_BAD_VALUE);
    return RELOC_REPORTED;
  };

  if (sym.ifunc && code != QEL_RELOC_AARCH64_NONE && code != QEL_RELOC_AARCH64_NULL) {
    if (section->flags & SECTION_ALLOCATED)
      return ifunc_relocate(output, link, input, section, field, place, rel, addend, code,
                            howto, sym, save_addend, saved_addend);
    // Outside allocated sections no PLT entry is used. Debugging sections keep their bytes as they
    // are, notes fall through to the ordinary computation with the function's own address, and
    // other sections fail.
    if (elf_section_data(section)->this_hdr.sh_type != SHT_NOTE) {
      if (section->flags & SECTION_DEBUG_INFO) return RELOC_STATUS_OK;
      _qel_report_error("%pB(%pA+%#lx): unresolvable %s relocation against symbol `%s'",
                        input, section, (unsigned long)rel->r_offset, howto->name, sym.name);
      qel_set_error(QEL_E_BAD_VALUE);
      return RELOC_REPORTED;
    }
  }
  switch (code) {
    case QEL_RELOC_AARCH64_NONE:
    case QEL_RELOC_AARCH64_NULL:
    // The three TLSDESC codes mark instructions of a descriptor call so that relaxation can find
    // them; if they are still here unrelaxed, the instructions stay as they are.
    case QEL_RELOC_AARCH64_TLSDESC_LDR:
    case QEL_RELOC_AARCH64_TLSDESC_ADD:
    case QEL_RELOC_AARCH64_TLSDESC_CALL:
      return RELOC_STATUS_OK;
    case QEL_RELOC_AARCH64_64:
      // Position-independent output relocates every pointer; an executable
      // only those to symbols of shared objects that got no copy.
      if ((section->flags & SECTION_ALLOCATED) && htab->dynamic_sections_made &&
          (pic ? !aarch64_undefweak_stays_static(link, sym.h)
               : sym.h && sym.h->dynamic_index != -1 &&
                     !sym.h->has(ELF_LINK_REF_OUTSIDE_GOT) &&
                     ((sym.h->has(ELF_LINK_DEF_IN_SHARED) &&
                       !sym.h->has(ELF_LINK_DEF_IN_OBJECT)) ||
                      sym.h->root.kind == LINK_HASH_UNDEFWEAK ||
                      sym.h->root.kind == LINK_HASH_UNDEFINED))) {
        // Set by aarch64_dynamic_abs when the field needs a value as well as the dynamic
        // relocation. In that case control leaves the switch and the common code at the end adds
        // the addend and writes it.
        bool install = false;
        qel_reloc_status_type r = aarch64_dynamic_abs(output, link, section, rel, sym.h,
                                                      sym.type, value, addend, &install);
        sym.unresolved = false;  // the loader resolves it
        if (r != RELOC_STATUS_OK || !install) return r;
        break;
      }
      // Position-independent output needs a dynamic relocation here, which
      // only a link with dynamic sections can make.
      if (pic && (section->flags & SECTION_ALLOCATED) &&
          !(sym.h == nullptr || _qel_elf_symbol_binds_locally(sym.h, link, false)))
        return RELOC_STATUS_NOT_SUPPORTED;
      break;
    // Conditional branches get neither a PLT entry nor a stub from the section loop, so a symbol
    // that is still undefined leaves them without a destination.
    case QEL_RELOC_AARCH64_TSTBR14:
    case QEL_RELOC_AARCH64_BRANCH19:
      if (sym.h && sym.h->root.kind == LINK_HASH_UNDEFINED) {
        _qel_report_error("%pB: conditional branch to undefined symbol `%s' not allowed",
                          input, sym.name);
        qel_set_error(QEL_E_BAD_VALUE);
        return RELOC_REPORTED;
      }
      break;
    case QEL_RELOC_AARCH64_JUMP26:
    case QEL_RELOC_AARCH64_CALL26:
      // The address of an absent weak function is 0, which a branch could seldom reach, so the
      // instruction becomes a NOP. With a PLT entry the call stays, as the loader may still find a
      // definition. The bytes go out lowest first because A64 instructions are little-endian even
      // in big-endian files.
      if (sym.weak_undef && !(sym.h && sym.h->plt.offset != -1 && htab->splt)) {
        // A call of an absent weak function does nothing.
        field[0] = INSN_NOP & 0xff;
        field[1] = (INSN_NOP >> 8) & 0xff;
        field[2] = (INSN_NOP >> 16) & 0xff;
        field[3] = INSN_NOP >> 24;
        return RELOC_STATUS_OK;
      }
      break;
    case QEL_RELOC_AARCH64_TLS_DTPREL:
      if (section->flags & SECTION_ALLOCATED) return RELOC_STATUS_NOT_SUPPORTED;
      {
        const reloc_howto_type *h64 = howto;
        // Gives the variable's offset within its module's TLS block: address 0x20110 with the
        // block at 0x20100 and addend 0 yields 0x10.
        value = value + addend - tls_base(htab);
        return _qel_aarch64_elf_put_addend(input, field, code, h64, int64_t(value));
      }
    default:
      // Ordinary GOT accesses are handled in both kinds of link, but TLS accesses through the GOT
      // only when dynamic sections exist; in other links they go on to the report below.
      if (is_got_code(code) || (htab->dynamic_sections_made && aarch64_tls_got_code(code))) {
        const std::optional<qel_vma> got =
            made_section(htab->sgot, ".got", input, section, rel, howto);
        if (!got) return RELOC_REPORTED;
        elf_aarch64_local_got *local = nullptr;
        if (!sym.h) {
          elf_aarch64_local_got *locals = elf_aarch64_tdata(input)->locals;
          if (!locals)
            return reported("%pB(%pA+%#lx): %s against a local symbol the relocation scan "
                            "gave no GOT entry",
                            input, section, rel, howto);
          // The index is in range because a symbol without a hash entry came from the local part
          // of the symbol table.
          local = &locals[sym.index];
        }
        const qel_vma got_base = *got;
        qel_vma target = 0, base = 0;
        // A GOT word stands for the symbol; a shared object's symbol reaches
        // it through the word's dynamic relocation.
        if (!is_got_code(code)) sym.unresolved = false;
        // An ordinary GOT word is both located and filled by these helpers. TLS words and
        // descriptors are only located here; the section loop has them written after this function
        // returns.
        if (is_got_code(code)) {
          const std::optional<qel_vma> word =
              htab->dynamic_sections_made
                  ? aarch64_dynamic_got_word(output, link, sym.h, local, value)
                  : aarch64_static_got_word(output, link, sym.h, local, value);
          if (!word)
            return reported("%pB(%pA+%#lx): %s: the link gave `%s' no GOT entry", input,
                            section, rel, howto, sym.name);
          target = *word;
          // In a static link the flag stays set, because no loader will fill the word and the
          // missing definition still has to be reported.
          if (htab->dynamic_sections_made) sym.unresolved = false;
          if (got_relative_code(code)) base = got_base;
        } else if (in_range(code, QEL_RELOC_AARCH64_TLSDESC_LD_PREL19,
                            QEL_RELOC_AARCH64_TLSDESC_OFF_G0_NC)) {
          const uint64_t off = sym.h ? aarch64_link_entry(sym.h)->tlsdesc_got_offset
                                     : local->tlsdesc_got_offset;
          const std::optional<qel_vma> gotplt =
              made_section(htab->sgotplt, ".got.plt", input, section, rel, howto);
          if (!gotplt) return RELOC_REPORTED;
          // Descriptors lie in .got.plt behind the slots of the jump table, so the table's size is
          // added first. Bit 0 of the stored offset is masked off: 0x41 and 0x40 name the same
          // descriptor.
          target = *gotplt + aarch64_link_table_of(link)->got_plt_jump_table_size +
                   (off & ~uint64_t(1));
          // The MOVW forms of a descriptor access want a distance from the start of .got, although
          // the descriptor lies in .got.plt.
          if (code == QEL_RELOC_AARCH64_TLSDESC_OFF_G1 ||
              code == QEL_RELOC_AARCH64_TLSDESC_OFF_G0_NC)
            target -= got_base;
        } else {
          const uint64_t off = (sym.h ? uint64_t(sym.h->got.offset) : local->got_offset) &
                               ~uint64_t(1);
          // With the GOT at 0x30000 and a stored offset of 0x49, the masked offset is 0x48; a MOVW
          // code gets 0x48 and a page or literal code gets the address 0x30048.
          target = movw_got_code(code) ? off : got_base + off;
        }
        // Only `base` goes in as the addend. The relocation's own addend takes no part, since the
        // access reaches the word and not a place beside the symbol.
        value = _qel_aarch64_resolve_relocation(input, code, place, target, base, sym.weak_undef);
        if (save_addend) {
          *saved_addend = value;
          return RELOC_STATUS_OK;
        }
        return _qel_aarch64_elf_put_addend(input, field, code, howto, int64_t(value));
      }
      if (is_got_code(code) || in_range(code, QEL_RELOC_AARCH64_TLSGD_ADR_PAGE21,
                                        QEL_RELOC_AARCH64_TLSIE_MOVW_GOTTPREL_G1) ||
          in_range(code, QEL_RELOC_AARCH64_TLSLD_ADD_LO12_NC,
                   QEL_RELOC_AARCH64_TLSLD_ADR_PREL21) ||
          in_range(code, QEL_RELOC_AARCH64_TLSDESC_LD_PREL19,
                   QEL_RELOC_AARCH64_TLSDESC_OFF_G0_NC))
        // A link without dynamic sections gives TLS accesses no GOT words:
        // they are relaxed or refused.
        return reported("%pB(%pA+%#lx): %s needs a GOT entry, which a link without dynamic "
                        "sections does not make",
                        input, section, rel, howto);
      // The three codes left out lie inside this enumerator range but address the module's GOT
      // words, so they must not be turned into offsets from the TLS block.
      if (in_range(code, QEL_RELOC_AARCH64_TLSLD_ADD_DTPREL_HI12,
                   QEL_RELOC_AARCH64_TLSLD_MOVW_DTPREL_G2) &&
          code != QEL_RELOC_AARCH64_TLSLD_ADD_LO12_NC &&
          code != QEL_RELOC_AARCH64_TLSLD_ADR_PAGE21 &&
          code != QEL_RELOC_AARCH64_TLSLD_ADR_PREL21) {
        // Subtracting the block's start from the addend makes the resolver's symbol plus addend an
        // offset within the block. An absent weak symbol has no such offset and also needs no TLS
        // section, so it is tested first.
        if (sym.weak_undef)
          addend = 0;
        else if (!htab->tls_section)
          return tls_missing();
        else
          addend -= htab->tls_section->vma;
      } else if (in_range(code, QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G2,
                          QEL_RELOC_AARCH64_TLSLE_LDST8_TPREL_LO12_NC)) {
        // Local-exec offsets count from the thread pointer. With TLS at 0x20000, 16-byte alignment
        // and LP64, the addend grows by 16 - 0x20000, so a variable at 0x20008 comes out as 0x18.
        if (sym.weak_undef)
          addend = 0;
        else if (!htab->tls_section)
          return tls_missing();
        else
          addend += tls_tp_offset(htab, ilp32) - htab->tls_section->vma;
      } else if (code > QEL_RELOC_AARCH64_LD64_GOTPAGE_LO15 &&
                 !aarch64_is_tls_code(code)) {
        return RELOC_STATUS_NOT_SUPPORTED;
      }
      break;
  }
  // The distance to a symbol that another module may define is unknown until load time, and
  // read-only contents should not be patched then. Branches are exempt because a PLT entry can
  // stand between them and the symbol.
  if (pic && (section->flags & SECTION_ALLOCATED) && (section->flags & SECTION_READ_ONLY) &&
      howto->pc_relative && code != QEL_RELOC_AARCH64_JUMP26 &&
      code != QEL_RELOC_AARCH64_CALL26 && sym.h &&
      !_qel_elf_symbol_binds_locally(sym.h, link, true)) {
    _qel_report_error(
        "%pB: relocation %s against symbol `%s' which may bind externally can "
        "not be used when making a shared object; recompile with -fPIC",
        input, howto->name, sym.name);
    qel_set_error(QEL_E_BAD_VALUE);
    return RELOC_REPORTED;
  }
  // A full 64-bit address is a plain sum, and for an absent weak symbol that leaves just the
  // addend.
  if (code == QEL_RELOC_AARCH64_64) value += addend;
  else value = _qel_aarch64_resolve_relocation(input, code, place, value, addend,
                                               sym.weak_undef);
  // Only the last relocation at a place reaches the overflow check and the write below, so
  // intermediate results may exceed the field.
  if (save_addend) {
    *saved_addend = value;
    return RELOC_STATUS_OK;
  }
  return _qel_aarch64_elf_put_addend(input, field, code, howto, int64_t(value));
}

// The stub a JUMP26 or CALL26 branch was planned with when its
// destination lies beyond the branch's reach.
const elf_aarch64_stub_entry *far_branch_stub(qel_link_info *link, asection *section,
                                              const Elf_Internal_Rela *rel, code_t code,
                                              const reloc_symbol &sym, bool ilp32) {
  // A call already redirected to the PLT passes this test, since the loop marks it defined, and
  // may therefore get a stub as well.
  if ((code != QEL_RELOC_AARCH64_JUMP26 && code != QEL_RELOC_AARCH64_CALL26) ||
      !sym.defined || sym.unresolved)
    return nullptr;
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  // Without stub groups no stubs were planned, and a distant branch is left to the overflow check.
  if (!htab || !htab->stubs.stub_groups) return nullptr;
  const qel_vma place = aarch64_output_address(section) + rel->r_offset;
  // The 26-bit field counts words, which gives a branch about 128 MB in either direction; the
  // addend is part of the destination.
  if (aarch64_branch_reaches(place, sym.value + rel->r_addend)) return nullptr;
  // A global symbol remembers a stub in its own entry to shorten later lookups; local symbols have
  // no entry to hold one.
  auto **cache = sym.h ? reinterpret_cast<elf_aarch64_stub_entry **>(
                             &reinterpret_cast<elf_aarch64_link_entry *>(sym.h)->stub_cache)
                       : nullptr;
  const elf_aarch64_stub_entry *stub = elf64_aarch64_stub_for_branch(
      section, sym.section, sym.h, rel, &htab->stubs, ilp32, cache);
  // A stub that was given no section has no address to branch to, so it counts as absent.
  return stub && stub->stub_section ? stub : nullptr;
}

// A TLS relaxation that turned an erratum ADRP into a MOVZ cancels the
// veneer planned for its sequence.
void drop_relaxed_adrp_veneer(qel_link_info *link, asection *section,
                              const Elf_Internal_Rela *rel, code_t code,
                              const qel_byte *contents) {
  // Veneers are cancelled only when the ADRP form of the erratum fix is active.
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  if (!htab || !(unsigned(htab->fix_erratum_843419) & ERRAT_ADRP)) return;
  // The code passed in is the one before relaxation, as these are the page codes whose ADRP may
  // have been replaced.
  if (code != QEL_RELOC_AARCH64_TLSGD_ADR_PAGE21 &&
      code != QEL_RELOC_AARCH64_TLSDESC_ADR_PAGE21 &&
      code != QEL_RELOC_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21)
    return;
  const qel_byte *p = contents + rel->r_offset;
  // The instruction is assembled lowest byte first, whatever the byte order of the data.
  const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                        uint32_t(p[3]) << 24;
  // The mask keeps bit 31 and bits 28 to 24 and ignores the low immediate bits between them.
  // 0xf0000000 masks to 0x90000000 and is an ADRP, while the MOVZ 0xd2a00000 masks to 0x92000000
  // and goes on to the removal.
  if ((word & 0x9f000000) == 0x90000000) return;  // still an ADRP
  elf_aarch64_drop_veneer_args args{rel->r_offset, section};
  // The walk visits the whole stub table; the offset and section in `args` tell the callback which
  // veneer is meant.
  qel_hash_walk(&htab->stubs.stub_table, elf64_aarch64_drop_843419_veneer, &args);
}

}  // namespace

// Answers 1 when the section was relocated and 0 when it failed. A relocatable link passes through
// as well, but only cancels references to discarded sections and reports malformed entries or
// undefined local symbols.
int elf64_aarch64_relocate_section(qel *output, qel_link_info *link,
                                   qel *input, asection *section,
                                   qel_byte *contents, Elf_Internal_Rela *relocs,
                                   Elf_Internal_Sym *local_symbols,
                                   asection **local_sections) {
  if (!relocs || section->reloc_count == 0) return 1;
  const bool ilp32 = elf_class_of(input)->address_bits == 32;
  // ELF64 keeps the symbol index in the upper 32 bits of r_info and ELF32 above the low 8 bits: an
  // ILP32 r_info of 0x501 is symbol 5, type 1.
  const unsigned shift = ilp32 ? 8 : 32;
  const uint64_t mask = ilp32 ? 0xff : 0xffffffffull;
  elf_file_data *t = elf_tdata(input);
  Elf_Internal_Shdr *symtab = &t->symtab_hdr;
  // In an ELF symbol table sh_info is the index of the first global symbol, so smaller indexes are
  // local.
  const uint64_t local_count = symtab->sh_info;
  const uint64_t total = symtab->sh_entsize ? symtab->sh_size / symtab->sh_entsize : 0;
  const bool relocatable = qel_link_relocatable(link);
  const bool shared = qel_link_output_kind_of(link) == LINK_OUTPUT_SHARED;
  // In the code below a value of 1 silences undefined symbols of default visibility, and 2 makes
  // the callback's last argument true unless LINK_WARN_UNRESOLVED is set.
  const unsigned in_objects =
      qel_link_field(link->flags, LINK_UNRESOLVED_IN_OBJECTS_SHIFT, 2);
  const bool debugging = (section->flags & SECTION_DEBUG_INFO) != 0;
  // Lives outside the loop because it carries a result from one relocation to the next at the same
  // offset.
  qel_vma saved_addend = 0;
  bool ok = true;

  for (uint32_t i = 0; i < section->reloc_count; i++) {
    Elf_Internal_Rela *rel = relocs + i;
    Elf_Internal_Rela *end = relocs + section->reloc_count;
    const unsigned type = unsigned(rel->r_info & mask);
    const uint64_t index = rel->r_info >> shift;
    const reloc_howto_type *howto = aarch64_howto_of_type(input, type);
    // The check is called here just for its message. The lookup of the code below needs a real
    // howto, so the section ends now.
    if (!howto) {
      aarch64_check_reloc(input, link, section, *rel, type, howto, aarch64_symbol_kind::none,
                          nullptr);
      return 0;
    }
    code_t code = aarch64_code_of_howto(howto);
    reloc_symbol sym;
    sym.index = index;
    // Keeps the index inside the symbol table before it is used as a subscript. Index 0 means no
    // symbol and passes even when the table is empty.
    if (index >= total && index != 0) {
      _qel_report_error("%pB: bad symbol index: %d", input, int(index));
      qel_set_error(QEL_E_BAD_VALUE);
      return 0;
    }
    if (index < local_count) {
      sym.local = &local_symbols[index];
      sym.section = local_sections[index];
      sym.type = sym.local->st_info & 0xf;
      if (sym.section && !qel_is_und_section(sym.section)) {
        // A symbol of a section the output leaves out is unresolvable: the
        // loop reports it with the relocation.
        sym.defined = true;
        // The helper receives the section and the relocation through pointers, so either can
        // differ after the call, the addend included; later steps must read them again.
        if (sym.section->output_section)
          sym.value = _qel_elf_local_symbol_address(output, sym.local, &sym.section, rel);
        else
          sym.unresolved = true;
      }
      sym.name = qel_elf_name_of_symbol(input, symtab, sym.local, sym.section);
      if (sym.type == STT_GNU_IFUNC && sym.defined && !relocatable) {
        // The scan made the entries of allocated sections' references; an
        // entry made now would be written unsized.
        const bool allocated = (section->flags & SECTION_ALLOCATED) != 0;
        sym.ifunc = aarch64_local_ifunc_entry(aarch64_link_table_of(link), input, index,
                                              sym.local, sym.section, false);
        // A missing entry is accepted outside allocated sections, where the symbol is then treated
        // like an ordinary function.
        if (!sym.ifunc && allocated) QEL_INTERNAL_ERROR();
      }
      // Index 0, weak symbols and relocations that do nothing are exempt, as none of them needs a
      // definition.
      if (index != 0 && !sym.defined && (sym.local->st_info >> 4) != STB_WEAK &&
          code != QEL_RELOC_AARCH64_NONE && code != QEL_RELOC_AARCH64_NULL)
        link->callbacks->on_undefined_symbol(link, sym.name, input, section,
                                             rel->r_offset, true);
    } else {
      elf_link_hash_entry *h =
          _qel_elf_reloc_global_entry(input, link, index, local_count, debugging);
      if (!h) return 0;
      sym.h = h;
      sym.name = h->root.root.string;
      sym.type = h->type();
      // An indirect function defined only in a shared object is left out: its own module resolves
      // it, and here it is an ordinary dynamic symbol.
      if (sym.type == STT_GNU_IFUNC && h->has(ELF_LINK_DEF_IN_OBJECT) && elf_entry_defined(h))
        sym.ifunc = h;
      if (h->root.kind == LINK_HASH_DEFINED || h->root.kind == LINK_HASH_DEFWEAK) {
        sym.section = h->root.u.def.section;
        sym.defined = true;
        if (sym.section->output_section)
          sym.value = h->root.u.def.value + sym.section->output_section->vma +
                      sym.section->output_offset;
        else
          sym.unresolved = true;
      } else if (h->root.kind == LINK_HASH_UNDEFWEAK) {
        // The value stays 0, and the flag lets the later steps choose a NOP or a zero offset over
        // a real distance.
        sym.weak_undef = true;
      } else if (!relocatable) {
        // Hidden and otherwise restricted symbols can't be supplied by another module, so the
        // option to ignore undefined symbols doesn't cover them.
        const bool ignore = in_objects == 1 && h->visibility() == STV_DEFAULT;
        if (!ignore)
          link->callbacks->on_undefined_symbol(
              link, sym.name, input, section, rel->r_offset,
              (in_objects == 2 && !(link->flags & LINK_WARN_UNRESOLVED)) ||
                  h->visibility() != STV_DEFAULT);
      }
    }

    // This precedes the exit for relocatable links, since their references to discarded sections
    // must be cancelled too.
    if (sym.section && elf_discarded_section(sym.section)) {
      // On a true answer the index steps back so that the loop looks at this same slot again. At i
      // = 0 the unsigned value wraps, and the loop's increment brings it back to 0.
      if (_qel_elf_cancel_discarded_reloc(input, section, contents, howto, relocs, i,
                                          relocatable))
        i--;
      continue;
    }
    if (relocatable) continue;
    // The scan checked the allocated sections; the others reach nothing
    // but this pass.
    if (!(section->flags & SECTION_ALLOCATED)) {
      const char *shown = sym.name && *sym.name ? sym.name
                          : sym.section        ? sym.section->name
                                               : "";
      // A section symbol has no TLS type of its own, so the flags of its section decide.
      const bool tls = sym.type == STT_TLS || (sym.type == STT_SECTION && sym.section &&
                                               (sym.section->flags & SECTION_TLS));
      const aarch64_symbol_kind kind = !sym.defined ? aarch64_symbol_kind::none
                                       : tls       ? aarch64_symbol_kind::tls
                                                   : aarch64_symbol_kind::other;
      if (!aarch64_check_reloc(input, link, section, *rel, type, howto, kind, shown)) return 0;
    }
    // The steps below read and write the bytes at r_offset without another bounds test, so the
    // field has to lie inside the section first.
    if (!qel_reloc_offset_fits(howto, input, section, rel->r_offset)) {
      link->callbacks->on_reloc_dangerous(link, "relocation offset out of range",
                                          input, section, rel->r_offset);
      ok = false;
      continue;
    }


    elf_aarch64_local_got *local_got =
        !sym.h && elf_aarch64_tdata(input)->locals && index < local_count
            ? &elf_aarch64_tdata(input)->locals[index]
            : nullptr;
    if (aarch64_is_tls_code(code)) {
      // Local exec needs an offset fixed at link time, which rules out shared libraries and
      // symbols that another module may define.
      const bool local =
          !shared && (sym.h == nullptr || _qel_elf_symbol_binds_locally(sym.h, link, false));
      code_t relaxed = aarch64_tls_transition(link, code, sym.h, local_got, ilp32);
      if (relaxed != code) {
        // Instructions beyond this one may be rewritten, and the following relocations adjusted to
        // match, which is why the end of the array goes along.
        qel_reloc_status_type r = aarch64_tls_relax(
            input, ilp32, contents, qel_section_limit(input, section), rel, end, code, local);
        if (r == RELOC_STATUS_DANGEROUS) {
          _qel_report_error("%pB(%pA+%#lx): the TLS code sequence of %s is not as its "
                            "relocations say; it cannot be relaxed",
                            input, section, (unsigned long)rel->r_offset, howto->name);
          qel_set_error(QEL_E_BAD_VALUE);
          ok = false;
          continue;
        }
        // This must follow the relaxation, because it inspects the rewritten instruction, and it
        // takes the old code to recognise the sequence.
        drop_relaxed_adrp_veneer(link, section, rel, code, contents);
        // The rewriting was complete; otherwise the new instruction still needs its value, under
        // the relaxed code and that code's howto.
        if (r == RELOC_STATUS_OK) continue;
        code = relaxed;
        howto = ilp32 ? elf32_aarch64_howto_for_code(input, code)
                      : elf64_aarch64_howto_for_code(input, code);
        if (!howto) continue;
      }
    }

    // The next relocation continues this one when it has the same offset and is not a null type
    // (0, or 256 in LP64). This has to be worked out while `rel` still points into the array, as
    // the copies made below have no neighbour at rel[1].
    const bool save = rel + 1 < end && rel[1].r_offset == rel->r_offset &&
                      (rel[1].r_info & mask) != 0 &&
                      (rel[1].r_info & mask) != (ilp32 ? 0u : 256u);
    // A call of a symbol with a PLT entry goes through it.
    Elf_Internal_Rela to_plt;
    // Replaces the destination before the reach is tested, so that the distance to the PLT entry
    // counts and not the distance to the function.
    if ((code == QEL_RELOC_AARCH64_JUMP26 || code == QEL_RELOC_AARCH64_CALL26) && sym.h &&
        sym.h->plt.offset != -1 && elf_link_table_of(link)->splt &&
        elf_link_table_of(link)->splt->size) {
      asection *plt = elf_link_table_of(link)->splt;
      sym.value = plt->output_section->vma + plt->output_offset + uint64_t(sym.h->plt.offset);
      sym.defined = true;
      sym.unresolved = false;
      to_plt = *rel;
      // The addend belongs to the function, not to its PLT entry. It is cleared in a copy, so the
      // input's relocation array keeps its value.
      to_plt.r_addend = 0;
      rel = &to_plt;
    }
    // A branch that does not reach its destination goes to its stub.
    Elf_Internal_Rela to_stub;
    if (const elf_aarch64_stub_entry *stub =
            far_branch_stub(link, section, rel, code, sym, ilp32)) {
      // The stub was looked up with the original addend, so the branch itself goes to the stub's
      // first instruction with an addend of 0.
      sym.value = aarch64_output_address(stub->stub_section) + stub->stub_offset;
      to_stub = *rel;
      to_stub.r_addend = 0;
      rel = &to_stub;
    }
    qel_reloc_status_type status = final_link_relocate(
        output, link, input, section, contents, rel, code, howto, sym, save,
        &saved_addend, ilp32);
    // The message is out, so the section is marked as failed and the loop goes on to find further
    // errors.
    if (status == RELOC_REPORTED) {
      ok = false;
      continue;
    }
    // Back from a PLT or stub copy to the array's own entry before the reports below use it.
    rel = relocs + i;
    // TLS words are written only now, with the code left after any relaxation, so a sequence
    // reduced to initial exec is treated as one.
    if (elf_link_table_of(link)->dynamic_sections_made)
      aarch64_write_tls_got(output, link, code, sym.h, local_got, sym.value);
    // Two cases stay silent: debugging information that refers to a section of a shared object,
    // and a place that the output drops.
    if (sym.unresolved && !(debugging && sym.section && sym.section->owner &&
                            (sym.section->owner->flags & FILE_DYNAMIC_OBJECT)) &&
        _qel_elf_map_output_offset(output, link, section, rel->r_offset) != qel_vma(-1)) {
      if (!elf_link_report_unplaced_definition(sym.h))
        _qel_report_error("%pB(%pA+%#lx): unresolvable %s relocation against symbol `%s'",
                          input, section, (unsigned long)rel->r_offset, howto->name,
                          sym.name);
      qel_set_error(QEL_E_BAD_VALUE);
      return 0;
    }
    // A false answer, given for GOT-page overflows, ends the section here; other failures reach
    // the user through the callbacks while the loop continues.
    if (!aarch64_report_reloc_status(link, input, section, rel->r_offset, code, howto,
                                     sym.h ? &sym.h->root : nullptr, sym.name,
                                     sym.value, status))
      return 0;
  }
  // Zero here means an earlier relocation failed with its message already given, although the
  // remaining ones were still processed.
  return ok ? 1 : 0;
}
