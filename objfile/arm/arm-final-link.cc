// The ARM section writer and final link: relocated contents are edited
// before they reach the output (exception-index tables rewritten, BE8
// code swapped to little-endian span by span as the mapping list says),
// the generic ELF final link runs, and the linker's own stub and glue
// sections pass through the same editor into the output.  The output
// header gets the ARM OSABI, BE8 and float-ABI bits here too.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "objfile/arm/arm-errata.h"
#include "objfile/arm/arm-exidx.h"
#include "objfile/arm/arm-glue.h"
#include "objfile/arm/arm-relocate.h"
#include "objfile/arm/arm-stub-plan.h"
#include "objfile/elf-link/elf-final-link.h"
#include "objfile/elf/elf-attrs.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace {

// Turns relocated section bytes into what the output stores. elf32_arm_final_link_with_glue runs
// the generic link first, then sends the stub and glue sections through elf32_arm_write_section. A
// true result from that writer means nothing is left to store; false leaves the contents, possibly
// edited in place, for the caller to store. The mapping list of a section steers the BE8 swap and
// is freed right after it, and lists still left are freed once the link ends. The put functions
// write single instructions straight in the final code byte order.
constexpr uint8_t ELFOSABI_ARM_ = 97;
constexpr unsigned TAG_ABI_VFP_ARGS = 28;

// Data keeps the output's byte order, while code gets the opposite one when code_byteswap is set.
// With a big-endian output and code_byteswap 1 the test is true != true, so code is written
// little-endian.
bool code_big_endian(const elf32_arm_linker_table *t, qel *output) {
  return elf32_arm_big_endian(output) != (t && t->code_byteswap);
}

// Reverses each complete group of `unit` bytes of [start, end).
void swap_span(qel_byte *contents, qel_size_type start, qel_size_type end, unsigned unit) {
  // Bytes of a last incomplete group stay as they are: for [0, 10) and unit 4 the groups at 0 and
  // 4 are reversed, and bytes 8 and 9 are left alone.
  for (qel_size_type at = start; at + unit <= end; at += unit) std::reverse(contents + at, contents + at + unit);
}

// BE8 code: ARM words and Thumb halfwords become little-endian, data
// stays big-endian.
void swap_code(asection *section, arm_section_data *data, qel_byte *contents) {
  // Entries are appended in the order they were found, but a span ends where the next entry
  // begins, so the list has to be in address order first.
  std::qsort(data->map, data->mapping_count, sizeof(arm_mapping_entry),
             elf32_arm_compare_mapping_entries);
  const qel_size_type size = section->size;
  for (uint32_t i = 0; i < data->mapping_count; i++) {
    const qel_size_type start = data->map[i].address;
    qel_size_type end = i + 1 < data->mapping_count ? data->map[i + 1].address : size;
    if (start >= size) break;
    end = std::min(end, size);
    // Two entries at one address give the first an empty span, so only the last one decides how
    // the bytes are swapped.
    if (end <= start) continue;
    if (data->map[i].type == 'a')
      swap_span(contents, start, end, 4);
    else if (data->map[i].type == 't')
      swap_span(contents, start, end, 2);
  }
}

}  // namespace

qel_byte *elf32_arm_put_thumb16_code(const elf32_arm_linker_table *t, qel *output,
                                     uint16_t insn, qel_byte *at) {
  arm_put16(at, insn, code_big_endian(t, output));
  return at + 2;
}

qel_byte *elf32_arm_put_thumb32_code(const elf32_arm_linker_table *t, qel *output,
                                     uint32_t insn, qel_byte *at) {
  // The upper halfword comes first in either byte order, and only the bytes inside each halfword
  // depend on it: 0xf000b800 is laid out little-endian as 00 f0 00 b8.
  at = elf32_arm_put_thumb16_code(t, output, uint16_t(insn >> 16), at);
  return elf32_arm_put_thumb16_code(t, output, uint16_t(insn), at);
}

