// Target vectors: the constant record that describes one file-format
// variant with its 103 format operations in a fixed slot order, the stock
// operations that fill the slots a format does not need, the target list
// with the default target and name resolution, and the flavour names.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <type_traits>

#include "objfile/qel-error.h"
#include "objfile/qel-types.h"

#include "objfile/qel-core.h"

// Defines the record through which the core calls a file format, the stock fillers for its slots,
// and the interface for finding a vector. A format layer defines one constant vector per variant;
// callers resolve a name to it, store it in file->target and call through its slots. The stub
// objects adapt to a slot's signature when they are assigned, so a single name serves slots of
// different types. Slot order and count are part of the contract and are checked by the assertion
// at the end. The default-target array is the one piece of state here that changes at run time.
struct qel_target_vector {
  // The key for exact lookup. Two vectors in the list must not share a name, because the search
  // returns the first match and the second could not be reached by name.
  const char *name;
  // Also the index used by qel_flavour_name, so it has to stay below FLAVOUR_COUNT.
  uint32_t flavour;            // qel_flavour
  // QEL_ENDIAN_UNKNOWN is allowed and passes the byte-order check against either order.
  uint32_t data_byte_order;    // qel_endian
  uint32_t header_byte_order;  // qel_endian
  flagword allowed_file_flags;
  flagword allowed_section_flags;
  // Zero means no prefix. '_' also makes _qel_local_label_default look for 'L' instead of '.' at
  // the start of local names.
  uint8_t symbol_prefix_char;
  // Together with the next field this sets the member-name layout: '/' and 15 in the stock vector,
  // ' ' and 16 for text formats.
  uint8_t member_name_pad_char;
  uint8_t member_name_max;
  uint8_t probe_priority;
  uint8_t keep_section_symbols;
  uint8_t merges_sections;  // links merge SECTION_MERGEABLE sections

  // 0-8: section data in the target's data byte order.
  uint64_t (*data_get64)(const void *p);
  int64_t (*data_get_signed64)(const void *p);
  // The put operations take the value first and the destination second, the reverse of memcpy's
  // order.
  void (*data_put64)(uint64_t value, void *p);
  // The 32-bit and 16-bit operations pass values as qel_vma, wider than what is stored, so one
  // variable type serves different field widths.
  qel_vma (*data_get32)(const void *p);
  qel_signed_vma (*data_get_signed32)(const void *p);
  void (*data_put32)(qel_vma value, void *p);
  qel_vma (*data_get16)(const void *p);
  qel_signed_vma (*data_get_signed16)(const void *p);
  void (*data_put16)(qel_vma value, void *p);
  // 9-17: headers in the target's header byte order.
  uint64_t (*header_get64)(const void *p);
  // Headers have their own set because their byte order can differ from that of the section data.
  // Code that reads a header field must not use the data operations, even though the stock vector
  // makes both sets equal.
  int64_t (*header_get_signed64)(const void *p);
  void (*header_put64)(uint64_t value, void *p);
  qel_vma (*header_get32)(const void *p);
  qel_signed_vma (*header_get_signed32)(const void *p);
  void (*header_put32)(qel_vma value, void *p);
  qel_vma (*header_get16)(const void *p);
  qel_signed_vma (*header_get_signed16)(const void *p);
  void (*header_put16)(qel_vma value, void *p);

  // 18-21: probes, one per format kind.
  probe_cleanup (*probe_unknown)(qel *file);
  // A null result means that the file is not of this kind. A match returns the function that
  // undoes the probe's work, so a probe with nothing to undo must return _qel_no_cleanup and not
  // null.
  probe_cleanup (*probe_object)(qel *file);
  probe_cleanup (*probe_archive)(qel *file);
  probe_cleanup (*probe_core)(qel *file);
  // 22-25: set up a new file of that kind for writing.
  bool (*init_unknown)(qel *file);
  bool (*init_object)(qel *file);
  bool (*init_archive)(qel *file);
  bool (*init_core)(qel *file);
  // 26-29: write the file's contents at close.
  bool (*write_unknown)(qel *file);
  bool (*write_object)(qel *file);
  bool (*write_archive)(qel *file);
  bool (*write_core)(qel *file);

