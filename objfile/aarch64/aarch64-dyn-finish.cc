// Finishing an AArch64 link with dynamic sections: each dynamic symbol's
// PLT entry, GOT word and copy relocation, then PLT0, the TLS-descriptor
// trampoline, the GOT headers and the .dynamic values the back end owns;
// the relocation classes the link sorts by and the .gnu.hash membership
// of PLT symbols.  Both instances.
#include <cstring>

#include "objfile/aarch64/aarch64-dyn.h"
#include "objfile/aarch64/aarch64-howto.h"
#include "objfile/aarch64/aarch64-local-ifunc.h"
#include "objfile/elf-link/elf-dyn-hash.h"
#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace {

using code_t = qel_reloc_code_real_type;

// Writes the final contents of the dynamic-linking sections once their addresses are fixed. The
// per-symbol pass fills a symbol's PLT entry, its GOT words and their relocations; the section
// pass then patches .dynamic, PLT0 and the TLS-descriptor trampoline, writes the GOT headers and
// hands over to the local indirect functions. Both work from the offsets stored in the link hash
// table and on space sized earlier, so a record that does not fit is an internal error. The ELF
// class parameters select word sizes, record formats and relocations, which lets the same code
// serve LP64 and ILP32.
constexpr uint64_t DT_PLTRELSZ = 2, DT_PLTGOT = 3, DT_JMPREL = 23;
constexpr uint64_t DF_BIND_NOW = 0x8;

// Words 1 to 4 are incomplete: the section pass patches in the addresses of the descriptor's GOT
// word and of .got.plt.
const uint32_t tlsdesc_trampoline[8] = {0xa9bf0fe2, 0x90000002, 0x90000003, 0xf9400042,
                                        0x91000063, 0xd61f0040, 0xd503201f, 0xd503201f};
// One extra word in front and one fewer at the end keep this at 8 words like the plain form, so
// the size stays 32 bytes while the patched words move up by 4.
const uint32_t tlsdesc_trampoline_bti[8] = {0xd503245f, 0xa9bf0fe2, 0x90000002, 0x90000003,
                                            0xf9400042, 0x91000063, 0xd61f0040, 0xd503201f};

// Needs a section already placed in the output; symbol_address checks for that before calling.
qel_vma out_address(const asection *s) {
  return s->output_section->vma + s->output_offset;
}
// Rounds down to the 4 KiB page that ADRP works in: 0x12345 becomes 0x12000.
qel_vma page(qel_vma v) { return v & ~qel_vma(0xfff); }

// Installs `value` into the instruction at `at` as relocation `code` does.
void put(qel *output, qel_byte *at, code_t code, qel_vma value) {
  // The two ELF classes have separate relocation tables, so the entry must come from the one
  // matching the output.
  const reloc_howto_type *howto = aarch64_params_of(output).address_bits == 32
                                      ? elf32_aarch64_howto_for_code(output, code)
                                      : elf64_aarch64_howto_for_code(output, code);
  if (!howto) QEL_INTERNAL_ERROR();
  _qel_aarch64_elf_put_addend(output, at, code, howto, int64_t(value));
}

// The ADRP at `at` and the load and add after it address `target`.
void point_adrp_load_add(qel *output, qel_byte *at, qel_vma place, qel_vma target) {
  const bool ilp32 = aarch64_params_of(output).address_bits == 32;
  // ADRP adds a page distance to its own page, so `place` must be the run-time address of that
  // very instruction. From 0x10234 to 0x20018 the distance is 0x10000, and the load and the add
  // supply the remaining 0x018.
  put(output, at, QEL_RELOC_AARCH64_ADR_HI21_PCREL, page(target) - page(place));
  // The load reads one GOT word, 4 bytes in ILP32 and 8 in LP64, and its offset field is scaled by
  // that size.
  put(output, at + 4, ilp32 ? QEL_RELOC_AARCH64_LDST32_LO12 : QEL_RELOC_AARCH64_LDST64_LO12,
      target & 0xfff);
  put(output, at + 8, QEL_RELOC_AARCH64_ADD_LO12, target & 0xfff);
}

