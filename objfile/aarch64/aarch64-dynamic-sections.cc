// The AArch64 hook that makes a dynamic link's GOT, PLT and copy sections.
#include "objfile/aarch64/aarch64-link.h"
#include "objfile/elf-link/elf-dynamic-sections.h"

bool elf64_aarch64_add_dynamic_sections(qel *dynamic_object, qel_link_info *link) {
  return elf64_aarch64_make_got_sections(dynamic_object, link) &&
         _qel_elf_make_plt_and_copy_sections(dynamic_object, link);
}
