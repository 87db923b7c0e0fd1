// Interworking glue written while relocating: the ARM-to-Thumb glue entry
// of a symbol (written the first time a branch needs it), the redirection
// of an R_ARM_PC24 branch to that entry, and the ARMv4 BX veneers of
// ".v4_bx".
#include <string>

#include "objfile/arm/arm-glue.h"
#include "objfile/arm/arm-stubs.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"

namespace {

bool has_interworking(const qel *file) {
  if (!file) return true;
  if (file->flags & FILE_LINKER_CREATED) return true;
  if (!qel_is_elf_file(file)) return true;
  const uint64_t flags = elf_tdata(file)->elf_header.e_flags;
  return (flags & 0xfc000000u) != 0 || (flags & EF_ARM_INTERWORK) != 0;
}

}  // namespace

void elf32_arm_put_arm_code(const elf32_arm_linker_table *t, qel *output, uint32_t word,
                            qel_byte *address) {
  // The section writer swaps BE8 code later, by the glue's mapping list.
  (void)t;
  arm_put32(address, word, elf32_arm_big_endian(output));
}

elf_link_hash_entry *elf32_arm_write_arm_to_thumb_glue(qel_link_info *link, const char *name,
                                                       qel *input, qel *output,
                                                       asection *symbol_section,
                                                       qel_vma value, asection *glue,
                                                       const char **error_text) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t || !name) return nullptr;
  const std::string glue_name = std::string("__") + name + "_from_arm";
  auto *h = reinterpret_cast<elf_link_hash_entry *>(
      qel_link_symbol_lookup(link->hash, glue_name.c_str(), false, false, true));
  if (!h) {
    if (error_text)
      *error_text = qel_temp_printf("unable to find %s glue '%s' for '%s'", "ARM",
                                    glue_name.c_str(), name);
    return nullptr;
  }
  if (!(h->root.u.def.value & 1)) return h;  // written before
  qel *target_file = symbol_section ? symbol_section->owner : nullptr;
  if (!has_interworking(target_file))
    _qel_report_error(
        "%pB(%s): warning: interworking not enabled; first occurrence: %pB: %s call to %s",
        target_file, name, input, "ARM", "Thumb");
  const qel_vma offset = h->root.u.def.value & ~qel_vma(1);
  h->root.u.def.value = offset;
  if (!glue || !glue->contents) return h;
  const bool data_big = elf32_arm_big_endian(output);
  const unsigned size = qel_link_pic(link) || t->pic_veneers ? ARM2THUMB_GLUE_SIZE_PIC
                        : t->blx_available                    ? ARM2THUMB_GLUE_SIZE_V5
                                                              : ARM2THUMB_GLUE_SIZE_STATIC;
  if (offset + size > t->arm_to_thumb_glue_size || offset + size > glue->size) {
    QEL_ASSERT_FAILED();
    return h;
  }
  qel_byte *p = glue->contents + offset;
  if (size == ARM2THUMB_GLUE_SIZE_PIC) {
    elf32_arm_put_arm_code(t, output, 0xe59fc004, p);      // ldr ip, [pc, #4]
    elf32_arm_put_arm_code(t, output, 0xe08cc00f, p + 4);  // add ip, ip, pc
    elf32_arm_put_arm_code(t, output, 0xe12fff1c, p + 8);  // bx ip
    arm_put32(p + 12, uint32_t((value - (elf32_arm_output_address(glue) + offset + 12)) | 1),
              data_big);
  } else if (size == ARM2THUMB_GLUE_SIZE_V5) {
    elf32_arm_put_arm_code(t, output, 0xe51ff004, p);  // ldr pc, [pc, #-4]
    arm_put32(p + 4, uint32_t(value | 1), data_big);
  } else {
    elf32_arm_put_arm_code(t, output, 0xe59fc000, p);      // ldr ip, [pc]
    elf32_arm_put_arm_code(t, output, 0xe12fff1c, p + 4);  // bx ip
    arm_put32(p + 8, uint32_t(value | 1), data_big);
  }
  return h;
}

bool elf32_arm_branch_via_arm_glue(qel_link_info *link, const char *name, qel *input,
                                   qel *output, asection *input_section, qel_byte *contents,
                                   asection *symbol_section, qel_vma r_offset, int64_t addend,
                                   qel_vma value, const char **error_text) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  asection *glue = elf32_arm_glue_section(t, ".glue_7");
  if (!t || !t->glue_owner || !glue || !glue->contents || !glue->output_section) {
    // No glue at all: the scan reserves it for global symbols only, so a
    // call of a local Thumb function gets here from the input alone.
    if (error_text)
      *error_text = qel_temp_printf("unable to find %s glue '__%s_from_arm' for '%s'", "ARM",
                                    name ? name : "", name ? name : "");
    return false;
  }
  elf_link_hash_entry *h = elf32_arm_write_arm_to_thumb_glue(link, name, input, output,
                                                             symbol_section, value, glue,
                                                             error_text);
  if (!h) return false;
  if (r_offset > input_section->size || input_section->size - r_offset < 4) return false;
  // The branch reaches the glue entry: S + A - P with S the entry.
  const qel_vma entry = elf32_arm_output_address(glue) + h->root.u.def.value;
  const qel_vma place = elf32_arm_output_address(input_section) + r_offset;
  const int64_t offset = int64_t(entry - place) + addend;
  const bool code_big = elf32_arm_big_endian(output);
  qel_byte *p = contents + r_offset;
  const uint32_t insn = arm_get32(p, code_big);
  arm_put32(p, (insn & 0xff000000u) | (uint32_t(offset >> 2) & 0x00ffffffu), code_big);
  return true;
}

qel_vma elf32_arm_bx_glue_address(qel_link_info *link, unsigned reg) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  asection *s = elf32_arm_glue_section(t, ".v4_bx");
  if (!t || !s || !s->contents || !s->output_section || reg >= 15 ||
      !(t->bx_glue_offsets[reg] & 2)) {
    QEL_ASSERT_FAILED();
    return 0;
  }
  const qel_size_type offset = t->bx_glue_offsets[reg] & ~qel_size_type(3);
  if (!(t->bx_glue_offsets[reg] & 1) && offset + ARM_BX_VENEER_SIZE <= s->size) {
    const bool big = elf32_arm_big_endian(t->output_file);
    qel_byte *p = s->contents + offset;
    arm_put32(p, 0xe3100001u | reg << 16, big);  // tst rN, #1
    arm_put32(p + 4, 0x01a0f000u | reg, big);    // moveq pc, rN
    arm_put32(p + 8, 0xe12fff10u | reg, big);    // bx rN
    t->bx_glue_offsets[reg] |= 1;
  }
  return elf32_arm_output_address(s) + offset;
}
