// The mapping symbols an ARM link writes for bytes no input describes:
// "$d" at the start of ARM input sections without mapping symbols of
// their own, the ARM code and literal words of the interworking glue, BX
// and erratum veneers, the stubs with their symbols, and the PLT (header,
// entries with their Thumb stubs, TLS trampolines).  The mapping lists the
// section writer swaps BE8 code by are filled when the glue and stubs
// are made, so that a link that writes no symbols swaps them all the same.
#include <set>
#include <vector>

#include "objfile/arm/arm-dynamic.h"
#include "objfile/arm/arm-glue.h"
#include "objfile/arm/arm-stub-plan.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"

namespace {

// Writes, through the output callback kept in map_state, the local symbols $a, $t and $d that mark
// where ARM code, Thumb code and data begin. start() picks the section that the following emit()
// calls describe, so emit() is valid only after a successful start().
// elf32_arm_emit_mapping_symbols drives the order: unmarked input sections, glue and veneers,
// stubs, then the PLT, ending with false at the first symbol that cannot be written.
// elf32_arm_map_glue_sections works apart from this and records glue layout in the sections'
// mapping lists instead of emitting symbols.
struct map_state {
  qel_link_info *link;
  void *cookie;
  elf_output_symbol_fn output;
  asection *section;
  unsigned output_index;
};

// The value is a final address: with an output section at 0x8000, an input section placed 0x100
// into it and offset 16, the symbol gets 0x8110. The zeroed st_info means local binding and no
// type, as mapping symbols need. Only an answer of 1 from the callback counts as success.
bool emit(map_state &m, char type, qel_vma offset) {
  Elf_Internal_Sym sym{};
  sym.st_value = m.section->output_section->vma + m.section->output_offset + offset;
  sym.st_shndx = m.output_index;
  const char name[3] = {'$', type, 0};
  return m.output(m.cookie, name, &sym, m.section, nullptr) == 1;
}

// False means "nothing to mark here", not failure, and leaves m pointing at the previous section,
// so a caller must skip its emit() calls then.
bool start(map_state &m, asection *s) {
  if (!s || !s->output_section || (s->flags & SECTION_EXCLUDED)) return false;
  m.section = s;
  m.output_index = _qel_elf_index_of_section(m.link->output_file, s->output_section);
  return true;
}

// Sections of `input` that have mapping symbols of their own.
std::set<asection *> mapped_sections(qel *input) {
  std::set<asection *> out;
  Elf_Internal_Shdr *symtab = &elf_tdata(input)->symtab_hdr;
  // In an ELF symbol table sh_info is the number of leading local symbols. Mapping symbols are
  // local, so the globals after them need not be read.
  const uint64_t locals = symtab->sh_info;
  if (locals == 0) return out;
  std::vector<Elf_Internal_Sym> symbols(locals);
  // When the symbols cannot be read the set stays empty, and the input's sections are then treated
  // as having no mapping symbols.
  if (!qel_elf_get_elf_syms(input, symtab, locals, 0, symbols.data(), nullptr, nullptr))
    return out;
  for (const Elf_Internal_Sym &sym : symbols) {
    if ((sym.st_info >> 4) != 0) continue;
    const char *name = qel_elf_lookup_string(input, symtab->sh_link, sym.st_name);
    if (!name || !qel_arm_marker_symbol_test(name, MARKER_MAPPING)) continue;
    if (asection *s = qel_elf_section_at_index(input, sym.st_shndx)) out.insert(s);
  }
  return out;
}

// One PLT entry: its code state, the Thumb stub in front of it and the
// data words of an FDPIC entry.
bool emit_plt_entry(map_state &m, elf32_arm_linker_table *t, bool iplt, int64_t offset,
                    const arm_plt_info *info) {
  // An offset of -1 means the symbol has no PLT entry. That is a success, so the walk goes on to
  // the next symbol.
  if (offset == -1) return true;
  elf_linker_hash_table *h = &t->root;
  if (!start(m, iplt ? h->iplt : h->splt)) return true;
  const qel_vma header = iplt ? 0 : t->plt_header_size;
  // The low bit of the offset is not part of the position: an offset of 0x21 stands for the entry
  // at 0x20.
  const qel_vma at = qel_vma(offset) & ~qel_vma(1);
  const bool thumb_only = elf32_arm_output_is_thumb_only_for_plt(t);
  const bool stub = elf32_arm_plt_needs_thumb_stub(m.link, info);
  if (t->fdpic) {
    const char code = thumb_only ? 't' : 'a';
    // The Thumb stub lies in the four bytes before the entry's recorded offset.
    if (stub && !emit(m, 't', at - 4)) return false;
    if (!emit(m, code, at) || !emit(m, 'd', at + 16)) return false;
    // An entry of 40 bytes has code again after its data words, so a second code symbol ends the
    // $d range at 24.
    return t->plt_entry_size != 40 || emit(m, code, at + 24);
  }
  if (thumb_only) return emit(m, 't', at);
  if (stub) return emit(m, 't', at - 4) && emit(m, 'a', at);
  // ARM entries are code throughout, so a $a carries over from one to the next. Only the first
  // entry needs its own, because the header before it ends in data; entries behind a Thumb stub
  // were handled above.
  return at != header || emit(m, 'a', at);
}

// The PLT header, every symbol's and local indirect function's entry, and
// the TLS trampolines.
bool emit_plt_symbols(map_state &m, elf32_arm_linker_table *t) {
  elf_linker_hash_table *h = &t->root;
  const bool thumb_only = elf32_arm_output_is_thumb_only_for_plt(t);
  if (h->splt && h->splt->size && !t->fdpic && start(m, h->splt)) {
    // The Thumb header has data at 12 and code again from 16; the ARM header is code up to its
    // data at 16.
    if (thumb_only ? !emit(m, 't', 0) || !emit(m, 'd', 12) || !emit(m, 't', 16)
                   : !emit(m, 'a', 0) || !emit(m, 'd', 16))
      return false;
  }
  if ((h->splt && h->splt->size) || (h->iplt && h->iplt->size)) {
    // The callback captures nothing, so its state travels through the void pointer. ok keeps the
    // failure, which is read after the walk.
    struct walk {
      map_state *m;
      elf32_arm_linker_table *t;
      bool ok;
    } w{&m, t, true};
    qel_link_symbols_walk(
        &h->root,
        [](qel_link_hash_entry *e, void *data) {
          auto *w = static_cast<walk *>(data);
          // The entry an indirect one leads to has its own place in the table; following both
          // would mark the same PLT entry twice.
          if (e->kind == LINK_HASH_INDIRECT) return true;
          auto *eh = elf32_arm_entry(elf_link_follow(reinterpret_cast<elf_link_hash_entry *>(e)));
          w->ok = emit_plt_entry(*w->m, w->t, eh->is_iplt, eh->root.plt.offset, &eh->plt_info);
          return w->ok;
        },
        &w);
    if (!w.ok) return false;
    for (qel *in = static_cast<qel *>(m.link->input_files); in;
         in = static_cast<qel *>(in->link_next)) {
      if (!elf32_arm_is_arm_file(in) || !elf32_arm_tdata(in)->local_iplt) continue;
      elf32_arm_file_data *d = elf32_arm_tdata(in);
      const uint64_t locals = d->elf.symtab_hdr.sh_info;
      // local_iplt is indexed by local symbol number below, so more locals than were counted
      // earlier would run past what was set up for it.
      if (locals > d->local_symbol_count) {
        _qel_report_error("%pB: Number of symbols in input file has increased from %lu to %u\n",
                          in, (unsigned long)d->local_symbol_count, unsigned(locals));
        return false;
      }
      for (uint64_t i = 0; i < locals; i++)
        if (const arm_local_iplt_info *r = d->local_iplt[i])
          if (!emit_plt_entry(m, t, true, r->root.offset, &r->arm)) return false;
    }
  }
  // An offset of 0 means the trampoline was not made. Its data starts 24 bytes in: at 0x40 it gets
  // $a at 0x40 and $d at 0x58.
  if (t->tlsdesc_plt_offset && start(m, h->splt) &&
      (!emit(m, 'a', t->tlsdesc_plt_offset) || !emit(m, 'd', t->tlsdesc_plt_offset + 24)))
    return false;
  if (t->tls_trampoline_offset && start(m, h->splt) && !emit(m, 'a', t->tls_trampoline_offset))
    return false;
  return true;
}

}  // namespace