  // 30-33: generic file and section operations.
  bool (*close_format_data)(qel *file);
  bool (*drop_cached_data)(qel *file);
  bool (*section_created)(qel *file, asection *section);
  bool (*read_section_contents)(qel *file, asection *section, void *buffer,
                                file_ptr offset, qel_size_type count);

  // 34-40: private format data.
  bool (*copy_file_private)(qel *input, qel *output);
  // Takes the link rather than an output file; the output is reached as link->output_file, as the
  // link overload of _qel_check_same_byte_order does.
  bool (*merge_file_private)(qel *input, qel_link_info *link);
  bool (*copy_section_private)(qel *input, asection *input_section,
                               qel *output, asection *output_section,
                               qel_link_info *link);
  bool (*copy_symbol_private)(qel *input, asymbol *input_symbol, qel *output,
                              asymbol *output_symbol);
  bool (*copy_header_private)(qel *input, qel *output);
  bool (*set_format_private_flags)(qel *file, flagword flags);
  bool (*print_file_private)(qel *file, void *stream);

  // 41-44: core files.
  char *(*core_command)(qel *file);
  // The stock function returns 0 with QEL_E_INVALID_OP, so 0 alone does not tell a caller that a
  // core file had no signal.
  int (*core_signal)(qel *file);
  bool (*core_matches_program)(qel *core, qel *program);
  int (*core_process_id)(qel *file);

  // 45-55: archives.
  bool (*read_archive_index)(qel *archive);
  bool (*read_long_names)(qel *archive);
  // Hands back three results through pointers: the table, its size and its name. They are
  // meaningful only when the call returns true.
  bool (*build_long_names)(qel *archive, char **table, qel_size_type *size,
                           const char **table_name);
  // Has no return value, so a failure shows up only in the error state.
  void (*shorten_member_name)(qel *archive, const char *file_name,
                              char *header_name);
  bool (*write_archive_index)(qel *archive, unsigned int long_name_size,
                              void *entries, unsigned int count,
                              int string_size);
  void *(*read_member_header)(qel *archive);
  bool (*write_member_header)(qel *archive, qel *member);
  qel *(*next_member)(qel *archive, qel *previous);
  qel *(*member_at_index)(qel *archive, uint64_t index);
  int (*member_stat)(qel *member, struct stat *record);
  bool (*refresh_index_timestamp)(qel *archive);

  // 56-71: symbols.
  long (*symbol_table_bytes)(qel *file);
  // Works with symbol_table_bytes, which gives the size for the array that this call fills. The
  // stock versions of both return -1, so a caller must check for a negative value before
  // allocating.
  long (*read_symbols)(qel *file, asymbol **array);
  asymbol *(*new_symbol)(qel *file);
  void (*show_symbol)(qel *file, void *stream, asymbol *symbol, int how);
  void (*describe_symbol)(qel *file, asymbol *symbol, qel_symbol_info *info);
  const char *(*symbol_version_text)(qel *file, asymbol *symbol, bool base,
                                     bool *hidden);
  bool (*local_label_test)(qel *file, const char *name);
  bool (*special_symbol_test)(qel *file, asymbol *symbol);
  void *(*symbol_line_info)(qel *file, asymbol *symbol);
  bool (*nearest_line)(qel *file, asymbol **symbols, asection *section,
                       qel_vma offset, const char **file_name,
                       const char **function, unsigned int *line,
                       unsigned int *discriminator);
  // Has the same signature as nearest_line, so swapping the two in an initializer would compile
  // without complaint.
  bool (*nearest_line_alt)(qel *file, asymbol **symbols, asection *section,
                           qel_vma offset, const char **file_name,
                           const char **function, unsigned int *line,
                           unsigned int *discriminator);
  bool (*symbol_line)(qel *file, asymbol **symbols, asymbol *symbol,
                      const char **file_name, unsigned int *line);
  bool (*inline_caller)(qel *file, const char **file_name,
                        const char **function, unsigned int *line);
  asymbol *(*new_debug_symbol)(qel *file, void *data, unsigned long size);
  // The elements are opaque to the caller, which steps through them by element_size and passes one
  // at a time to compact_to_symbol. The two slots must therefore be replaced as a pair: an element
  // from one format's reader means nothing to another's converter.
  long (*read_compact_symbols)(qel *file, bool dynamic, void **array,
                               unsigned int *element_size);
  asymbol *(*compact_to_symbol)(qel *file, bool dynamic, const void *element,
                                asymbol *symbol);

