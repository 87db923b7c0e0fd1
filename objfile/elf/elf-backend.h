// The constant per-machine ELF record elf_backend_data: machine numbers,
// page sizes, the class record, attribute and GOT constants, a flag word
// and the ordered hook slots through which a machine back end takes part
// in reading, writing and linking.  An empty slot means the generic
// default of the caller.
#pragma once

#include <cstdint>
#include <cstdio>

#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-target.h"

// Gathers what generic ELF code has to know about one machine into a single constant record,
// reached from an open file or a target vector through the untyped format_backend pointer. Data
// members answer fixed questions, flag bits answer yes-or-no ones, and function pointers let the
// machine step in at a given stage of a read, link or write. Word-size matters are kept apart in
// the elf_class_info that the record points to, so records of the same class can share one. The
// inline helpers at the end do the lookups and the flag, hook and machine-number tests. Forward
// declarations are enough here, since the signatures need no complete types.
struct elf_link_hash_entry;
struct elf_linker_hash_table;
struct elf_output_segment;
struct elf_reloc_cursor;
struct elf_property;
struct elf_property_list;
struct oav2_merge_result;
struct obj_attr_tag_info_t;
struct obj_attr_v2_t;
struct obj_attr_subsec_v2_t;
struct qel_link_hash_entry;
struct qel_link_info;
struct reloc_howto_type;

// Bits of elf_backend_data::flags.
enum : uint64_t {
  // The fixed uint64_t base lets these bits be or-ed together and passed to elf_backend_flag
  // without casts, with room above bit 31. Bits 1, 6, 23 and 25 have no name here, so the position
  // of a flag can't be worked out by counting lines.
  ELF_BE_GATHER_CONSTRUCTORS = 1ull << 0,
  ELF_BE_MAY_USE_REL = 1ull << 2,
  // REL and RELA have a bit each rather than one either-or switch, so a record can state that both
  // forms are accepted.
  ELF_BE_MAY_USE_RELA = 1ull << 3,
  ELF_BE_DEFAULT_RELA = 1ull << 4,
  // Kept apart from ELF_BE_DEFAULT_RELA, so the form used for PLT relocations can differ from the
  // default one.
  ELF_BE_RELA_PLT = 1ull << 5,
  ELF_BE_DYNAMIC_REL_SIZES_EXCLUDE_PLT = 1ull << 7,
  // Read by sign_extends in the class traits, where it switches get_address to the signed getters.
  // A 32-bit address 0x80000000 then becomes 0xffffffff80000000 in the host's 64-bit value.
  ELF_BE_SIGN_EXTEND_ADDRESSES = 1ull << 8,
  ELF_BE_PLT_RELOCS_IN_GOT_PLT = 1ull << 9,
  ELF_BE_PLT_READ_ONLY = 1ull << 10,
  ELF_BE_WANT_PLT_SYMBOL = 1ull << 11,
  ELF_BE_PLT_UNLOADED = 1ull << 12,
  // A shift count, not a mask, unlike its neighbours: the field fills bits 13 to 16, which is why
  // the next flag starts at bit 17. A value of 4 is stored as 4 << 13 = 0x8000 and read back as
  // (flags >> 13) & 15. Values above 15 would spill into ELF_BE_GC_SUPPORTED. Never hand this name
  // to elf_backend_flag: 13 is binary 1101, so it would test bits 0, 2 and 3.
  ELF_BE_PLT_ALIGN_SHIFT = 13,  // four bits
  ELF_BE_GC_SUPPORTED = 1ull << 17,
  ELF_BE_GC_REFCOUNTS = 1ull << 18,
  ELF_BE_WANT_GOT_SYMBOL = 1ull << 19,
  ELF_BE_WANT_DYNBSS = 1ull << 20,
  ELF_BE_WANT_DYNRELRO = 1ull << 21,
  ELF_BE_ZERO_PADDR = 1ull << 22,
  ELF_BE_EXEC_STACK_DEFAULT = 1ull << 24,
  ELF_BE_PROTECTED_DATA_EXTERNAL = 1ull << 26,
  ELF_BE_RENUMBER_DYNSYMS_ALWAYS = 1ull << 27,
  // The 32-bit and 64-bit layouts have separate bits, so a record can ask for short ids in one and
  // not in the other.
  ELF_BE_PRPSINFO32_SHORT_IDS = 1ull << 28,
  ELF_BE_PRPSINFO64_SHORT_IDS = 1ull << 29,
  // finish_dynamic_sections also runs when the link made no dynamic
  // sections (a static link's GOT header, fix-up lists).
  ELF_BE_FINISH_WITHOUT_DYNAMIC = 1ull << 30,
};

