// A target vector filled with the core's stock operations, for format
// layers to start from: every slot the core has a stock filler for gets
// it (new symbols come from the file's arena, so that sections get their
// section symbols), every other slot fails with QEL_E_INVALID_OP.  A format copies it
// and replaces what it implements:
//   constexpr qel_target_vector my_vec = [] {
//     qel_target_vector v = qel_stock_vector("name", FLAVOUR_ELF,
//                                            QEL_ENDIAN_LITTLE, 1);
//     v.probe_object = my_probe;
//     return v;
//   }();
#pragma once

#include "objfile/qel-arch.h"
#include "objfile/qel-archive.h"
#include "objfile/qel-core.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"
#include "objfile/qel-util.h"

// Builds target vectors at compile time by layering. qel_stock_vector fills the operation slots,
// so that a call through one a format leaves alone gives a defined answer instead of jumping
// through a null pointer. The helpers after it overwrite groups of slots for formats without
// archives, rich symbols or symbols at all, and qel_text_format_vector combines the stock vector
// with the archive group. Later assignments win, so a format applies the helpers first and
// installs its own operations last.
constexpr qel_target_vector qel_stock_vector(const char *name,
                                             unsigned int flavour,
                                             unsigned int byte_order,
                                             uint8_t probe_priority) {
  // An unknown byte order counts as big here, so text formats, which pass QEL_ENDIAN_UNKNOWN,
  // still get working big-endian accessors.
  const bool big = byte_order != QEL_ENDIAN_LITTLE;
  // Members not assigned below stay zero: the allowed flags, the symbol prefix, merges_sections,
  // the opposite-endian twin and the format backend. A new operation slot needs a line here, or it
  // stays null.
  qel_target_vector v = {};
  v.name = name;
  v.flavour = flavour;
  v.data_byte_order = byte_order;
  v.header_byte_order = byte_order;
  v.member_name_pad_char = '/';
  // Fifteen characters plus the '/' fill the 16-byte name field of an ar member header.
  v.member_name_max = 15;
  v.probe_priority = probe_priority;
  v.keep_section_symbols = 1;

  v.data_get64 = big ? qel_load_be64 : qel_load_le64;
  v.data_get_signed64 = big ? qel_load_be64_signed : qel_load_le64_signed;
  v.data_put64 = big ? qel_store_be64 : qel_store_le64;
  v.data_get32 = big ? qel_load_be32 : qel_load_le32;
  v.data_get_signed32 = big ? qel_load_be32_signed : qel_load_le32_signed;
  v.data_put32 = big ? qel_store_be32 : qel_store_le32;
  v.data_get16 = big ? qel_load_be16 : qel_load_le16;
  v.data_get_signed16 = big ? qel_load_be16_signed : qel_load_le16_signed;
  v.data_put16 = big ? qel_store_be16 : qel_store_le16;
  // Headers start out with the data accessors. A format whose headers use another byte order has
  // to replace these nine slots and header_byte_order together.
  v.header_get64 = v.data_get64;
  v.header_get_signed64 = v.data_get_signed64;
  v.header_put64 = v.data_put64;
  v.header_get32 = v.data_get32;
  v.header_get_signed32 = v.data_get_signed32;
  v.header_put32 = v.data_put32;
  v.header_get16 = v.data_get16;
  v.header_get_signed16 = v.data_get_signed16;
  v.header_put16 = v.data_put16;

  // A stock probe returns a null clean-up with QEL_E_WRONG_FORMAT, so a vector without a probe of
  // its own for a kind does not claim files of that kind.
  v.probe_unknown = _qel_stub_wrong_format;
  v.probe_object = _qel_stub_wrong_format;
  v.probe_archive = _qel_stub_wrong_format;
  v.probe_core = _qel_stub_wrong_format;
  v.init_unknown = _qel_stub_invalid;
  v.init_object = _qel_stub_invalid;
  v.init_archive = _qel_stub_invalid;
  v.init_core = _qel_stub_invalid;
  v.write_unknown = _qel_stub_invalid;
  v.write_object = _qel_stub_invalid;
  v.write_archive = _qel_stub_invalid;
  v.write_core = _qel_stub_invalid;

  v.close_format_data = _qel_generic_close_format_data;
  v.drop_cached_data = _qel_default_drop_cached;
  v.section_created = _qel_default_section_created;
  v.read_section_contents = _qel_default_section_contents;

  // These succeed and set no error: having no private data to copy, merge or print is not a
  // failure, so a copy or link can go on.
  v.copy_file_private = _qel_no_private_copy;
  v.merge_file_private = _qel_no_private_merge;
  v.copy_section_private = _qel_no_section_private;
  v.copy_symbol_private = _qel_no_symbol_private;
  v.copy_header_private = _qel_no_private_copy;
  v.set_format_private_flags = _qel_no_private_flags;
  v.print_file_private = _qel_no_print_private;

  v.core_command = _qel_no_core_command;
  v.core_signal = _qel_no_core_signal;
  v.core_matches_program = _qel_no_core_match;
  v.core_process_id = _qel_no_core_pid;

  v.read_archive_index = _qel_stub_invalid;
  v.read_long_names = _qel_stub_invalid;
  v.build_long_names = _qel_stub_invalid;
  // The slot returns void, so the stub can only set the error; the caller gets no result to test
  // and header_name is not written.
  v.shorten_member_name = _qel_stub_invalid;
  v.write_archive_index = _qel_stub_invalid;
  v.read_member_header = _qel_stub_invalid_ptr;
  v.write_member_header = _qel_stub_invalid;
  v.next_member = _qel_stub_invalid_ptr;
  v.member_at_index = _qel_stub_invalid_ptr;
  v.member_stat = _qel_generic_member_stat;
  v.refresh_index_timestamp = _qel_stub_invalid;

  // Slots that return a count or a byte size fail with -1, because 0 is a valid answer for an
  // empty table.
  v.symbol_table_bytes = _qel_stub_invalid_minus1;
  v.read_symbols = _qel_stub_invalid_minus1;
  v.new_symbol = _qel_generic_new_symbol;
  v.show_symbol = _qel_stub_invalid;
  v.describe_symbol = _qel_stub_invalid;
  v.symbol_version_text = _qel_stub_invalid_ptr;
  v.local_label_test = _qel_local_label_default;
  // Answers false without an error: a format that does not care has no special symbols.
  v.special_symbol_test = _qel_stub_false;
  v.symbol_line_info = _qel_stub_invalid_ptr;
  v.nearest_line = _qel_stub_invalid;
  v.nearest_line_alt = _qel_stub_invalid;
  v.symbol_line = _qel_stub_invalid;
  v.inline_caller = _qel_stub_invalid;
  v.new_debug_symbol = _qel_stub_invalid_ptr;
  v.read_compact_symbols = _qel_stub_invalid_minus1;
  v.compact_to_symbol = _qel_stub_invalid_ptr;

  // The three relocation slots behave as for a section with no relocations: room for one
  // terminating pointer, a count of 0, and an attach that succeeds without storing anything.
  v.reloc_table_bytes = _qel_no_reloc_bytes;
  v.read_relocs = _qel_no_relocs;
  v.attach_relocs = _qel_no_attach_relocs;
  v.howto_by_code = _qel_stub_invalid_ptr;
  v.howto_by_name = _qel_stub_invalid_ptr;
  v.set_machine = _qel_set_arch_and_machine;
  v.write_section_contents = _qel_default_write_section;

  // Zero is a real answer here, not a failure, so no error is set.
  v.headers_size = _qel_stub_zero;
  v.relocated_contents = _qel_stub_invalid_ptr;
  v.relax = _qel_stub_invalid;
  v.new_link_table = _qel_stub_invalid_ptr;
  v.add_link_symbols = _qel_stub_invalid_zero;
  v.add_symbols_only = _qel_stub_invalid;
  v.copy_link_symbol_type = _qel_stub_invalid;
  v.finish_link = _qel_stub_invalid_zero;
  // The neutral answers let a link proceed: sections are not split, and the relocation check
  // passes. Neighbouring slots that would have to do real work fail instead.
  v.may_split_section = _qel_stub_false;
  v.check_link_relocs = _qel_stub_true;
  v.collect_garbage_sections = _qel_stub_invalid_zero;
  v.match_input_flags = _qel_stub_invalid;
  // With no groups, the membership test gives false, the name is null and dropping a group
  // succeeds, none of them setting an error.
  v.group_section_test = _qel_no_group_member;
  v.section_group_name = _qel_no_group_name;
  v.drop_group = _qel_no_group_drop;
  v.duplicate_section_check = _qel_stub_invalid;
  v.place_common_symbol = _qel_stub_invalid;
  v.hide_link_symbol = _qel_stub_invalid;
  v.define_bounds_symbol = _qel_stub_invalid_ptr;

  v.dynamic_symbol_table_bytes = _qel_stub_invalid_minus1;
  v.read_dynamic_symbols = _qel_stub_invalid_minus1;
  v.make_synthetic_symbols = _qel_stub_invalid_minus1;
  v.dynamic_reloc_table_bytes = _qel_stub_invalid_minus1;
  v.read_dynamic_relocs = _qel_stub_invalid_minus1;
  return v;
}