  // 72-78: relocations and contents.
  long (*reloc_table_bytes)(qel *file, asection *section);
  // The array needs the space that reloc_table_bytes reports. That includes the null pointer
  // ending the list, which is why the stock size for no relocations is one pointer and not 0.
  long (*read_relocs)(qel *file, asection *section, arelent **array,
                      asymbol **symbols);
  bool (*attach_relocs)(qel *file, asection *section, arelent **relocs,
                        unsigned int count);
  // Null means that the format has no relocation for the code; the stock filler also sets
  // QEL_E_INVALID_OP.
  const reloc_howto_type *(*howto_by_code)(qel *file,
                                           qel_reloc_code_real_type code);
  const reloc_howto_type *(*howto_by_name)(qel *file, const char *name);
  bool (*set_machine)(qel *file, unsigned int arch, uint64_t machine);
  bool (*write_section_contents)(qel *file, asection *section,
                                 const void *data, file_ptr offset,
                                 qel_size_type count);

  // 79-97: linking.
  int (*headers_size)(qel *file, qel_link_info *link);
  qel_byte *(*relocated_contents)(qel *output, qel_link_info *link,
                                  qel_link_order *link_order,
                                  qel_byte *buffer, bool relocatable,
                                  asymbol **symbols);
  bool (*relax)(qel *file, asection *section, qel_link_info *link,
                bool *again);
  qel_link_symbol_table *(*new_link_table)(qel *output);
  bool (*add_link_symbols)(qel *file, qel_link_info *link);
  // Returns nothing, like copy_link_symbol_type and hide_link_symbol, so a stock filler can report
  // trouble only through the error state.
  void (*add_symbols_only)(asection *section, qel_link_info *link);
  void (*copy_link_symbol_type)(qel *output, qel_link_hash_entry *destination,
                                qel_link_hash_entry *source);
  bool (*finish_link)(qel *output, qel_link_info *link);
  bool (*may_split_section)(qel *file, asection *section);
  bool (*check_link_relocs)(qel *file, qel_link_info *link);
  bool (*collect_garbage_sections)(qel *output, qel_link_info *link);
  bool (*match_input_flags)(qel_link_info *link, void *flag_info,
                            asection *section);
  bool (*group_section_test)(qel *file, const asection *section);
  const char *(*section_group_name)(qel *file, const asection *section);
  bool (*drop_group)(qel *file, asection *group);
  bool (*duplicate_section_check)(qel *file, asection *section,
                                  qel_link_info *link);
  bool (*place_common_symbol)(qel *output, qel_link_info *link,
                              qel_link_hash_entry *entry);
  void (*hide_link_symbol)(qel *output, qel_link_info *link,
                           qel_link_hash_entry *entry);
  qel_link_hash_entry *(*define_bounds_symbol)(qel_link_info *link,
                                               const char *name,
                                               asection *section);

  // 98-102: dynamic symbols and relocations.
  long (*dynamic_symbol_table_bytes)(qel *file);
  long (*read_dynamic_symbols)(qel *file, asymbol **array);
  long (*make_synthetic_symbols)(qel *file, long symbol_count,
                                 asymbol **symbols, long dynamic_count,
                                 asymbol **dynamic_symbols,
                                 asymbol **synthetic);
  long (*dynamic_reloc_table_bytes)(qel *file);
  long (*read_dynamic_relocs)(qel *file, arelent **array, asymbol **symbols);

  // Must directly follow the last operation, since the assertion at the end uses its offset as the
  // end of the slots. The stock vector leaves it null, so check it before use.
  const qel_target_vector *opposite_endian_twin;
  // Its real type depends on flavour, so test the flavour before casting.
  const void *format_backend;  // elf_backend_data, coff_swap_table or NULL
};

