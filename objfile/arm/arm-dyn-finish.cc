// Finishing an ARM link: each dynamic symbol's PLT entry and copy
// relocation, then the .dynamic values the back end owns, PLT0, the TLS
// descriptor and TLS call trampolines, the GOT header and the last FDPIC
// fix-up; the relocation classes the link sorts .rel.dyn by and the
// .gnu.hash membership of PLT symbols.
#include <cstring>

#include "objfile/arm/arm-dynamic.h"
#include "objfile/elf-link/elf-dyn-hash.h"
#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace {

constexpr uint64_t DT_PLTRELSZ = 2, DT_PLTGOT = 3, DT_INIT = 12, DT_FINI = 13, DT_JMPREL = 23;

// BX becomes MOV PC for cores without it.
uint32_t v4bx(const elf32_arm_linker_table *t, uint32_t word) {
  // The comparison ignores the condition in bits 28 to 31 and the register in bits 0 to 3, so BX
  // matches under any condition, and both fields are carried into the new word. For example
  // 0xe12fff12, bx r2, becomes 0xe1a0f002, mov pc, r2. A word that is not BX comes back unchanged.
  if (t->v4bx_fix == 1 && ((word >> 4) & 0xffffff) == 0x12fff1)
    return (word & 0xf000000f) | 0x01a0f000;
  return word;
}

qel_vma symbol_address(const elf_link_hash_entry *h) {
  // A symbol that is not defined, or whose section has no output section, gives address 0, which
  // keeps the sum below from following a null section.
  if (!elf_entry_defined(h) || !h->root.u.def.section->output_section) return 0;
  return h->root.u.def.value + elf32_arm_output_address(h->root.u.def.section);
}

// A null name, or one the link's symbol table does not hold, counts as not Thumb, so the caller
// leaves its DT_INIT or DT_FINI value as it stands.
bool thumb_symbol(qel_link_info *link, const char *name) {
  if (!name) return false;
  qel_link_hash_entry *g = qel_link_symbol_lookup(link->hash, name, false, false, true);
  if (!g) return false;
  auto *h = reinterpret_cast<elf_link_hash_entry *>(g);
  return (h->machine_byte() & 3) == BRANCH_TO_THUMB;
}

}  // namespace

// A null sym is accepted: the PLT entry and the copy relocation are still written, and the edits
// to the output symbol are skipped. The result is false when the ARM link table is missing or the
// PLT entry cannot be filled.
bool elf32_arm_write_dynamic_symbol(qel *output, qel_link_info *link, elf_link_hash_entry *h,
                                    Elf_Internal_Sym *sym) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) return false;
  elf_linker_hash_table *htab = &t->root;
  elf32_arm_linker_entry *eh = elf32_arm_entry(h);

  if (h->plt.offset != -1) {
    if (!eh->is_iplt) {
      // elf32_arm_fill_plt_entry takes index -1 to mean an indirect function and would then write
      // into .iplt instead of .plt, so a real dynamic index is needed here.
      QEL_ASSERT(h->dynamic_index != -1);
      if (!elf32_arm_fill_plt_entry(output, link, qel_vma(h->plt.offset), &eh->plt_info,
                                    h->dynamic_index, 0))
        return false;
    }
    if (!h->has(ELF_LINK_DEF_IN_OBJECT)) {
      // In ELF, an undefined symbol with a nonzero value tells the dynamic linker to use its PLT
      // entry as the address of the function. The value is kept when a strong reference needs
      // equal addresses; otherwise zero lets pointers resolve to the real definition.
      if (sym) {
        sym->st_shndx = SHN_UNDEF;
        if (!(h->has(ELF_LINK_STRONG_REF_FROM_OBJECT) &&
              h->has(ELF_LINK_ADDRESS_EQUALITY_NEEDED)))
          sym->st_value = 0;
      }
    } else if (eh->is_iplt && eh->plt_info.noncall_refcount != 0 && sym && htab->iplt &&
               htab->iplt->output_section) {
      // Its address is its .iplt entry.
      sym->st_info = uint8_t((sym->st_info & 0xf0) | STT_FUNC);
      sym->st_target_internal = BRANCH_TO_ARM;
      sym->st_shndx = uint16_t(_qel_elf_index_of_section(output, htab->iplt->output_section));
      // The low bit of plt.offset is not part of the address, so it is masked off here just as
      // elf32_arm_fill_plt_entry masks it.
      sym->st_value = elf32_arm_output_address(htab->iplt) + (qel_vma(h->plt.offset) & ~qel_vma(1));
    }
  }

  if (h->has(ELF_LINK_NEEDS_COPY)) {
    QEL_ASSERT(h->dynamic_index != -1 && elf_entry_defined(h));
    Elf_Internal_Rela rela{};
    rela.r_offset = symbol_address(h);
    // ELF32 packs the symbol index above an 8-bit type: index 5 with R_ARM_COPY, which is 20,
    // gives 0x514.
    rela.r_info = (uint64_t(h->dynamic_index) << 8) | R_ARM_COPY;
    // The relocation section follows the variable: a copy placed in sdynrelro is recorded in
    // sreldynrelro, and other copies in srelbss.
    asection *to = htab->sdynrelro && elf_entry_defined(h) &&
                           h->root.u.def.section == htab->sdynrelro
                       ? htab->sreldynrelro
                       : htab->srelbss;
    elf32_arm_add_dynreloc(output, link, to, rela);
  }

  // The dynamic symbol becomes absolute in every output, but under FDPIC the GOT symbol keeps the
  // section index it came with.
  if (sym && (h == htab->dynamic_symbol || (!t->fdpic && h == htab->got_symbol)))
    sym->st_shndx = SHN_ABS;
  return true;
}