bool ifunc_defined_here(const elf_link_hash_entry *h) {
  return h->type() == STT_GNU_IFUNC && h->has(ELF_LINK_DEF_IN_OBJECT);
}

// Final address of the symbol, or 0 when it is undefined or its section has no place in the
// output.
qel_vma symbol_address(const elf_link_hash_entry *h) {
  // A damaged local indirect function may have no section at all.
  if (!elf_entry_defined(h) || !h->root.u.def.section ||
      !h->root.u.def.section->output_section)
    return 0;
  return h->root.u.def.value + out_address(h->root.u.def.section);
}

}  // namespace

// Copies `bytes` of instruction words, replacing those that match a known pattern with the link
// parameters' own version. The match is on the whole word, so a template edit that alters one of
// these loads or adds must alter the comparison too.
void aarch64_copy_plt_template(const elf_aarch64_params &p, qel_byte *to,
                               const uint32_t *words, uint64_t bytes) {
  const elf_aarch64_link_params &lp = elf_aarch64_link_params_of(p);
  for (uint64_t i = 0; i < bytes / 4; i++) {
    uint32_t w = words[i];
    // The templates are written with X-register loads; ILP32 loads words.
    if (w == 0xf9400a11) w = lp.plt_header_load;
    else if (w == 0x91004210) w = lp.plt_header_add;
    else if (w == 0xf9400211) w = lp.plt_entry_load;
    else if (w == 0x91000210) w = lp.plt_entry_add;
    else if (w == 0xf9400042) w = lp.tlsdesc_load;
    else if (w == 0x91000063) w = lp.tlsdesc_add;
    // Instructions are stored little-endian on AArch64 even when data is big-endian, so the
    // target's data writers are not used here.
    for (unsigned b = 0; b < 4; b++) to[4 * i + b] = qel_byte(w >> (8 * b));
  }
}

// Stores one GOT word in the output's data byte order, 8 bytes for 64-bit addresses and otherwise
// 4.
void aarch64_put_got_word(qel *output, qel_byte *at, uint64_t value) {
  if (aarch64_params_of(output).address_bits == 64)
    output->target->data_put64(value, at);
  else
    output->target->data_put32(value, at);
}

void aarch64_append_dynamic_reloc(qel *output, asection *s, const Elf_Internal_Rela &rela) {
  const elf_aarch64_params &p = aarch64_params_of(output);
  // reloc_count serves as the write cursor. With 24-byte records the third goes to offset 48 and
  // needs a section of at least 72 bytes.
  const uint64_t at = uint64_t(s->reloc_count) * p.rela_bytes;
  if (!s->contents || at + p.rela_bytes > s->size) QEL_INTERNAL_ERROR();
  p.class_info->encode_rela(output, &rela, s->contents + at);
  s->reloc_count++;
}