// Each ARM-to-Thumb glue entry is g bytes and ends in one data word, so with a g of 12 the marks
// fall at 0 and 8, then 12 and 20. The choice of g must agree with the one in
// elf32_arm_emit_mapping_symbols. blx_available is taken as it stands here.
void elf32_arm_map_glue_sections(elf32_arm_linker_table *t, const qel_link_info *link) {
  const unsigned g = qel_link_pic(link) || t->pic_veneers ? ARM2THUMB_GLUE_SIZE_PIC
                     : t->blx_available                    ? ARM2THUMB_GLUE_SIZE_V5
                                                           : ARM2THUMB_GLUE_SIZE_STATIC;
  if (asection *s = elf32_arm_glue_section(t, ".glue_7"))
    for (qel_size_type k = 0; k < t->arm_to_thumb_glue_size; k += g) {
      elf32_arm_add_mapping_entry(s, 'a', k);
      elf32_arm_add_mapping_entry(s, 'd', k + g - 4);
    }
  // Each Thumb-to-ARM entry starts with four bytes of Thumb code and goes on in ARM code.
  if (asection *s = elf32_arm_glue_section(t, ".glue_7t"))
    for (qel_size_type k = 0; k < t->thumb_to_arm_glue_size; k += THUMB2ARM_GLUE_SIZE) {
      elf32_arm_add_mapping_entry(s, 't', k);
      elf32_arm_add_mapping_entry(s, 'a', k + 4);
    }
  if (asection *s = elf32_arm_glue_section(t, ".v4_bx"))
    if (t->v4_bx_size) elf32_arm_add_mapping_entry(s, 'a', 0);
}

