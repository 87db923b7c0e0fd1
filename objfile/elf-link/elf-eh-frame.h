// The .eh_frame and .eh_frame_hdr operations of an ELF link over its
// sections: parsing each input .eh_frame into the state hung on it,
// marking FDE relocations during garbage collection, the discarding pass,
// moving symbols defined in the section, output offsets, writing the
// rewritten sections and the classic .eh_frame_hdr.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "objfile/elf-link/elf-eh-frame-discard.h"
#include "objfile/elf-link/elf-eh-frame-write.h"
#include "objfile/elf-link/elf-gc.h"

// The largest alignment (a power of two) that .eh_frame entries need
// between input sections: 8 bytes, for an aligned 8-byte personality.
// An input asking for more moves the output section, not its entries:
// padding to it would only stretch an entry with DW_CFA_nop (2 GiB of
// them for an alignment of 2^31).
constexpr unsigned EH_FRAME_ENTRY_ALIGNMENT_POWER = 3;

// Per parsed input .eh_frame (section link info kind 3).
struct eh_frame_section_state {
  eh_frame_parsed parsed;
  std::vector<eh_frame_reloc> relocs;  // by offset
  std::vector<uint32_t> reloc_index;   // position of each in the cursor's array
};

// Link-wide .eh_frame_hdr state, held in the ELF link table's
// eh_frame_hdr.table while the header is classic.
struct eh_frame_hdr_state {
  asection *hdr = nullptr;  // the link's .eh_frame_hdr, NULL when dropped
  eh_discard_state discard;  // merge table, kept-FDE count, search-table flag
  bool table_allocated = false;
  std::vector<eh_frame_hdr_entry> entries;
  // Inputs whose .eh_frame was reported corrupt (each once).
  std::set<const asection *> corrupt_reported;
};

// The link's classic header state, made on first use; NULL when the link
// table is not an ELF one or the header is compact.
eh_frame_hdr_state *_qel_elf_eh_frame_hdr_state(qel_link_info *link);
// Frees it (with the link table).
void _qel_elf_release_eh_frame_hdr_state(elf_linker_hash_table *table);
// Frees the parsed state of an input section (section clean-up).
void _qel_elf_release_eh_frame_info(asection *section);

// The input sections placed in an output section, in placement order
// (its link-order list, else the inputs whose output section it is).
std::vector<asection *> _qel_elf_placed_inputs(qel_link_info *link, asection *out);

// Back-end defaults: eh_pointer_size (8 for ELFCLASS64, else 4),
// eh_may_be_pcrel (always) and eh_hdr_encoding (PC-relative sdata4).
unsigned _qel_elf_fde_address_bytes(qel *file, qel_link_info *link, asection *section);
bool _qel_elf_eh_allow_pcrel(qel *file, qel_link_info *link, asection *section);
qel_byte _qel_elf_eh_pcrel_encoding(qel *file, qel_link_info *link);

typedef bool (*elf_reloc_deleted_fn)(qel_vma offset, void *cursor);

void _qel_elf_parse_eh_frame(qel *input, qel_link_info *link, asection *section,
                             elf_reloc_cursor *cursor);
bool _qel_elf_gc_mark_fdes(qel_link_info *link, asection *code, asection *eh_frame,
                           elf_gc_mark_hook mark, elf_reloc_cursor *cursor);
int _qel_elf_discard_section_eh_frame(qel *input, qel_link_info *link, asection *section,
                                      elf_reloc_deleted_fn deleted, elf_reloc_cursor *cursor);
// Link-table walk callback; `data` is the link.
bool _qel_elf_adjust_eh_frame_global_symbol(elf_link_hash_entry *entry, void *data);
qel_vma _qel_elf_eh_frame_output_offset(qel *output, qel_link_info *link, asection *section,
                                        qel_vma offset);
bool _qel_elf_eh_frame_present(qel_link_info *link);
bool _qel_elf_write_section_eh_frame(qel *output, qel_link_info *link, asection *section,
                                     qel_byte *contents);
// Rewrites the section's own contents (through `buffer`, at least the
// size as read) and keeps the result as its contents.
bool _qel_elf_rewrite_eh_frame_contents(qel *output, qel_link_info *link, asection *section,
                                        qel_byte *buffer);

// The classic .eh_frame_hdr.
bool _qel_elf_size_eh_frame_hdr(qel_link_info *link);
bool _qel_elf_write_eh_frame_hdr(qel *output, qel_link_info *link);
