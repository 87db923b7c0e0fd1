// Services the core needs from format layers built on top of it (ELF,
// PE/COFF, ELF linking support).  The core cannot include their headers, so
// each layer fills its table here when its target vectors are linked in
// (a static initialiser next to the vectors); an empty slot means the layer
// is absent and the core answers as for a file of another flavour.
#pragma once

#include "objfile/qel-types.h"

struct qel_elf_core_hooks {
  // OS ABI byte the target's back end names; 0 (ELFOSABI_NONE) or -1 when
  // it names none.
  int (*backend_osabi)(const qel_target_vector *target);
  // EI_OSABI byte of the identified file's header.
  int (*file_osabi)(const qel *file);
  // ELF machine code of the back end: which 0 the main code, 1 and 2 the
  // alternatives (0 when there is none).
  unsigned int (*backend_machine_code)(const qel_target_vector *target,
                                       int which);
  // Stores a machine code into the file's ELF header copy.
  void (*store_machine_code)(qel *file, unsigned int code);
  qel_vma (*max_page_size)(const qel_target_vector *target);
  qel_vma (*common_page_size)(const qel_target_vector *target);
  // The back end's sign-extend-addresses flag (0 or 1).
  int (*sign_extends)(const qel_target_vector *target);
  // Address width of the target's ELF class: 32 or 64.
  unsigned int (*class_address_bits)(const qel_target_vector *target);
  qel *(*image_from_memory)(qel *templ, qel_vma header_address,
                            qel_size_type size, qel_vma *load_base,
                            int (*read_memory)(qel_vma address,
                                               qel_byte *buffer,
                                               qel_size_type length));
  qel_vma (*gp_value)(qel *file);
  void (*set_gp_value)(qel *file, qel_vma value);
  unsigned int (*gp_size)(qel *file);
  void (*set_gp_size)(qel *file, unsigned int size);
  // Appends a program-header request (address already multiplied by the
  // octets per byte) to the output state's list; false when out of memory.
  bool (*record_program_header)(qel *file, unsigned long type,
                                bool flags_valid, flagword flags,
                                bool address_valid, qel_vma address,
                                bool includes_file_header,
                                bool includes_program_headers,
                                unsigned int count, asection **sections);
  void *(*output_state_item)(qel *file);
  // Name of the section group a section belongs to, or NULL.
  const char *(*section_group_name)(const asection *section);
  // The flags and alignment words of a section's ELF header copy; false
  // when the section carries no ELF section data.
  bool (*section_header_words)(asection *section, uint64_t **flags,
                               uint64_t **alignment);
  // Size of the ".note.gnu.property" section the output's class needs for
  // the input's properties, and its rewrite for that class.
  qel_size_type (*property_note_size)(qel *input, qel *output);
  bool (*convert_property_note)(qel *input, asection *section, qel *output,
                                qel_byte **contents, qel_size_type *size);
};

struct qel_coff_core_hooks {
  // Name of the comdat symbol a COFF section's data names, or NULL.
  const char *(*comdat_name)(const asection *section);
  bool (*weak_external_has_definition)(qel *file, asymbol *symbol);
};

struct qel_merge_core_hooks {
  qel_vma (*merged_offset_lookup)(qel *output, asection **section,
                                  qel_vma offset);
  bool (*write_merged_section)(qel *output, asection *section);
  void (*release_merge_info)(void *chain);
};

extern qel_elf_core_hooks qel_elf_hooks;
extern qel_coff_core_hooks qel_coff_hooks;
extern qel_merge_core_hooks qel_merge_hooks;

// The core's callers go through these; each answers as for a file of
// another flavour when the layer has not filled its slot.
bool _qel_coff_weak_external_test(qel *file, asymbol *symbol);
qel_vma _qel_merged_offset_via_hook(qel *output, asection **section,
                                    qel_vma offset);
bool _qel_write_merged_via_hook(qel *output, asection *section);
void _qel_release_merge_via_hook(void *chain);
