// One ELF input file in the final link: its local symbols go to the output
// symbol queue, each of its sections taking part in the link is relocated
// by the back end, relocations kept for the output are rewritten against
// output symbols and sections, and the contents go to the output section
// (or to the writer of stabs, merged or unwind data).
#include <algorithm>
#include <cstring>
#include <vector>

#include "objfile/elf-link/elf-final-link.h"
#include "objfile/elf-link/elf-eh-frame-entry.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/elf-link/elf-sframe.h"
#include "objfile/elf-link/elf-merge.h"
#include "objfile/elf-link/elf-stabs.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-output-offset.h"
#include "objfile/elf/elf-synthetic.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-section.h"
#include "support/paths.h"

namespace {

// Inputs whose records carry the archive-member mark drop file symbols.
constexpr uint32_t FILE_MARK_NO_FILE_SYMBOLS = 1u << 23;

// Tests one bit of the input's state word. The state is copied out with memcpy as 32 raw bits, so
// its declared type does not matter as long as the static_assert on its size holds.
bool carries_member_mark(const qel *input) {
  uint32_t word;
  static_assert(sizeof word == sizeof input->state);
  memcpy(&word, &input->state, sizeof word);
  return (word & FILE_MARK_NO_FILE_SYMBOLS) != 0;
}

// Working set for one input, built on the stack by elf_link_input_qel and passed to each helper.
// It owns nothing: the pointers refer to the link, the files and their ELF data.
struct input_state {
  elf_final_link_info *info;
  qel *input;
  qel *output;
  qel_link_info *link;
  elf_file_data *t;
  Elf_Internal_Shdr *symtab;
  // Both local_count and global_offset are set to the same clamped sh_info, so indices below it
  // are local and those from it up to total_count are global. The hashes array starts at the first
  // global.
  uint64_t local_count, global_offset, total_count;
  elf_link_hash_entry **hashes;
  bool relocatable;
};

// The link entry of a global symbol index, NULL when the index names none.
elf_link_hash_entry *global_entry(const input_state &st, uint64_t index) {
  // With global_offset 5 and total_count 12, index 7 gives hashes[2], while indices 4 and 12 give
  // NULL. Callers treat NULL as a damaged input and report it.
  return index >= st.global_offset && index < st.total_count && st.hashes
             ? st.hashes[index - st.global_offset]
             : nullptr;
}

// The value of a complex-relocation symbol at `dot`.
bool eval_complex(input_state &st, asection *section, const Elf_Internal_Rela &rel,
                  uint64_t index, bool is_signed, const char *name, qel_vma *value) {
  // The evaluator is an optional hook. Without one the symbol has no value to relocate with, so
  // the link of this input fails instead of going on with zero.
  if (!qel_elf_eval_complex_symbol_hook) {
    _qel_report_error("%pB: complex relocation symbol `%s' in section `%pA' cannot be evaluated",
                      st.input, name, section);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  // The final address of the relocated place: r_offset 0x10 in a section put at output_offset
  // 0x200 of an output section at 0x1000 gives 0x1210.
  const qel_vma dot = rel.r_offset + section->output_offset + section->output_section->vma;
  return qel_elf_eval_complex_symbol_hook(st.input, st.info, index, dot, is_signed, value);
}

// The copy of a local symbol written to the output: section index of its
// output section and the final value.
bool place_local(input_state &st, Elf_Internal_Sym &sym, asection *section,
                 qel_vma offset_base) {
  elf_linker_hash_table *htab = elf_link_table_of(st.link);
  asection *o = section->output_section;
  unsigned shndx = _qel_elf_index_of_section(st.output, o);
  // An output section without an ELF index cannot be named by a symbol, so the caller has to give
  // up on the input.
  if (shndx == SHN_BAD) return false;
  sym.st_shndx = shndx;
  sym.st_value += offset_base;
  // Relocatable output keeps values relative to the section; a final link turns them into
  // addresses by adding the output section's vma.
  if (!st.relocatable) {
    sym.st_value += o->vma;
    // Thread-local values are offsets from the start of the TLS section, not addresses. Value 8 at
    // offset 0x20 in a section at 0x3010, with the TLS section at 0x3000, first becomes 0x3038 and
    // then 0x38.
    if ((sym.st_info & 0xf) == STT_TLS) {
      if (htab->tls_section)
        sym.st_value -= htab->tls_section->vma;
      else
        sym.st_info = sym.st_info & 0xf0;  // STT_NOTYPE
    }
  }
  return true;
}

// Queues an absolute STT_FILE symbol that precedes the input's other local symbols. It is named
// after the base name of the input's path, or gets a null name when the input carries the mark.
bool queue_file_symbol(input_state &st) {
  Elf_Internal_Sym sym{};
  sym.st_info = (STB_LOCAL << 4) | STT_FILE;
  sym.st_shndx = SHN_ABS;
  const char *name =
      carries_member_mark(st.input) ? nullptr : path_base_name(st.input->filename);
  if (elf_link_queue_output_symbol(st.info, name, &sym, QEL_ABS_SECTION,
                                   nullptr) != ELF_QUEUE_DONE)
    return false;
  st.info->file_symbol_count++;
  return true;
}

// Reads the local symbols and queues those that survive stripping and discarding. For each index
// it also leaves the symbol, its section and its output index in the arrays of the link info,
// which the relocation steps of the same input read afterwards, so it has to run before them.
bool output_locals(input_state &st) {
  elf_final_link_info *info = st.info;
  qel_link_info *link = st.link;
  const unsigned strip = qel_link_strip(link), discard = qel_link_discard(link);
  Elf_Internal_Sym *syms = info->internal_symbols;
  if (st.local_count &&
      !qel_elf_get_elf_syms(st.input, st.symtab, st.local_count, 0, syms,
                            info->external_symbols, info->local_shndx))
    return false;
  // Values the discarding pass moved (symbols in rewritten .eh_frame).
  for (uint64_t i = 0; st.t->moved_locals && i < std::min(st.local_count, st.t->moved_local_count);
       i++)
    syms[i].st_value = st.t->moved_locals[i].st_value;
  // Stays true until a local symbol gets past the filters. If that first one is not itself a file
  // symbol, queue_file_symbol puts one in front of it; an input with no surviving locals gets
  // none.
  bool first_written = true;
  for (uint64_t i = 0; i < st.local_count; i++) {
    // -1 means not written to the output. write_needed_local relies on it to decide whether a
    // symbol still has to be queued.
    info->symbol_indices[i] = -1;
    Elf_Internal_Sym &isym = syms[i];
    asection *s;
    if (isym.st_shndx == SHN_UNDEF)
      s = QEL_UND_SECTION;
    else if (isym.st_shndx == SHN_ABS)
      s = QEL_ABS_SECTION;
    else if (isym.st_shndx == SHN_COMMON)
      s = QEL_COM_SECTION;
    else {
      // An index that names no section is treated as undefined. For merged sections the lookup may
      // change both the value and `s`, because the data can end up elsewhere; section symbols are
      // left out, since their value alone does not tell which piece is meant.
      s = qel_elf_section_at_index(st.input, isym.st_shndx);
      if (!s) s = QEL_UND_SECTION;
      else if (s->link_info_kind == LINK_INFO_MERGED &&
               (isym.st_info & 0xf) != STT_SECTION)
        isym.st_value = _qel_merged_offset_lookup(st.output, &s, isym.st_value);
    }
    // Stored before the filters below, because a relocation may refer to a symbol that is not
    // written and still needs its section.
    info->symbol_sections[i] = s;
    // Index 0 is the reserved null symbol. Section symbols are not copied either: keep_relocations
    // redirects relocations against them to the output section's own symbol.
    if (i == 0 || qel_is_und_section(s) || (isym.st_info & 0xf) == STT_SECTION)
      continue;
    if (strip == 3 || discard == 3) continue;
    // The absolute and common pseudo sections have no placement to check. Symbols of other
    // sections are dropped when the section was not placed, goes to an excluded output section or
    // was discarded.
    const bool normal = !qel_is_standard_section(s);
    if (normal && (!s->output_section || (s->output_section->flags & SECTION_EXCLUDED) ||
                   elf_discarded_section(s)))
      continue;
    const char *name =
        qel_elf_lookup_string(st.input, st.symtab->sh_link, isym.st_name);
    if (!name) return false;
    // In this strip mode a symbol survives only if its name is in the keep list; with no list at
    // all, nothing survives.
    if (strip == 2 &&
        (!link->keep_list || !qel_hash_find(link->keep_list, name, false, false)))
      continue;
    // The label test is optional in the target; without it no symbol counts as a local label and
    // the two discard rules below drop nothing.
    const bool label = st.input->target->local_label_test &&
                       st.input->target->local_label_test(st.input, name);
    if (discard == 2 && label) continue;
    // The default mode drops labels just in mergeable sections, and just in a final link;
    // relocatable output keeps them.
    if (discard == 0 && label && !st.relocatable && (s->flags & SECTION_MERGEABLE))
      continue;
    if ((isym.st_info & 0xf) == STT_FILE) {
      if (carries_member_mark(st.input)) continue;
      info->file_symbol_count++;
    } else if (first_written && !queue_file_symbol(st)) {
      return false;
    }
    first_written = false;
    // Placement works on a copy. The entry in internal_symbols must keep its input section index
    // and section-relative value, because relocate_section and write_needed_local use it later.
    Elf_Internal_Sym out = isym;
    // Absolute symbols keep their value and common ones keep both value and index; the rest are
    // moved to their place in the output section.
    if (!qel_is_abs_section(s) && !qel_is_com_section(s)) {
      if (!place_local(st, out, s, s->output_offset)) return false;
    } else if (qel_is_abs_section(s)) {
      out.st_shndx = SHN_ABS;
    }
    int r = elf_link_queue_output_symbol(info, name, &out, s, nullptr);
    if (r == ELF_QUEUE_FAILED) return false;
    // The symbol just queued is the last one, so its index is symbol_count - 1. A dropped symbol
    // is no failure here; its index simply stays -1.
    if (r == ELF_QUEUE_DONE) info->symbol_indices[i] = int64_t(st.output->symbol_count - 1);
  }
  return true;
}

// A local symbol that a kept relocation needs, written now.
int64_t write_needed_local(input_state &st, uint64_t index) {
  elf_final_link_info *info = st.info;
  // Already written, either by output_locals or for an earlier relocation; reusing the index keeps
  // the symbol from appearing twice.
  if (info->symbol_indices[index] != -1) return info->symbol_indices[index];
  // A kept relocation needs a symbol table entry, which contradicts stripping all symbols, so the
  // request is refused.
  if (qel_link_strip(st.link) == 3) {
    qel_set_error(QEL_E_INVALID_OP);
    return -1;
  }
  Elf_Internal_Sym out = info->internal_symbols[index];
  asection *s = info->symbol_sections[index];
  const char *name =
      qel_elf_lookup_string(st.input, st.symtab->sh_link, out.st_name);
  if (!name) return -1;
  if (s && !qel_is_standard_section(s)) {
    // A section without an output section gives the symbol no address and no section index, so the
    // problem is reported here before place_local would dereference the null pointer.
    if (!s->output_section) {
      _qel_report_error("%pB: local symbol `%s' (symbol %lu) is in section `%pA', which the "
                        "link does not place",
                        st.input, name, (unsigned long)index, s);
      qel_set_error(QEL_E_BAD_VALUE);
      return -1;
    }
    if (!place_local(st, out, s, s->output_offset)) return -1;
  } else if (s && qel_is_abs_section(s)) {
    out.st_shndx = SHN_ABS;
  }
  int r = elf_link_queue_output_symbol(info, name, &out, s, nullptr);
  // output_locals accepts a dropped symbol, but here a relocation is waiting for the index, so a
  // drop breaks the assumption of this function.
  if (r == ELF_QUEUE_DROPPED) QEL_INTERNAL_ERROR();
  if (r != ELF_QUEUE_DONE) return -1;
  info->symbol_indices[index] = int64_t(st.output->symbol_count - 1);
  return info->symbol_indices[index];
}

// The discarded-section check of one relocation's symbol.
bool check_discarded(input_state &st, asection *section, unsigned action,
                     asection **definition, const char *name) {
  asection *def = *definition;
  if (!elf_discarded_section(def)) return true;
  // Complaining does not stop the work: the message goes through the linker's callback and the
  // function still answers true, so further references get reported too.
  if (action & ELF_DISCARDED_COMPLAIN)
    st.link->callbacks->error_message(
        st.link,
        "%X`%s' referenced in section `%pA' of %pB: defined in discarded "
        "section `%pA' of %pB\n",
        name, section, st.input, def, def->owner);
  // The caller's own slot is replaced by the kept twin, so later users of that definition see the
  // surviving copy. Without a twin the slot keeps the discarded section.
  if (action & ELF_DISCARDED_PRETEND) {
    asection *kept = _qel_elf_find_kept_twin(def, st.link);
    if (kept) *definition = kept;
  }
  return true;
}

// Prepares the symbols named by a section's relocations before the back end applies them: unknown
// globals are rejected, complex symbols evaluated and references into discarded sections handled
// as `action` asks. An action of -1 turns the last of these off.
bool relocation_symbols(input_state &st, asection *section,
                        Elf_Internal_Rela *relocs, uint64_t count,
                        int action) {
  const elf_class_info *c = elf_class_of(st.input);
  // r_info holds the symbol index above the type: 32 type bits in 64-bit files, 8 in 32-bit ones.
  // In a 32-bit file 0x503 is symbol 5 with type 3.
  const unsigned shift = c->address_bits == 64 ? 32 : 8;
  elf_final_link_info *info = st.info;
  for (uint64_t i = 0; i < count; i++) {
    Elf_Internal_Rela &rel = relocs[i];
    const uint64_t index = rel.r_info >> shift;
    if (index == 0) continue;
    if (index >= st.local_count) {
      elf_link_hash_entry *h = global_entry(st, index);
      if (!h) {
        _qel_report_error(
            "error: %pB contains a reloc (%#lx) for section '%pA' that "
            "references a non-existent global symbol",
            st.input, (unsigned long)rel.r_info, section);
        qel_set_error(QEL_E_BAD_VALUE);
        return false;
      }
      h = elf_link_follow(h);
      const unsigned type = h->type();
      // In a final link the computed value is stored in the hash entry as an absolute definition,
      // so relocate_section can use it like an ordinary symbol. Relocatable output leaves the
      // entry alone.
      if (type == STT_RELC || type == STT_SRELC) {
        if (!st.relocatable) {
          qel_vma value = 0;
          if (!eval_complex(st, section, rel, index, type == STT_SRELC,
                            h->root.root.string, &value))
            return false;
          h->root.kind = LINK_HASH_DEFINED;
          h->root.u.def.section = QEL_ABS_SECTION;
          h->root.u.def.value = value;
        }
        continue;
      }
      if (action != -1 && (h->root.kind == LINK_HASH_DEFINED ||
                           h->root.kind == LINK_HASH_DEFWEAK))
        if (!check_discarded(st, section, unsigned(action), &h->root.u.def.section,
                             h->root.root.string))
          return false;
      continue;
    }
    Elf_Internal_Sym &sym = info->internal_symbols[index];
    const unsigned type = sym.st_info & 0xf;
    if (type == STT_RELC || type == STT_SRELC) {
      if (st.relocatable) continue;
      qel_vma value = 0;
      const char *name = qel_elf_name_of_symbol(st.input, st.symtab, &sym,
                                                info->symbol_sections[index]);
      if (!eval_complex(st, section, rel, index, type == STT_SRELC, name, &value))
        return false;
      sym.st_value = value;
      sym.st_shndx = SHN_ABS;
      continue;
    }
    // The address of the array slot is passed, so a replacement by the kept twin holds for the
    // remaining sections of this input as well.
    if (action != -1 && info->symbol_sections[index]) {
      const char *name = qel_elf_name_of_symbol(st.input, st.symtab, &sym,
                                                info->symbol_sections[index]);
      if (!check_discarded(st, section, unsigned(action),
                           &info->symbol_sections[index], name))
        return false;
    }
  }
  return true;
}

// Moves an addend by an address difference.  Addends are taken modulo
// 2^64, as the fields they end in are: an input's addend near the limit
// wraps instead of overflowing.
void shift_addend(Elf_Internal_Rela &rel, uint64_t by) {
  // A subtraction is done by passing the negated value: addend 0x1010 shifted by -0x1000 becomes
  // 0x10.
  rel.r_addend = int64_t(uint64_t(rel.r_addend) + by);
}

// Rewrites the section's relocations against output symbols and hands
// them to the back end's writer of output relocations.
bool keep_relocations(input_state &st, asection *section,
                      Elf_Internal_Rela *relocs) {
  qel *output = st.output;
  const elf_backend_data *bed = get_elf_backend_data(output);
  const elf_class_info *c = elf_class_of(st.input);
  const unsigned shift = c->address_bits == 64 ? 32 : 8;
  const uint64_t mask = c->address_bits == 64 ? 0xffffffffull : 0xffull;
  asection *o = section->output_section;
  elf_section_info *sd = elf_section_data(section);
  elf_section_info *od = elf_section_data(o);
  const uint64_t rel_count =
      sd->rel.hdr && sd->rel.hdr->sh_entsize ? sd->rel.hdr->sh_size / sd->rel.hdr->sh_entsize : 0;
  const uint64_t rela_count =
      sd->rela.hdr && sd->rela.hdr->sh_entsize ? sd->rela.hdr->sh_size / sd->rela.hdr->sh_entsize : 0;
  const uint64_t count = (rel_count + rela_count) * c->relocs_per_entry;
  // Entries of earlier input sections fill the first `count` slots of the output section's arrays.
  // With 10 already written, the third REL entry of this section uses hashes[12]; the back end's
  // writer has to advance the count before the next section comes.
  elf_link_hash_entry **rel_hash = od->rel.hashes ? od->rel.hashes + od->rel.count : nullptr;
  elf_link_hash_entry **rela_hash = od->rela.hashes ? od->rela.hashes + od->rela.count : nullptr;
  // Offset for entries whose place vanished: the start of this section until the first entry maps,
  // then the offset of the latest one that did.
  qel_vma last = section->output_offset + (st.relocatable ? 0 : o->vma);
  for (uint64_t i = 0; i < count; i++) {
    Elf_Internal_Rela &rel = relocs[i];
    elf_link_hash_entry **slot =
        i < rel_count ? (rel_hash ? rel_hash + i : nullptr)
                      : (rela_hash ? rela_hash + (i - rel_count) : nullptr);
    qel_vma mapped = _qel_elf_map_output_offset(output, st.link, section, rel.r_offset);
    // The two sentinels mean that the place is not in the output. The entry is blanked but kept,
    // because the number of entries written comes from the header sizes; reusing the last offset
    // avoids a jump backwards.
    if (mapped == qel_vma(-1) || mapped == qel_vma(-2)) {
      rel.r_offset = last;
      rel.r_info = 0;
      rel.r_addend = 0;
      continue;
    }
    // Relocatable output wants section offsets, a final link addresses: mapped offset 8 at
    // output_offset 0x100 in a section at 0x400000 gives 0x108 or 0x400108.
    rel.r_offset = mapped + section->output_offset + (st.relocatable ? 0 : o->vma);
    last = rel.r_offset;
    const uint64_t index = rel.r_info >> shift;
    if (index == 0) continue;
    uint64_t out_index;
    if (index >= st.local_count) {
      elf_link_hash_entry *h = elf_link_follow(st.hashes[index - st.global_offset]);
      // A global has no output index yet, hence the assertion. It is marked -2 as needed by a
      // relocation, the slot remembers the entry, and the index written for now is 0.
      QEL_ASSERT(h->symtab_index < 0);
      h->symtab_index = -2;
      if (slot) *slot = h;
      out_index = 0;
    } else {
      Elf_Internal_Sym &sym = st.info->internal_symbols[index];
      asection *s = st.info->symbol_sections[index];
      if ((sym.st_info & 0xf) == STT_SECTION) {
        if (s && qel_is_abs_section(s)) {
          out_index = 0;
        } else {
          if (!s || !s->owner) {
            // A damaged section symbol (common, undefined): it names no
            // section the relocation could be kept against.
            _qel_report_error("%pB: a relocation of section `%pA' refers to section symbol %lu, "
                              "which has no section",
                              st.input, section, (unsigned long)index);
            qel_set_error(QEL_E_BAD_VALUE);
            return false;
          }
          asection *os = s->output_section;
          // The section itself went to the absolute section but a kept copy exists, so the
          // relocation is aimed at the output section of that copy.
          if (os && qel_is_abs_section(os) && s->kept_section &&
              s->kept_section->output_section) {
            os = s->kept_section->output_section;
            shift_addend(rel, -os->vma);
          }
          out_index = 0;
          if (os && !qel_is_abs_section(os)) {
            out_index = os->target_index;
            // The output section has no symbol of its own, so a nearby section's is used and the
            // addend makes up the distance. Addend 4, with this section at 0x5000 and the nearby
            // one at 0x4000, becomes 0x1004.
            if (out_index == 0) {
              shift_addend(rel, os->vma);
              if (st.link->callbacks->nearby_section)
                os = st.link->callbacks->nearby_section(st.link, output, os, os->vma);
              if (os) {
                shift_addend(rel, -os->vma);
                out_index = os->target_index;
              }
            }
            // The symbol now stands for the start of the output section instead of the input
            // section, so the addend grows by the distance between them: 4 with output_offset
            // 0x200 becomes 0x204.
            shift_addend(rel, s->output_offset);
          }
        }
      } else {
        // output_locals may have filtered this symbol out, so it is queued now if it has no output
        // index.
        int64_t n = write_needed_local(st, index);
        if (n < 0) return false;
        out_index = uint64_t(n);
      }
    }
    // Just the symbol index is replaced; the low bits selected by the mask keep the relocation
    // type.
    rel.r_info = (out_index << shift) | (rel.r_info & mask);
  }
  // The array holds the REL records first and the RELA records after them, which is why the second
  // call starts past the REL part.
  if (rel_count &&
      !bed->output_relocs(output, section, sd->rel.hdr, relocs, rel_hash))
    return false;
  if (rela_count &&
      !bed->output_relocs(output, section, sd->rela.hdr,
                          relocs + rel_count * c->relocs_per_entry, rela_hash))
    return false;
  return true;
}

bool write_contents(input_state &st, asection *section, qel_byte *contents) {
  qel *output = st.output;
  const elf_backend_data *bed = get_elf_backend_data(output);
  // The back end gets the first chance; when it answers true it has dealt with the section and
  // nothing more may be written.
  if (bed->write_section && bed->write_section(output, st.link, section, contents))
    return true;
  elf_linker_hash_table *htab = elf_link_table_of(st.link);
  switch (section->link_info_kind) {
    case LINK_INFO_STABS:
      return _qel_emit_stab_section(output, &htab->stabs, section, contents);
    case LINK_INFO_MERGED:
      return _qel_write_merged_section(output, section);
    case LINK_INFO_EH_FRAME:
      return _qel_elf_write_section_eh_frame(output, st.link, section, contents);
    case LINK_INFO_EH_FRAME_ENTRY:
      return _qel_elf_write_section_eh_frame_entry(output, st.link, section, contents);
    case LINK_INFO_SFRAME:
      return _qel_elf_merge_section_sframe(output, st.link, section, contents);
    default:
      break;
  }
  // Tested after the switch, so sections with a writer of their own reach it even when excluded.
  if (section->flags & SECTION_EXCLUDED) return true;
  const unsigned octets = qel_octets_per_byte_of(output, section) ? qel_octets_per_byte_of(output, section) : 1;
  // Output offsets count target bytes while file positions count octets; with 2 octets per byte,
  // output_offset 0x10 is written at 0x20.
  const file_ptr at = file_ptr(section->output_offset * octets);
  const elf_class_info *cls = elf_class_of(output);
  const qel_size_type unit = cls->address_bits / 8;
  // A section of at most one entry reads the same in either direction and takes the plain path.
  if (!(section->flags & SECTION_REVERSE_COPY) || section->size <= unit)
    return qel_section_store_contents(output, section->output_section, contents,
                                      at, section->size);
  // Address-sized entries copied last first, as the output-offset mapping
  // places them; a relocated one carries one relocation per entry.
  if (section->size % unit != 0 ||
      ((section->flags & SECTION_HAS_RELOCS) &&
       section->size * cls->relocs_per_entry !=
           qel_size_type(section->reloc_count) * unit)) {
    _qel_report_error(
        "error: %pB: size of section %pA is not multiple of address size",
        st.input, section);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  std::vector<qel_byte> reversed(section->size);
  // Entries change places but keep their inner byte order: for size 24 and 8-byte entries, the
  // entry at 0 goes to 16, the one at 8 stays, and the one at 16 goes to 0.
  for (qel_size_type from = 0; from < section->size; from += unit)
    memcpy(reversed.data() + section->size - unit - from, contents + from, unit);
  return qel_section_store_contents(output, section->output_section,
                                    reversed.data(), at, section->size);
}

}  // namespace

// Order matters: the local symbols come first, then each section is loaded, its relocation symbols
// prepared, its contents relocated, its relocations rewritten if kept, and the result written. A
// false answer at any step abandons the input.
bool elf_link_input_qel(elf_final_link_info *info, qel *input) {
  if (input->flags & FILE_DYNAMIC_OBJECT) return true;
  qel *output = info->output;
  qel_link_info *link = info->link;
  const elf_backend_data *bed = get_elf_backend_data(output);
  elf_file_data *t = elf_tdata(input);
  input_state st{info, input, output, link, t, &t->symtab_hdr, 0, 0, 0,
                 static_cast<elf_link_hash_entry **>(t->sym_hashes),
                 qel_link_relocatable(link)};
  const uint64_t sym_bytes = elf_class_of(input)->sym_bytes;
  st.total_count = st.symtab->sh_entsize ? st.symtab->sh_size / sym_bytes : 0;
  // sh_info is clamped to the number of symbols present, so a damaged header cannot make the local
  // range run past the table.
  st.local_count = st.global_offset =
      st.symtab->sh_info < st.total_count ? st.symtab->sh_info : st.total_count;

  if (bed->osabi == 0 || bed->osabi == 3 || bed->osabi == 9) {
    uint32_t marks = t->flags & (ELF_HAS_GNU_MBIND | ELF_HAS_GNU_IFUNC |
                                 ELF_HAS_GNU_UNIQUE | ELF_HAS_GNU_RETAIN);
    // The retain mark is passed on to relocatable output alone.
    if (!st.relocatable) marks &= ~ELF_HAS_GNU_RETAIN;
    elf_tdata(output)->flags |= marks;
  }
  if (st.local_count > elf_link_table_of(link)->symbol_queue_capacity &&
      st.local_count) {
    // The scratch arrays were sized from the counting pass.
    QEL_ASSERT(false);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  if (!output_locals(st)) return false;

  // The input's bytes, read once: section contents and relocation entries
  // come from here instead of one read each.  Inputs too large for it, or
  // whose size is unknown, are read section by section.
  std::vector<qel_byte> image;
  const ufile_ptr image_size = qel_file_byte_size(input);
  if (image_size > 0 && image_size <= (ufile_ptr(1) << 28)) {
    image.resize(image_size);
    // A failed or short read is not an error here. The empty image sends the code below to its
    // section-by-section path.
    if (qel_seek_to(input, 0, SEEK_SET) != 0 ||
        qel_read_bytes(image.data(), image_size, input) != image_size)
      image.clear();
  }

  for (asection *s = input->sections_first; s; s = s->next) {
    if (!s->has_link_input) continue;
    // A group section names its signature symbol by index in sh_info, and that index has to be
    // translated to the output's numbering in the same three ways as for relocations: global,
    // section symbol or other local.
    if ((s->flags & SECTION_IS_GROUP) && !(s->flags & SECTION_LINKER_MADE) &&
        !(link->flags & LINK_RESOLVE_GROUPS)) {
      QEL_ASSERT(st.relocatable);
      elf_section_info *sd = elf_section_data(s);
      const uint64_t index = sd->this_hdr.sh_info;
      elf_section_info *od = elf_section_data(s->output_section);
      if (index >= st.local_count) {
        elf_link_hash_entry *h = global_entry(st, index);
        if (!h) {
          _qel_report_error("error: %pB: unable to create group section symbol", input);
          qel_set_error(QEL_E_BAD_VALUE);
          return false;
        }
        elf_link_follow(h)->symtab_index = -2;
        // The signature's output index is unknown at this point, so both the entry and the header
        // carry -2 as a marker.
        od->this_hdr.sh_info = uint32_t(-2);
      } else {
        Elf_Internal_Sym &sym = info->internal_symbols[index];
        if ((sym.st_info & 0xf) == STT_SECTION) {
          asection *ss = info->symbol_sections[index];
          if (ss && ss->output_section) od->this_hdr.sh_info = ss->output_section->target_index;
        } else {
          int64_t n = write_needed_local(st, index);
          if (n < 0) return false;
          od->this_hdr.sh_info = uint32_t(n);
        }
      }
    }
    // An empty section still goes through when it has relocations.
    if (!(s->flags & SECTION_HAS_CONTENTS) ||
        (s->size == 0 && !(s->flags & SECTION_HAS_RELOCS)) ||
        (s->flags & SECTION_LINKER_MADE))
      continue;

    qel_byte *contents = info->contents;
    // The image can serve the section directly only if its bytes in the file are its final input
    // bytes: uncompressed, not resized and fully inside the image. Subtracting the position from
    // the image size keeps the range test from overflowing.
    const bool plain = s->compress_state == COMPRESS_NONE &&
                       (s->rawsize == 0 || s->rawsize == s->size) &&
                       s->file_position >= 0 && !image.empty() &&
                       uint64_t(s->file_position) <= image.size() &&
                       s->size <= image.size() - uint64_t(s->file_position);
    if (s->contents) {
      contents = s->contents;
    } else if (s->link_info_kind == LINK_INFO_MERGED &&
               !(s->flags & SECTION_HAS_RELOCS) && !bed->write_section) {
      // _qel_write_merged_section does not take the contents, and with no relocations and no
      // back-end writer nothing else needs them, so the read is spared.
      contents = nullptr;
    } else if (plain) {
      contents = image.data() + s->file_position;
    } else if (!_qel_elf_link_fetch_contents(input, s, &contents)) {
      return false;
    }

    if (s->flags & SECTION_HAS_RELOCS) {
      Elf_Internal_Rela *relocs = _qel_elf_load_section_relocs_from(
          input, link, s, info->external_relocs, info->internal_relocs, false,
          image.empty() ? nullptr : image.data(), image.size());
      // NULL is also the answer for a section with no relocations, so it counts as failure only
      // when reloc_count says there should be some.
      if (!relocs && s->reloc_count) return false;
      int action;
      const unsigned kind = s->link_info_kind;
      if (kind == LINK_INFO_STABS || kind == LINK_INFO_EH_FRAME ||
          kind == LINK_INFO_EH_FRAME_ENTRY || kind == LINK_INFO_SFRAME ||
          (bed->keep_discarded_relocs && bed->keep_discarded_relocs(s)))
        action = -1;
      else
        action = int(bed->discarded_target_action(input, s));
      const elf_class_info *c = elf_class_of(input);
      const uint64_t count = uint64_t(s->reloc_count) * c->relocs_per_entry;
      // Has to precede relocate_section, which receives the symbol values and sections that this
      // call may rewrite.
      if (relocs && !relocation_symbols(st, s, relocs, count, action)) return false;
      int r = bed->relocate_section(output, link, input, s, contents, relocs,
                                    info->internal_symbols, info->symbol_sections);
      if (r == 0) return false;
      // Relocations are kept for relocatable output, on request, or when the back end answers 2.
      // This comes after relocate_section because it overwrites the input offsets and symbol
      // indices in place.
      if ((r == 2 || st.relocatable || (link->flags & LINK_EMIT_RELOCS)) && relocs &&
          !keep_relocations(st, s, relocs))
        return false;
    }
    if (!write_contents(st, s, contents)) return false;
    _qel_elf_link_release_contents(s);
  }
  return true;
}
