// The generic linker: the link table of global symbols and its entries,
// the symbol action table, wrapping, archive searching, adding symbols,
// the generic final link with its link orders, once-only sections, common
// placement and the link stubs of targets that cannot link.
#pragma once

#include <cstdint>
#include <memory>

#include "objfile/qel-core.h"
#include "objfile/qel-hash.h"
#include "objfile/qel-link.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-target.h"
#include "objfile/qel-types.h"

struct qel_archive_data;

enum qel_link_hash_kind : uint8_t {
  LINK_HASH_NEW = 0,
  LINK_HASH_UNDEFINED = 1,
  LINK_HASH_UNDEFWEAK = 2,
  LINK_HASH_DEFINED = 3,
  LINK_HASH_DEFWEAK = 4,
  LINK_HASH_COMMON = 5,
  LINK_HASH_INDIRECT = 6,
  LINK_HASH_WARNING = 7,
};

// Bits of qel_link_hash_entry::flags.
enum : uint8_t {
  LINK_HASH_REF_REGULAR = 0x1,  // reference marks of the ELF linking support
  LINK_HASH_REF_DYNAMIC = 0x2,
  LINK_HASH_WRAPPED_REAL = 0x4,  // looked up through a "__real_" name
  LINK_HASH_WRAPPED = 0x8,       // looked up as a "__wrap_" name
  LINK_HASH_DRIVER_MARK = 0x10,
  LINK_HASH_COUNTS_UNDEFINED = 0x20,  // the driver's "still undefined" mark
  LINK_HASH_DRIVER_BITS = 0x30,
};

struct qel_link_common {
  uint32_t alignment_power;
  asection *section;
};

struct qel_link_hash_entry {
  qel_hash_entry root;
  uint8_t kind;  // qel_link_hash_kind
  uint8_t flags;
  union {
    qel_link_hash_entry *next;  // undefined list; first member of each form
    struct {
      qel_link_hash_entry *next;
      qel *file;  // the file that referred to it
    } undef;
    struct {
      qel_link_hash_entry *next;
      asection *section;
      qel_vma value;
    } def;
    struct {
      qel_link_hash_entry *next;
      qel_link_hash_entry *link;
      const char *warning;
    } i;
    struct {
      qel_link_hash_entry *next;
      qel_link_common *p;
      qel_size_type size;
    } c;
  } u;
};

// Entries of the generic table.
struct qel_generic_link_hash_entry {
  qel_link_hash_entry root;
  bool written;
  asymbol *symbol;  // represents the entry in the output
};

struct qel_link_symbol_table {
  qel_hash_table table;
  qel_link_hash_entry *undefs;
  qel_link_hash_entry *undefs_tail;
  void (*free_table)(qel *output);
  void *merge_info;  // chain of merged-section data
  uint32_t kind;     // 0 generic, 1 ELF
};

inline qel_link_symbol_table *qel_link_table_of(const qel *output) {
  return static_cast<qel_link_symbol_table *>(output->link_table);
}

// ---- rows and actions of the symbol action table ----
enum qel_link_row : unsigned int {
  ROW_UNDEFINED,
  ROW_WEAK_UNDEFINED,
  ROW_DEFINED,
  ROW_WEAK_DEFINED,
  ROW_COMMON,
  ROW_INDIRECT,
  ROW_WARNING,
  ROW_SET,
};
enum qel_link_action : unsigned int {
  ACT_INTERNAL_ERROR,
  ACT_MAKE_UNDEFINED,
  ACT_MAKE_WEAK_UNDEFINED,
  ACT_DEFINE,
  ACT_DEFINE_WEAK,
  ACT_MAKE_COMMON,
  ACT_MARK_REFERENCED,
  ACT_COMMON_MEETS_DEFINED,
  ACT_DEFINE_OVER_COMMON,
  ACT_NOTHING,
  ACT_GROW_COMMON,
  ACT_MULTIPLE_DEFINITION,
  ACT_MULTIPLE_INDIRECT,
  ACT_MAKE_INDIRECT,
  ACT_INDIRECT_OVER_COMMON,
  ACT_ADD_TO_SET,
  ACT_MAKE_WARNING,
  ACT_WARN_OR_MAKE_WARNING,
  ACT_FOLLOW_LINK,
  ACT_REFERENCE_AND_FOLLOW,
  ACT_WARN_AND_FOLLOW,
};
extern const uint32_t link_action[8][8];

// ---- tables ----
bool _qel_link_hash_table_setup(qel_link_symbol_table *table, qel *output,
                                qel_hash_make_entry_fn make_entry,
                                uint32_t entry_size);
qel_link_symbol_table *_qel_generic_new_link_table(qel *output);
void _qel_generic_link_table_free(qel *output);
qel_hash_entry *_qel_link_hash_new_entry(qel_hash_entry *entry,
                                         qel_hash_table *table,
                                         const char *name);