// Finishes one symbol in three independent steps: PLT entry with its GOT slot, ordinary GOT word,
// copy relocation. `sym` is the output symbol about to be written and may be null; changes to it
// are made in place.
bool elf64_aarch64_finish_dynamic_symbol(qel *output, qel_link_info *link,
                                         elf_link_hash_entry *h, Elf_Internal_Sym *sym) {
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  if (!htab) return false;
  elf_linker_hash_table *t = &htab->root;
  const elf_aarch64_params &p = aarch64_params_of(output);
  const bool pic = qel_link_pic(link);
  const bool shared = qel_link_output_kind_of(link) == LINK_OUTPUT_SHARED;
  // A link without dynamic sections sized no PLT: its indirect functions
  // come here only to be written (references to them were refused).
  if (!t->dynamic_sections_made && !(t->iplt && t->iplt->contents)) return true;

  if (h->plt.offset != -1) {
    asection *plt = t->splt, *gotplt = t->sgotplt, *relplt = t->srelplt;
    // Without a usable .plt the entry lives in .iplt, which comes with its own GOT and relocation
    // sections. The three must be switched together.
    const bool iplt = !plt || plt->size == 0;
    if (iplt) {
      plt = t->iplt;
      gotplt = t->igotplt;
      relplt = t->irelplt;
    }
    if (!plt || !gotplt || !relplt || !plt->contents || !gotplt->contents)
      QEL_INTERNAL_ERROR();
    // A symbol the loader cannot look up by index may have a PLT entry just when it is an indirect
    // function defined here that is forced local or is in an output other than a shared library.
    if (h->dynamic_index == -1 &&
        !(ifunc_defined_here(h) && (h->has(ELF_LINK_FORCED_LOCAL) || !shared)))
      QEL_INTERNAL_ERROR();
    const uint64_t offset = uint64_t(h->plt.offset);
    // .iplt has no header entry. In .plt, with a 32-byte header and 16-byte entries, offset 64 is
    // entry 2.
    const uint64_t index = iplt ? offset / htab->plt_entry_size
                                : (offset - htab->plt_header_size) / htab->plt_entry_size;
    // The GOT slot has the same index as the PLT entry, after the reserved header words in
    // .got.plt. Entry 2 with 8-byte words and a 24-byte header is at 40; in the .iplt case it is
    // at 16.
    const uint64_t got_offset = iplt ? p.got_entry_bytes * index
                                     : p.got_entry_bytes * index + p.got_header_bytes;
    qel_byte *entry = plt->contents + offset;
    aarch64_copy_plt_template(p, entry, htab->plt_entry, htab->plt_entry_size);
    const qel_vma slot = out_address(gotplt) + got_offset;
    // plt_entry_delta skips whatever the template places before its ADRP, so both the patch
    // position and the address have to include it.
    const qel_vma adrp = out_address(plt) + offset + htab->plt_entry_delta;
    point_adrp_load_add(output, entry + htab->plt_entry_delta, adrp, slot);
    // Lazy binding starts at PLT0.
    aarch64_put_got_word(output, gotplt->contents + got_offset, out_address(plt));
    Elf_Internal_Rela rela{};
    rela.r_offset = slot;
    // An indirect function resolved within this output gets IRELATIVE, with no symbol and the
    // resolver's address as addend. Other symbols get JUMP_SLOT, which the loader binds by dynamic
    // index.
    if (h->dynamic_index == -1 ||
        (ifunc_defined_here(h) && (h->visibility() != STV_DEFAULT || !shared))) {
      rela.r_info = aarch64_dyn_info(p, 0, AARCH64_DYN_IRELATIVE);
      rela.r_addend = int64_t(symbol_address(h));
    } else {
      rela.r_info = aarch64_dyn_info(p, uint64_t(h->dynamic_index), AARCH64_DYN_JUMP_SLOT);
    }
    if (!relplt->contents || (index + 1) * p.rela_bytes > relplt->size) QEL_INTERNAL_ERROR();
    // Stored by PLT index instead of being appended, because lazy binding finds the relocation
    // from the slot number. The order in which symbols are finished therefore does not matter.
    p.class_info->encode_rela(output, &rela, relplt->contents + index * p.rela_bytes);
    // The symbol is defined elsewhere, so the PLT entry must not look like its definition. A
    // nonzero st_value on an undefined symbol tells the loader to use the PLT entry as the
    // function's address, so the value is kept just for a strong reference that needs equal
    // addresses.
    if (!h->has(ELF_LINK_DEF_IN_OBJECT) && sym) {
      sym->st_shndx = SHN_UNDEF;
      if (!(h->has(ELF_LINK_STRONG_REF_FROM_OBJECT) &&
            h->has(ELF_LINK_ADDRESS_EQUALITY_NEEDED)))
        sym->st_value = 0;
    }
  }

  if (h->got.offset != -1 && aarch64_link_entry(h)->got_kinds == AARCH64_GOT_NORMAL &&
      !aarch64_undefweak_stays_static(link, h)) {
    if (!t->sgot || !t->srelgot) QEL_INTERNAL_ERROR();
    const uint64_t offset = uint64_t(h->got.offset);
    // The low bit of the stored offset is a flag, not part of the position. The branches below
    // expect it set for a locally bound symbol and clear for one the loader binds.
    const qel_vma at = out_address(t->sgot) + (offset & ~uint64_t(1));
    Elf_Internal_Rela rela{};
    rela.r_offset = at;
    // In a non-PIC output the word holds the PLT entry's address, so a pointer loaded from the GOT
    // equals one formed directly. That value is final at link time, hence the return without a
    // relocation.
    if (ifunc_defined_here(h) && !pic) {
      if (!h->has(ELF_LINK_ADDRESS_EQUALITY_NEEDED)) QEL_INTERNAL_ERROR();
      asection *plt = t->splt && t->splt->size ? t->splt : t->iplt;
      aarch64_put_got_word(output, t->sgot->contents + (offset & ~uint64_t(1)),
                           out_address(plt) + uint64_t(h->plt.offset));
      return true;
    }
    if (ifunc_defined_here(h) && pic && _qel_elf_symbol_binds_locally(h, link, false)) {
      // The word holds the function the resolver picks, not the resolver.
      rela.r_info = aarch64_dyn_info(p, 0, AARCH64_DYN_IRELATIVE);
      rela.r_addend = int64_t(symbol_address(h));
    } else if (pic && _qel_elf_symbol_binds_locally(h, link, false)) {
      if (!h->has(ELF_LINK_DEF_IN_OBJECT) && h->root.kind != LINK_HASH_COMMON) return false;
      QEL_ASSERT(offset & 1);
      // With LINK_RELR no separate RELATIVE record is appended for this word. The jump bypasses
      // just the append; the copy relocation and the special symbols are still handled.
      if (link->flags & LINK_RELR) goto copy;
      rela.r_info = aarch64_dyn_info(p, 0, AARCH64_DYN_RELATIVE);
      rela.r_addend = int64_t(symbol_address(h));
    } else {
      QEL_ASSERT(!(offset & 1));
      // The word starts at zero, as GLOB_DAT makes the loader store the symbol's address there.
      aarch64_put_got_word(output, t->sgot->contents + (offset & ~uint64_t(1)), 0);
      rela.r_info = aarch64_dyn_info(p, uint64_t(h->dynamic_index), AARCH64_DYN_GLOB_DAT);
    }
    aarch64_append_dynamic_reloc(output, t->srelgot, rela);
  }

copy:
  if (h->has(ELF_LINK_NEEDS_COPY)) {
    // The loader finds the original through the dynamic index and copies it to the space reserved
    // here, so both must exist.
    if (h->dynamic_index == -1 || !elf_entry_defined(h) || !t->srelbss) QEL_INTERNAL_ERROR();
    Elf_Internal_Rela rela{};
    rela.r_offset = symbol_address(h);
    rela.r_info = aarch64_dyn_info(p, uint64_t(h->dynamic_index), AARCH64_DYN_COPY);
    // The record goes to the relocation section paired with the one holding the copy: .data.rel.ro
    // style space or ordinary bss.
    asection *to = t->sdynrelro && h->root.u.def.section == t->sdynrelro ? t->sreldynrelro
                                                                         : t->srelbss;
    aarch64_append_dynamic_reloc(output, to, rela);
  }

  if (sym && (h == t->dynamic_symbol || h == t->got_symbol)) sym->st_shndx = SHN_ABS;
  return true;
}