bool elf32_arm_write_dynamic_sections(qel *output, qel_link_info *link, qel_byte *) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) return false;
  elf_linker_hash_table *htab = &t->root;
  asection *gotplt = htab->sgotplt;
  if (gotplt && gotplt->output_section && qel_is_abs_section(gotplt->output_section)) {
    _qel_report_error("%pB: discarded output section: `%pA'", output, gotplt);
    return false;
  }
  const elf_class_info *c = elf_class_of(output);

  // A link without dynamic sections skips .dynamic and the PLT code, yet still gets its GOT header
  // and the closing fix-up below.
  if (htab->dynamic_sections_made) {
    asection *plt = htab->splt, *dynamic = htab->dynamic;
    QEL_ASSERT(plt && dynamic && gotplt);
    if (!plt || !dynamic || !gotplt) return true;
    // Entries are decoded, changed and encoded back in place. A continue inside the switch goes on
    // to the next entry without encoding, so tags not handled here keep their bytes. The bound
    // also stops the loop before a partial entry at the end.
    for (uint64_t at = 0; dynamic->contents && at + c->dyn_bytes <= dynamic->size;
         at += c->dyn_bytes) {
      Elf_Internal_DynEntry e{};
      c->decode_dyn(output, dynamic->contents + at, &e);
      switch (e.d_tag) {
        case DT_PLTRELSZ:
          QEL_ASSERT(htab->srelplt != nullptr);
          e.d_val = htab->srelplt ? htab->srelplt->size : 0;
          break;
        case DT_PLTGOT:
        case DT_JMPREL: {
          const char *name = e.d_tag == DT_PLTGOT ? ".got.plt"
                             : t->use_rel         ? ".rel.plt"
                                                  : ".rela.plt";
          asection *s = e.d_tag == DT_PLTGOT ? gotplt : htab->srelplt;
          if (!s || !s->output_section) {
            _qel_report_error("could not find section %s", name);
            qel_set_error(QEL_E_INVALID_OP);
            return false;
          }
          e.d_val = elf32_arm_output_address(s);
          break;
        }
        case DT_INIT:
        case DT_FINI:
          // Bit 0 of a code address selects Thumb state, so a Thumb function at 0x8000 must be
          // entered as 0x8001. A value of 0 is left alone, since setting the bit would turn it
          // into an address.
          if (e.d_val == 0 ||
              !thumb_symbol(link, e.d_tag == DT_INIT ? link->init_symbol : link->fini_symbol))
            continue;
          e.d_val |= 1;
          break;
        case DT_ARM_TLSDESC_PLT:
          e.d_val = elf32_arm_output_address(plt) + t->tlsdesc_plt_offset;
          break;
        case DT_ARM_TLSDESC_GOT:
          e.d_val = elf32_arm_output_address(htab->sgot) + t->tlsdesc_got_slot;
          break;
        default:
          continue;
      }
      c->encode_dyn(output, &e, dynamic->contents + at);
    }

    if (plt->size && plt->contents && t->plt_header_size) {
      const qel_vma got = elf32_arm_output_address(gotplt), base = elf32_arm_output_address(plt);
      if (elf32_arm_output_is_thumb_only_for_plt(t)) {
        // push {lr}; ldr.w lr, [pc, #8]; add lr, pc; ldr.w pc, [lr, #8]!
        static const uint32_t thumb_plt0[3] = {0xf8dfb500, 0x44fee008, 0xff08f85e};
        for (unsigned i = 0; i < 3; i++)
          elf32_arm_dyn_put_thumb_pair(t, plt->contents + 4 * i, thumb_plt0[i]);
        elf32_arm_dyn_put_data(t, plt->contents + 12, uint32_t(got - base - 12));
      } else {
        // The second instruction, at offset 4, reads pc as 12 and loads the word at 16. The third,
        // at offset 8, reads pc as 16, so the stored distance must be taken from base + 16 for lr
        // to become the start of .got.plt. The last one jumps through the word at offset 8 of the
        // GOT header.
        static const uint32_t arm_plt0[4] = {0xe52de004, 0xe59fe004, 0xe08fe00e, 0xe5bef008};
        for (unsigned i = 0; i < 4; i++)
          elf32_arm_dyn_put_arm(t, plt->contents + 4 * i, arm_plt0[i]);
        elf32_arm_dyn_put_data(t, plt->contents + 16, uint32_t(got - base - 16));
      }
    }
    if (plt->output_section && plt->output_section->owner == output)
      elf_section_data(plt->output_section)->this_hdr.sh_entsize = 4;

    // Offset 0 means there is no trampoline. The 32 bytes are six instructions and two literal
    // words.
    if (t->tlsdesc_plt_offset && plt->contents &&
        t->tlsdesc_plt_offset + 32 <= plt->size) {
      static const uint32_t tlsdesc[6] = {0xe52d2004, 0xe59f200c, 0xe59f100c,
                                          0xe79f2002, 0xe081100f, 0xe12fff12};
      qel_byte *at = plt->contents + t->tlsdesc_plt_offset;
      for (unsigned i = 0; i < 6; i++) elf32_arm_dyn_put_arm(t, at + 4 * i, v4bx(t, tlsdesc[i]));
      const qel_vma here = elf32_arm_output_address(plt) + t->tlsdesc_plt_offset;
      // The load at offset 12 reads pc as 20 and the add at offset 16 reads it as 24, hence the
      // different corrections in the two literals. The first leads r2 to the contents of the
      // descriptor's GOT slot, and the second makes r1 the start of .got.plt.
      elf32_arm_dyn_put_data(
          t, at + 24,
          uint32_t(elf32_arm_output_address(htab->sgot) + t->tlsdesc_got_slot - here - 20));
      elf32_arm_dyn_put_data(t, at + 28, uint32_t(elf32_arm_output_address(gotplt) - here - 24));
    }
    if (t->tls_trampoline_offset && plt->contents &&
        t->tls_trampoline_offset + 12 <= plt->size) {
      qel_byte *at = plt->contents + t->tls_trampoline_offset;
      elf32_arm_dyn_put_arm(t, at, 0xe08e0000);      // add r0, lr, r0
      elf32_arm_dyn_put_arm(t, at + 4, 0xe5901004);  // ldr r1, [r0, #4]
      elf32_arm_dyn_put_arm(t, at + 8, t->v4bx_fix == 1 ? 0xe1a0f001 : 0xe12fff11);  // bx r1
    }
  }

  if (gotplt) {
    // The header is three words: the address of .dynamic, or 0 without one, then two zero words
    // that a dynamic linker fills at load time. PLT0 jumps through the third.
    if (gotplt->size && gotplt->contents && gotplt->size >= 12) {
      asection *dynamic = htab->dynamic;
      elf32_arm_dyn_put_data(
          t, gotplt->contents,
          uint32_t(dynamic && dynamic->output_section ? elf32_arm_output_address(dynamic) : 0));
      elf32_arm_dyn_put_data(t, gotplt->contents + 4, 0);
      elf32_arm_dyn_put_data(t, gotplt->contents + 8, 0);
    }
    if (gotplt->output_section && !qel_is_abs_section(gotplt->output_section))
      elf_section_data(gotplt->output_section)->this_hdr.sh_entsize = 4;
  }

  if (asection *rofixup = t->rofixup_section) {
    // The GOT address has to come after the other fix-ups, so it is appended at this late point.
    // The check that follows then proves that the sized section is exactly full, at 4 bytes per
    // fix-up.
    if (elf_link_hash_entry *g = htab->got_symbol)
      elf32_arm_add_rofixup(output, rofixup, symbol_address(g));
    QEL_ASSERT(rofixup->size == 4 * uint64_t(rofixup->reloc_count));
  }
  return true;
}