// Bit 2 of osabi_rules: EI_OSABI must equal osabi.
constexpr uint8_t ELF_OSABI_STRICT = 4;
// The low two bits of osabi_rules hold a number from 0 to 3, not two flags, so mask first and then
// compare. For example osabi_rules 6 splits into ELF_OSABI_STRICT (4) and kind 2.
constexpr uint8_t ELF_OSABI_SYSTEM_KIND_MASK = 3;

// How a back end hands its local symbols (mapping and stub symbols) to the
// final link: the cookie it was given, then what elf_link_queue_output_symbol
// takes; answers 1 queued, 0 failure, 2 dropped.
typedef int (*elf_output_symbol_fn)(void *cookie, const char *name,
                                    Elf_Internal_Sym *symbol, asection *section,
                                    elf_link_hash_entry *entry);

// One signature serves both relocation forms: a REL entry also arrives as an Elf_Internal_Rela, so
// the hook has to know from the slot it fills which form it was given.
typedef bool (*elf_howto_hook)(qel *file, arelent *entry,
                               Elf_Internal_Rela *rela);

// Has no constructor and no member defaults, so an aggregate initialiser that stops early leaves
// the remaining members zero, which reads as an empty slot or an absent constant. Member order is
// part of the contract: with positional initialisers, a member inserted in the middle shifts each
// value after it, and where neighbouring types agree the compiler won't notice.
struct elf_backend_data {
  uint8_t arch_id;
  uint8_t osabi;
  // Zero marks a generic record, for which elf_machine_accepted takes any e_machine.
  uint16_t machine_number;
  uint8_t backend_id;
  // Two things packed in one byte: a kind under ELF_OSABI_SYSTEM_KIND_MASK and the separate
  // ELF_OSABI_STRICT bit.
  uint8_t osabi_rules;
  uint32_t page_size_max;
  uint32_t page_size_min;
  uint32_t page_size_common;
  uint32_t segment_align;
  uint32_t dynamic_section_flags;
  // Untyped, so only code that knows which machine the record belongs to can cast it back
  // correctly.
  const void *machine_data;