qel_byte *elf32_arm_put_arm32_code(const elf32_arm_linker_table *t, qel *output,
                                   uint32_t insn, qel_byte *at) {
  arm_put32(at, insn, code_big_endian(t, output));
  return at + 4;
}

// Encodes B.W from an even byte offset counted from the Thumb pc, which is the branch address plus
// 4. Offset -4, a branch to itself, gives 0xf7ffbffe.
uint32_t elf32_arm_encode_thumb_b_w(int64_t offset) {
  if (offset < -16777216 || offset > 16777215) QEL_ASSERT_FAILED();
  const uint32_t s = offset < 0 ? 1 : 0;
  const uint32_t o = uint32_t(offset);
  // J1 and J2 hold bits 23 and 22 inverted against the sign, so a short offset sets both: 0x1000
  // encodes as 0xf001b800.
  const uint32_t j1 = (~(((o >> 23) & 1) ^ s)) & 1;
  const uint32_t j2 = (~(((o >> 22) & 1) ^ s)) & 1;
  return 0xf0009000u | ((o >> 1) & 0x7ff) | ((o >> 12) & 0x3ff) << 16 | s << 26 | j1 << 13 |
         j2 << 11;
}

bool elf32_arm_write_section(qel *output, qel_link_info *link, asection *section,
                             qel_byte *contents) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t || !section || !contents || !elf32_arm_is_arm_file(section->owner)) return false;
  arm_section_data *data = elf32_arm_section_data(section);
  if (!data) return false;

  elf32_arm_write_erratum_fixes(output, t, section, contents);

  if (data->elf.this_hdr.sh_type == SHT_ARM_EXIDX) {
    std::unique_ptr<qel_byte[]> table(new (std::nothrow) qel_byte[section->size ? section->size : 1]);
    if (!table) return false;
    // A non-zero rawsize is the length before editing. By now size is the length of the edited
    // table, so it tells how much to store, not how much input to read.
    const qel_size_type input_size = section->rawsize ? section->rawsize : section->size;
    elf32_arm_rewrite_exidx(section, contents, input_size, table.get(),
                            qel_link_relocatable(link));
    // Nothing of this section goes to the output, yet the result is true so that the caller does
    // not store the unedited table.
    if ((section->flags & (SECTION_EXCLUDED | SECTION_NEVER_LOAD)) || section->size == 0)
      return true;
    const unsigned octets = qel_octets_per_byte_of(output, section);
    return qel_section_store_contents(output, section->output_section, table.get(),
                                      file_ptr(section->output_offset * (octets ? octets : 1)),
                                      section->size);
  }

  // Branch patches come before the swap, so a patched instruction is turned to little-endian with
  // the rest of its span.
  elf32_arm_patch_a8_branches(t, section, contents);
  if (data->mapping_count == 0 || !data->map) return false;
  if (t->code_byteswap) swap_code(section, data, contents);
  // A later visit of the section finds an empty list, never a stale count.
  elf32_arm_free_mapping_list(section);
  // The edits were made in place, so the caller still has to store the contents.
  return false;
}

bool elf32_arm_write_glue_section(qel_link_info *link, qel *output, qel *glue_owner,
                                  const char *name) {
  asection *s = glue_owner ? qel_linker_section_named(glue_owner, name) : nullptr;
  if (!s || (s->flags & SECTION_EXCLUDED) || !s->contents || !s->output_section) return true;
  if (elf32_arm_write_section(output, link, s, s->contents)) return true;
  return qel_section_store_contents(output, s->output_section, s->contents,
                                    file_ptr(s->output_offset), s->size);
}