// ---- stock operations ----
// Each stock object converts to a function pointer of any slot's type, so
// one name fills every slot that needs that behaviour.
namespace qel_stock {
// Converts a stub's number to the slot's return type: 1 becomes true, 0 becomes false or a null
// pointer, and a void slot drops it. The if constexpr is needed because a value cannot be returned
// from a void function.
template <typename R>
constexpr R answer_of(long value) {
  if constexpr (std::is_void_v<R>)
    return;
  else
    return R(value);
}
// The answer and the error are template arguments, so a stub object holds no data, and stubs with
// equal arguments have the same type.
template <long Value, qel_error_type Error>
struct stub {
  // A conversion operator cannot spell out a function pointer type directly. The alias provides a
  // name for it and lets R and A be deduced from the slot being assigned.
  template <typename R, typename... A>
  using fn = R (*)(A...);
  template <typename R, typename... A>
  constexpr operator fn<R, A...>() const {
    // The lambda captures nothing, which is what allows it to become a plain function pointer.
    // Each slot signature gets a function of its own, so the call matches the slot's type exactly.
    return [](A...) -> R {
      // Stubs built with QEL_E_OK leave the error state alone instead of clearing it, so an
      // earlier error survives a call to them.
      if constexpr (Error != QEL_E_OK) qel_set_error(Error);
      return answer_of<R>(Value);
    };
  }
  // Serves direct calls by name. The result is a long whatever the slot would return, so a caller
  // wanting a pointer has to go through a slot.
  template <typename... A>
  long operator()(A...) const {
    if constexpr (Error != QEL_E_OK) qel_set_error(Error);
    return Value;
  }
};
}  // namespace qel_stock

inline constexpr qel_stock::stub<1, QEL_E_OK> _qel_stub_true{};
inline constexpr qel_stock::stub<0, QEL_E_OK> _qel_stub_false{};
inline constexpr qel_stock::stub<0, QEL_E_OK> _qel_stub_zero{};
// This and the next three names have the same type and behaviour; the name just shows which kind
// of result the slot returns.
inline constexpr qel_stock::stub<0, QEL_E_INVALID_OP> _qel_stub_invalid{};
inline constexpr qel_stock::stub<0, QEL_E_INVALID_OP> _qel_stub_invalid_alias{};
inline constexpr qel_stock::stub<0, QEL_E_INVALID_OP> _qel_stub_invalid_ptr{};
inline constexpr qel_stock::stub<0, QEL_E_INVALID_OP> _qel_stub_invalid_zero{};
// For slots returning a count or size, where 0 would read as an empty table. In a bool slot -1
// would convert to true, so it must not be used there.
inline constexpr qel_stock::stub<-1, QEL_E_INVALID_OP> _qel_stub_invalid_minus1{};
inline constexpr qel_stock::stub<0, QEL_E_WRONG_FORMAT> _qel_stub_wrong_format{};
// The names from here to _qel_no_group_drop answer true without an error, because having nothing
// to do counts as success.
inline constexpr qel_stock::stub<1, QEL_E_OK> _qel_no_private_copy{};
inline constexpr qel_stock::stub<1, QEL_E_OK> _qel_no_private_merge{};
inline constexpr qel_stock::stub<1, QEL_E_OK> _qel_no_private_flags{};
inline constexpr qel_stock::stub<1, QEL_E_OK> _qel_no_section_private{};
inline constexpr qel_stock::stub<1, QEL_E_OK> _qel_no_symbol_private{};
inline constexpr qel_stock::stub<1, QEL_E_OK> _qel_no_print_private{};
inline constexpr qel_stock::stub<1, QEL_E_OK> _qel_no_attach_relocs{};
inline constexpr qel_stock::stub<1, QEL_E_OK> _qel_no_group_drop{};
// False and null are ordinary answers here, meaning "not in a group", so no error is set.
inline constexpr qel_stock::stub<0, QEL_E_OK> _qel_no_group_member{};
inline constexpr qel_stock::stub<0, QEL_E_OK> _qel_no_group_name{};