  // 1-10
  elf_howto_hook rela_to_howto;
  // Separate from rela_to_howto because the two forms differ in where the addend lives: a REL
  // record has no addend field, and the value sits in the section contents.
  elf_howto_hook rel_to_howto;
  bool (*treat_symbol_as_global)(qel *file, asymbol *symbol);
  bool (*on_object_recognized)(qel *file);
  void (*on_symbol_read)(qel *file, asymbol *symbol);
  void (*on_symbol_table_read)(qel *file, elf_symbol_record *first,
                               uint64_t count);
  int (*symbol_type_for)(Elf_Internal_Sym *symbol, int type);
  qel_link_hash_entry *(*archive_symbol_member)(qel *archive,
                                                qel_link_info *link,
                                                const char *name);
  bool (*keep_section_symbol_names)(qel *file);
  bool (*before_section_write)(qel *file, qel_link_info *link);
  // 11-20
  bool (*make_section_for_header)(qel *file, Elf_Internal_Shdr *header,
                                  const char *name, int index);
  bool (*section_flags_for_header)(const Elf_Internal_Shdr *header);
  const elf_special_section *(*special_section_for)(qel *file,
                                                    asection *section);
  bool (*make_section_for_segment)(qel *file,
                                   Elf_Internal_ProgramHeader *header,
                                   int index, const char *type_name);
  bool (*fill_header_for_section)(qel *file, Elf_Internal_Shdr *header,
                                  asection *section);
  bool (*index_for_section)(qel *file, asection *section, int *index);
  // Name, flags, section and value come in by pointer, and the symbol is not const, so the hook
  // can replace any of them. A caller has to reread its own copies after the call instead of using
  // values saved before it.
  bool (*on_link_symbol_added)(qel *file, qel_link_info *link,
                               Elf_Internal_Sym *symbol, const char **name,
                               flagword *flags, asection **section,
                               qel_vma *value);
  int (*on_link_symbol_output)(qel_link_info *link, const char *name,
                               Elf_Internal_Sym *symbol, asection *section,
                               elf_link_hash_entry *entry);
  bool (*make_dynamic_sections)(qel *file, qel_link_info *link);
  bool (*skip_dynsym_for_section)(qel *output, qel_link_info *link,
                                  asection *section);
  // 21-30
  bool (*reloc_targets_compatible)(const qel_target_vector *a,
                                   const qel_target_vector *b);
  bool (*check_relocs)(qel *file, qel_link_info *link, asection *section,
                       const Elf_Internal_Rela *relocs);
  // Has two results: the return value, and `again`, written through the pointer. A caller should
  // set `again` to a known value first, since a hook may leave it alone.
  bool (*size_relr)(qel *output, qel_link_info *link, bool *again);
  bool (*finish_relr)(qel_link_info *link);
  bool (*check_link_directives)(qel *file, qel_link_info *link);
  void (*on_as_needed_input)(qel *file, qel_link_info *link, int action);
  bool (*settle_dynamic_symbol)(qel_link_info *link,
                                elf_link_hash_entry *entry);
  bool (*presize_sections)(qel *output, qel_link_info *link);
  bool (*late_size_sections)(qel *output, qel_link_info *link);
  bool (*drop_empty_dynamic_sections)(qel *output, qel_link_info *link);
  // 31-40
  void (*choose_index_sections)(qel *output, qel_link_info *link);
  // Returns int where most link hooks return bool, so don't reduce the result to true or false
  // without checking what the back end means by it. Contents and relocs are both writable: either
  // may differ after the call.
  int (*relocate_section)(qel *output, qel_link_info *link, qel *input,
                          asection *section, qel_byte *contents,
                          Elf_Internal_Rela *relocs,
                          Elf_Internal_Sym *local_symbols,
                          asection **local_sections);
  bool (*finish_dynamic_symbol)(qel *output, qel_link_info *link,
                                elf_link_hash_entry *entry,
                                Elf_Internal_Sym *symbol);
  // With ELF_BE_FINISH_WITHOUT_DYNAMIC set, this hook must cope with a link that has no dynamic
  // sections, so it can't assume that looking one up succeeds.
  bool (*finish_dynamic_sections)(qel *output, qel_link_info *link,
                                  qel_byte *buffer);
  bool (*before_write)(qel *file, qel_link_info *link);
  bool (*after_write)(qel *file);
  int (*extra_program_headers)(qel *file, qel_link_info *link);
  bool (*adjust_segment_map)(qel *file, qel_link_info *link);
  bool (*adjust_headers)(qel *file, qel_link_info *link);
  bool (*allow_nonload_segment_sections)(const Elf_Internal_ProgramHeader *,
                                         const asection *section);
  // 41-50
  bool (*gc_roots)(qel *file, qel_link_info *link);
  bool (*gc_dynamic_refs)(elf_link_hash_entry *entry, void *data);
  // (section, link, cursor at the relocation, its entry or NULL, the
  // local symbol index when there is no entry) -> the section it reaches.
  asection *(*gc_reloc_target)(asection *section, qel_link_info *link,
                               elf_reloc_cursor *cursor,
                               elf_link_hash_entry *entry,
                               uint64_t symbol_index);
  // `mark` has exactly the signature of gc_reloc_target, so that slot's function can be passed
  // here as it is. Changing the parameters of one means changing the other.
  bool (*gc_extra_sections)(qel_link_info *link,
                            asection *(*mark)(asection *, qel_link_info *,
                                              elf_reloc_cursor *,
                                              elf_link_hash_entry *,
                                              uint64_t));
  bool (*fill_file_header)(qel *file, qel_link_info *link);
  const char *(*print_symbol_extra)(qel *file, void *stream,
                                    asymbol *symbol);
  // The hook must hand `cookie` back untouched as the first argument of output_symbol. It has to
  // compare that function's answer with 0 to detect failure: 2 means the symbol was dropped, which
  // is not an error, and a test for 1 would wrongly stop there.
  bool (*emit_machine_local_symbols)(qel *output, qel_link_info *link,
                                     void *cookie, elf_output_symbol_fn output_symbol);
  bool (*emit_machine_symbols)(qel *output, qel_link_info *link);
  unsigned int (*select_import_symbols)(qel_link_info *link, asymbol **symbols,
                                        unsigned int count);
  // Both entries have the same type, so swapping them still compiles. The surviving target comes
  // first and the indirect one second.
  void (*merge_indirect_symbol)(qel_link_info *link,
                                elf_link_hash_entry *target,
                                elf_link_hash_entry *indirect);
  // 51-60
  void (*make_symbol_local)(qel_link_info *link, elf_link_hash_entry *entry,
                            bool force_local);
  bool (*fix_symbol)(qel_link_info *link, elf_link_hash_entry *entry);
  // `input`: the file the symbol comes from (NULL when not known), for
  // the messages.
  void (*merge_symbol_visibility)(qel *input, elf_link_hash_entry *entry,
                                  unsigned int st_other, bool definition,
                                  bool dynamic);
  const char *(*dynamic_tag_name)(qel *file, uint64_t tag);
  bool (*ignore_undefined_symbol)(elf_link_hash_entry *entry);
  bool (*output_relocs)(qel *output, asection *section,
                        Elf_Internal_Shdr *header,
                        const Elf_Internal_Rela *relocs,
                        elf_link_hash_entry **entries);
  bool (*update_relocs)(asection *section,
                        qel_elf_section_reloc_data *data);
  unsigned int (*count_output_relocs)(qel_link_info *link, asection *section);
  unsigned int (*count_extra_relocs)(qel_link_info *link, asection *section);
  bool (*sort_relocs_wanted)(asection *section);
  // 61-70
  bool (*read_status_note)(qel *file, Elf_Internal_NoteEntry *note);
  bool (*read_process_note)(qel *file, Elf_Internal_NoteEntry *note);
  bool (*read_freebsd_status_note)(qel *file, Elf_Internal_NoteEntry *note);
  // The arguments after `type` are not type-checked, so caller and hook must agree on them for
  // each note type. Default promotions apply: a uint16_t is passed as an int and has to be read
  // with va_arg as an int. The size goes by pointer and the buffer comes back as the result, so
  // continue with both returned values rather than the old ones.
  char *(*make_core_note)(qel *file, char *buffer, int *size, int type, ...);
  flagword (*section_flag_for_name)(char *name);
  int (*reloc_class)(const qel_link_info *link, const asection *section,
                     const Elf_Internal_Rela *rela);
  bool (*discard_section_info)(asection *section, void *cookie,
                               qel_link_info *link);
  bool (*keep_discarded_relocs)(asection *section);
  unsigned int (*discarded_target_action)(qel *file, asection *section);
  unsigned int (*eh_pointer_size)(qel *file, qel_link_info *link,
                                  asection *section);
  // 71-79
  bool (*eh_may_be_pcrel)(qel *file, qel_link_info *link, asection *section);
  bool (*eh_lsda_may_be_pcrel)(qel *file, qel_link_info *link,
                               asection *section);
  qel_byte (*eh_hdr_encoding)(qel *file, qel_link_info *link);
  bool (*write_section)(qel *output, qel_link_info *link, asection *section,
                        qel_byte *contents);
  void (*add_libc_version_need)(struct elf_version_need_walk *walk);
  void *unused_76;
  void *unused_77;
  void *unused_78;
  void *unused_79;
  // 80-90
  qel *(*image_from_memory)(qel *templ, qel_vma header_address,
                            qel_size_type size, qel_vma *load_base,
                            int (*read_memory)(qel_vma, qel_byte *,
                                               qel_size_type));
  bool (*core_build_id_finder)(qel *file, file_ptr offset);
  // (entry index, ".plt", its relocation) -> entry address, -1 for none.
  qel_vma (*plt_entry_address)(qel_vma index, const asection *plt,
                               const arelent *relocation);
  bool (*is_common_symbol)(qel *file, Elf_Internal_Sym *symbol);
  unsigned int (*common_section_index_value)(asection *section);
  asection *(*common_section_for_symbol)(asection *section);
  // `section` is a pointer to the caller's pointer, so the hook can redirect the new symbol to
  // another section, while old_section is only there to be read.
  bool (*merge_symbol_hook)(elf_link_hash_entry *entry,
                            const Elf_Internal_Sym *symbol,
                            asection **section, bool new_weak,
                            bool old_weak, qel *old_file,
                            const asection *old_section);
  bool (*wants_hash_entry)(elf_link_hash_entry *entry);
  void (*note_hash_symbol)(elf_link_hash_entry *entry);
  bool (*type_is_function)(qel *file, asymbol *symbol);
  // 90-94
  qel_size_type (*function_extent)(asymbol *symbol, asection *section,
                                   qel_vma *address);
  asection *(*reloc_section_by_name)(qel *file, const char *name);
  bool (*keep_special_links)(const qel *input, qel *output,
                             const Elf_Internal_Shdr *input_header,
                             Elf_Internal_Shdr *output_header);
  void (*link_order_error)(const char *format, ...);
  // Plain data among the function slots: a string to compare or look up, not something to call.
  const char *plt_reloc_section_name;

