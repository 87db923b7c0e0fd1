// What ARM exception-index tables need from the rest of a link: their
// PT_ARM_EXIDX segment, the header links kept when sections are copied,
// and garbage collection that keeps a table alive with its code (and, for
// v8-M secure code, the entry functions and their debugging sections).
#include <cstring>

#include "objfile/arm/arm-exidx.h"
#include "objfile/elf-link/elf-gc.h"
#include "objfile/elf/elf-attrs.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-core.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"

namespace {

constexpr uint64_t PT_ARM_EXIDX = 0x70000001;
constexpr uint64_t SHF_ALLOC_FLAG = 0x2, SHF_EXECINSTR_FLAG = 0x4;
constexpr uint64_t SHF_LINK_ORDER_FLAG = 0x80, SHF_GROUP_FLAG = 0x200;

asection *loaded_exidx(qel *output) {
  asection *s = qel_section_named(output, ".ARM.exidx");
  return s && (s->flags & SECTION_LOADED) ? s : nullptr;
}

// The output header index whose section is `section`, searched from the
// last down to 1; 0 when none.
uint32_t header_index_of(qel *output, const asection *section) {
  elf_file_data *data = elf_tdata(output);
  for (uint32_t i = data->num_elf_sections; i-- > 1;)
    if (data->elf_sect_ptr[i] && data->elf_sect_ptr[i]->owner_section == section)
      return i;
  return 0;
}

void link_to(Elf_Internal_Shdr *header, qel *output, uint32_t index) {
  header->sh_link = index;
  if (elf_tdata(output)->elf_sect_ptr[index]->sh_flags & SHF_GROUP_FLAG)
    header->sh_flags |= SHF_GROUP_FLAG;
}

}  // namespace

int elf32_arm_count_exidx_segment(qel *output, qel_link_info *) {
  return loaded_exidx(output) ? 1 : 0;
}

bool elf32_arm_add_exidx_segment(qel *output, qel_link_info *) {
  asection *exidx = loaded_exidx(output);
  elf_file_data *data = elf_tdata(output);
  if (!exidx || !data->o) return true;
  for (elf_output_segment *m = data->o->segment_map; m; m = m->next)
    if (m->p_type == PT_ARM_EXIDX) return true;
  auto *m = static_cast<elf_output_segment *>(
      qel_arena_alloc_zeroed(output, sizeof(elf_output_segment)));
  if (!m) return false;
  m->p_type = PT_ARM_EXIDX;
  m->count = 1;
  m->sections[0] = exidx;
  m->next = data->o->segment_map;
  data->o->segment_map = m;
  return true;
}

bool elf32_arm_copy_exidx_link(const qel *input, qel *output,
                               const Elf_Internal_Shdr *in,
                               Elf_Internal_Shdr *out) {
  if (out->sh_type == SHT_ARM_PREEMPTMAP) {
    out->sh_flags = SHF_ALLOC_FLAG;
    return false;
  }
  if (out->sh_type != SHT_ARM_EXIDX) return false;
  out->sh_flags = SHF_ALLOC_FLAG | SHF_LINK_ORDER_FLAG;
  out->sh_info = 0;
  const elf_file_data *in_data = elf_tdata(input);
  if (in && in->owner_section && out->owner_section &&
      in->owner_section->output_section == out->owner_section &&
      in->sh_link > 0 && in->sh_link < in_data->num_elf_sections &&
      in_data->elf_sect_ptr[in->sh_link]) {
    const asection *linked = in_data->elf_sect_ptr[in->sh_link]->owner_section;
    if (linked && linked->output_section)
      if (uint32_t i = header_index_of(output, linked->output_section)) {
        link_to(out, output, i);
        return true;
      }
  }
  // Otherwise the nearest executable section before this one.
  elf_file_data *data = elf_tdata(output);
  uint32_t self = 0;
  for (uint32_t i = data->num_elf_sections; i-- > 1;)
    if (data->elf_sect_ptr[i] == out) {
      self = i;
      break;
    }
  if (self == 0) return false;
  for (uint32_t i = self; i-- > 1;) {
    const Elf_Internal_Shdr *h = data->elf_sect_ptr[i];
    if (h && h->sh_type == 1 /* SHT_PROGBITS */ &&
        (h->sh_flags & (SHF_ALLOC_FLAG | SHF_EXECINSTR_FLAG)) ==
            (SHF_ALLOC_FLAG | SHF_EXECINSTR_FLAG)) {
      link_to(out, output, i);
      return true;
    }
  }
  return false;
}

bool elf32_arm_gc_keep_extra_sections(qel_link_info *link, elf_gc_mark_hook mark) {
  if (!_qel_elf_gc_keep_extra_sections(link, mark)) return false;
  qel *output = link->output_file;
  const bool v8m =
      qel_elf_obj_attr_int_value(output, OBJ_ATTR_PROC, 6) >= 16 &&
      qel_elf_obj_attr_int_value(output, OBJ_ATTR_PROC, 7) == 'M';
  bool debug_marked = false;
  for (bool again = true, first = true; again; first = false) {
    again = false;
    for (qel *in = static_cast<qel *>(link->input_files); in;
         in = static_cast<qel *>(in->link_next)) {
      if (!elf32_arm_is_arm_file(in)) continue;
      const uint32_t count = elf_tdata(in)->num_elf_sections;
      for (asection *s = in->sections_first; s; s = s->next) {
        const elf_section_info *info = elf_section_data(s);
        if (!info || info->this_hdr.sh_type != SHT_ARM_EXIDX || s->gc_mark) continue;
        const uint32_t l = info->this_hdr.sh_link;
        if (l == 0 || l >= count || !elf_tdata(in)->elf_sect_ptr[l]) continue;
        const asection *linked = elf_tdata(in)->elf_sect_ptr[l]->owner_section;
        if (!linked || !linked->gc_mark) continue;
        if (!_qel_elf_gc_keep_section(link, s, mark)) return false;
        again = true;
      }
      if (!first || !v8m) continue;
      // Secure entry functions stay, and with them the input's debugging
      // sections.
      auto **hashes = static_cast<elf_link_hash_entry **>(elf_tdata(in)->sym_hashes);
      const Elf_Internal_Shdr &symtab = elf_tdata(in)->symtab_hdr;
      const uint64_t total = symtab.sh_entsize ? symtab.sh_size / symtab.sh_entsize : 0;
      const uint64_t globals = total > symtab.sh_info ? total - symtab.sh_info : 0;
      bool found = false;
      for (uint64_t i = 0; hashes && i < globals; ++i) {
        elf_link_hash_entry *h = hashes[i];
        if (!h || !h->root.root.string ||
            strncmp(h->root.root.string, "__acle_se_", 10) != 0)
          continue;
        if (h->root.kind != LINK_HASH_DEFINED && h->root.kind != LINK_HASH_DEFWEAK)
          continue;
        asection *section = h->root.u.def.section;
        if (!section || section->owner != in) continue;
        found = true;
        if (!section->gc_mark && !_qel_elf_gc_keep_section(link, section, mark))
          return false;
        again = true;
      }
      if (found)
        for (asection *s = in->sections_first; s; s = s->next)
          if ((s->flags & SECTION_DEBUG_INFO) && !s->gc_mark) {
            s->gc_mark = 1;
            debug_marked = true;
          }
    }
  }
  if (debug_marked) return _qel_elf_gc_keep_extra_sections(link, mark);
  return true;
}
