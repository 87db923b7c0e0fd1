// Copying PE private data from one file to another: the optional header,
// DLL and relocation flags, the DOS stub, the debug directory's file
// offsets and the PE extras of sections.
#include <cstring>
#include <vector>

#include "objfile/coff/coff-internal.h"
#include "objfile/coff/coff-write.h"
#include "objfile/coff/pe-finish-link.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace {

constexpr uint32_t DEBUG_ENTRY_SIZE = 28;
constexpr unsigned BASE_RELOCATION_DIRECTORY = 5;

// Needs COFF flavour and attached format data on both sides, since the copying code goes on to use
// pe_data of either file.
bool both_pe(const qel *input, const qel *output) {
  return input->target->flavour == FLAVOUR_COFF &&
         output->target->flavour == FLAVOUR_COFF && input->format_data &&
         output->format_data;
}

// The optional header of an image, so that the copy keeps its image base,
// alignments and directories; objects have none to carry.
void copy_optional_header(qel *input, qel *output) {
  if (coff_file_is_image(input) && coff_file_is_image(output))
    pe_data(output)->extras = pe_data(input)->extras;
  pe_data(output)->coff.timestamp = pe_data(input)->coff.timestamp;
  pe_data(output)->dll = pe_data(input)->dll;
}

// Returns the first match in section order, or null when no section covers the address.
asection *output_section_holding(qel *file, qel_vma address) {
  for (asection *s = file->sections_first; s; s = s->next)
    if (pe_section_contains_address(s, address)) return s;
  return nullptr;
}

// Points each debug entry's PointerToRawData at where its data now lies.
bool update_debug_directory(qel *output) {
  pe_optional_extras &pe = pe_data(output)->extras;
  const pe_data_directory &dir = pe.directories[PE_DEBUG_DIRECTORY];
  if (dir.size == 0) return true;
  const qel_vma addr = pe.image_base + dir.address;
  // The search uses the directory's last byte, so one that begins before the section found is
  // caught below. With a section at 0x3000, a 28-byte directory at 0x2FF0 ends at 0x300B and is
  // rejected.
  asection *section = output_section_holding(output, addr + dir.size - 1);
  if (!section) return true;
  if (addr < section->vma || section->size - (addr - section->vma) < dir.size) {
    _qel_report_error(
        "%pB: Data Directory (%lx bytes at %lx) extends across section boundary at %lx",
        output, (unsigned long)dir.size, (unsigned long)addr,
        (unsigned long)section->vma);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  std::vector<qel_byte> data(section->size);
  if (!(section->flags & SECTION_HAS_CONTENTS) ||
      !qel_section_fetch_contents(output, section, data.data(), 0, data.size())) {
    _qel_report_error("%pB: failed to read debug data section", output);
    // Only the case of missing contents sets an error here; after a failed fetch, the error is
    // left as the fetch set it.
    if (!(section->flags & SECTION_HAS_CONTENTS)) qel_set_error(QEL_E_NO_CONTENTS);
    return false;
  }
  const qel_size_type first = addr - section->vma;
  // The division ignores an incomplete entry at the end: 60 bytes hold two entries.
  for (qel_size_type i = 0; i < dir.size / DEBUG_ENTRY_SIZE; i++) {
    qel_byte *entry = data.data() + first + i * DEBUG_ENTRY_SIZE;
    pe_debug_directory_entry e;
    _qel_pe_swap_debug_entry_in(output, entry, &e);
    // An address of 0 means the data is not mapped into memory, so no section can give its
    // position and the stored one is kept.
    if (e.data_address == 0) continue;
    const qel_vma target = pe.image_base + e.data_address;
    asection *holder = output_section_holding(output, target);
    if (!holder) continue;
    // The data keeps its distance from the start of its section: 0x40 bytes into a section stored
    // at 0x600 gives 0x640.
    e.data_position = holder->file_position + (target - holder->vma);
    _qel_pe_swap_debug_entry_out(output, &e, entry);
  }
  if (!qel_section_store_contents(output, section, data.data(), 0, data.size())) {
    _qel_report_error("failed to update file offsets in debug directory");
    return false;
  }
  return true;
}

}  // namespace

bool pe_copy_header_private(qel *input, qel *output) {
  if (both_pe(input, output)) copy_optional_header(input, output);
  return true;
}

// The order matters: the optional header is copied whole first, and the subsystem and directory
// resets then correct the copy. Returns true without doing anything unless both files qualify.
bool _qel_pe_copy_file_private(qel *input, qel *output) {
  if (!both_pe(input, output)) return true;
  pe_file_data *in = pe_data(input), *out = pe_data(output);
  copy_optional_header(input, output);
  if (input->target != output->target) out->extras.subsystem = 0;
  // The directory copied from the input would point at a section that the output does not have.
  if (!out->has_reloc_section)
    out->extras.directories[BASE_RELOCATION_DIRECTORY] = {0, 0};
  if (!in->has_reloc_section && !(in->real_file_flags & 0x0001))
    out->keep_relocations = true;
  // Large-address awareness is a property of the program, not the layout.
  if (in->real_file_flags & 0x20) out->real_file_flags |= 0x20;
  memcpy(out->dos_stub, in->dos_stub, sizeof out->dos_stub);
  // Only an image has a debug directory to update, so other outputs are finished here.
  if (!coff_file_is_image(output)) return true;
  return update_debug_directory(output);
}

bool _qel_pe_copy_section_private(qel *input, asection *input_section,
                                  qel *output, asection *output_section,
                                  qel_link_info *link) {
  // Applies to plain copies only; during a link, or when either side is not COFF, it succeeds
  // without touching the output section.
  if (link || input->target->flavour != FLAVOUR_COFF ||
      output->target->flavour != FLAVOUR_COFF)
    return true;
  const coff_section_data *from = coff_section_data_of(input_section);
  if (!from || !from->pe) return true;
  // The output section may have no PE extra yet, so it is allocated before the assignment below
  // writes through the pointer.
  if (!pe_ensure_section_data(output, output_section)) return false;
  *coff_section_data_of(output_section)->pe = *from->pe;
  return true;
}

void _qel_pe_describe_symbol(qel *file, asymbol *symbol, qel_symbol_info *info) {
  coff_symbol_info(file, symbol, info);
}