char *_qel_no_core_command(qel *file);
int _qel_no_core_signal(qel *file);
int _qel_no_core_pid(qel *file);
bool _qel_no_core_match(qel *core, qel *program);
long _qel_no_reloc_bytes(qel *file, asection *section);
long _qel_no_relocs(qel *file, asection *section, arelent **array,
                    asymbol **symbols);
// The clean-up a probe answers when nothing has to be undone.
void _qel_no_cleanup(qel *file);
void _qel_cleanup_nothing(qel *file);
bool _qel_local_label_default(qel *file, const char *name);

// ---- flavours and other target queries ----
const char *qel_flavour_name(unsigned int flavour);
// Gives 1 or 0 for a known target and -1 with QEL_E_WRONG_FORMAT otherwise. The file's target must
// already be set, since it is read without a check.
int qel_target_sign_extends(const qel *file);

// ---- target list (scan order of identification) ----
constexpr int QEL_TARGET_COUNT = 19;
// The extra element is the null that ends the scans. A new vector needs a declaration below, an
// entry in the list and a higher QEL_TARGET_COUNT; the count also sizes the array from
// qel_list_target_names.
extern const qel_target_vector *const qel_target_list[QEL_TARGET_COUNT + 1];
extern const qel_target_vector *qel_default_targets[2];

// Vectors of the list, by the names the format layers define them with.
extern const qel_target_vector aarch64_elf64_le_vec;
// These extern declarations give the vectors external linkage. A const object at namespace scope
// is otherwise local to its source file, so a file defining one has to include this header, or the
// list would not link.
extern const qel_target_vector aarch64_elf64_be_vec;
extern const qel_target_vector aarch64_elf32_le_vec;
extern const qel_target_vector aarch64_elf32_be_vec;
extern const qel_target_vector arm_elf32_le_vec;
extern const qel_target_vector arm_elf32_be_vec;
extern const qel_target_vector aarch64_pei_le_vec;
extern const qel_target_vector aarch64_pe_le_vec;
extern const qel_target_vector elf64_le_vec;
extern const qel_target_vector elf64_be_vec;
extern const qel_target_vector elf32_le_vec;
extern const qel_target_vector elf32_be_vec;
extern const qel_target_vector srec_vec;
extern const qel_target_vector symbolsrec_vec;
extern const qel_target_vector verilog_vec;
extern const qel_target_vector tekhex_vec;
extern const qel_target_vector binary_vec;
extern const qel_target_vector ihex_vec;
extern const qel_target_vector plugin_vec;

struct qel_target_triplet {
  const char *pattern;
  const qel_target_vector *target;  // NULL: the next pair's target
};
// The bound is not visible here, so sizeof cannot be applied to the array; loops use
// qel_target_triplet_count.
extern const qel_target_triplet qel_target_triplets[];
extern const size_t qel_target_triplet_count;

const qel_target_vector *_qel_lookup_target_name(const char *name);
// The file may be null. Otherwise its target and defaulted mark are updated as a side effect, so
// this is more than a query.
const qel_target_vector *qel_resolve_target(const char *name, qel *file);
// Affects later resolutions throughout the process, not one file.
bool qel_set_default_target(const char *name);
const qel_target_vector *qel_default_target();
// The three output pointers may be null when a value is not wanted. A non-null file is changed
// just as by qel_resolve_target.
const qel_target_vector *qel_target_info(const char *name, qel *file,
                                         bool *big_endian,
                                         int *symbol_prefix,
                                         const char **arch_name);
const char **qel_list_target_names();  // heap array, NULL-terminated
// data is handed to the predicate unchanged, so a search can carry its own state without globals.
const qel_target_vector *qel_for_each_target(
    bool (*predicate)(const qel_target_vector *target, void *data),
    void *data);
qel_vma qel_target_max_page_size(const char *name);
qel_vma qel_target_common_page_size(const char *name);

// Divides the distance between the first slot and the member after the last by the size of a
// function pointer: 824 / 8 = 103 with 64-bit pointers. Adding or removing a slot stops the build
// until the count is changed, a reminder to update the slot numbers and the stock vector as well.
static_assert((offsetof(qel_target_vector, opposite_endian_twin) -
               offsetof(qel_target_vector, data_get64)) /
                      sizeof(void (*)()) ==
                  103,
              "a target vector carries 103 operations");