qel_hash_entry *_qel_generic_link_new_entry(qel_hash_entry *entry,
                                            qel_hash_table *table,
                                            const char *name);
qel_link_hash_entry *qel_link_symbol_lookup(qel_link_symbol_table *table,
                                            const char *name, bool create,
                                            bool copy, bool follow);
qel_link_hash_entry *qel_link_symbol_lookup_wrapped(qel *file,
                                                    qel_link_info *link,
                                                    const char *name,
                                                    bool create, bool copy,
                                                    bool follow);
qel_link_hash_entry *qel_link_symbol_unwrap(qel_link_info *link, qel *file,
                                            qel_link_hash_entry *entry);
void qel_link_symbols_walk(qel_link_symbol_table *table,
                           bool (*operation)(qel_link_hash_entry *, void *),
                           void *data);
void qel_link_add_undefined(qel_link_symbol_table *table,
                            qel_link_hash_entry *entry);
void qel_link_prune_undefined_list(qel_link_symbol_table *table);

// ---- adding symbols ----
bool qel_link_load_symbols(qel *file);
bool _qel_generic_add_link_symbols(qel *file, qel_link_info *link);
// An archive without a symbol map gets one built from its members, when
// the link allows it.  False when that fails; *empty is set for an archive
// without members.
bool _qel_link_archive_ensure_index(qel *archive, bool *empty);
// The archive's symbol map made ready for a link's passes over it, with a
// zeroed included flag per map entry in *included; NULL when there is
// nothing to search (*ok true) or on failure (*ok false).
qel_archive_data *_qel_link_archive_passes_start(
    qel *archive, std::unique_ptr<bool[]> *included, bool *ok);
bool _qel_link_search_archive(
    qel *archive, qel_link_info *link,
    bool (*member_check)(qel *member, qel_link_info *link,
                         qel_link_hash_entry *entry, const char *name,
                         bool *needed));
bool _qel_generic_check_archive_member(qel *member, qel_link_info *link,
                                       qel_link_hash_entry *entry,
                                       const char *name, bool *needed);
// Gives a common entry its size, alignment power (at most 4) and the
// section that will receive it (made in FILE unless FILE owns SECTION).
bool _qel_link_set_common(qel_link_info *link, qel *file,
                          qel_link_hash_entry *h, asection *section,
                          qel_vma value);
bool _qel_generic_link_add_one_symbol(qel_link_info *link, qel *file,
                                      const char *name, flagword flags,
                                      asection *section, qel_vma value,
                                      const char *string, bool copy,
                                      bool collect,
                                      qel_link_hash_entry **entry);
void _qel_generic_add_symbols_only(asection *section, qel_link_info *link);
void _qel_generic_copy_link_symbol_type(qel *output,
                                        qel_link_hash_entry *destination,
                                        qel_link_hash_entry *source);
void _qel_generic_hide_link_symbol(qel *output, qel_link_info *link,
                                   qel_link_hash_entry *entry);
qel_link_hash_entry *_qel_generic_define_bounds_symbol(qel_link_info *link,
                                                       const char *name,
                                                       asection *section);

// ---- version nodes ----
struct qel_version_pattern {
  qel_version_pattern *next;
  const char *text;
  unsigned int flags;  // 1 exact name, 2 already carries this version, 4 used
};
struct qel_version_node {
  qel_version_node *next;
  qel_version_pattern *globals;
  qel_version_pattern *locals;
  // (patterns, previous match or NULL, name) -> next matching pattern.
  qel_version_pattern *(*match)(qel_version_pattern *patterns,
                                qel_version_pattern *previous,
                                const char *name);
  // Filled for ELF version definitions; zero for a script's anonymous node.
  const char *name;
  uint32_t vernum;
  struct qel_version_dependency *deps;
  uint32_t name_index;  // dynstr index once the node is defined
  bool used;
  const char *script;  // the file that declared the node, for messages; may be NULL
};
struct qel_version_dependency {
  qel_version_dependency *next;
  qel_version_node *node;  // NULL after a script error
};
qel_version_node *qel_version_node_for_symbol(qel_version_node *nodes,
                                              const char *name, bool *hide);
bool qel_version_script_hides(qel_version_node *nodes, const char *name);

// ---- output ----
bool _qel_generic_finish_link(qel *output, qel_link_info *link);
bool _qel_generic_reloc_link_order(qel *output, qel_link_info *link,
                                   asection *output_section,
                                   qel_link_order *order);
bool _qel_default_indirect_link_order(qel *output, qel_link_info *link,
                                      asection *output_section,
                                      qel_link_order *order, bool generic);
bool _qel_default_link_order(qel *output, qel_link_info *link,
                             asection *output_section, qel_link_order *order);