  // Zero means no alternate. elf_machine_accepted checks for that before comparing, as otherwise a
  // file with e_machine 0 would match each record that leaves this member empty.
  uint32_t alt_machine_1;
  uint32_t alt_machine_2;
  // Decides whether the record's files are handled as ELF64 or ELF32. elf_class_of returns it
  // unchecked, so a record used for files must set it.
  const elf_class_info *class_info;
  const elf_special_section *special_sections;
  uint64_t got_header_bytes;
  qel_size_type (*got_entry_bytes)(qel *file, elf_link_hash_entry *entry,
                                   qel *input, unsigned long index);
  const char *obj_attrs_vendor_name;
  const char *obj_attrs_section_name;
  int (*obj_attrs_arg_type)(int tag);
  uint32_t obj_attrs_sh_type;
  uint32_t obj_attrs_default_version;
  // Counterpart of obj_attrs_version_enc, which goes from version to byte. The two must undo each
  // other, or a version written to a file would be read back as a different one.
  int (*obj_attrs_version_from_byte)(uint8_t byte);
  uint8_t (*obj_attrs_version_enc)(int version);
  // The element type is erased, so obj_attrs_known_subsec_count can't be checked against the array
  // by the compiler. Change the two together.
  const void *obj_attrs_known_subsecs;
  uint64_t obj_attrs_known_subsec_count;
  void (*obj_attrs_from_property)(qel *file, const elf_property_list *node);
  void (*obj_attrs_to_property)(qel *file,
                                const obj_attr_subsec_v2_t *subsec);
  bool (*obj_attrs_tag_default)(qel_link_info *link,
                                const obj_attr_tag_info_t *info,
                                const obj_attr_subsec_v2_t *subsec,
                                obj_attr_v2_t *attr);
  // Returns its result by value although the type is only declared in this header. That is legal
  // for a function pointer type, but code that calls or defines such a hook needs the full
  // definition of oav2_merge_result first.
  oav2_merge_result (*obj_attrs_merge_subsec)(
      qel_link_info *link, qel *file, const obj_attr_subsec_v2_t *subsec,
      const obj_attr_v2_t *a, const obj_attr_v2_t *b,
      const obj_attr_v2_t *request);
  int (*obj_attrs_tag_order)(int index);
  bool (*obj_attrs_unknown_tag)(qel *file, int tag);
  int (*parse_machine_property)(qel *file, unsigned int type,
                                const qel_byte *data, unsigned int size);
  bool (*merge_machine_property)(qel_link_info *link, qel *a, qel *b,
                                 elf_property *pa, elf_property *pb);
  qel *(*link_setup_obj_attrs)(qel_link_info *link);
  qel *(*link_setup_properties)(qel_link_info *link);
  // Takes the address of the list head, so the hook can remove or replace the first node as well
  // as later ones. A head pointer saved before the call may be stale.
  void (*fix_properties)(qel_link_info *link, elf_property_list **list);
  uint32_t (*compact_unwind_encoding)(qel_link_info *link);
  uint32_t (*no_unwind_opcode)(void);
  unsigned int (*section_index_for_symbol)(qel *file, asymbol *symbol);
  // First of three related slots: this one is offered a section header, read_secondary_relocs
  // works on a section with a symbol table, and emit_secondary_relocs writes. A machine that
  // supplies one should consider the other two, or relocations taken in may not come out again.
  bool (*adopt_secondary_relocs)(qel *file, Elf_Internal_Shdr *header,
                                 const char *name, unsigned int index);
  bool (*read_secondary_relocs)(qel *file, asection *section,
                                asymbol **symbols, bool dynamic);
  bool (*emit_secondary_relocs)(qel *file, asection *section);
  uint32_t static_tls_align;
  uint32_t stack_align;
  // Test single bits with elf_backend_flag. The four-bit PLT alignment field inside this word
  // needs a shift and a mask instead.
  uint64_t flags;
};

