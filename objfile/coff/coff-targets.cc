// The three PE/COFF targets for AArch64 ("pei-aarch64-little",
// "pe-aarch64-little", "pe-bigobj-aarch64-little"): their swap tables and
// target vectors, and the small operations every table shares.
#include "objfile/coff/coff-internal.h"
#include "objfile/coff/coff-final-link.h"
#include "objfile/coff/coff-link-hash.h"
#include "objfile/coff/pe-finish-link.h"
#include "objfile/coff/coff-write.h"
#include "objfile/coff/coff-lines.h"
#include "objfile/coff/coff-gc.h"
#include "objfile/coff/coff-link-once.h"
#include "objfile/qel-archive.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-hooks.h"
#include "objfile/qel-target-stock.h"

namespace {

// No symbol of these targets keeps its name in a debug section, so the answer is false whatever
// symbol is passed.
bool pei_symbol_name_in_debug(qel *, const internal_syment *) { return false; }

// Formats nothing itself. It checks that the caller paired a symbol entry with an aux entry, then
// returns false.
bool pei_print_aux_entry(qel *, FILE *, combined_entry_type *,
                         combined_entry_type *symbol, combined_entry_type *aux,
                         unsigned) {
  QEL_ASSERT(symbol->is_sym);
  QEL_ASSERT(!aux->is_sym);
  return false;
}

int pei_extra_reloc_cases() { return 0; }

// Fills the growth-estimate slot with a function that raises an internal error, so a caller that
// does reach it on these targets stops instead of going on with a made-up size.
int dummy_reloc16_estimate(qel *, asection *, arelent *, unsigned,
                           qel_link_info *) {
  QEL_INTERNAL_ERROR();
}

bool pei_output_started(qel *file) { return file->state.output_begun; }

// Adapts the table's slot to the PE routine: that routine takes the general link info, so only
// info->link is handed on and the rest of the COFF link state stays behind.
bool pe_finish_final_link(qel *output, coff_final_link_info *info) {
  return _qel_pe_finish_final_link(output, info->link);
}

// Builds the plain object form, which the image and large-object tables then copy and partly
// override. A change here therefore reaches all three targets unless the other builder replaces
// the slot. Being constexpr, it lets the tables be constant-initialised, before any dynamic
// initialiser runs.
constexpr coff_swap_table base_table(uint32_t file_header_size,
                                     uint8_t long_section_names,
                                     uint32_t max_sections) {
  // Value initialisation leaves any slot not assigned below null or zero, which matters because
  // users such as write_native test a slot for null before calling it.
  coff_swap_table t{};
  t.swap_aux_entry_in = _qel_pe_swap_aux_in;
  t.swap_symbol_in = _qel_pe_swap_symbol_in;
  t.swap_line_number_in = _qel_pe_swap_line_in;
  t.swap_aux_entry_out = _qel_pe_swap_aux_out;
  t.swap_symbol_out = _qel_pe_swap_symbol_out;
  t.swap_line_number_out = _qel_pe_swap_line_out;
  t.swap_relocation_out = pei_swap_relocation_out;
  t.swap_file_header_out = _qel_pe_swap_object_header_out;
  t.swap_optional_header_out = _qel_pe_swap_optional_header_out;
  t.swap_section_header_out = _qel_pe_swap_section_header_out;
  t.file_header_size = file_header_size;
  t.optional_header_size = 240;
  t.section_header_size = 40;
  // The entry sizes must agree with the swap routines chosen above. The symbol writer allocates a
  // buffer of symbol_entry_size or aux_entry_size bytes and lets the routine fill it, so a size
  // that is too small means a write past the buffer.
  t.symbol_entry_size = 18;
  t.aux_entry_size = 18;
  t.relocation_size = 10;
  t.line_number_size = 6;
  t.file_name_length = 18;
  t.long_file_names = 0;
  t.long_section_names = long_section_names;
  t.allow_long_section_names = pei_allow_long_section_names;
  // The alignment is a power of two, so 2 here means 4 bytes.
  t.default_section_alignment_power = 2;
  // With 0 here, name_into stores names of up to eight characters inside the symbol entry and
  // sends just the longer ones to the string table.
  t.names_in_string_table = 0;
  t.debug_string_prefix_length = 2;
  t.max_sections = max_sections;
  t.swap_file_header_in = pe_swap_file_header_in;
  t.swap_optional_header_in = _qel_pe_swap_optional_header_in;
  t.swap_section_header_in = pe_swap_section_header_in;
  t.swap_relocation_in = pei_swap_relocation_in;
  t.machine_accepted = pei_machine_accepted;
  t.machine_from_header = pei_machine_from_header;
  t.file_data_from_headers = pe_file_data_from_headers;
  t.section_flags_from_header = pei_section_flags_from_header;
  t.section_alignment_from_header = coff_set_alignment_hook;
  t.read_symbol_table = pei_read_symbol_table;
  t.symbol_name_in_debug = pei_symbol_name_in_debug;
  t.print_aux_entry = pei_print_aux_entry;
  t.extra_reloc_cases = pei_extra_reloc_cases;
  t.estimate_reloc_growth = dummy_reloc16_estimate;
  t.classify_native_symbol = pei_classify_native_symbol;
  t.howto_for_type = pei_howto_for_type;
  t.output_started = pei_output_started;
  t.assign_file_positions = pe_assign_file_positions;
  t.relocate_section = pei_relocate_section;
  t.finish_final_link = pe_finish_final_link;
  return t;
}

// Starts from the object table and replaces what differs in an image: the file header in both
// directions, the reading of section headers, the file data made from the headers, and the layout
// of file positions. Symbols, relocations and line numbers keep the object form.
constexpr coff_swap_table image_table() {
  coff_swap_table t = base_table(152, 0, 0x8000);
  t.swap_file_header_out = _qel_pe_swap_image_header_out;
  t.swap_file_header_in = pei_swap_file_header_in;
  t.swap_section_header_in = pei_swap_section_header_in;
  t.file_data_from_headers = pei_file_data_from_headers;
  t.assign_file_positions = pei_assign_file_positions;
  return t;
}

// Replaces the symbol, aux and file header conversions, since those records have a different
// layout here. Section headers, relocations and line numbers are inherited unchanged.
constexpr coff_swap_table bigobj_table() {
  coff_swap_table t = base_table(56, 1, 0x80000000);
  t.swap_aux_entry_in = pe_bigobj_swap_aux_in;
  t.swap_symbol_in = pe_bigobj_swap_symbol_in;
  t.swap_aux_entry_out = pe_bigobj_swap_aux_out;
  t.swap_symbol_out = pe_bigobj_swap_symbol_out;
  t.swap_file_header_out = pe_bigobj_swap_file_header_out;
  // These sizes go together with the four swap routines set above, which clear and fill 20 bytes
  // per entry; the inherited 18 would leave the writer's buffers two bytes short.
  t.symbol_entry_size = 20;
  t.aux_entry_size = 20;
  t.file_name_length = 20;
  t.long_file_names = 1;
  t.swap_file_header_in = pe_bigobj_swap_file_header_in;
  return t;
}

// The image flag selects only the probe and the content writer; the remaining slots are the same
// for all three targets. It has to agree with the table passed in, because nothing here checks
// that an image vector gets the image table.
constexpr qel_target_vector pe_vector(const char *name, bool image,
                                      const coff_swap_table *table) {
  qel_target_vector v =
      qel_stock_vector(name, FLAVOUR_COFF, QEL_ENDIAN_LITTLE, 0);
  v.allowed_file_flags = 0xc1bf;
  v.allowed_section_flags = 0xea13f;
  v.symbol_prefix_char = 0;
  // A member name of 15 characters plus the closing '/' fills the 16-byte name field of an ar
  // header.
  v.member_name_pad_char = '/';
  v.member_name_max = 15;
  v.keep_section_symbols = 1;
  v.probe_object = image ? pei_probe_file : coff_probe_object;
  v.probe_core = v.probe_object;
  v.init_object = pei_new_file_data;
  v.drop_cached_data = coff_drop_cached_data;
  v.section_created = pei_section_created;
  v.copy_file_private = _qel_pe_copy_file_private;
  v.copy_section_private = _qel_pe_copy_section_private;
  v.print_file_private = pei_print_file_private;
  v.symbol_table_bytes = coff_symbol_table_bytes;
  v.read_symbols = coff_read_symbols;
  v.new_symbol = coff_new_symbol;
  v.describe_symbol = _qel_pe_describe_symbol;
  v.local_label_test = coff_local_label_test;
  v.reloc_table_bytes = coff_reloc_table_bytes;
  v.read_relocs = pei_read_relocs;
  v.howto_by_code = pei_howto_for_code;
  v.howto_by_name = pei_howto_for_name;
  v.set_machine = pei_set_machine;
  // Symbols carry no versions and there are no dynamic symbols.
  qel_plain_symbol_slots(v);
  v.nearest_line = coff_nearest_line;
  v.inline_caller = coff_inline_caller;
  v.symbol_line_info = coff_symbol_line_info;
  v.show_symbol = coff_show_symbol;
  v.new_debug_symbol = coff_new_debug_symbol;
  // Import libraries are ar archives whose members the image target
  // probes one by one.
  qel_generic_archive_slots(v);
  v.write_object = image ? pei_write_contents : pe_write_contents;
  v.write_section_contents = pei_write_section_contents;
  v.headers_size = coff_headers_size;
  v.copy_header_private = pe_copy_header_private;
  v.new_link_table = _qel_coff_new_linker_table;
  v.add_link_symbols = _qel_coff_add_link_symbols;
  v.section_group_name = coff_section_group_name;
  v.duplicate_section_check = coff_duplicate_section_check;
  v.collect_garbage_sections = coff_collect_garbage_sections;
  v.finish_link = _qel_coff_finish_link;
  // The debug reader relocates an object's debug sections through this.
  v.relocated_contents = _qel_generic_relocated_contents;
  // The rest of the link slots are the generic linker's.
  v.relax = _qel_generic_relax;
  v.add_symbols_only = _qel_generic_add_symbols_only;
  v.copy_link_symbol_type = _qel_generic_copy_link_symbol_type;
  v.may_split_section = _qel_generic_may_split_section;
  v.check_link_relocs = _qel_generic_check_link_relocs;
  v.match_input_flags = _qel_generic_match_input_flags;
  v.place_common_symbol = _qel_generic_place_common_symbol;
  v.hide_link_symbol = _qel_generic_hide_link_symbol;
  v.define_bounds_symbol = _qel_generic_define_bounds_symbol;
  v.read_dynamic_relocs = _qel_dynless_read_dynamic_relocs;
  // Only the table's address is stored, so the table must live as long as the vector; the tables
  // below have static storage duration.
  v.format_backend = table;
  return v;
}

// The core prints a section's COMDAT name and admits weak externals into
// archive indexes through these.
struct install_coff_hooks {
  // The hooks are set by the constructor of a namespace-scope object, so they are in place once
  // this file's dynamic initialisation has run. An initialiser in another file can't count on
  // them.
  install_coff_hooks() {
    // A lambda without captures converts to a plain function pointer. It yields null both for a
    // section without COFF data and for one that has the data but no COMDAT record.
    qel_coff_hooks.comdat_name = [](const asection *section) -> const char * {
      const coff_section_data *cs = coff_section_data_of(section);
      return cs && cs->comdat ? cs->comdat->name : nullptr;
    };
    qel_coff_hooks.weak_external_has_definition = qel_coff_weak_external_has_definition;
  }
} const coff_hooks_installed;

}  // namespace

const coff_swap_table pei_swap_table = image_table();
const coff_swap_table pe_swap_table = base_table(20, 1, 0xff00);
const coff_swap_table pe_bigobj_swap_table = bigobj_table();

// A const object at namespace scope has internal linkage by default, so extern is what makes the
// vector visible to other files.
extern const qel_target_vector aarch64_pei_le_vec =
    pe_vector("pei-aarch64-little", true, &pei_swap_table);
extern const qel_target_vector aarch64_pe_le_vec =
    pe_vector("pe-aarch64-little", false, &pe_swap_table);
extern const qel_target_vector pe_bigobj_aarch64_le_vec =
    pe_vector("pe-bigobj-aarch64-little", false, &pe_bigobj_swap_table);