// Archive slots of a format without archives.
constexpr void qel_no_archive_slots(qel_target_vector &v) {
  // Replaces six of the archive slots. Reading the index, the long names and a member header keeps
  // whatever v already holds, as do member_stat and refresh_index_timestamp, so v must come from
  // qel_stock_vector or be filled otherwise.
  v.build_long_names = _qel_noarch_build_long_names;
  v.shorten_member_name = _qel_noarch_shorten_member_name;
  v.write_archive_index = _qel_noarch_write_archive_index;
  v.write_member_header = _qel_noarch_write_member_header;
  v.next_member = _qel_noarch_next_member;
  v.member_at_index = _qel_noarch_member_at_index;
}

// Symbol slots of a format whose symbols carry no versions, lines or
// debugging records and that has no dynamic symbols.
constexpr void qel_plain_symbol_slots(qel_target_vector &v) {
  // Leaves symbol_table_bytes, read_symbols, show_symbol and describe_symbol alone, since a format
  // with plain symbols supplies those itself. dynamic_symbol_table_bytes is not touched either and
  // keeps the stock -1.
  v.symbol_version_text = _qel_symless_symbol_version_text;
  v.symbol_line_info = _qel_symless_symbol_line_info;
  v.nearest_line = _qel_symless_nearest_line;
  v.nearest_line_alt = _qel_symless_nearest_line_alt;
  v.symbol_line = _qel_symless_symbol_line;
  v.inline_caller = _qel_symless_inline_caller;
  v.new_debug_symbol = _qel_symless_new_debug_symbol;
  v.read_compact_symbols = _qel_generic_read_compact_symbols;
  v.compact_to_symbol = _qel_generic_compact_to_symbol;
  v.read_dynamic_symbols = _qel_symless_read_symbols;
  v.make_synthetic_symbols = _qel_symless_make_synthetic_symbols;
}

