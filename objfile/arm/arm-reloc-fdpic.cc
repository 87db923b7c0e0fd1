// The FDPIC function-descriptor relocations of one ARM relocation:
// GOTFUNCDESC (a GOT slot holding a descriptor's address), GOTOFFFUNCDESC
// (a descriptor's GOT offset) and FUNCDESC (a descriptor's address in
// data).  A descriptor of a symbol bound here is filled once, with its
// run-time fix-ups (a FUNCDESC_VALUE relocation, or two .rofixup entries
// in an executable); a preemptible symbol's descriptor is the loader's.
#include "objfile/arm/arm-dynamic.h"
#include "objfile/arm/arm-reloc-context.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace arm_reloc {
namespace {

// The output section that holds the symbol: its dynamic index and
// address locate the descriptor's code address at run time.
struct symbol_segment {
  int64_t dynamic_index = 0;
  qel_vma address = 0;
  bool known = false;
};

symbol_segment segment_of(const reloc_context &c) {
  symbol_segment s;
  const asection *out = c.sym_sec ? c.sym_sec->output_section : nullptr;
  if (out && !qel_is_abs_section(out) && !qel_is_und_section(out) && out->section_data) {
    s.dynamic_index = elf_section_data(out)->dynindx;
    s.address = out->vma;
    s.known = true;
  }
  return s;
}

void fill(reloc_context &c, int32_t *field, const symbol_segment &seg) {
  elf32_arm_fill_funcdesc(c.output, c.link, field, seg.dynamic_index,
                          qel_vma(uint32_t(*field) & ~1u), c.dyn_value - seg.address,
                          c.dyn_value);
}

void add_reloc(const reloc_context &c, qel_vma address, uint64_t index, unsigned type) {
  Elf_Internal_Rela rela{};
  rela.r_offset = address;
  rela.r_info = index << 8 | type;
  elf32_arm_add_dynreloc(c.output, c.link, c.t->root.srelgot, rela);
}

status dangerous(const reloc_context &c, const char *text) {
  if (c.error_text) *c.error_text = text;
  return DANGEROUS;
}

// The reserved descriptor offset field of the symbol; NULL with the
// answer in *failure when a local index is past the file's records or no
// descriptor was reserved.
int32_t *descriptor_field(const reloc_context &c, status *failure) {
  int32_t *field = nullptr;
  if (c.h) {
    field = &elf32_arm_entry(c.h)->funcdesc_offset;
  } else {
    elf32_arm_file_data *d = elf32_arm_tdata(c.input);
    if (!d || !d->local_fdpic || c.r_symndx >= d->local_symbol_count) {
      *failure = dangerous(c, "local symbol index too big");
      return nullptr;
    }
    field = &d->local_fdpic[c.r_symndx].funcdesc_offset;
  }
  if (*field == -1) {
    QEL_ASSERT_FAILED();
    *failure = UNSUPPORTED;
    return nullptr;
  }
  return field;
}

status got_funcdesc(reloc_context &c) {
  if (!c.h) return UNSUPPORTED;
  elf32_arm_linker_entry *e = elf32_arm_entry(c.h);
  elf_linker_hash_table &root = c.t->root;
  if (e->gotfuncdesc_offset == -1) {
    QEL_ASSERT_FAILED();
    return UNSUPPORTED;
  }
  const qel_vma slot = qel_vma(uint32_t(e->gotfuncdesc_offset) & ~1u);
  c.put_word(uint32_t(root.sgot->output_offset + slot));
  const bool dynamic = c.h->dynamic_index != -1;
  if (!dynamic) {
    if (e->funcdesc_offset == -1) {
      QEL_ASSERT_FAILED();
      return UNSUPPORTED;
    }
    fill(c, &e->funcdesc_offset, segment_of(c));
  }
  if (!(e->gotfuncdesc_offset & 1)) {
    const qel_vma slot_address = elf32_arm_output_address(root.sgot) + slot;
    unsigned type;
    uint64_t index = 0;
    if (!dynamic) {
      const qel_vma descriptor =
          weak_undefined(c.h)
              ? 0
              : elf32_arm_output_address(root.sgot) + (uint32_t(e->funcdesc_offset) & ~1u);
      if (root.sgot->contents && slot + 4 <= root.sgot->size)
        arm_put32(root.sgot->contents + slot, uint32_t(descriptor),
                  elf32_arm_big_endian(c.output));
      type = R_ARM_RELATIVE;
    } else {
      type = R_ARM_FUNCDESC;
      index = uint64_t(c.h->dynamic_index);
    }
    if (dynamic || c.pic())
      add_reloc(c, slot_address, index, type);
    else
      elf32_arm_add_rofixup(c.output, c.t->rofixup_section,
                            weak_undefined(c.h) ? 0xffffffffu : slot_address);
    e->gotfuncdesc_offset |= 1;
  }
  *c.unresolved = false;
  return OK;
}

status gotoff_funcdesc(reloc_context &c) {
  if (c.h && c.h->dynamic_index != -1) return dangerous(c, "invalid dynamic index");
  status failure = OK;
  int32_t *field = descriptor_field(c, &failure);
  if (!field) return failure;
  const symbol_segment seg = segment_of(c);
  const bool plain_executable = qel_link_output_kind_of(c.link) == LINK_OUTPUT_EXECUTABLE;
  if (!plain_executable && (!seg.known || seg.dynamic_index == 0))
    return dangerous(c, "no dynamic index information available");
  c.put_word(uint32_t(c.t->root.sgot->output_offset + (uint32_t(*field) & ~1u)));
  fill(c, field, seg);
  return OK;
}

status funcdesc(reloc_context &c) {
  elf_linker_hash_table &root = c.t->root;
  if (c.h && c.h->dynamic_index != -1) {
    add_reloc(c, c.P, uint64_t(c.h->dynamic_index), R_ARM_FUNCDESC);
    *c.unresolved = false;
    return OK;
  }
  status failure = OK;
  int32_t *field = descriptor_field(c, &failure);
  if (!field) return failure;
  const symbol_segment seg = segment_of(c);
  if (c.pic()) {
    if (!seg.known || seg.dynamic_index == 0) {
      if (c.h) QEL_INTERNAL_ERROR();
      return dangerous(c, "dynamic index information not available");
    }
    add_reloc(c, c.P, uint64_t(seg.dynamic_index), R_ARM_RELATIVE);
  } else {
    elf32_arm_add_rofixup(c.output, c.t->rofixup_section, c.P);
  }
  c.put_word(uint32_t(elf32_arm_output_address(root.sgot) + (uint32_t(*field) & ~1u)));
  fill(c, field, seg);
  *c.unresolved = false;
  return OK;
}

}  // namespace

status fdpic_funcdesc(reloc_context &c) {
  if (!c.t->root.sgot) {
    QEL_ASSERT_FAILED();
    return UNSUPPORTED;
  }
  switch (c.r_type) {
    case R_ARM_GOTFUNCDESC:
      return got_funcdesc(c);
    case R_ARM_GOTOFFFUNCDESC:
      return gotoff_funcdesc(c);
    default:
      return funcdesc(c);
  }
}

}  // namespace arm_reloc