// Whether a back-end slot holds an operation: neither empty nor the stock
// failing routine.
template <class F> bool elf_backend_hook_built(F f) {
  // A plain null test isn't enough, since the stock routine is a non-null pointer. The cast brings
  // it to the slot's own type F, which lets one helper serve slots of different signatures.
  return f && f != static_cast<F>(_qel_stub_invalid);
}

// The cast is unchecked: the file must already have an ELF target, or the bytes behind
// format_backend would be read as the wrong type.
inline const elf_backend_data *get_elf_backend_data(const qel *file) {
  return static_cast<const elf_backend_data *>(file->target->format_backend);
}
// For callers that have a target vector but no open file. The same ELF-only condition holds.
inline const elf_backend_data *elf_backend_of(const qel_target_vector *t) {
  return static_cast<const elf_backend_data *>(t->format_backend);
}
// Given several bits or-ed together, answers true when at least one is set, not only when all are.
inline bool elf_backend_flag(const elf_backend_data *bed, uint64_t bit) {
  return (bed->flags & bit) != 0;
}
// A file's e_machine that the record takes: its own, an alternate, or any
// for a generic record.
inline bool elf_machine_accepted(const elf_backend_data *bed, unsigned machine) {
  // With machine_number 62 and no alternates, a file with 62 passes, while 0 and 3 are refused.
  // With machine_number 0 the last test accepts whatever the file holds.
  return machine == bed->machine_number ||
         (bed->alt_machine_1 != 0 && machine == bed->alt_machine_1) ||
         (bed->alt_machine_2 != 0 && machine == bed->alt_machine_2) ||
         bed->machine_number == 0;
}
// Relocations of the input vector are those of the output vector: the two
// are one.  The reloc_targets_compatible of every record.
inline bool _qel_elf_same_reloc_format(const qel_target_vector *input,
                                       const qel_target_vector *output) {
  // Compares addresses, not contents: two vectors with identical fields still count as different
  // formats.
  return input == output;
}
inline const elf_class_info *elf_class_of(const qel *file) {
  return get_elf_backend_data(file)->class_info;
}
// The largest alignment (a power of two) a link takes from an input, for
// sections and common symbols alike: 2^27 (128 MiB), far past any page or
// cache line a program aligns to.  Larger ones come from damage; honoured,
// they make outputs of gigabytes of padding (a 32-bit one runs out of its
// 4 GiB, and the reference linker, which aligns every merged string, out
// of address space or file size first).
inline unsigned int qel_elf_link_alignment_limit(const qel *) { return 27; }

// The generic records of the "elf64-*" and "elf32-*" targets.
extern const elf_backend_data qel_elf64_generic_backend;
// The extern is needed because a const object at namespace scope otherwise has internal linkage in
// C++, and other source files couldn't link to it.
extern const elf_backend_data qel_elf32_generic_backend;
// The "UNKNOWN" relocation descriptions of the generic targets.
extern const reloc_howto_type qel_elf64_unknown_howto;
extern const reloc_howto_type qel_elf32_unknown_howto;
// Matches elf_howto_hook, so it can go straight into a record's rela_to_howto slot, as the rel
// variants can into rel_to_howto.
bool qel_elf64_plain_rela_howto(qel *file, arelent *entry,
                                Elf_Internal_Rela *rela);
bool qel_elf64_plain_rel_howto(qel *file, arelent *entry,
                               Elf_Internal_Rela *rela);
bool qel_elf32_plain_rela_howto(qel *file, arelent *entry,
                                Elf_Internal_Rela *rela);
bool qel_elf32_plain_rel_howto(qel *file, arelent *entry,
                               Elf_Internal_Rela *rela);
