// The tables through which format layers above the core serve it, and the
// core's callers of those services.
#include "objfile/qel-hooks.h"

// The format layers' hook tables start zeroed, so until a slot is filled the wrappers below return
// a neutral result: false, an unchanged offset, or no action.
qel_elf_core_hooks qel_elf_hooks = {};
qel_coff_core_hooks qel_coff_hooks = {};
qel_merge_core_hooks qel_merge_hooks = {};

bool _qel_coff_weak_external_test(qel *file, asymbol *symbol) {
  return qel_coff_hooks.weak_external_has_definition &&
         qel_coff_hooks.weak_external_has_definition(file, symbol);
}

qel_vma _qel_merged_offset_via_hook(qel *output, asection **section,
                                    qel_vma offset) {
  // Without a lookup the offset comes back as given and *section is left untouched.
  if (!qel_merge_hooks.merged_offset_lookup) return offset;
  return qel_merge_hooks.merged_offset_lookup(output, section, offset);
}

bool _qel_write_merged_via_hook(qel *output, asection *section) {
  return qel_merge_hooks.write_merged_section &&
         qel_merge_hooks.write_merged_section(output, section);
}

void _qel_release_merge_via_hook(void *chain) {
  // A null chain has nothing to release, so the hook is not called for it.
  if (chain && qel_merge_hooks.release_merge_info)
    qel_merge_hooks.release_merge_info(chain);
}