// Symbol slots of a format that holds no symbols at all.
constexpr void qel_no_symbol_slots(qel_target_vector &v) {
  // Has to come first: it installs the generic compact-symbol pair, which the last two lines
  // replace. In the other order the generic pair would remain.
  qel_plain_symbol_slots(v);
  // A size of 0 without an error tells callers that the table is empty, where the stock stub would
  // report failure with -1.
  v.symbol_table_bytes = _qel_stub_zero;
  v.read_symbols = _qel_symless_read_symbols;
  v.show_symbol = _qel_symless_show_symbol;
  v.describe_symbol = _qel_symless_describe_symbol;
  v.local_label_test = _qel_symless_local_label_test;
  v.read_compact_symbols = _qel_symless_read_compact_symbols;
  v.compact_to_symbol = _qel_symless_compact_to_symbol;
}

// A text format's vector: no byte order, member names blank-padded to 16.
constexpr qel_target_vector qel_text_format_vector(const char *name,
                                                   unsigned int flavour,
                                                   flagword file_flags) {
  // Both byte-order fields become unknown, which lets _qel_check_same_byte_order accept a text
  // file with an output of either order.
  qel_target_vector v = qel_stock_vector(name, flavour, QEL_ENDIAN_UNKNOWN, 0);
  v.allowed_file_flags = file_flags;
  v.allowed_section_flags = 0x173;
  // A zero prefix means that _qel_local_label_default takes names starting with '.' as local.
  v.symbol_prefix_char = 0;
  // These two replace the stock '/' and 15. The symbol slots stay stock; the format still has to
  // choose one of the symbol helpers or set its own.
  v.member_name_pad_char = ' ';
  v.member_name_max = 16;
  qel_no_archive_slots(v);
  return v;
}