bool elf64_aarch64_finish_dynamic_sections(qel *output, qel_link_info *link, qel_byte *) {
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  if (!htab) return false;
  elf_linker_hash_table *t = &htab->root;
  const elf_aarch64_params &p = aarch64_params_of(output);
  // Immediate binding makes the lazy TLS-descriptor trampoline unnecessary, so it is not written
  // below.
  const bool bind_now = (link->dt_flags & DF_BIND_NOW) != 0;
  const uint32_t plt_kind = qel_is_aarch64_elf(output) ? elf_aarch64_tdata(output)->plt_type : 0;
  asection *dynamic = t->dynamic;

  if (t->dynamic_sections_made) {
    if (!dynamic || !t->sgot) QEL_INTERNAL_ERROR();
    // Goes through the section by size, not up to a terminator. Tags outside the switch take
    // `continue`, which skips the write-back and leaves them as they were.
    for (uint64_t at = 0; dynamic->contents && at + p.dyn_bytes <= dynamic->size;
         at += p.dyn_bytes) {
      Elf_Internal_DynEntry e;
      p.class_info->decode_dyn(output, dynamic->contents + at, &e);
      switch (e.d_tag) {
        case DT_PLTGOT:
          e.d_val = t->sgotplt ? out_address(t->sgotplt) : 0;
          break;
        case DT_JMPREL:
          e.d_val = t->srelplt ? out_address(t->srelplt) : 0;
          break;
        case DT_PLTRELSZ:
          // The size is in bytes, not a number of records.
          e.d_val = t->srelplt ? t->srelplt->size : 0;
          break;
        case DT_TLSDESC_PLT:
          e.d_val = out_address(t->splt) + t->tlsdesc_plt;
          break;
        case DT_TLSDESC_GOT:
          // The tag promises a reserved GOT word; -1 means none was allocated.
          QEL_ASSERT(htab->tlsdesc_got != uint64_t(-1));
          e.d_val = out_address(t->sgot) + htab->tlsdesc_got;
          break;
        default:
          continue;
      }
      p.class_info->encode_dyn(output, &e, dynamic->contents + at);
    }

    asection *plt = t->splt;
    if (plt && plt->size && plt->contents) {
      aarch64_copy_plt_template(p, plt->contents, htab->plt_header, htab->plt_header_size);
      // PLT0 and the trampoline differ in size from ordinary entries, so the section cannot
      // declare one entry size.
      elf_section_data(plt->output_section)->this_hdr.sh_entsize = 0;
      // A BTI PLT starts with one more instruction, moving the patched words by 4. PLT0's ADRP is
      // thus at offset 4 without BTI and at 8 with it.
      const unsigned bti = (plt_kind & 1) ? 4 : 0;
      const qel_vma g = out_address(t->sgotplt) + elf_aarch64_link_params_of(p).plt_header_got_offset;
      point_adrp_load_add(output, plt->contents + bti + 4, out_address(plt) + bti + 4, g);
      // Offset 0 is where PLT0 sits, so a zero tlsdesc_plt can mean that no trampoline was
      // reserved.
      if (t->tlsdesc_plt && !bind_now) {
        aarch64_put_got_word(output, t->sgot->contents + htab->tlsdesc_got, 0);
        htab->tlsdesc_plt_entry_size = 32;
        qel_byte *tramp = plt->contents + t->tlsdesc_plt;
        aarch64_copy_plt_template(p, tramp, bti ? tlsdesc_trampoline_bti : tlsdesc_trampoline,
                                  htab->tlsdesc_plt_entry_size);
        const qel_vma d = out_address(t->sgot) + htab->tlsdesc_got;
        const qel_vma gp = out_address(t->sgotplt);
        const qel_vma s = out_address(plt) + t->tlsdesc_plt;
        const bool ilp32 = p.address_bits == 32;
        // Each ADRP is measured from its own address because the pair may straddle a page. With s
        // at 0xff8 and no BTI they are at 0xffc and 0x1000, on different pages. The first ADRP
        // pairs with the load for d, the second with the add for gp.
        put(output, tramp + bti + 4, QEL_RELOC_AARCH64_ADR_HI21_PCREL, page(d) - page(s + bti + 4));
        put(output, tramp + bti + 8, QEL_RELOC_AARCH64_ADR_HI21_PCREL,
            page(gp) - page(s + bti + 8));
        put(output, tramp + bti + 12,
            ilp32 ? QEL_RELOC_AARCH64_LDST32_LO12 : QEL_RELOC_AARCH64_LDST64_LO12, d & 0xfff);
        put(output, tramp + bti + 16, QEL_RELOC_AARCH64_ADD_LO12, gp & 0xfff);
      }
    }
  }

  if (asection *gotplt = t->sgotplt) {
    // A .got.plt thrown away by the linker script cannot be addressed by the PLT, so the link
    // fails here with a message.
    if (gotplt->output_section && qel_is_abs_section(gotplt->output_section)) {
      _qel_report_error("%pB: discarded output section: `%pA'", output, gotplt);
      return false;
    }
    // Clears the header words alone; the slots after them were already filled when the symbols
    // were finished.
    if (gotplt->size && gotplt->contents)
      memset(gotplt->contents, 0, p.got_header_bytes);
    if (gotplt->output_section)
      elf_section_data(gotplt->output_section)->this_hdr.sh_entsize = p.got_entry_bytes;
  }
  if (asection *got = t->sgot) {
    // The first .got word holds the address of .dynamic, or 0 in a link without one.
    if (got->size && got->contents)
      aarch64_put_got_word(output, got->contents,
                           dynamic && dynamic->output_section ? out_address(dynamic) : 0);
    if (got->output_section && !qel_is_abs_section(got->output_section))
      elf_section_data(got->output_section)->this_hdr.sh_entsize = p.got_entry_bytes;
  }
  // Local indirect functions are finished last, and a failure there fails the whole step.
  return aarch64_finish_local_ifuncs(output, link);
}