namespace {

bool link_and_write_glue(qel *output, qel_link_info *link) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  // The generic link has to come first: relocating the inputs is what writes ARM-to-Thumb entries
  // and BX veneers into the glue contents on first use.
  if (!t || !_qel_elf_final_link(output, link)) return false;
  const auto write_stubs = [&](asection *stub) {
    if (!stub->contents || !stub->output_section || (stub->flags & SECTION_EXCLUDED))
      return true;
    elf32_arm_write_section(output, link, stub, stub->contents);
    return qel_section_store_contents(output, stub->output_section, stub->contents,
                                      file_ptr(stub->output_offset), stub->size);
  };
  if (t->stub_groups) {
    for (uint32_t i = 0; i <= t->highest_section_id; i++) {
      asection *link_section = t->stub_groups[i].link_sec;
      asection *stub = t->stub_groups[i].stub_sec;
      // Several sections can share one stub section, and only the slot of the link section itself
      // stores it. With sections 5, 6 and 7 grouped under 7, the stubs are written at i = 7 alone.
      if (!stub || !link_section || link_section->id != i) continue;
      if (!write_stubs(stub)) return false;
    }
  }
  // The secure-gateway veneers belong to no group.
  if (t->sg_stub_section && !write_stubs(t->sg_stub_section)) return false;
  if (t->glue_owner)
    for (const char *name : {".glue_7", ".glue_7t", ".vfp11_veneer", ".text.stm32l4xx_veneer",
                             ".v4_bx"})
      if (!elf32_arm_write_glue_section(link, output, t->glue_owner, name)) return false;
  return true;
}

}  // namespace

bool elf32_arm_final_link_with_glue(qel *output, qel_link_info *link) {
  // The result is kept while the lists are freed, so a failed link releases them as well.
  const bool ok = link_and_write_glue(output, link);
  // The mapping and erratum lists and the tables' edits served the
  // writing only (a section that was not written keeps its list till here).
  for (qel *in = static_cast<qel *>(link->input_files); in;
       in = static_cast<qel *>(in->link_next)) {
    if (!elf32_arm_is_arm_file(in)) continue;
    for (asection *s = in->sections_first; s; s = s->next) {
      elf32_arm_free_erratum_lists(s);
      elf32_arm_free_exidx_edits(s);
      elf32_arm_free_mapping_list(s);
    }
  }
  return ok;
}

bool elf32_arm_prepare_file_header(qel *output, qel_link_info *link) {
  if (!_qel_elf_fill_file_header(output, link)) return false;
  Elf_Internal_FileHeader &eh = elf_tdata(output)->elf_header;
  if (elf32_arm_eabi_version(eh.e_flags) == 0) eh.e_ident[EI_OSABI] = ELFOSABI_ARM_;
  eh.e_ident[EI_ABIVERSION] = 0;
  if (elf32_arm_linker_table *t = link ? elf32_arm_link_table_of(link) : nullptr) {
    if (t->code_byteswap) eh.e_flags |= EF_ARM_BE8;
    if (t->fdpic) eh.e_ident[EI_OSABI] |= ELFOSABI_ARM_FDPIC;
  }
  if (elf32_arm_eabi_version(eh.e_flags) == 5 && (eh.e_type == ET_EXEC || eh.e_type == ET_DYN))
    eh.e_flags |= qel_elf_obj_attr_int_value(output, OBJ_ATTR_PROC, TAG_ABI_VFP_ARGS) == 1
                      ? EF_ARM_ABI_FLOAT_HARD
                      : EF_ARM_SOFT_FLOAT;
  // Segments of execute-only code alone cannot be read.
  if (elf_output_state *o = elf_tdata(output)->o)
    for (elf_output_segment *m = o->segment_map; m; m = m->next) {
      // Without sections the loop below would leave pure true, and an empty segment would lose its
      // other permission flags.
      if (m->count == 0) continue;
      bool pure = true;
      for (uint32_t i = 0; i < m->count && pure; i++)
        pure = m->sections[i] &&
               ((m->sections[i]->flags & SECTION_PURE_CODE) ||
                (elf_section_data(m->sections[i])->this_hdr.sh_flags & SHF_ARM_PURECODE));
      if (!pure) continue;
      m->p_flags = PF_X;
      m->flags |= SEG_FLAGS_SET;
    }
  return true;
}