bool elf32_arm_emit_mapping_symbols(qel *output, qel_link_info *link, void *cookie,
                                    elf_output_symbol_fn output_fn) {
  // All three conditions are needed to skip the work: a relocatable link, or one that emits
  // relocations, still gets its mapping symbols.
  if (qel_link_strip(link) == 3 && !(link->flags & LINK_EMIT_RELOCS) &&
      !qel_link_relocatable(link))
    return true;
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) return false;
  // This must come before g is chosen below, since g depends on blx_available.
  elf32_arm_note_blx_availability(t);
  map_state m{link, cookie, output_fn, nullptr, 0};
  // Data of ARM inputs that say nothing of their bytes.
  for (qel *in = static_cast<qel *>(link->input_files); in;
       in = static_cast<qel *>(in->link_next)) {
    if (!(in->flags & FILE_HAS_SYMBOLS) || (in->flags & FILE_LINKER_CREATED) ||
        !elf32_arm_is_arm_file(in))
      continue;
    const std::set<asection *> mapped = mapped_sections(in);
    for (asection *s = in->sections_first; s; s = s->next) {
      // Either flag of the output section is enough to pass. start() stands last because it
      // changes m, and an empty section is skipped because its symbol would mark whatever follows
      // it.
      if (!s->output_section || !(s->output_section->flags & (SECTION_ALLOCATED | SECTION_CODE)) ||
          !(s->flags & SECTION_HAS_CONTENTS) || (s->flags & SECTION_LINKER_MADE) ||
          s->size == 0 || mapped.count(s) || !start(m, s))
        continue;
      // Index 0 is the undefined section in ELF, so a symbol there would not mark any bytes.
      if (m.output_index == 0) continue;
      if (!emit(m, 'd', 0)) return false;
    }
  }
  const unsigned g = qel_link_pic(link) || t->pic_veneers ? ARM2THUMB_GLUE_SIZE_PIC
                     : t->blx_available                    ? ARM2THUMB_GLUE_SIZE_V5
                                                           : ARM2THUMB_GLUE_SIZE_STATIC;
  if (t->arm_to_thumb_glue_size && start(m, elf32_arm_glue_section(t, ".glue_7")))
    for (qel_size_type k = 0; k < t->arm_to_thumb_glue_size; k += g)
      if (!emit(m, 'a', k) || !emit(m, 'd', k + g - 4)) return false;
  if (t->thumb_to_arm_glue_size && start(m, elf32_arm_glue_section(t, ".glue_7t")))
    for (qel_size_type k = 0; k < t->thumb_to_arm_glue_size; k += THUMB2ARM_GLUE_SIZE)
      if (!emit(m, 't', k) || !emit(m, 'a', k + 4)) return false;
  if (t->v4_bx_size && start(m, elf32_arm_glue_section(t, ".v4_bx")) && !emit(m, 'a', 0))
    return false;
  // Veneers of one instruction set need a single symbol at offset 0: ARM for these, Thumb for the
  // STM32L4XX ones below.
  if (t->vfp11_veneer_size && start(m, elf32_arm_glue_section(t, ".vfp11_veneer")) &&
      !emit(m, 'a', 0))
    return false;
  if (t->stm32l4xx_veneer_size &&
      start(m, elf32_arm_glue_section(t, ".text.stm32l4xx_veneer")) && !emit(m, 't', 0))
    return false;
  return elf32_arm_emit_stub_symbols(link, cookie, m.output) && emit_plt_symbols(m, t);
}
