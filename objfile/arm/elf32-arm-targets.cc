// The four ELF32 ARM target vectors (little and big endian, plain and
// FDPIC), the two back-end records and the ARM class record whose symbol
// converters carry the branch type.
#include "objfile/arm/elf32-arm.h"

#include "objfile/arm/arm-cmse-plan.h"
#include "objfile/arm/arm-dynamic.h"
#include "objfile/arm/arm-exidx.h"
#include "objfile/arm/arm-glue.h"
#include "objfile/arm/arm-relocate.h"
#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/elf-link/elf-link-defaults.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/elf-link/elf-merge-symbol.h"

#include "objfile/elf/elf-relocs.h"
#include "objfile/elf/elf-target-vector.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-error.h"

namespace {

// Builds the constant tables through which the generic object-file library reaches the ARM ELF32
// code. Data is layered: a class record describes the 32-bit file layout, a back-end record points
// at it and adds ARM hooks and settings, and a target vector points at a back-end record and adds
// the file-level and link-level operations. The builder functions start from shared ELF defaults
// and then overwrite entries, so the defaults have to come first. One FDPIC switch runs through
// the builders, and the two byte orders of a flavour share a back-end record.
constexpr elf_class_info arm_class_info() {
  // The initializer is positional, so the values must stay in the member order of elf_class_info.
  // Of the functions listed, the two symbol converters are the ARM ones: they move the Thumb bit
  // between a function's address and st_target_internal.
  elf_class_info c{52, 32, 40, 8, 12, 16, 8, 13, 4, 1, 32, 2, 1, 1,
                   qel_elf32_emit_program_headers, qel_elf32_emit_headers,
                   qel_elf32_digest_contents, qel_elf32_write_relocs,
                   elf32_arm_swap_symbol_in_branch,
                   elf32_arm_swap_symbol_out_branch, qel_elf32_read_relocs,
                   qel_elf32_read_symbol_table, qel_elf32_decode_dyn,
                   qel_elf32_encode_dyn, qel_elf32_decode_rel,
                   qel_elf32_encode_rel, qel_elf32_decode_rela,
                   qel_elf32_encode_rela};
  return c;
}

// Both back-end records store the address of this object, so it needs static lifetime and must not
// become a local of the builder.
const elf_class_info elf32_arm_class_info = arm_class_info();

// Fills one back-end record. The fdpic argument changes three things: the OS ABI value, the rule
// for it, and the hook that leaves section symbols out of the dynamic symbol table.
constexpr elf_backend_data arm_backend(bool fdpic) {
  // Value initialization gives a defined start, so a hook that neither the helpers nor the
  // assignments below set does not hold garbage.
  elf_backend_data b{};
  // The shared helpers run before the ARM assignments so that the ARM choice wins wherever both
  // set the same member; moved lower, they could replace ARM hooks.
  qel_elf::elf_fill_shared_hooks(b);
  qel_elf::elf_fill_read_services(b, false);
  b.choose_index_sections = _qel_elf_pick_index_sections;
  b.arch_id = ARCH_ARM;
  // An FDPIC file is told apart by OS ABI 0x41, a plain one carries 0. The strict rule a few lines
  // below goes with the FDPIC value, so change the two together.
  b.osabi = fdpic ? ELFOSABI_ARM_FDPIC : 0;
  b.machine_number = EM_ARM;
  // elf32_arm_is_arm_file and elf32_arm_link_table_of compare against this same id before
  // ARM-specific data is used, so it must stay distinct from the ids of other back ends.
  b.backend_id = ARM_ELF_BACKEND_ID;
  b.osabi_rules = fdpic ? ELF_OSABI_STRICT : 0;
  b.page_size_max = 0x1000;
  b.page_size_min = 0x1000;
  b.page_size_common = 0x1000;
  b.dynamic_section_flags = 0x104103;

  b.rela_to_howto = qel_elf32_plain_rela_howto;
  b.rel_to_howto = elf32_arm_set_reloc_howto;
  b.on_object_recognized = elf32_arm_set_machine_on_open;
  b.on_symbol_read = elf32_arm_keep_mapping_symbol;
  b.symbol_type_for = elf32_arm_adjust_symbol_type;
  b.make_section_for_header = elf32_arm_make_processor_section;
  // The pure-code property makes a round trip: this hook turns the header bit into
  // SECTION_PURE_CODE on reading, and elf32_arm_fix_section_type turns it back into the header bit
  // on writing.
  b.section_flags_for_header = elf32_arm_purecode_section_flag;
  b.special_section_for = _qel_elf_special_section_for;
  b.fill_header_for_section = elf32_arm_fix_section_type;
  b.on_link_symbol_added = elf32_arm_accept_symbol_in_link;
  b.section_flag_for_name = elf32_arm_section_flag_for_name;
  b.function_extent = elf32_arm_function_symbol_size;
  b.plt_entry_address = elf32_arm_plt_entry_address;
  b.link_order_error = _qel_report_error;
  b.merge_indirect_symbol = elf32_arm_merge_indirect_symbol;
  b.make_symbol_local = _qel_elf_make_symbol_local;
  b.archive_symbol_member = _qel_elf_find_archive_symbol;
  b.read_status_note = elf32_arm_read_prstatus;
  b.read_process_note = elf32_arm_read_psinfo;
  b.make_core_note = elf32_arm_emit_core_note;
  // Assigned for FDPIC alone; the plain record keeps whatever the shared helpers put there.
  if (fdpic) b.skip_dynsym_for_section = elf32_arm_fdpic_skip_section_dynsym;
  b.count_extra_relocs = elf32_arm_count_extra_relocs;
  b.extra_program_headers = elf32_arm_count_exidx_segment;
  b.adjust_segment_map = elf32_arm_add_exidx_segment;
  b.keep_special_links = elf32_arm_copy_exidx_link;
  b.gc_reloc_target = elf32_arm_gc_reloc_target;
  b.gc_extra_sections = elf32_arm_gc_keep_extra_sections;
  b.update_relocs = elf32_arm_update_relocs;
  b.before_write = elf32_arm_prepare_export_glue;
  b.emit_machine_local_symbols = elf32_arm_emit_mapping_symbols;
  b.select_import_symbols = elf32_arm_filter_import_library_symbols;
  b.make_dynamic_sections = elf32_arm_add_dynamic_sections;
  b.check_relocs = elf32_arm_check_relocs;
  b.settle_dynamic_symbol = elf32_arm_place_dynamic_symbol;
  b.presize_sections = elf32_arm_define_tls_and_stack_symbols;
  b.finish_dynamic_symbol = elf32_arm_write_dynamic_symbol;
  b.finish_dynamic_sections = elf32_arm_write_dynamic_sections;
  b.reloc_class = elf32_arm_classify_dynamic_reloc;
  b.wants_hash_entry = elf32_arm_wants_hash_entry;
  b.relocate_section = elf32_arm_relocate_input_section;
  b.output_relocs = _qel_elf_append_output_relocs;
  b.discarded_target_action = elf32_arm_discarded_target_action;
  b.is_common_symbol = _qel_elf_is_common_symbol;
  b.common_section_index_value = _qel_elf_common_shndx;
  b.common_section_for_symbol = _qel_elf_common_section_record;
  b.got_entry_bytes = _qel_elf_got_entry_bytes;
  b.late_size_sections = elf32_arm_lay_out_dynamic_sections;
  b.write_section = elf32_arm_write_section;
  b.fill_file_header = elf32_arm_prepare_file_header;

  b.class_info = &elf32_arm_class_info;
  // Twelve bytes are three 4-byte words, so the first slot that belongs to a PLT entry starts at
  // offset 12 of .got.plt.
  b.got_header_bytes = 12;
  b.plt_reloc_section_name = ".rel.plt";
  // Vendor name, section name and section type together identify the ARM build attributes. The
  // type must remain one that elf32_arm_make_processor_section accepts, or the section would not
  // be created on reading.
  b.obj_attrs_vendor_name = "aeabi";
  b.obj_attrs_section_name = ".ARM.attributes";
  b.obj_attrs_sh_type = SHT_ARM_ATTRIBUTES;
  b.obj_attrs_default_version = 2;
  b.obj_attrs_arg_type = elf32_arm_attribute_value_kind;
  b.obj_attrs_tag_order = elf32_arm_attribute_output_order;
  b.obj_attrs_unknown_tag = elf32_arm_report_unknown_attribute;
  b.static_tls_align = 1;
  // REL relocations, a separate .got.plt after a 12-byte header, a
  // read-only 4-byte aligned .plt, _GLOBAL_OFFSET_TABLE_, copy space in
  // .dynbss and .data.rel.ro, GOT/PLT reference counting; a static link's
  // GOT header and last FDPIC fix-up are written by the finishing too;
  // unused sections can be collected.
  b.flags = ELF_BE_MAY_USE_REL | ELF_BE_MAY_USE_RELA | ELF_BE_PLT_RELOCS_IN_GOT_PLT |
            ELF_BE_PLT_READ_ONLY | (2ull << ELF_BE_PLT_ALIGN_SHIFT) | ELF_BE_GC_REFCOUNTS |
            ELF_BE_WANT_GOT_SYMBOL | ELF_BE_WANT_DYNBSS | ELF_BE_WANT_DYNRELRO |
            ELF_BE_FINISH_WITHOUT_DYNAMIC | ELF_BE_GC_SUPPORTED;
  return b;
}

// Builds one target vector. The caller must pass a bed and an fdpic flag of the same flavour,
// since nothing here compares them: the flag picks the link table constructor, while the record
// carries the OS ABI.
constexpr qel_target_vector arm_vector(const char *name,
                                       unsigned int byte_order,
                                       uint8_t priority,
                                       const qel_target_vector *twin,
                                       const elf_backend_data *bed,
                                       bool fdpic) {
  // The shared ELF vector comes first and the assignments below replace single operations in it;
  // an operation not named below keeps the shared version.
  qel_target_vector v =
      qel_elf::elf_target_vector(name, byte_order, priority, false, twin, bed);
  // This hook and the next allocate the larger ARM records for files and sections. elf32_arm_tdata
  // and elf32_arm_section_data cast without a check, so with the smaller shared records they would
  // reach past the end.
  v.init_object = elf32_arm_init_object_tdata;
  v.section_created = elf32_arm_attach_section_data;
  v.drop_cached_data = elf32_arm_release_cached_data;
  v.copy_file_private = elf32_arm_copy_file_flags;
  v.set_format_private_flags = elf32_arm_store_e_flags;
  v.print_file_private = elf32_arm_print_e_flags;
  v.special_symbol_test = elf32_arm_is_special_symbol;
  v.inline_caller = elf32_arm_get_inlined_caller;
  v.howto_by_code = elf32_arm_howto_for_code;
  v.howto_by_name = elf32_arm_howto_for_name;
  // The constructor decides which kind of link table the whole link works with, so an FDPIC output
  // has to be created through an FDPIC vector.
  v.new_link_table = fdpic ? elf32_arm_fdpic_new_linker_table
                           : elf32_arm_new_linker_table;
  v.hide_link_symbol = _qel_elf_hide_linker_symbol;
  v.make_synthetic_symbols = elf32_arm_make_plt_symbols;
  v.merge_file_private = elf32_arm_merge_file_flags;
  v.match_input_flags = qel_elf_match_section_flag_names;
  v.merges_sections = 1;
  v.add_link_symbols = qel_elf_add_link_symbols;
  v.copy_link_symbol_type = _qel_elf_copy_symbol_type_and_size;
  v.check_link_relocs = _qel_elf_scan_all_relocs;
  v.finish_link = elf32_arm_final_link_with_glue;
  v.define_bounds_symbol = qel_elf_make_start_stop_symbol;
  return v;
}

}  // namespace