// Maps a dynamic relocation to the class number used for sorting. The symbol is examined before
// the type: a relocation against an indirect function is class 3 like IRELATIVE, even if its type
// is GLOB_DAT.
int elf64_aarch64_classify_dynamic_reloc(const qel_link_info *link, const asection *,
                                         const Elf_Internal_Rela *rela) {
  const elf_aarch64_params &p = aarch64_params_of(link->output_file);
  elf_linker_hash_table *t = elf_link_table_of(link);
  const uint64_t index = elf_aarch64_r_sym(p, rela->r_info);
  if (t && t->dynsym && t->dynsym->contents && index != 0) {
    const uint64_t bytes = p.class_info->sym_bytes;
    // The whole symbol record must lie inside .dynsym: with 24-byte records, index 2 needs 72
    // bytes. An index beyond the end is classified by its type alone.
    if ((index + 1) * bytes <= t->dynsym->size) {
      Elf_Internal_Sym sym;
      if (!p.class_info->decode_symbol(link->output_file, t->dynsym->contents + index * bytes,
                                       nullptr, &sym))
        _qel_report_error("%pB symbol number %lu references nonexistent SHT_SYMTAB_SHNDX section",
                          link->output_file, (unsigned long)index);
      else if ((sym.st_info & 0xf) == STT_GNU_IFUNC)
        return 3;
    }
  }
  // Subtracting the class's base lets one switch serve both relocation numberings. Types without a
  // case, such as GLOB_DAT, give 0.
  switch (unsigned(elf_aarch64_r_type(p, rela->r_info)) - p.dyn_reloc_base) {
    case AARCH64_DYN_COPY: return 2;
    case AARCH64_DYN_JUMP_SLOT: return 4;
    case AARCH64_DYN_RELATIVE: return 1;
    case AARCH64_DYN_IRELATIVE: return 3;
    default: return 0;
  }
}

// Leaves out symbols that merely have a PLT entry here. finish_dynamic_symbol writes them as
// undefined with value 0, so a lookup could not bind to them; those needing equal addresses go to
// the default test instead.
bool elf64_aarch64_wants_hash_entry(elf_link_hash_entry *h) {
  // An entry never sized keeps its reference count (0) where the offset goes.
  if (h->plt.offset <= 0 || h->has(ELF_LINK_DEF_IN_OBJECT) ||
      h->has(ELF_LINK_ADDRESS_EQUALITY_NEEDED))
    return _qel_elf_wants_hash_entry_default(h);
  return false;
}
