// The dynamic steps of one ARM relocation: finding the symbol's PLT entry
// (an indirect function's .iplt entry is written the first time a
// relocation reaches it), and the dynamic relocation that carries a word
// relocation of a position-independent or FDPIC output to run time:
// symbolic for a preemptible symbol, RELATIVE or IRELATIVE (with the
// link-time value in place, REL style) for one that binds here, a
// .rofixup entry in an FDPIC executable.
#include <cstring>

#include "objfile/arm/arm-dynamic.h"
#include "objfile/arm/arm-reloc-context.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-output-offset.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace arm_reloc {
namespace {

bool is_rel32(unsigned r) { return r == R_ARM_REL32 || r == R_ARM_REL32_NOI; }

// A definition in the output that a shared object's own references reach
// directly (-Bsymbolic, start/stop symbols, a dynamic list without it).
bool binds_symbolically(const elf_link_hash_entry *h, const qel_link_info *link) {
  if (h->has(ELF_LINK_UNIQUE_GLOBAL)) return false;
  return (link->flags & LINK_SYMBOLIC) || h->has(ELF_LINK_START_STOP) ||
         (link->dynamic_symbol_list && !h->has(ELF_LINK_FORCED_DYNAMIC));
}

}  // namespace

status resolve_plt(reloc_context &c) {
  int64_t *offset_field = nullptr;
  arm_plt_info *info = nullptr;
  bool ifunc_plt = false;
  if (c.h) {
    elf32_arm_linker_entry *e = elf32_arm_entry(c.h);
    offset_field = &c.h->plt.offset;
    info = &e->plt_info;
    ifunc_plt = e->is_iplt;
  } else {
    const elf32_arm_file_data *d = elf32_arm_tdata(c.input);
    if (d && d->local_iplt && c.r_symndx < d->local_symbol_count &&
        d->local_iplt[c.r_symndx]) {
      arm_local_iplt_info *record = d->local_iplt[c.r_symndx];
      offset_field = &record->root.offset;
      info = &record->arm;
      ifunc_plt = true;
    }
  }
  if (!offset_field || *offset_field == -1) return OK;
  // Offsets are only real once the PLT they index was sized.
  asection *plt = ifunc_plt ? c.t->root.iplt : c.t->root.splt;
  if (!plt) return OK;
  qel_vma offset = qel_vma(*offset_field);
  if (ifunc_plt) {
    if (offset & 1) {
      offset &= ~qel_vma(1);
    } else {
      if (!elf32_arm_fill_plt_entry(c.output, c.link, offset, info, -1, c.dyn_value))
        return UNSUPPORTED;
      *offset_field |= 1;
    }
    c.S = elf32_arm_output_address(plt) + offset;
    c.symbol_type = STT_FUNC;
    c.branch_type = BRANCH_TO_ARM;
    if (info->noncall_refcount != 0) {
      c.dyn_type = STT_FUNC;
      c.dyn_value = c.S;
    }
  }
  c.has_plt = true;
  c.plt_offset = offset;
  c.plt_info = info;
  c.plt_address = elf32_arm_output_address(plt) + offset;
  return OK;
}

bool needs_dynamic_reloc(const reloc_context &c) {
  if (!(c.pic() || c.t->fdpic) || !(c.section->flags & SECTION_ALLOCATED)) return false;
  const unsigned r = c.r_type;
  if (is_rel32(r) && (!c.h || _qel_elf_symbol_binds_locally(c.h, c.link, true))) return false;
  if (c.input == c.t->stub_file && std::strstr(c.section->name, ".__stub")) return false;
  if (c.h && weak_undefined(c.h) && !(c.h->visibility() == STV_DEFAULT && !c.resolved_to_zero))
    return false;
  // Branches reach preemptible code through the PLT, never through a
  // dynamic relocation of the instruction.
  return !(r == R_ARM_PC24 || r == R_ARM_CALL || r == R_ARM_JUMP24 || r == R_ARM_PREL31 ||
           r == R_ARM_PLT32 || r == R_ARM_XPC25);
}

status dynamic_word(reloc_context &c) {
  const unsigned r = c.r_type;
  elf32_arm_linker_table *t = c.t;
  if (is_rel32(r) && c.h && !c.h->has(ELF_LINK_DEF_IN_OBJECT)) {
    if (c.error_text)
      *c.error_text = qel_temp_printf("relocation %s against external or undefined symbol `%s' "
                                      "can not be used when making a %s; recompile with -fPIC",
                                      c.howto->name, c.name,
                                      c.shared() ? "shared object" : "PIE executable");
    return RELOC_STATUS_DANGEROUS;
  }
  *c.unresolved = false;
  Elf_Internal_Rela out{};
  bool compute = false, fixup = false;
  const qel_vma mapped = _qel_elf_map_output_offset(c.output, c.link, c.section, c.rel->r_offset);
  if (mapped == qel_vma(-1) || mapped == qel_vma(-2)) {
    // The place went away (or its section rewrites it): an empty entry
    // keeps the sized count.
    compute = mapped == qel_vma(-2);
  } else {
    out.r_offset = elf32_arm_output_address(c.section) + mapped;
    const bool pie = qel_link_output_kind_of(c.link) == LINK_OUTPUT_PIE;
    const bool here = c.h && c.pic() && c.h->has(ELF_LINK_DEF_IN_OBJECT) &&
                      (pie || binds_symbolically(c.h, c.link));
    if (c.h && c.h->dynamic_index != -1 && !here) {
      out.r_info = uint64_t(c.h->dynamic_index) << 8 | r;
      out.r_addend = int64_t(c.A);
    } else {
      const bool fdpic_exec = t->fdpic && !c.pic();
      if (!(r == R_ARM_ABS32 || r == R_ARM_ABS32_NOI || fdpic_exec))
        QEL_ASSERT_FAILED();
      if (c.dyn_type == STT_GNU_IFUNC)
        out.r_info = R_ARM_IRELATIVE;
      else if (fdpic_exec)
        fixup = true;
      else
        out.r_info = R_ARM_RELATIVE;
      if (t->use_rel)
        compute = true;
      else
        out.r_addend = int64_t(c.A + c.dyn_value);
    }
  }
  asection *sreloc = elf_section_data(c.section)->sreloc;
  if (!sreloc) return UNSUPPORTED;
  if (fixup) {
    if (!t->rofixup_section) {
      QEL_ASSERT_FAILED();
      return UNSUPPORTED;
    }
    elf32_arm_add_rofixup(c.output, t->rofixup_section, out.r_offset);
  } else {
    elf32_arm_add_dynreloc(c.output, c.link, sreloc, out);
  }
  return compute ? c.generic_no_addend(c.dyn_value) : OK;
}

}  // namespace arm_reloc