int elf32_arm_classify_dynamic_reloc(const qel_link_info *link, const asection *,
                                     const Elf_Internal_Rela *rela) {
  elf_linker_hash_table *t = elf_link_table_of(link);
  const uint64_t index = rela->r_info >> 8;
  if (t && t->dynsym && t->dynsym->contents && index != 0) {
    const elf_class_info *c = elf_class_of(link->output_file);
    // Testing the end of the symbol, not its start, keeps the decoder inside .dynsym.
    if ((index + 1) * c->sym_bytes <= t->dynsym->size) {
      Elf_Internal_Sym sym{};
      if (!c->decode_symbol(link->output_file, t->dynsym->contents + index * c->sym_bytes,
                            nullptr, &sym))
        _qel_report_error("%pB symbol number %lu references nonexistent SHT_SYMTAB_SHNDX section",
                          link->output_file, (unsigned long)index);
      else if ((sym.st_info & 0xf) == STT_GNU_IFUNC)
        return 3;
    }
  }
  switch (unsigned(rela->r_info & 0xff)) {
    case R_ARM_RELATIVE: return 1;
    case R_ARM_COPY: return 2;
    case R_ARM_IRELATIVE: return 3;
    case R_ARM_JUMP_SLOT: return 4;
    default: return 0;
  }
}

bool elf32_arm_wants_hash_entry(elf_link_hash_entry *h) {
  // A PLT symbol defined elsewhere is only a call target here.  Sizing
  // leaves every entry an offset or -1 (an FDPIC entry may sit at 0).
  if (h->plt.offset < 0 || h->has(ELF_LINK_DEF_IN_OBJECT) ||
      h->has(ELF_LINK_ADDRESS_EQUALITY_NEEDED))
    return _qel_elf_wants_hash_entry_default(h);
  return false;
}