// Byte order is held in the vectors and not here, which is why one record per flavour is enough.
const elf_backend_data elf32_arm_backend_record = arm_backend(false);
const elf_backend_data elf32_arm_fdpic_backend_record = arm_backend(true);

// The two vectors of a pair name each other as twin. Only addresses are taken, and the header
// already declares both, so the one defined later can be used here.
extern const qel_target_vector arm_elf32_le_vec =
    arm_vector("elf32-littlearm", QEL_ENDIAN_LITTLE, 1, &arm_elf32_be_vec,
               &elf32_arm_backend_record, false);
extern const qel_target_vector arm_elf32_be_vec =
    arm_vector("elf32-bigarm", QEL_ENDIAN_BIG, 1, &arm_elf32_le_vec,
               &elf32_arm_backend_record, false);
// The FDPIC pair must take the FDPIC record and a true flag together, and each vector must name
// the FDPIC twin, so that switching byte order does not change the flavour.
extern const qel_target_vector arm_elf32_fdpic_le_vec = arm_vector(
    "elf32-littlearm-fdpic", QEL_ENDIAN_LITTLE, 128, &arm_elf32_fdpic_be_vec,
    &elf32_arm_fdpic_backend_record, true);
extern const qel_target_vector arm_elf32_fdpic_be_vec = arm_vector(
    "elf32-bigarm-fdpic", QEL_ENDIAN_BIG, 128, &arm_elf32_fdpic_le_vec,
    &elf32_arm_fdpic_backend_record, true);
