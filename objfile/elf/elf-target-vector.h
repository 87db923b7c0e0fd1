// The slot filling shared by every ELF target vector: the generic ELF
// vectors and the machine vectors start from it and replace the few
// operations they do differently.
#pragma once

#include "objfile/elf-link/elf-duplicates.h"
#include "objfile/elf-link/elf-dyn-hash.h"
#include "objfile/elf-link/elf-dynamic-support.h"
#include "objfile/elf-link/elf-eh-frame.h"
#include "objfile/elf-link/elf-gc.h"
#include "objfile/elf-link/elf-import-symbols.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/elf-link/elf-link-defaults.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf-link/elf-version-assign.h"
#include "objfile/elf/elf-attrs-merge.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-core.h"
#include "objfile/elf/elf-print.h"
#include "objfile/elf/elf-props-merge.h"
#include "objfile/elf/elf-relocs.h"
#include "objfile/elf/elf-synthetic.h"
#include "objfile/elf/elf-versions.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-target-stock.h"

namespace qel_elf {

// Both masks go unchanged into each vector that elf_target_vector builds. A machine that needs
// other flags changes the fields of its own copy.
constexpr flagword ELF_ALLOWED_FILE_FLAGS = 0x00cec1ff;
constexpr flagword ELF_ALLOWED_SECTION_FLAGS = 0x03c1a13f;

// Hooks that every ELF back-end record fills with a shared operation: the
// writing side's own, and those of the linking part (collection, common
// symbols, output relocations, .eh_frame, the property and attribute
// merges).  The machine records replace the few they do differently; the
// read-path hooks are set by the records themselves.
constexpr void elf_fill_shared_hooks(elf_backend_data &b) {
  // These are plain assignments that overwrite what the record held, so a machine record must call
  // this first and set its own hooks afterwards.
  b.archive_symbol_member = _qel_elf_find_archive_symbol;
  b.skip_dynsym_for_section = _qel_elf_skip_section_dynsym;
  b.reloc_targets_compatible = _qel_elf_same_reloc_format;
  // A lambda without captures converts to the plain function pointer the slot needs and drops
  // whatever the reporter might return.
  b.on_as_needed_input = [](qel *file, qel_link_info *link, int action) {
    _qel_elf_report_as_needed(file, link, action);
  };
  b.choose_index_sections = _qel_elf_pick_index_sections_none;
  b.after_write = _qel_elf_after_write_checks;
  b.gc_roots = _qel_elf_gc_keep_entry_symbols;
  b.gc_dynamic_refs = qel_elf_gc_keep_dynamic_ref;
  b.gc_reloc_target = _qel_elf_gc_reloc_target;
  b.gc_extra_sections = _qel_elf_gc_keep_extra_sections;
  b.fill_file_header = _qel_elf_fill_file_header;
  b.adjust_headers = _qel_elf_adjust_output_file_type;
  b.select_import_symbols = _qel_elf_select_import_symbols;
  b.merge_indirect_symbol = _qel_elf_move_indirect_entry;
  b.make_symbol_local = _qel_elf_make_symbol_local;
  b.output_relocs = _qel_elf_append_output_relocs;
  // This answers 0 for each relocation, so nothing is told apart by class. A machine that wants
  // its relative, copy or PLT relocations distinguished has to replace it.
  b.reloc_class = _qel_elf_reloc_class_plain;
  b.discarded_target_action = _qel_elf_discarded_reloc_action;
  b.eh_pointer_size = _qel_elf_fde_address_bytes;
  // One function answers both questions, for code addresses and for the language-specific data
  // pointers. Replacing one slot leaves the other with the shared answer.
  b.eh_may_be_pcrel = _qel_elf_eh_allow_pcrel;
  b.eh_lsda_may_be_pcrel = _qel_elf_eh_allow_pcrel;
  b.eh_hdr_encoding = _qel_elf_eh_pcrel_encoding;
  b.add_libc_version_need = _qel_elf_add_libc_version_need;
  // The next three hooks describe common symbols from different sides: the test, the section index
  // and the section record. A machine with an additional kind of common section must keep their
  // answers consistent.
  b.is_common_symbol = _qel_elf_is_common_symbol;
  b.common_section_index_value = _qel_elf_common_shndx;
  b.common_section_for_symbol = _qel_elf_common_section_record;
  b.wants_hash_entry = _qel_elf_wants_hash_entry_default;
  b.reloc_section_by_name = _qel_elf_reloc_section_by_name;
  b.keep_special_links = _qel_elf_keep_special_links;
  b.got_entry_bytes = _qel_elf_got_entry_bytes;
  // The three secondary relocation hooks form one path from input to output, so a replacement for
  // one has to suit the data the other two handle.
  b.adopt_secondary_relocs = _qel_elf_adopt_secondary_relocs;
  b.read_secondary_relocs = _qel_elf_read_secondary_relocs;
  b.emit_secondary_relocs = _qel_elf_emit_secondary_relocs;
  b.link_setup_obj_attrs = _qel_elf_link_merge_obj_attrs;
  b.link_setup_properties = _qel_elf_link_merge_properties;
}

// Reading services every ELF record shares: core images, function tests.
constexpr void elf_fill_read_services(elf_backend_data &b, bool elf64) {
  // Core images are laid out differently in the two ELF classes, so elf64 picks the reader. It
  // must agree with the class of the record being filled.
  b.image_from_memory = elf64 ? qel_elf64_image_from_memory
                              : qel_elf32_image_from_memory;
  b.core_build_id_finder = elf64 ? qel_elf64_core_image_build_id
                                 : qel_elf32_core_image_build_id;
  // One function serves both classes, because it works on symbols already decoded into the
  // internal form.
  b.type_is_function = _qel_elf_type_is_function;
}

// Builds a complete vector by value in a constant expression. A machine vector can take the
// result, replace single slots and still be a compile-time constant. The class given by elf64 must
// match the record in bed, as neither is derived from the other.
constexpr qel_target_vector elf_target_vector(const char *name,
                                              unsigned int byte_order,
                                              uint8_t priority, bool elf64,
                                              const qel_target_vector *twin,
                                              const elf_backend_data *bed) {
  // The stock vector comes first, so slots that are not assigned below keep their stock operation.
  // Moving this call later would undo the ELF choices.
  qel_target_vector v = qel_stock_vector(name, FLAVOUR_ELF, byte_order,
                                         priority);
  v.allowed_file_flags = ELF_ALLOWED_FILE_FLAGS;
  v.allowed_section_flags = ELF_ALLOWED_SECTION_FLAGS;
  // Only the address is kept and the twin is not read here, so a big-endian and a little-endian
  // vector can name each other.
  v.opposite_endian_twin = twin;
  v.format_backend = bed;

  // The class decides only the slots that deal with class-specific layouts, here recognition and
  // further down the core queries and symbol adding. The others share one function for both
  // classes.
  v.probe_object = elf64 ? qel_elf64_recognize_object
                         : qel_elf32_recognize_object;
  v.probe_core = elf64 ? qel_elf64_recognize_core : qel_elf32_recognize_core;
  v.init_object = _qel_elf_new_object_data;
  v.init_core = _qel_elf_new_core_data;
  v.write_object = _qel_elf_emit_object_file;
  v.write_core = _qel_elf_emit_core_file;
  v.drop_cached_data = _qel_elf_release_cached_data;
  v.section_created = _qel_elf_attach_section_info;
  v.copy_file_private = _qel_elf_carry_file_private_data;
  v.copy_section_private = _qel_elf_carry_section_private_data;
  v.copy_symbol_private = _qel_elf_carry_symbol_private_data;
  v.copy_header_private = _qel_elf_carry_header_private_data;
  v.print_file_private = _qel_elf_print_file_private_data;
  v.core_command = elf64 ? qel_elf64_core_command : qel_elf32_core_command;
  v.core_signal = elf64 ? qel_elf64_core_signal : qel_elf32_core_signal;
  v.core_process_id = elf64 ? qel_elf64_core_pid : qel_elf32_core_pid;
  v.core_matches_program = elf64 ? qel_elf64_core_matches_program
                                 : qel_elf32_core_matches_program;
  qel_generic_archive_slots(v);
  // Set after the archive helper, which receives the vector by reference, so this value holds
  // whatever the helper stored. The stub reports success without touching a timestamp.
  v.refresh_index_timestamp = _qel_stub_true;

  // The size query and the reader work as a pair: the caller allocates the array from the first
  // and passes it to the second. The relocation and dynamic tables below follow the same pattern,
  // so a replacement must keep both in step.
  v.symbol_table_bytes = _qel_elf_symbol_array_size;
  v.read_symbols = _qel_elf_collect_symbols;
  v.new_symbol = _qel_elf_new_symbol;
  v.show_symbol = _qel_elf_show_symbol;
  v.describe_symbol = _qel_elf_fill_symbol_info;
  v.symbol_version_text = _qel_elf_symbol_version_text;
  v.local_label_test = _qel_elf_looks_like_local_label;
  // No name counts as special by default. Machines with mapping symbols or similar markers supply
  // their own test.
  v.special_symbol_test = _qel_stub_false;
  v.symbol_line_info = _qel_elf_get_lineno;
  v.nearest_line = _qel_elf_locate_source_line;
  v.nearest_line_alt = _qel_elf_locate_source_line_alt;
  v.symbol_line = _qel_elf_locate_symbol_line;
  v.inline_caller = _qel_elf_inliner_chain;
  v.new_debug_symbol = _qel_symless_new_debug_symbol;
  v.read_compact_symbols = _qel_generic_read_compact_symbols;
  v.compact_to_symbol = _qel_generic_compact_to_symbol;

  v.reloc_table_bytes = _qel_elf_reloc_array_size;
  v.read_relocs = _qel_elf_collect_relocs;
  v.attach_relocs = _qel_generic_attach_relocs;
  v.howto_by_code = _qel_generic_elf_howto_by_code;
  v.howto_by_name = _qel_noreloc_howto_by_name;
  v.relocated_contents = _qel_generic_relocated_contents;
  v.relax = _qel_generic_relax;
  // The generic ELF targets link through the generic linker; the machine
  // vectors replace these with their own.
  v.new_link_table = _qel_generic_new_link_table;
  v.add_symbols_only = _qel_generic_add_symbols_only;
  v.copy_link_symbol_type = _qel_generic_copy_link_symbol_type;
  v.finish_link = _qel_generic_finish_link;
  v.may_split_section = _qel_generic_may_split_section;
  v.place_common_symbol = _qel_generic_place_common_symbol;
  v.define_bounds_symbol = _qel_generic_define_bounds_symbol;
  v.set_machine = _qel_elf_choose_arch_mach;
  v.write_section_contents = _qel_elf_store_section_contents;
  v.headers_size = _qel_elf_headers_size;
  // Symbol adding depends on the class even though the link table and the final link above are
  // generic. A machine vector that brings its own link table must replace this slot along with
  // them.
  v.add_link_symbols = elf64 ? qel_elf64_plain_add_symbols
                             : qel_elf32_plain_add_symbols;
  v.group_section_test = _qel_elf_section_in_group;
  // Section collection is installed here for the generic vectors too, while the decisions
  // particular to a machine come from the gc hooks in its back-end record.
  v.collect_garbage_sections = qel_elf_collect_unused_sections;
  v.match_input_flags = qel_elf_match_section_flag_names;
  v.hide_link_symbol = _qel_elf_hide_linker_symbol;
  v.duplicate_section_check = _qel_elf_drop_duplicate_section;
  v.section_group_name = _qel_elf_group_signature;

  v.dynamic_symbol_table_bytes = _qel_elf_dynamic_symbol_array_size;
  v.read_dynamic_symbols = _qel_elf_collect_dynamic_symbols;
  // Fits every ELF vector, because it returns 0 with a null result when the back-end record has no
  // plt_entry_address. A machine gains PLT names by setting that hook, without replacing this
  // slot.
  v.make_synthetic_symbols = _qel_elf_plt_symbols;
  v.dynamic_reloc_table_bytes = _qel_elf_dynamic_reloc_array_size;
  v.read_dynamic_relocs = _qel_elf_collect_dynamic_relocs;
  return v;
}

}  // namespace qel_elf
