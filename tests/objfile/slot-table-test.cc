// Every operation slot of every target vector and ELF back-end record
// holds a real routine: none is left on a stock failing operation except
// where the format lacks the kind of file or the operation (listed below
// with the reason), and the link, compact-symbol and shared ELF slots hold
// the routines their formats share.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "objfile/aarch64/elf-aarch64.h"
#include "objfile/arm/elf32-arm.h"
#include "objfile/coff/coff-final-link.h"
#include "objfile/coff/coff-gc.h"
#include "objfile/coff/coff-internal.h"
#include "objfile/coff/coff-lines.h"
#include "objfile/coff/coff-link-hash.h"
#include "objfile/coff/coff-link-once.h"
#include "objfile/coff/coff-write.h"
#include "objfile/coff/pe-print.h"
#include "objfile/elf-link/elf-dyn-hash.h"
#include "objfile/elf-link/elf-eh-frame.h"
#include "objfile/elf-link/elf-link-defaults.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/elf-link/elf-merge-symbol.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-target-vector.h"
#include "objfile/elf/elf-synthetic.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-core.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel.h"

namespace {

// clang-format off
#define VECTOR_SLOTS(X) \
  X(data_get64) X(data_get_signed64) X(data_put64) X(data_get32) \
  X(data_get_signed32) X(data_put32) X(data_get16) X(data_get_signed16) \
  X(data_put16) X(header_get64) X(header_get_signed64) X(header_put64) \
  X(header_get32) X(header_get_signed32) X(header_put32) X(header_get16) \
  X(header_get_signed16) X(header_put16) X(probe_unknown) X(probe_object) \
  X(probe_archive) X(probe_core) X(init_unknown) X(init_object) \
  X(init_archive) X(init_core) X(write_unknown) X(write_object) \
  X(write_archive) X(write_core) X(close_format_data) X(drop_cached_data) \
  X(section_created) X(read_section_contents) X(copy_file_private) \
  X(merge_file_private) X(copy_section_private) X(copy_symbol_private) \
  X(copy_header_private) X(set_format_private_flags) X(print_file_private) \
  X(core_command) X(core_signal) X(core_matches_program) X(core_process_id) \
  X(read_archive_index) X(read_long_names) X(build_long_names) \
  X(shorten_member_name) X(write_archive_index) X(read_member_header) \
  X(write_member_header) X(next_member) X(member_at_index) X(member_stat) \
  X(refresh_index_timestamp) X(symbol_table_bytes) X(read_symbols) \
  X(new_symbol) X(show_symbol) X(describe_symbol) X(symbol_version_text) \
  X(local_label_test) X(special_symbol_test) X(symbol_line_info) \
  X(nearest_line) X(nearest_line_alt) X(symbol_line) X(inline_caller) \
  X(new_debug_symbol) X(read_compact_symbols) X(compact_to_symbol) \
  X(reloc_table_bytes) X(read_relocs) X(attach_relocs) X(howto_by_code) \
  X(howto_by_name) X(set_machine) X(write_section_contents) X(headers_size) \
  X(relocated_contents) X(relax) X(new_link_table) X(add_link_symbols) \
  X(add_symbols_only) X(copy_link_symbol_type) X(finish_link) \
  X(may_split_section) X(check_link_relocs) X(collect_garbage_sections) \
  X(match_input_flags) X(group_section_test) X(section_group_name) \
  X(drop_group) X(duplicate_section_check) X(place_common_symbol) \
  X(hide_link_symbol) X(define_bounds_symbol) X(dynamic_symbol_table_bytes) \
  X(read_dynamic_symbols) X(make_synthetic_symbols) \
  X(dynamic_reloc_table_bytes) X(read_dynamic_relocs)

// One name per hook, so each test can expand the list with its own per-hook macro. Order has no
// effect. Unlike the vector list this one has no counting assertion: a hook added to
// elf_backend_data is checked by NoBackEndHookFails and by the "nothing else" tests only once it
// is named here.
#define BACKEND_HOOKS(X) \
  X(rela_to_howto) X(rel_to_howto) X(treat_symbol_as_global) \
  X(on_object_recognized) X(on_symbol_read) X(on_symbol_table_read) \
  X(symbol_type_for) X(archive_symbol_member) X(keep_section_symbol_names) \
  X(before_section_write) X(make_section_for_header) \
  X(section_flags_for_header) X(special_section_for) \
  X(make_section_for_segment) X(fill_header_for_section) \
  X(index_for_section) X(on_link_symbol_added) X(on_link_symbol_output) \
  X(make_dynamic_sections) X(skip_dynsym_for_section) \
  X(reloc_targets_compatible) X(check_relocs) X(size_relr) X(finish_relr) \
  X(check_link_directives) X(on_as_needed_input) X(settle_dynamic_symbol) \
  X(presize_sections) X(late_size_sections) X(drop_empty_dynamic_sections) \
  X(choose_index_sections) X(relocate_section) X(finish_dynamic_symbol) \
  X(finish_dynamic_sections) X(before_write) X(after_write) \
  X(extra_program_headers) X(adjust_segment_map) X(adjust_headers) \
  X(allow_nonload_segment_sections) X(gc_roots) X(gc_dynamic_refs) \
  X(gc_reloc_target) X(gc_extra_sections) X(fill_file_header) \
  X(print_symbol_extra) X(emit_machine_local_symbols) \
  X(emit_machine_symbols) X(select_import_symbols) X(merge_indirect_symbol) \
  X(make_symbol_local) X(fix_symbol) X(merge_symbol_visibility) \
  X(dynamic_tag_name) X(ignore_undefined_symbol) X(output_relocs) \
  X(update_relocs) X(count_output_relocs) X(count_extra_relocs) \
  X(sort_relocs_wanted) X(read_status_note) X(read_process_note) \
  X(read_freebsd_status_note) X(make_core_note) X(section_flag_for_name) \
  X(reloc_class) X(discard_section_info) X(keep_discarded_relocs) \
  X(discarded_target_action) X(eh_pointer_size) X(eh_may_be_pcrel) \
  X(eh_lsda_may_be_pcrel) X(eh_hdr_encoding) X(write_section) \
  X(add_libc_version_need) X(image_from_memory) X(core_build_id_finder) \
  X(plt_entry_address) X(is_common_symbol) X(common_section_index_value) \
  X(common_section_for_symbol) X(merge_symbol_hook) X(wants_hash_entry) \
  X(note_hash_symbol) X(type_is_function) X(function_extent) \
  X(reloc_section_by_name) X(keep_special_links) X(link_order_error) \
  X(got_entry_bytes) X(obj_attrs_arg_type) X(obj_attrs_version_from_byte) \
  X(obj_attrs_version_enc) X(obj_attrs_from_property) \
  X(obj_attrs_to_property) X(obj_attrs_tag_default) \
  X(obj_attrs_tag_order) X(obj_attrs_unknown_tag) \
  X(parse_machine_property) X(merge_machine_property) \
  X(link_setup_obj_attrs) X(link_setup_properties) X(fix_properties) \
  X(compact_unwind_encoding) X(no_unwind_opcode) \
  X(section_index_for_symbol) X(adopt_secondary_relocs) \
  X(read_secondary_relocs) X(emit_secondary_relocs)
// clang-format on

// obj_attrs_merge_subsec answers a record, which no stock operation can
// make, so it is left out of BACKEND_HOOKS.

#define COUNT_ONE(slot) +1
// Each name expands to +1 whatever it is, so the sum is 0 +1 +1 ... and must reach 103. Adding or
// dropping a name stops the build until the number is changed with it. A misspelt name still
// counts here, and is caught later, when CHECK_SLOT uses it as a member of the vector.
static_assert(0 VECTOR_SLOTS(COUNT_ONE) == 103, "the list names every slot");

// Compares a slot with a routine whatever the two types are. The routine is taken by reference, so
// it may be a function, a function pointer or an object that converts to the slot's pointer type.
// A routine that cannot convert to that type answers false instead of breaking the build, so a
// wrong signature shows up as a failed expectation. An empty slot does not match a function.
template <class F, class S>
bool holds(F f, const S &stock) {
  // The test has to be made at compile time: in a template the branch not taken is not
  // instantiated, whereas a plain if would still have to compile the cast for types that do not
  // convert.
  if constexpr (std::is_convertible_v<const S &, F>)
    return f == static_cast<F>(stock);
  else
    return false;
}

// The stock operations that only fail.
template <class F>
bool fails_by_default(F f) {
  // All three stubs are tried because a slot may be able to hold some of them and not others; the
  // ones that do not fit its type simply answer false through holds. A null slot is not counted as
  // failing here, so callers that forbid null must test for it separately.
  return holds(f, _qel_stub_invalid) || holds(f, _qel_stub_invalid_minus1) ||
         holds(f, _qel_stub_wrong_format);
}

using vector_set = std::vector<const qel_target_vector *>;

// The vectors under test: those of the target list plus three added by hand. A vector that is not
// in qel_target_list escapes the checks of every slot unless it is pushed here as well.
const vector_set &all_vectors() {
  // Built once, on the first call, and shared afterwards. Being local to the function, it does not
  // depend on the order in which namespace-scope objects are constructed, and deliberate_failures
  // can call it while building its own table.
  static const vector_set v = [] {
    vector_set all;
    // The list ends at its first null pointer; there is no separate length.
    for (int i = 0; qel_target_list[i]; ++i) all.push_back(qel_target_list[i]);
    // Reached by name only, not by the scan of the list.
    all.push_back(&arm_elf32_fdpic_le_vec);
    all.push_back(&arm_elf32_fdpic_be_vec);
    all.push_back(&pe_bigobj_aarch64_le_vec);
    return all;
  }();
  return v;
}

// The sets from here on group vectors by address and serve two ends: they say which vectors an
// exemption covers, and which vectors an expected routine applies to. Moving a vector between sets
// therefore changes both what it is excused from and what it must hold.
const vector_set simple = {&binary_vec, &ihex_vec,   &srec_vec,
                           &symbolsrec_vec, &tekhex_vec, &verilog_vec};
// One image vector and two object vectors. Tests that need the two kinds apart build their own
// smaller sets.
const vector_set pe = {&aarch64_pei_le_vec, &aarch64_pe_le_vec,
                       &pe_bigobj_aarch64_le_vec};
// A set of one, so that a single vector can be passed to join and used in an exemption row like
// any other group.
const vector_set plugin = {&plugin_vec};
// The verilog vector is in simple too, so the rows for simple and the rows for verilog both apply
// to it.
const vector_set verilog = {&verilog_vec};
const vector_set generic_elf = {&elf64_le_vec, &elf64_be_vec, &elf32_le_vec,
                                &elf32_be_vec};
const vector_set aarch64 = {&aarch64_elf64_le_vec, &aarch64_elf64_be_vec,
                            &aarch64_elf32_le_vec, &aarch64_elf32_be_vec};
// The two fdpic vectors are among those all_vectors adds by name, so they get the same slot checks
// as the plain ones.
const vector_set arm = {&arm_elf32_le_vec, &arm_elf32_be_vec,
                        &arm_elf32_fdpic_le_vec, &arm_elf32_fdpic_be_vec};

// Concatenates sets in the order given, without removing duplicates; join({&simple, &plugin, &pe})
// gives 6 + 1 + 3 = 10 vectors. Pointers are taken because a braced list of the sets themselves
// would copy each one first. The result is an independent copy.
vector_set join(std::initializer_list<const vector_set *> sets) {
  vector_set out;
  for (const vector_set *s : sets) out.insert(out.end(), s->begin(), s->end());
  return out;
}

// Membership goes by the address of the vector, not by its name or contents. A linear search is
// enough for sets this small.
bool in(const vector_set &set, const qel_target_vector *v) {
  for (const qel_target_vector *t : set)
    if (t == v) return true;
  return false;
}

// Slots left on a failing stock operation on purpose.
struct failing_on_purpose {
  vector_set vectors;
  // Names are spelled exactly as the members are, because they are compared with the text the
  // macro makes from the slot. A misspelt name excuses nothing.
  std::vector<std::string> slots;
  // Must not be null: purpose_of returns it as the answer, and a null answer means that no row
  // applies.
  const char *reason;
};

// The exemption table, built on the first call, which comes from a running test, when the sets it
// copies have been constructed. Rows may overlap. A row permits a failing stub but does not demand
// one: a listed slot that holds a real routine passes as well, so a row that has become needless
// has to be noticed by hand.
const std::vector<failing_on_purpose> &deliberate_failures() {
  static const std::vector<failing_on_purpose> rows = {
      {all_vectors(),
       {"probe_unknown", "init_unknown", "write_unknown"},
       "no file is ever of the unknown kind"},
      {join({&simple, &plugin}),
       {"probe_archive", "init_archive", "write_archive", "read_archive_index",
        "read_long_names", "read_member_header", "refresh_index_timestamp",
        "next_member", "member_at_index", "write_member_header"},
       "the format has no archives of its own"},
      {join({&simple, &plugin, &pe}),
       {"probe_core", "init_core", "write_core"},
       "the format has no core files"},
      {pe,
       {"refresh_index_timestamp"},
       "import libraries are read, never rewritten"},
      {join({&simple, &plugin, &pe}),
       {"dynamic_symbol_table_bytes", "dynamic_reloc_table_bytes"},
       "the format has no dynamic symbols or relocations"},
      {plugin,
       {"init_object", "write_object"},
       "a file claimed by a plugin is never written"},
      {verilog, {"probe_object"}, "verilog files are written, never read"},
      {verilog,
       {"relax", "new_link_table", "add_link_symbols", "finish_link",
        "may_split_section", "collect_garbage_sections", "match_input_flags",
        "group_section_test", "section_group_name", "drop_group",
        "duplicate_section_check", "place_common_symbol",
        "define_bounds_symbol"},
       "the verilog target cannot link"},
  };
  return rows;
}

// Looks up the excuse for one slot of one vector and returns the reason from the first row that
// names both. For verilog_vec and "relax", the rows for all vectors and for the simple formats
// contain the vector but not the slot, so the search goes on to the last row and gives "the
// verilog target cannot link".
const char *purpose_of(const qel_target_vector *v, const char *slot) {
  for (const failing_on_purpose &row : deliberate_failures())
    if (in(row.vectors, v))
      for (const std::string &s : row.slots)
        if (s == slot) return row.reason;
  // Null means that no row covers the pair, which the caller turns into a test failure.
  return nullptr;
}

// Vector slots follow a stricter rule than back-end hooks: null is an error for every format, and
// an operation the format lacks must hold a stub instead. To leave a slot on a failing stub, add
// it to deliberate_failures with a reason.
TEST(SlotTable, NoVectorSlotFailsUnlessItsFormatLacksTheOperation) {
  for (const qel_target_vector *v : all_vectors()) {
// A macro and not a loop, because the slots have different pointer types and no container could
// hold them all as they are. The slot name is used both as the member and, turned into text, as
// the key for purpose_of. A null slot gives one failure and not two, since fails_by_default
// answers false for it.
#define CHECK_SLOT(slot)                                                  \
  EXPECT_NE(v->slot, nullptr) << v->name << " " #slot;                    \
  if (fails_by_default(v->slot)) {                                        \
    EXPECT_NE(purpose_of(v, #slot), nullptr)                              \
        << v->name << " " #slot " holds a stock failing operation";        \
  }
    // Expands to one check for each of the 103 names, for the current vector. The expectations do
    // not abort, so one run reports all the bad slots together.
    VECTOR_SLOTS(CHECK_SLOT)
#undef CHECK_SLOT
  }
}

// Pairs a back-end record with a label. The label is used only in failure messages; the pointer
// refers to a global record and owns nothing.
struct record {
  const char *name;
  const elf_backend_data *b;
};
// Written out by hand, whereas all_vectors reads the target list: the record of a new back end is
// not covered by the two tests that loop over this array until it gets a line here.
const record records[] = {
    {"elf64 aarch64", &elf64_aarch64_backend_record},
    {"elf32 aarch64", &elf32_aarch64_backend_record},
    {"arm", &elf32_arm_backend_record},
    {"arm fdpic", &elf32_arm_fdpic_backend_record},
    {"elf64 generic", &qel_elf64_generic_backend},
    {"elf32 generic", &qel_elf32_generic_backend},
};

// An empty hook means the generic default; a stock failing one would turn
// that default into a failure.
TEST(SlotTable, NoBackEndHookFails) {
  // There is no exemption table for hooks. A back end that lacks an operation leaves the hook
  // null, so a failing stub is wrong in any record, and null passes because fails_by_default is
  // false for it.
  for (const record &r : records) {
#define CHECK_HOOK(hook) \
  EXPECT_FALSE(fails_by_default(r.b->hook)) << r.name << " " #hook;
    BACKEND_HOOKS(CHECK_HOOK)
#undef CHECK_HOOK
  }
}

// Checks one slot in every vector of a set. The macro is a loop without braces, and the semicolon
// at the call ends it. The set may be a temporary such as join(...), which lives until the loop is
// over. A braced set with two or more members cannot be written in the call, since the
// preprocessor would split it at the comma; such sets are given a name first.
#define EXPECT_SLOT(set, slot, routine)                                  \
  for (const qel_target_vector *v : set)                                 \
  EXPECT_TRUE(holds(v->slot, routine)) << v->name << " " #slot " is not " \
                                          #routine

// Pins exact routines, where the earlier test only rules out failing ones. A slot pointing at the
// wrong but working routine passes there and is caught here.
TEST(SlotTable, LinkSlotsOfTheGenericLinker) {
  // The plugin target links through the generic linker as the simple
  // formats do; the PE targets take what they do not do themselves.
  const vector_set linkers = {&binary_vec, &ihex_vec,   &srec_vec,
                              &symbolsrec_vec, &tekhex_vec, &plugin_vec};
  // The fifteen link slots follow for the six vectors that link generically. Verilog is left out
  // of this set because most of these slots are excused as failing for it in deliberate_failures.
  EXPECT_SLOT(linkers, relocated_contents, _qel_generic_relocated_contents);
  EXPECT_SLOT(linkers, relax, _qel_generic_relax);
  EXPECT_SLOT(linkers, new_link_table, _qel_generic_new_link_table);
  EXPECT_SLOT(linkers, add_link_symbols, _qel_generic_add_link_symbols);
  EXPECT_SLOT(linkers, add_symbols_only, _qel_generic_add_symbols_only);
  EXPECT_SLOT(linkers, copy_link_symbol_type, _qel_generic_copy_link_symbol_type);
  EXPECT_SLOT(linkers, finish_link, _qel_generic_finish_link);
  EXPECT_SLOT(linkers, may_split_section, _qel_generic_may_split_section);
  EXPECT_SLOT(linkers, check_link_relocs, _qel_generic_check_link_relocs);
  EXPECT_SLOT(linkers, collect_garbage_sections, _qel_generic_collect_garbage_sections);
  EXPECT_SLOT(linkers, match_input_flags, _qel_generic_match_input_flags);
  EXPECT_SLOT(linkers, duplicate_section_check, _qel_generic_duplicate_section_check);
  EXPECT_SLOT(linkers, place_common_symbol, _qel_generic_place_common_symbol);
  EXPECT_SLOT(linkers, hide_link_symbol, _qel_generic_hide_link_symbol);
  EXPECT_SLOT(linkers, define_bounds_symbol, _qel_generic_define_bounds_symbol);
  // This set is wider and takes in verilog and PE. The two byte-count slots for dynamic data may
  // be failing stubs in these formats, but reading dynamic relocations must hold this routine in
  // all ten vectors.
  EXPECT_SLOT(join({&simple, &plugin, &pe}), read_dynamic_relocs,
              _qel_dynless_read_dynamic_relocs);

  // PE shares ten of the fifteen slots above. The other five, new_link_table, add_link_symbols,
  // finish_link, collect_garbage_sections and duplicate_section_check, hold COFF routines and are
  // checked in PeVectorsHoldTheirInstanceRoutines. If one of them moves to or from the generic
  // linker, change both tests.
  EXPECT_SLOT(pe, relocated_contents, _qel_generic_relocated_contents);
  EXPECT_SLOT(pe, relax, _qel_generic_relax);
  EXPECT_SLOT(pe, add_symbols_only, _qel_generic_add_symbols_only);
  EXPECT_SLOT(pe, copy_link_symbol_type, _qel_generic_copy_link_symbol_type);
  EXPECT_SLOT(pe, may_split_section, _qel_generic_may_split_section);
  EXPECT_SLOT(pe, check_link_relocs, _qel_generic_check_link_relocs);
  EXPECT_SLOT(pe, match_input_flags, _qel_generic_match_input_flags);
  EXPECT_SLOT(pe, place_common_symbol, _qel_generic_place_common_symbol);
  EXPECT_SLOT(pe, hide_link_symbol, _qel_generic_hide_link_symbol);
  EXPECT_SLOT(pe, define_bounds_symbol, _qel_generic_define_bounds_symbol);
}

// Five slots must be the same in all twelve ELF vectors, whatever the machine. The remaining
// checks cover slots where the groups differ.
TEST(SlotTable, ElfVectorsShareTheElfLinkingSupport) {
  const vector_set elf = join({&generic_elf, &aarch64, &arm});
  EXPECT_SLOT(elf, read_compact_symbols, _qel_generic_read_compact_symbols);
  EXPECT_SLOT(elf, compact_to_symbol, _qel_generic_compact_to_symbol);
  // The ELF vectors take the symless routine for this one slot, although their compact-symbol
  // slots hold the generic ones.
  EXPECT_SLOT(elf, new_debug_symbol, _qel_symless_new_debug_symbol);
  EXPECT_SLOT(elf, match_input_flags, qel_elf_match_section_flag_names);
  EXPECT_SLOT(elf, hide_link_symbol, _qel_elf_hide_linker_symbol);
  // The generic ELF vectors take the generic linker's routine here, while the AArch64 and ARM
  // vectors take the ELF one two lines further down. The difference is intended, so the three sets
  // cannot be merged into one check on elf.
  EXPECT_SLOT(generic_elf, copy_link_symbol_type, _qel_generic_copy_link_symbol_type);
  EXPECT_SLOT(generic_elf, define_bounds_symbol, _qel_generic_define_bounds_symbol);
  EXPECT_SLOT(aarch64, copy_link_symbol_type, _qel_elf_copy_symbol_type_and_size);
  EXPECT_SLOT(arm, copy_link_symbol_type, _qel_elf_copy_symbol_type_and_size);
  // Verilog serves as the contrast: the same two slots that hold generic routines in the ELF
  // vectors must hold the symless ones here.
  EXPECT_SLOT(verilog, read_compact_symbols, _qel_symless_read_compact_symbols);
  EXPECT_SLOT(verilog, compact_to_symbol, _qel_symless_compact_to_symbol);
}

// Works in three steps from wide to narrow: hooks equal in all six records, then one shared by the
// generic and AArch64 records, then two that only the generic records are held to. A hook that a
// machine starts to override has to move to a narrower step.
TEST(SlotTable, RecordsTakeTheSharedElfDefaults) {
  for (const record &r : records) {
    const elf_backend_data *b = r.b;
    EXPECT_TRUE(holds(b->output_relocs, _qel_elf_append_output_relocs)) << r.name;
    EXPECT_TRUE(holds(b->is_common_symbol, _qel_elf_is_common_symbol)) << r.name;
    EXPECT_TRUE(holds(b->common_section_index_value, _qel_elf_common_shndx)) << r.name;
    EXPECT_TRUE(holds(b->common_section_for_symbol, _qel_elf_common_section_record))
        << r.name;
    EXPECT_TRUE(holds(b->got_entry_bytes, _qel_elf_got_entry_bytes)) << r.name;
    EXPECT_TRUE(holds(b->eh_may_be_pcrel, _qel_elf_eh_allow_pcrel)) << r.name;
    EXPECT_TRUE(holds(b->eh_lsda_may_be_pcrel, _qel_elf_eh_allow_pcrel)) << r.name;
  }
  // The ARM records are not held to this routine. The cast picks the form that takes a file and a
  // section, so that holds receives one definite function type to deduce from.
  for (const elf_backend_data *b :
       {&qel_elf64_generic_backend, &qel_elf32_generic_backend,
        &elf64_aarch64_backend_record, &elf32_aarch64_backend_record})
    EXPECT_TRUE(holds(b->discarded_target_action,
                      static_cast<unsigned (*)(qel *, asection *)>(
                          _qel_elf_discarded_reloc_action)));
  for (const elf_backend_data *b :
       {&qel_elf64_generic_backend, &qel_elf32_generic_backend}) {
    // The AArch64 test lists these two hooks among its machine hooks, where they need only be
    // non-null, which is why they are checked for the generic records alone.
    EXPECT_TRUE(holds(b->wants_hash_entry, _qel_elf_wants_hash_entry_default));
    EXPECT_TRUE(holds(b->reloc_class, _qel_elf_reloc_class_plain));
  }
}

// The generic records hold exactly the generic fillers of their layout;
// every other hook is empty, so the generic code does its default.
TEST(SlotTable, GenericRecordsHoldTheGenericFillersAndNothingElse) {
  // Runs the same checks for both layouts. The flag picks the record and also the expected routine
  // for the four hooks whose routine depends on the layout: the two howto hooks, image_from_memory
  // and core_build_id_finder.
  for (bool elf64 : {true, false}) {
    const elf_backend_data &b = elf64 ? qel_elf64_generic_backend : qel_elf32_generic_backend;
    // Adds the layout to every failure message in this pass, since the messages of the checks name
    // only the hook.
    SCOPED_TRACE(elf64 ? "elf64" : "elf32");
    // Collects the hooks that are allowed to be set. It is filled by the checks that follow and
    // read at the end, so every FILLED line has to come before the pass over BACKEND_HOOKS.
    std::set<std::string> filled;
// The name is recorded even when the routine is wrong, so a wrong routine is reported once and not
// a second time as a hook that should be empty. The hook is also used as a member, so a misspelt
// one does not compile.
#define FILLED(hook, routine) \
  filled.insert(#hook);       \
  EXPECT_TRUE(holds(b.hook, routine)) << #hook " is not " #routine;
    // With elf64 true this expects qel_elf64_plain_rela_howto, otherwise the elf32 routine. Both
    // sides of such a choice must have the same type, and the same holds for the other choices by
    // layout below.
    FILLED(rela_to_howto, elf64 ? qel_elf64_plain_rela_howto : qel_elf32_plain_rela_howto)
    FILLED(rel_to_howto, elf64 ? qel_elf64_plain_rel_howto : qel_elf32_plain_rel_howto)
    FILLED(archive_symbol_member, _qel_elf_find_archive_symbol)
    FILLED(make_section_for_header, _qel_elf_new_section_for_header)
    FILLED(special_section_for, _qel_elf_special_section_for)
    FILLED(make_section_for_segment, _qel_elf_new_segment_section)
    FILLED(skip_dynsym_for_section, _qel_elf_skip_section_dynsym)
    FILLED(reloc_targets_compatible, _qel_elf_same_reloc_format)
    FILLED(choose_index_sections, _qel_elf_pick_index_sections_none)
    FILLED(after_write, _qel_elf_after_write_checks)
    FILLED(adjust_headers, _qel_elf_adjust_output_file_type)
    FILLED(gc_roots, _qel_elf_gc_keep_entry_symbols)
    FILLED(gc_dynamic_refs, qel_elf_gc_keep_dynamic_ref)
    FILLED(gc_reloc_target, _qel_elf_gc_reloc_target)
    FILLED(gc_extra_sections, _qel_elf_gc_keep_extra_sections)
    FILLED(fill_file_header, _qel_elf_fill_file_header)
    FILLED(select_import_symbols, _qel_elf_select_import_symbols)
    FILLED(merge_indirect_symbol, _qel_elf_move_indirect_entry)
    FILLED(make_symbol_local, _qel_elf_make_symbol_local)
    FILLED(output_relocs, _qel_elf_append_output_relocs)
    FILLED(reloc_class, _qel_elf_reloc_class_plain)
    FILLED(discarded_target_action,
           static_cast<unsigned (*)(qel *, asection *)>(_qel_elf_discarded_reloc_action))
    FILLED(eh_pointer_size, _qel_elf_fde_address_bytes)
    FILLED(eh_may_be_pcrel, _qel_elf_eh_allow_pcrel)
    FILLED(eh_lsda_may_be_pcrel, _qel_elf_eh_allow_pcrel)
    FILLED(eh_hdr_encoding, _qel_elf_eh_pcrel_encoding)
    FILLED(add_libc_version_need, _qel_elf_add_libc_version_need)
    FILLED(image_from_memory, elf64 ? qel_elf64_image_from_memory : qel_elf32_image_from_memory)
    FILLED(core_build_id_finder,
           elf64 ? qel_elf64_core_image_build_id : qel_elf32_core_image_build_id)
    FILLED(is_common_symbol, _qel_elf_is_common_symbol)
    FILLED(common_section_index_value, _qel_elf_common_shndx)
    FILLED(common_section_for_symbol, _qel_elf_common_section_record)
    FILLED(wants_hash_entry, _qel_elf_wants_hash_entry_default)
    FILLED(type_is_function, _qel_elf_type_is_function)
    FILLED(function_extent, _qel_elf_function_extent)
    FILLED(reloc_section_by_name, _qel_elf_reloc_section_by_name)
    FILLED(keep_special_links, _qel_elf_keep_special_links)
    FILLED(link_order_error, _qel_report_error)
    FILLED(got_entry_bytes, _qel_elf_got_entry_bytes)
    FILLED(obj_attrs_version_from_byte, _qel_obj_attrs_version_from_byte)
    FILLED(obj_attrs_version_enc, _qel_obj_attrs_version_enc)
    FILLED(link_setup_obj_attrs, _qel_elf_link_merge_obj_attrs)
    FILLED(link_setup_properties, _qel_elf_link_merge_properties)
    FILLED(adopt_secondary_relocs, _qel_elf_adopt_secondary_relocs)
    FILLED(read_secondary_relocs, _qel_elf_read_secondary_relocs)
    FILLED(emit_secondary_relocs, _qel_elf_emit_secondary_relocs)
#undef FILLED
    // The as-needed report answers whether it reported; the hook does not.
    filled.insert("on_as_needed_input");
    // Only presence can be tested. The return types differ, so the report routine does not convert
    // to the hook's type and holds would answer false for it. The name still has to be in the set,
    // or the pass below would demand that the hook be empty.
    EXPECT_NE(b.on_as_needed_input, nullptr);
// Closes the check from the other side: a hook that is set without being recorded above fails
// here. To give the generic records a new hook, add a FILLED line for it.
#define EMPTY_UNLESS_FILLED(hook) \
  if (!filled.count(#hook)) {     \
    EXPECT_EQ(b.hook, nullptr) << #hook; \
  }
    BACKEND_HOOKS(EMPTY_UNLESS_FILLED)
#undef EMPTY_UNLESS_FILLED
    EXPECT_EQ(b.obj_attrs_merge_subsec, nullptr);
  }
}

// The AArch64 records: the machine hooks, the shared ELF operations, and
// nothing else.
TEST(SlotTable, AArch64RecordsHoldTheirMachineAndSharedHooksOnly) {
  // Same two-sided check as for the generic records, but with two grades of hook: the machine's
  // own need only be set, while the shared ones must hold a named routine.
  for (bool elf64 : {true, false}) {
    const elf_backend_data &b =
        elf64 ? elf64_aarch64_backend_record : elf32_aarch64_backend_record;
    SCOPED_TRACE(elf64 ? "elf64" : "ilp32");
    // Names entered here are only tested for being non-null; the machine routines themselves are
    // not compared. These are plain strings that the compiler does not check: with a misspelt
    // entry the real hook is expected to be empty, and the last pass fails on it. A hook belongs
    // either here or in a SHARED line.
    std::set<std::string> filled = {
        "rela_to_howto", "rel_to_howto", "on_object_recognized", "on_symbol_read",
        "make_section_for_header", "make_section_for_segment", "make_dynamic_sections",
        "check_relocs", "size_relr", "finish_relr", "settle_dynamic_symbol",
        "presize_sections", "late_size_sections", "relocate_section",
        "finish_dynamic_symbol", "finish_dynamic_sections", "adjust_headers",
        "fill_file_header", "emit_machine_local_symbols", "merge_indirect_symbol",
        "merge_symbol_visibility", "read_status_note", "read_process_note",
        "make_core_note", "reloc_class", "write_section", "plt_entry_address",
        "wants_hash_entry", "function_extent", "obj_attrs_version_from_byte",
        "obj_attrs_version_enc", "obj_attrs_from_property", "obj_attrs_to_property",
        "obj_attrs_tag_default", "parse_machine_property", "fix_properties",
        "merge_machine_property", "link_setup_obj_attrs", "link_setup_properties",
        "on_as_needed_input"};
// Records the hook as set and checks its routine by address. The last pass then finds the name in
// the set and tests it once more for null, which adds nothing for these hooks but keeps that pass
// the same for all of them.
#define SHARED(hook, routine) \
  filled.insert(#hook);       \
  EXPECT_TRUE(holds(b.hook, routine)) << #hook " is not " #routine;
    // Most of these routines match the generic records. One that does not is
    // choose_index_sections, which is _qel_elf_pick_index_sections here and the variant ending in
    // _none there.
    SHARED(archive_symbol_member, _qel_elf_find_archive_symbol)
    SHARED(special_section_for, _qel_elf_special_section_for)
    SHARED(skip_dynsym_for_section, _qel_elf_skip_section_dynsym)
    SHARED(reloc_targets_compatible, _qel_elf_same_reloc_format)
    SHARED(choose_index_sections, _qel_elf_pick_index_sections)
    SHARED(after_write, _qel_elf_after_write_checks)
    SHARED(gc_roots, _qel_elf_gc_keep_entry_symbols)
    SHARED(gc_dynamic_refs, qel_elf_gc_keep_dynamic_ref)
    SHARED(gc_reloc_target, _qel_elf_gc_reloc_target)
    SHARED(gc_extra_sections, _qel_elf_gc_keep_extra_sections)
    SHARED(select_import_symbols, _qel_elf_select_import_symbols)
    SHARED(make_symbol_local, _qel_elf_make_symbol_local)
    SHARED(output_relocs, _qel_elf_append_output_relocs)
    SHARED(discarded_target_action,
           static_cast<unsigned (*)(qel *, asection *)>(_qel_elf_discarded_reloc_action))
    SHARED(eh_pointer_size, _qel_elf_fde_address_bytes)
    SHARED(eh_may_be_pcrel, _qel_elf_eh_allow_pcrel)
    SHARED(eh_lsda_may_be_pcrel, _qel_elf_eh_allow_pcrel)
    SHARED(eh_hdr_encoding, _qel_elf_eh_pcrel_encoding)
    SHARED(add_libc_version_need, _qel_elf_add_libc_version_need)
    SHARED(image_from_memory, elf64 ? qel_elf64_image_from_memory : qel_elf32_image_from_memory)
    SHARED(core_build_id_finder,
           elf64 ? qel_elf64_core_image_build_id : qel_elf32_core_image_build_id)
    SHARED(is_common_symbol, _qel_elf_is_common_symbol)
    SHARED(common_section_index_value, _qel_elf_common_shndx)
    SHARED(common_section_for_symbol, _qel_elf_common_section_record)
    SHARED(type_is_function, _qel_elf_type_is_function)
    SHARED(reloc_section_by_name, _qel_elf_reloc_section_by_name)
    SHARED(keep_special_links, _qel_elf_keep_special_links)
    SHARED(link_order_error, _qel_report_error)
    SHARED(got_entry_bytes, _qel_elf_got_entry_bytes)
    SHARED(adopt_secondary_relocs, _qel_elf_adopt_secondary_relocs)
    SHARED(read_secondary_relocs, _qel_elf_read_secondary_relocs)
    SHARED(emit_secondary_relocs, _qel_elf_emit_secondary_relocs)
#undef SHARED
#define FILLED_OR_EMPTY(hook)                                         \
  if (filled.count(#hook)) {                                          \
    EXPECT_NE(b.hook, nullptr) << #hook;                              \
  } else {                                                            \
    EXPECT_EQ(b.hook, nullptr) << #hook;                              \
  }
    BACKEND_HOOKS(FILLED_OR_EMPTY)
#undef FILLED_OR_EMPTY
    EXPECT_NE(b.obj_attrs_merge_subsec, nullptr);
  }
}

// A generic target's common-symbol test answered false with an error on
// every call, so commons of foreign-machine objects were never commons.
TEST(SlotTable, GenericRecordSeesCommonSymbols) {
  // Calls the hooks instead of comparing addresses, so it also covers what the routines answer.
  // The null file shows that these defaults must work without looking at it.
  for (const elf_backend_data *b :
       {&qel_elf64_generic_backend, &qel_elf32_generic_backend}) {
    // Both symbols start zeroed, so the section index is the only thing that tells them apart.
    Elf_Internal_Sym common{};
    common.st_shndx = SHN_COMMON;
    Elf_Internal_Sym defined{};
    // An ordinary section index, standing for a symbol that is defined in a section.
    defined.st_shndx = 1;
    // Clears any error left by earlier code, so that the check after the two calls speaks for
    // those calls only.
    qel_clear_error();
    EXPECT_TRUE(b->is_common_symbol(nullptr, &common));
    EXPECT_FALSE(b->is_common_symbol(nullptr, &defined));
    // A right answer is not enough: the test must not leave an error behind either, since a caller
    // could take it for a failure of its own.
    EXPECT_EQ(qel_last_error(), QEL_E_OK);
    // The cast gives both sides of the comparison the same unsigned type.
    EXPECT_EQ(b->common_section_index_value(nullptr), unsigned(SHN_COMMON));
    EXPECT_EQ(b->common_section_for_symbol(nullptr), QEL_COM_SECTION);
  }
}

// Carries the text from the handler to the tests. It is a global because the handler is a plain
// function whose arguments leave no room for a context pointer.
std::string assertion_seen;
// Stands in for the library's assertion handler and formats the message instead of printing it.
// The format must consume version, file and line in that order. Each call overwrites the text, so
// only the latest assertion can be examined.
void record_assertion(const char *format, const char *version,
                      const char *file, int line) {
  // Longer messages are cut to 255 characters and still terminated. The tests look for the source
  // file name, so a very long version or directory path ahead of it could push it out of the
  // buffer.
  char buffer[256];
  snprintf(buffer, sizeof buffer, format, version, file, line);
  assertion_seen = buffer;
}

// A claimed file has no private data: copying it is a caller's mistake,
// reported, and harmless.
TEST(SlotTable, PluginPrivateCopiesReportAnAssertion) {
  // The handler is global to the process, so the old one is kept and put back at the end. The
  // checks in between are EXPECT and not ASSERT: an ASSERT would return early and leave this
  // handler installed for later tests.
  qel_assertion_handler previous = qel_set_assertion_handler(record_assertion);
  assertion_seen.clear();
  // Success is the required answer even though the call is reported. With every argument null, the
  // routine must not look at any of them.
  EXPECT_TRUE(plugin_vec.copy_section_private(nullptr, nullptr, nullptr,
                                              nullptr, nullptr));
  // Matches the file name and the colon but not the number after it, so edits that move the
  // assertion within that file do not break the test.
  EXPECT_NE(assertion_seen.find("format-plugin.cc:"), std::string::npos)
      << assertion_seen;
  // Emptied before each call; otherwise the message of the previous call would satisfy the next
  // check even if nothing was reported.
  assertion_seen.clear();
  EXPECT_TRUE(plugin_vec.copy_symbol_private(nullptr, nullptr, nullptr, nullptr));
  EXPECT_NE(assertion_seen.find("format-plugin.cc:"), std::string::npos)
      << assertion_seen;
  qel_set_assertion_handler(previous);
}

// A claimed file is never a core file: asking it for core facts is a
// caller's mistake, reported, with an empty answer; whether a core came
// from a claimed program is the generic base-name rule.
TEST(SlotTable, PluginCoreQuestionsReportAnAssertion) {
  // Same handling of the global handler as in the test before: install, clear before every call,
  // restore.
  qel_assertion_handler previous = qel_set_assertion_handler(record_assertion);
  assertion_seen.clear();
  EXPECT_EQ(plugin_vec.core_command(nullptr), nullptr);
  EXPECT_NE(assertion_seen.find("format-plugin.cc:"), std::string::npos)
      << assertion_seen;
  // The two slots have the same type and the same expected answer, 0, so one loop covers both. The
  // list holds the function pointers themselves, read from the vector.
  for (int (*number)(qel *) : {plugin_vec.core_signal, plugin_vec.core_process_id}) {
    assertion_seen.clear();
    EXPECT_EQ(number(nullptr), 0);
    EXPECT_NE(assertion_seen.find("format-plugin.cc:"), std::string::npos)
        << assertion_seen;
  }
  // Restored before the last checks, because core_matches_program is a real routine here and is
  // not expected to report.
  qel_set_assertion_handler(previous);
  EXPECT_TRUE(holds(plugin_vec.core_matches_program, _qel_generic_core_matches_program));
  // The stock answer was a refusal; without a core there is nothing to
  // tell the program from.
  EXPECT_TRUE(plugin_vec.core_matches_program(nullptr, nullptr));
}

// The three PE/COFF swap tables: the image table holds the image routines,
// the object tables the object routines where an object differs from an
// image (headers, private data, layout) and the image routine itself where
// both instances behave alike; the large-object table differs from the
// object one only in its entry forms and header.
TEST(SlotTable, PeSwapTablesHoldTheirInstanceRoutines) {
  // Short names for the three tables. The macros below turn them into text, so a failure says
  // "image", "object" or "big".
  const coff_swap_table &image = pei_swap_table, &object = pe_swap_table,
                        &big = pe_bigobj_swap_table;
// Leaves out the final semicolon so that the call supplies it; EXPECT_ALL relies on this for the
// last of its three statements.
#define EXPECT_FIELD(table, field, routine)               \
  EXPECT_TRUE(holds(table.field, routine)) << #table " " #field " is not " #routine
// Expands to three statements, so it cannot be the body of an if or a loop without braces.
#define EXPECT_ALL(field, routine)    \
  EXPECT_FIELD(image, field, routine); \
  EXPECT_FIELD(object, field, routine); \
  EXPECT_FIELD(big, field, routine)
  // The aux and symbol entries, in and out, follow one pattern: image and object share a routine
  // and the big table has its own.
  EXPECT_FIELD(image, swap_aux_entry_in, _qel_pe_swap_aux_in);
  EXPECT_FIELD(object, swap_aux_entry_in, _qel_pe_swap_aux_in);
  EXPECT_FIELD(big, swap_aux_entry_in, pe_bigobj_swap_aux_in);
  EXPECT_FIELD(image, swap_symbol_in, _qel_pe_swap_symbol_in);
  EXPECT_FIELD(object, swap_symbol_in, _qel_pe_swap_symbol_in);
  EXPECT_FIELD(big, swap_symbol_in, pe_bigobj_swap_symbol_in);
  EXPECT_FIELD(image, swap_aux_entry_out, _qel_pe_swap_aux_out);
  EXPECT_FIELD(object, swap_aux_entry_out, _qel_pe_swap_aux_out);
  EXPECT_FIELD(big, swap_aux_entry_out, pe_bigobj_swap_aux_out);
  EXPECT_FIELD(image, swap_symbol_out, _qel_pe_swap_symbol_out);
  EXPECT_FIELD(object, swap_symbol_out, _qel_pe_swap_symbol_out);
  EXPECT_FIELD(big, swap_symbol_out, pe_bigobj_swap_symbol_out);
  // The file header is the one item for which all three tables differ, in both directions.
  EXPECT_FIELD(image, swap_file_header_out, _qel_pe_swap_image_header_out);
  EXPECT_FIELD(object, swap_file_header_out, _qel_pe_swap_object_header_out);
  EXPECT_FIELD(big, swap_file_header_out, pe_bigobj_swap_file_header_out);
  EXPECT_FIELD(image, swap_file_header_in, pei_swap_file_header_in);
  EXPECT_FIELD(object, swap_file_header_in, pe_swap_file_header_in);
  EXPECT_FIELD(big, swap_file_header_in, pe_bigobj_swap_file_header_in);
  // Here the split is the other way round: big goes with object, and only the image has its own
  // routine. The same holds for file_data_from_headers and assign_file_positions.
  EXPECT_FIELD(image, swap_section_header_in, pei_swap_section_header_in);
  EXPECT_FIELD(object, swap_section_header_in, pe_swap_section_header_in);
  EXPECT_FIELD(big, swap_section_header_in, pe_swap_section_header_in);
  EXPECT_FIELD(image, file_data_from_headers, pei_file_data_from_headers);
  EXPECT_FIELD(object, file_data_from_headers, pe_file_data_from_headers);
  EXPECT_FIELD(big, file_data_from_headers, pe_file_data_from_headers);
  EXPECT_FIELD(image, assign_file_positions, pei_assign_file_positions);
  EXPECT_FIELD(object, assign_file_positions, pe_assign_file_positions);
  EXPECT_FIELD(big, assign_file_positions, pe_assign_file_positions);
  // Alike in both instances.
  EXPECT_ALL(swap_line_number_in, _qel_pe_swap_line_in);
  EXPECT_ALL(swap_line_number_out, _qel_pe_swap_line_out);
  EXPECT_ALL(swap_relocation_out, pei_swap_relocation_out);
  EXPECT_ALL(swap_optional_header_out, _qel_pe_swap_optional_header_out);
  EXPECT_ALL(swap_section_header_out, _qel_pe_swap_section_header_out);
  EXPECT_ALL(allow_long_section_names, pei_allow_long_section_names);
  EXPECT_ALL(swap_optional_header_in, _qel_pe_swap_optional_header_in);
  EXPECT_ALL(swap_relocation_in, pei_swap_relocation_in);
  EXPECT_ALL(machine_accepted, pei_machine_accepted);
  EXPECT_ALL(machine_from_header, pei_machine_from_header);
  EXPECT_ALL(section_flags_from_header, pei_section_flags_from_header);
  // A COFF routine and not a PE one, in all three tables.
  EXPECT_ALL(section_alignment_from_header, coff_set_alignment_hook);
  EXPECT_ALL(read_symbol_table, pei_read_symbol_table);
  EXPECT_ALL(classify_native_symbol, pei_classify_native_symbol);
  EXPECT_ALL(relocate_section, pei_relocate_section);
  EXPECT_ALL(howto_for_type, pei_howto_for_type);
#undef EXPECT_ALL
#undef EXPECT_FIELD
  // The small routines private to the tables: one routine in all three.
  for (const coff_swap_table *t : {&object, &big}) {
    // These routines cannot be named from here, so the image table serves as the reference and the
    // other two are compared with it.
    EXPECT_EQ(t->symbol_name_in_debug, image.symbol_name_in_debug);
    EXPECT_EQ(t->print_aux_entry, image.print_aux_entry);
    EXPECT_EQ(t->extra_reloc_cases, image.extra_reloc_cases);
    EXPECT_EQ(t->estimate_reloc_growth, image.estimate_reloc_growth);
    EXPECT_EQ(t->output_started, image.output_started);
    EXPECT_EQ(t->finish_final_link, image.finish_final_link);
  }
  for (const coff_swap_table *t : {&image, &object, &big}) {
    // Needed besides the comparison above, which would also succeed if the field were null in all
    // three tables.
    EXPECT_NE(t->symbol_name_in_debug, nullptr);
    EXPECT_NE(t->print_aux_entry, nullptr);
    EXPECT_NE(t->extra_reloc_cases, nullptr);
    EXPECT_NE(t->estimate_reloc_growth, nullptr);
    EXPECT_NE(t->output_started, nullptr);
    EXPECT_NE(t->finish_final_link, nullptr);
    // The last four fields must stay empty in every table. Giving one of them a routine is a
    // change of behaviour that has to be reflected here.
    EXPECT_EQ(t->resolve_aux_references, nullptr);
    EXPECT_EQ(t->begin_final_link, nullptr);
    EXPECT_EQ(t->adjust_symbol_index, nullptr);
    EXPECT_EQ(t->print_exception_table, nullptr);
  }
}

// The vector slots PE/COFF code fills, by instance.
TEST(SlotTable, PeVectorsHoldTheirInstanceRoutines) {
  // Bound to the image vector only, for the slots in which images and objects differ.
  const qel_target_vector &image = aarch64_pei_le_vec;
  EXPECT_SLOT(vector_set{&image}, probe_object, pei_probe_file);
  // The core probe holds the same routine as the object probe, in the image vector and in the
  // object vectors. It is a real routine, so this slot passes the general check without using its
  // exemption in deliberate_failures.
  EXPECT_SLOT(vector_set{&image}, probe_core, pei_probe_file);
  EXPECT_SLOT(vector_set{&image}, write_object, pei_write_contents);
  // Given a name because a braced list with a comma cannot be passed to EXPECT_SLOT directly.
  const vector_set objects = {&aarch64_pe_le_vec, &pe_bigobj_aarch64_le_vec};
  EXPECT_SLOT(objects, probe_object, coff_probe_object);
  EXPECT_SLOT(objects, probe_core, coff_probe_object);
  EXPECT_SLOT(objects, write_object, pe_write_contents);
  // Alike in both instances.
  EXPECT_SLOT(pe, init_object, pei_new_file_data);
  EXPECT_SLOT(pe, section_created, pei_section_created);
  EXPECT_SLOT(pe, copy_file_private, _qel_pe_copy_file_private);
  EXPECT_SLOT(pe, copy_section_private, _qel_pe_copy_section_private);
  EXPECT_SLOT(pe, describe_symbol, _qel_pe_describe_symbol);
  EXPECT_SLOT(pe, print_file_private, pei_print_file_private);
  EXPECT_SLOT(pe, drop_cached_data, coff_drop_cached_data);
  EXPECT_SLOT(pe, symbol_table_bytes, coff_symbol_table_bytes);
  EXPECT_SLOT(pe, read_symbols, coff_read_symbols);
  EXPECT_SLOT(pe, new_symbol, coff_new_symbol);
  EXPECT_SLOT(pe, new_debug_symbol, coff_new_debug_symbol);
  EXPECT_SLOT(pe, local_label_test, coff_local_label_test);
  EXPECT_SLOT(pe, show_symbol, coff_show_symbol);
  EXPECT_SLOT(pe, symbol_line_info, coff_symbol_line_info);
  EXPECT_SLOT(pe, nearest_line, coff_nearest_line);
  EXPECT_SLOT(pe, inline_caller, coff_inline_caller);
  EXPECT_SLOT(pe, reloc_table_bytes, coff_reloc_table_bytes);
  EXPECT_SLOT(pe, read_relocs, pei_read_relocs);
  EXPECT_SLOT(pe, howto_by_code, pei_howto_for_code);
  EXPECT_SLOT(pe, howto_by_name, pei_howto_for_name);
  EXPECT_SLOT(pe, set_machine, pei_set_machine);
  EXPECT_SLOT(pe, write_section_contents, pei_write_section_contents);
  EXPECT_SLOT(pe, headers_size, coff_headers_size);
  // From here come the five link slots that PE does not take from the generic linker, together
  // with section_group_name.
  EXPECT_SLOT(pe, new_link_table, _qel_coff_new_linker_table);
  EXPECT_SLOT(pe, add_link_symbols, _qel_coff_add_link_symbols);
  EXPECT_SLOT(pe, finish_link, _qel_coff_finish_link);
  EXPECT_SLOT(pe, collect_garbage_sections, coff_collect_garbage_sections);
  EXPECT_SLOT(pe, section_group_name, coff_section_group_name);
  EXPECT_SLOT(pe, duplicate_section_check, coff_duplicate_section_check);
  // Ties each vector to its own swap table by address. Without these three checks the test of the
  // tables would say nothing about which table a vector really uses, and two swapped tables would
  // go unnoticed.
  EXPECT_TRUE(aarch64_pei_le_vec.format_backend == &pei_swap_table);
  EXPECT_TRUE(aarch64_pe_le_vec.format_backend == &pe_swap_table);
  EXPECT_TRUE(pe_bigobj_aarch64_le_vec.format_backend == &pe_bigobj_swap_table);
}

}  // namespace