qel_link_order *qel_append_link_order(qel *file, asection *section);
unsigned int qel_count_reloc_link_orders(qel_link_order *first);
void set_symbol_from_hash(qel *output, asymbol *symbol,
                          qel_link_hash_entry *entry);
bool qel_link_raise_section_alignment(asection *section, unsigned int power);

// ---- once-only sections ----
struct qel_section_already_linked {
  qel_section_already_linked *next;
  asection *section;
};
struct qel_section_already_linked_hash_entry {
  qel_hash_entry root;
  qel_section_already_linked *entry;
};
bool qel_once_only_init();
qel_section_already_linked_hash_entry *qel_once_only_lookup(const char *name);
bool qel_once_only_insert(qel_section_already_linked_hash_entry *entry,
                          asection *section);
void qel_once_only_walk(bool (*operation)(qel_hash_entry *, void *),
                        void *data);
void qel_once_only_release();
bool _qel_generic_duplicate_section_check(qel *file, asection *section,
                                          qel_link_info *link);
bool _qel_resolve_duplicate_section(asection *section,
                                    qel_section_already_linked *kept,
                                    qel_link_info *link);

void _qel_move_symbols_off_excluded_sections(qel_link_info *link);
bool _qel_generic_place_common_symbol(qel *output, qel_link_info *link,
                                      qel_link_hash_entry *entry);
bool _qel_generic_may_split_section(qel *file, asection *section);
bool _qel_generic_check_link_relocs(qel *file, qel_link_info *link);
bool qel_target_check_link_relocs(qel *file, qel_link_info *link);

// ---- stubs of targets that cannot link ----
int _qel_nolink_headers_size(qel *file, qel_link_info *link);
qel_byte *_qel_nolink_relocated_contents(qel *output, qel_link_info *link,
                                         qel_link_order *order,
                                         qel_byte *buffer, bool relocatable,
                                         asymbol **symbols);
void _qel_nolink_add_symbols_only(asection *section, qel_link_info *link);
void _qel_nolink_copy_link_symbol_type(qel *output,
                                       qel_link_hash_entry *destination,
                                       qel_link_hash_entry *source);

// The link slots of a target that cannot link (the verilog writer).
constexpr void qel_fill_nolink_slots(qel_target_vector &v) {
  v.headers_size = _qel_nolink_headers_size;
  v.relocated_contents = _qel_nolink_relocated_contents;
  v.relax = _qel_stub_invalid;
  v.new_link_table = _qel_stub_invalid_ptr;
  v.add_symbols_only = _qel_nolink_add_symbols_only;
  v.copy_link_symbol_type = _qel_nolink_copy_link_symbol_type;
  v.may_split_section = _qel_stub_invalid;
  v.match_input_flags = _qel_stub_invalid;
  v.group_section_test = _qel_stub_invalid;
  v.section_group_name = _qel_stub_invalid_ptr;
  v.drop_group = _qel_stub_invalid;
  v.duplicate_section_check = _qel_stub_invalid;
  v.place_common_symbol = _qel_stub_invalid;
  v.define_bounds_symbol = _qel_stub_invalid_ptr;
  v.add_link_symbols = _qel_stub_invalid;
  v.finish_link = _qel_stub_invalid;
  v.collect_garbage_sections = _qel_stub_invalid;
  v.check_link_relocs = _qel_generic_check_link_relocs;
  v.hide_link_symbol = _qel_generic_hide_link_symbol;
}

// The relocation and link slots of the formats that link through the
// generic linker (the simple formats and the plugin format).
constexpr void qel_fill_generic_link_slots(qel_target_vector &v) {
  v.howto_by_code = _qel_noreloc_howto_by_code;
  v.howto_by_name = _qel_noreloc_howto_by_name;
  v.relocated_contents = _qel_generic_relocated_contents;
  v.relax = _qel_generic_relax;
  v.new_link_table = _qel_generic_new_link_table;
  v.add_link_symbols = _qel_generic_add_link_symbols;
  v.add_symbols_only = _qel_generic_add_symbols_only;
  v.copy_link_symbol_type = _qel_generic_copy_link_symbol_type;
  v.finish_link = _qel_generic_finish_link;
  v.may_split_section = _qel_generic_may_split_section;
  v.check_link_relocs = _qel_generic_check_link_relocs;
  v.collect_garbage_sections = _qel_generic_collect_garbage_sections;
  v.match_input_flags = _qel_generic_match_input_flags;
  v.duplicate_section_check = _qel_generic_duplicate_section_check;
  v.place_common_symbol = _qel_generic_place_common_symbol;
  v.hide_link_symbol = _qel_generic_hide_link_symbol;
  v.define_bounds_symbol = _qel_generic_define_bounds_symbol;
  v.read_dynamic_relocs = _qel_dynless_read_dynamic_relocs;
}
