// Relocation reading for the ELF link (REL and RELA entries of an input
// section into one internal array, optionally cached under a memory
// budget), the writer of output relocation runs, the per-input scan
// driver, relocation-format compatibility, and the small link utilities:
// the discarded-target action, the kept twin of a discarded duplicate,
// section-type matching, the DT_NEEDED list of a shared object and the
// self-describing ("complex") relocation applier.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-reloc.h"

// What a relocation scan does with one section's relocations.
typedef bool (*elf_reloc_scan_action)(qel *input, qel_link_info *link,
                                      asection *section,
                                      const Elf_Internal_Rela *relocs);

// The section's relocations, REL entries first.  `external` (or a
// temporary buffer) receives the raw entries, `internal` (or a new array)
// the decoded ones; with `keep` the array is cached on the section.
// NULL for a section without relocations or on failure (error code set).
Elf_Internal_Rela *_qel_elf_load_section_relocs(qel *input,
                                                qel_link_info *link,
                                                asection *section,
                                                void *external,
                                                Elf_Internal_Rela *internal,
                                                bool keep);
// The same, taking the entries from `image` (the input's bytes from its
// start, `image_size` of them) when they lie inside it.
Elf_Internal_Rela *_qel_elf_load_section_relocs_from(
    qel *input, qel_link_info *link, asection *section, void *external,
    Elf_Internal_Rela *internal, bool keep, const qel_byte *image,
    uint64_t image_size);
Elf_Internal_Rela *_qel_elf_read_section_relocs(qel *input, asection *section,
                                                void *external,
                                                Elf_Internal_Rela *internal,
                                                bool keep);

// Appends one input header's worth of relocations to the output
// section's REL or RELA section, whichever has the same entry size.
bool _qel_elf_append_output_relocs(qel *output, asection *input_section,
                                   Elf_Internal_Shdr *input_header,
                                   const Elf_Internal_Rela *relocs,
                                   elf_link_hash_entry **entries);

// Whether relocations may still be cached under the link's budget.
bool _qel_elf_keep_relocs_cached(qel_link_info *link);

// Gives `fn` (section, relocations) for each code section of `input` that
// reaches the output with relocations, as the branch-stub planners read
// them; relocations the section does not cache are freed after.  False
// when they cannot be read or `fn` answers false.
template <class Fn>
bool elf_for_each_output_code_relocs(qel *input, qel_link_info *link, Fn fn) {
  for (asection *section = input->sections_first; section; section = section->next) {
    if (!(section->flags & SECTION_HAS_RELOCS) || !(section->flags & SECTION_CODE) ||
        section->reloc_count == 0 || !section->output_section ||
        section->output_section->owner != link->output_file)
      continue;
    Elf_Internal_Rela *relocs = _qel_elf_load_section_relocs(
        input, link, section, nullptr, nullptr, _qel_elf_keep_relocs_cached(link));
    if (!relocs) return false;
    const bool ok = fn(section, relocs);
    if (elf_section_data(section)->relocs != relocs) std::free(relocs);
    if (!ok) return false;
  }
  return true;
}

bool _qel_elf_scan_input_relocs(qel *input, qel_link_info *link,
                                elf_reloc_scan_action action);
bool _qel_elf_scan_all_relocs(qel *input, qel_link_info *link);

// _qel_elf_same_reloc_format (the strict test) is in elf-backend.h.
bool _qel_elf_relocs_compatible(const qel_target_vector *input,
                                const qel_target_vector *output);

bool _qel_elf_report_as_needed(qel *input, qel_link_info *link, int action);

// Bits of the discarded-target action.
enum : unsigned int {
  ELF_DISCARDED_COMPLAIN = 1,
  ELF_DISCARDED_PRETEND = 2,
};
unsigned int _qel_elf_discarded_reloc_action(asection *section);
// The same in the shape of the back-end hook.
inline unsigned int _qel_elf_discarded_reloc_action(qel *, asection *section) {
  return _qel_elf_discarded_reloc_action(section);
}

// The link entry of a relocation's global symbol (`index` at least the
// input's local count): in debugging sections the real symbol of a
// wrapped name, indirect and warning entries followed.  NULL after the
// "bad symbol index" report when the input has none there.
elf_link_hash_entry *_qel_elf_reloc_global_entry(qel *input, qel_link_info *link,
                                                 uint64_t index, uint64_t local_count,
                                                 bool debugging);

// The relocation `relocs[index]` of `section` targets a section the link
// dropped: its field is cleared, and the relocation leaves the section (a
// relocatable link's debugging and SFrame sections, whose later entries
// move down) or becomes an empty one.  Answers whether it left, so that
// the caller looks at the same index again.
bool _qel_elf_cancel_discarded_reloc(qel *input, asection *section, qel_byte *contents,
                                     const reloc_howto_type *howto, Elf_Internal_Rela *relocs,
                                     uint32_t index, bool relocatable);

asection *_qel_elf_find_kept_twin(asection *section, qel_link_info *link);

bool qel_elf_sections_same_type(qel *file_a, asection *section_a,
                                qel *file_b, asection *section_b);

bool qel_elf_needed_entries(qel *file, elf_needed_entry **out);

// Fields of a complex relocation's r_addend.
struct elf_complex_reloc_fields {
  unsigned start, length, operand_length, word_size, chunk_size;
  bool lsb0, is_signed, truncate;
};
inline elf_complex_reloc_fields elf_complex_reloc_decode(uint64_t addend) {
  return {unsigned(addend & 63),         unsigned((addend >> 6) & 63),
          unsigned((addend >> 12) & 63), unsigned((addend >> 18) & 15),
          unsigned((addend >> 22) & 15), ((addend >> 27) & 1) != 0,
          ((addend >> 28) & 1) != 0,     ((addend >> 29) & 1) != 0};
}
qel_reloc_status_type qel_elf_apply_complex_reloc(qel *input,
                                                  asection *section,
                                                  qel_byte *contents,
                                                  const Elf_Internal_Rela *rel,
                                                  qel_vma value);
