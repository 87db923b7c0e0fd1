// The ARM ELF back end: its constants, the per-file and per-section data
// every ELF32 ARM file carries, the symbol branch types, the link table
// and entry records, and the operations the target vectors and back-end
// records are filled with.
#pragma once

#include <cstdint>

#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-internal.h"

constexpr uint8_t ARM_ELF_BACKEND_ID = 5;
constexpr uint8_t ELFOSABI_ARM_FDPIC = 0x41;

constexpr uint32_t SHT_ARM_EXIDX = 0x70000001;
constexpr uint32_t SHT_ARM_PREEMPTMAP = 0x70000002;
constexpr uint32_t SHT_ARM_ATTRIBUTES = 0x70000003;
constexpr uint64_t SHF_ARM_PURECODE = 0x20000000;
constexpr unsigned STT_ARM_TFUNC = 13;
constexpr unsigned STT_ARM_16BIT = 15;

// e_flags bits; several have a second meaning by EABI version.
enum : uint32_t {
  EF_ARM_RELEXEC = 0x1,
  EF_ARM_INTERWORK = 0x4,
  EF_ARM_APCS_26 = 0x8,
  EF_ARM_APCS_FLOAT = 0x10,
  EF_ARM_PIC = 0x20,
  EF_ARM_NEW_ABI = 0x80,
  EF_ARM_OLD_ABI = 0x100,
  EF_ARM_SOFT_FLOAT = 0x200,
  EF_ARM_VFP_FLOAT = 0x400,
  EF_ARM_ABI_FLOAT_HARD = 0x400,
  EF_ARM_SYMSARESORTED = 0x4,
  EF_ARM_DYNSYMSUSESEGIDX = 0x8,
  EF_ARM_MAPSYMSFIRST = 0x10,
  EF_ARM_LE8 = 0x400000,
  EF_ARM_BE8 = 0x800000,
};

inline unsigned elf32_arm_eabi_version(uint64_t flags) {
  return unsigned(flags >> 24) & 0xff;
}

// Whether `file` is an ELF file of the ARM back end.
inline bool elf32_arm_is_arm_file(const qel *file) {
  return file && qel_is_elf_file(file) &&
         (elf_tdata(file)->flags & ELF_BACKEND_ID_MASK) == ARM_ELF_BACKEND_ID;
}

inline bool elf32_arm_big_endian(const qel *file) {
  return file && file->target && file->target->data_byte_order == QEL_ENDIAN_BIG;
}

// Kept in the back-end byte of ELF symbols and link entries.
enum arm_st_branch_type : uint8_t {
  BRANCH_TO_ARM = 0,
  BRANCH_TO_THUMB = 1,
  BRANCH_LONG = 2,
  BRANCH_UNKNOWN = 3,
};

// "$a", "$t", "$d" by mapping type 0 ARM, 1 Thumb, 2 data.
extern const char *const arm_mapping_symbol_names[3];

struct arm_mapping_entry {
  uint64_t address;
  uint8_t type;  // 'a', 't' or 'd'
};

struct elf32_vfp11_erratum_list;
struct elf32_stm32l4xx_erratum_list;
struct arm_unwind_edit;

struct arm_section_data {
  elf_section_info elf;
  uint32_t mapping_count;
  uint32_t mapping_capacity;
  arm_mapping_entry *map;  // heap; filled by the writing side
  uint32_t vfp11_erratum_count;
  elf32_vfp11_erratum_list *vfp11_erratums;
  uint32_t stm32l4xx_erratum_count;
  elf32_stm32l4xx_erratum_list *stm32l4xx_erratums;
  uint32_t extra_reloc_count;
  union {
    struct {
      arm_unwind_edit *head;
      arm_unwind_edit *tail;
    } exidx;                 // of an exception-index section
    asection *text_exidx;    // of a code section
  } u;
};

// FDPIC function-descriptor references of one local symbol.
struct arm_fdpic_local_refs {
  int32_t funcdesc_count;
  int32_t gotofffuncdesc_count;
  int32_t funcdesc_offset;  // -1 none; bit 0 = filled
};

// PLT bookkeeping shared by link entries and local IFUNC records.
struct arm_plt_info {
  int64_t thumb_refcount;
  int64_t maybe_thumb_refcount;
  int32_t noncall_refcount;
  qel_vma got_offset;  // of the PLT's GOT slot; -1 none; bit 0 = written
};

// A local indirect function's PLT record, made on first need.
struct arm_local_iplt_info {
  elf_link_refcount root;  // PLT reference count, then PLT offset
  arm_plt_info arm;
  elf_dyn_relocs *dyn_relocs;
};

// TLS kinds of a GOT slot (`tls_type` bits).
enum : uint8_t {
  GOT_UNKNOWN = 0,
  GOT_NORMAL = 1,
  GOT_TLS_GD = 2,
  GOT_TLS_IE = 4,
  GOT_TLS_GDESC = 8,
};

struct elf32_arm_file_data {
  elf_file_data elf;
  int32_t no_enum_size_warning;
  int32_t no_wchar_size_warning;
  // Of an output: the inputs its header flags and each of its attribute
  // values came from, which a conflict with a later input names.
  qel *flags_origin;
  qel *attr_origin[OBJ_ATTR_V1_SLOTS];
  uint64_t local_symbol_count;  // of the per-local arrays below
  int64_t *local_got;  // count, then offset (-1 none, -2 descriptor only; bit 0 = filled)
  qel_vma *local_tlsdesc_gotent;  // in .got.plt; -1 none
  arm_local_iplt_info **local_iplt;
  arm_fdpic_local_refs *local_fdpic;
  uint8_t *local_got_tls_type;  // GOT_* bits
  // Offsets in ".plt" of the entries found by the last synthetic-symbol
  // pass, in relocation order (arena memory).
  qel_vma *plt_entry_offsets;
  uint64_t plt_entry_count;
};

inline elf32_arm_file_data *elf32_arm_tdata(const qel *file) {
  return static_cast<elf32_arm_file_data *>(file->format_data);
}
inline arm_section_data *elf32_arm_section_data(const asection *section) {
  return static_cast<arm_section_data *>(section->section_data);
}

// ---- link table and entries (the fields later link passes fill sit with
// them) ----
enum arm_vfp11_fix : unsigned { VFP11_FIX_DEFAULT, VFP11_FIX_NONE, VFP11_FIX_SCALAR, VFP11_FIX_VECTOR };
enum arm_stm32l4xx_fix : unsigned { STM32L4XX_FIX_NONE, STM32L4XX_FIX_DEFAULT, STM32L4XX_FIX_ALL };

struct arm_stub_insn;

struct elf32_arm_stub_entry {
  qel_hash_entry root;
  asection *stub_section;
  qel_vma stub_offset;  // -1 until placed
  qel_vma target_value;
  asection *target_section;
  qel_vma source_value;   // Cortex-A8: offset of the patched branch
  uint32_t orig_insn;     // Cortex-A8: the replaced branch
  uint32_t stub_kind;
  int32_t stub_size;
  const arm_stub_insn *stub_template;
  int32_t stub_template_size;  // -1 until set; 0: an empty secure-gateway slot
  elf_link_hash_entry *h;
  uint8_t branch_type;  // arm_st_branch_type
  asection *id_sec;     // link section of the group
  const char *output_name;
};

// Per input section id: the group's link section and, on the link
// section's own record, the stub section serving the group.
struct elf32_arm_stub_group {
  asection *link_sec;
  asection *stub_sec;
};

typedef asection *(*elf32_arm_add_stub_section_fn)(const char *name, asection *output_section,
                                                   asection *link_section,
                                                   unsigned alignment_power);
typedef void (*elf32_arm_relayout_fn)();

struct arm_a8_fix;

struct elf32_arm_linker_entry {
  elf_link_hash_entry root;
  arm_plt_info plt_info;
  uint8_t tls_type;  // GOT_* bits
  bool is_iplt;      // an indirect function served by .iplt
  qel_vma tlsdesc_got_offset;  // in .got.plt; -1 none; bit 0 = filled
  elf_link_hash_entry *export_glue;  // the "__real_" symbol
  int8_t export_glue_state;
  elf32_arm_stub_entry *stub_cache;
  // FDPIC counters and descriptor offsets (-1 none; bit 0 = filled).
  int32_t gotofffuncdesc_count;
  int32_t gotfuncdesc_count;
  int32_t funcdesc_count;
  int32_t funcdesc_offset;
  int32_t gotfuncdesc_offset;
};

inline elf32_arm_linker_entry *elf32_arm_entry(elf_link_hash_entry *h) {
  return reinterpret_cast<elf32_arm_linker_entry *>(h);
}

struct elf32_arm_linker_table {
  elf_linker_hash_table root;
  uint64_t plt_header_size;
  uint64_t plt_entry_size;
  int use_rel;  // relocation entries are 8-byte REL, else 12-byte RELA
  qel *output_file;
  arm_vfp11_fix vfp11_fix_mode;
  arm_stm32l4xx_fix stm32l4xx_fix_mode;
  int fdpic;
  qel_hash_table stub_table;

  // Link options, interworking glue and stubs.
  int target1_relative;
  unsigned target2_type;  // R_ARM_REL32, R_ARM_ABS32, R_ARM_GOT_PREL or R_ARM_GOT_BREL
  int v4bx_fix;
  int blx_available;
  int pic_veneers;
  int cortex_a8_fix;
  int arm1176_fix;
  int code_byteswap;
  int cmse_import_lib;
  qel *input_import_lib;
  qel *glue_owner;
  qel *stub_file;
  qel_size_type arm_to_thumb_glue_size;
  qel_size_type thumb_to_arm_glue_size;
  qel_size_type v4_bx_size;
  qel_size_type bx_glue_offsets[15];  // r0-r14; bit 1 reserved, bit 0 written
  qel_size_type vfp11_veneer_size;
  qel_size_type stm32l4xx_veneer_size;
  uint32_t vfp11_veneer_count;
  uint32_t stm32l4xx_veneer_count;
  elf32_arm_stub_group *stub_groups;  // heap, highest_section_id + 1
  asection **code_section_lists;      // heap, highest_output_index + 1
  uint32_t highest_section_id;
  uint32_t highest_output_index;
  uint32_t input_file_count;
  elf32_arm_add_stub_section_fn add_stub_section_fn;
  elf32_arm_relayout_fn relayout_fn;
  asection *sg_stub_section;
  qel_size_type sg_stubs_min_size;
  arm_a8_fix *a8_fixes;  // heap
  uint32_t a8_fix_count;
  // Dynamic linking.
  uint64_t next_tls_desc_index;  // PLT relocations while sizing, then descriptor slots
  uint64_t num_tls_desc;
  qel_vma tls_trampoline_offset;  // 0 none; -1 needed while sizing
  int64_t tls_ldm_got_offset;     // count while scanning, then offset (-1 none; bit 0 filled)
  uint64_t gotplt_jump_table_size;
  qel_vma tlsdesc_plt_offset;     // in .plt; 0 none
  qel_vma tlsdesc_got_slot;       // in .got
  asection *rofixup_section;      // FDPIC
};

inline elf32_arm_linker_table *elf32_arm_link_table_of(qel_link_info *link) {
  elf_linker_hash_table *t = link ? elf_link_table_of(link) : nullptr;
  return t && t->target_id == ARM_ELF_BACKEND_ID
             ? reinterpret_cast<elf32_arm_linker_table *>(t)
             : nullptr;
}

// The output address of `s` (0 while it has no output section).
inline qel_vma elf32_arm_output_address(const asection *s) {
  return s && s->output_section ? s->output_section->vma + s->output_offset : 0;
}

// Library-wide long-PLT switch (16-byte PLT entries).
extern bool elf32_arm_long_plt;

// ---- operations ----
bool elf32_arm_init_object_tdata(qel *file);
bool elf32_arm_attach_section_data(qel *file, asection *section);
// drop_cached_data: the ARM per-section lists, then the ELF layer's data.
bool elf32_arm_release_cached_data(qel *file);
bool elf32_arm_swap_symbol_in_branch(qel *file, const void *external,
                                     const void *shndx_entry,
                                     Elf_Internal_Sym *out);
void elf32_arm_swap_symbol_out_branch(qel *file, const Elf_Internal_Sym *symbol,
                                      void *external, void *shndx_entry);
bool elf32_arm_set_machine_on_open(qel *file);
uint64_t elf32_arm_machine_from_attributes(qel *file);
void elf32_arm_keep_mapping_symbol(qel *file, asymbol *symbol);
int elf32_arm_adjust_symbol_type(Elf_Internal_Sym *symbol, int type);
bool elf32_arm_make_processor_section(qel *file, Elf_Internal_Shdr *header,
                                      const char *name, int index);
bool elf32_arm_purecode_section_flag(const Elf_Internal_Shdr *header);
bool elf32_arm_fix_section_type(qel *file, Elf_Internal_Shdr *header,
                                asection *section);
bool elf32_arm_accept_symbol_in_link(qel *file, qel_link_info *link,
                                     Elf_Internal_Sym *symbol,
                                     const char **name, flagword *flags,
                                     asection **section, qel_vma *value);
bool elf32_arm_is_special_symbol(qel *file, asymbol *symbol);
bool elf32_arm_get_inlined_caller(qel *file, const char **file_name,
                                  const char **function, unsigned int *line);
qel_size_type elf32_arm_function_symbol_size(asymbol *symbol,
                                             asection *section,
                                             qel_vma *address);
bool elf32_arm_fdpic_skip_section_dynsym(qel *output, qel_link_info *link,
                                         asection *section);
flagword elf32_arm_section_flag_for_name(char *name);
bool elf32_arm_alloc_local_symbol_arrays(qel *file);

qel_link_symbol_table *elf32_arm_new_linker_table(qel *output);
qel_link_symbol_table *elf32_arm_fdpic_new_linker_table(qel *output);
void elf32_arm_merge_indirect_symbol(qel_link_info *link, elf_link_hash_entry *direct,
                                     elf_link_hash_entry *indirect);

// ---- PLT synthetic symbols ----
long elf32_arm_make_plt_symbols(qel *file, long count, asymbol **symbols,
                                long dynamic_count, asymbol **dynamic_symbols,
                                asymbol **result);
long elf32_arm_plt_header_size(qel *file, const qel_byte *contents,
                               qel_size_type size);
qel_vma elf32_arm_plt_entry_address(qel_vma index, const asection *plt,
                                    const arelent *relocation);

// ---- private flags and attributes ----
bool elf32_arm_copy_file_flags(qel *input, qel *output);
bool elf32_arm_merge_file_flags(qel *input, qel_link_info *link);
// Architecture names by Tag_CPU_arch 0-22.
extern const char *const arm_cpu_arch_names[23];
bool elf32_arm_store_e_flags(qel *file, flagword flags);
bool elf32_arm_print_e_flags(qel *file, void *stream);
int elf32_arm_attribute_value_kind(int tag);
int elf32_arm_attribute_output_order(int position);
bool elf32_arm_report_unknown_attribute(qel *file, int tag);

// ---- core notes ----
bool elf32_arm_read_prstatus(qel *file, Elf_Internal_NoteEntry *note);
bool elf32_arm_read_psinfo(qel *file, Elf_Internal_NoteEntry *note);
char *elf32_arm_emit_core_note(qel *file, char *buffer, int *size, int type,
                               ...);

// ---- relocation descriptions ----
const reloc_howto_type *elf32_arm_howto_from_type(unsigned type);
const reloc_howto_type *elf32_arm_howto_for_code(qel *file,
                                                 qel_reloc_code_real_type code);
const reloc_howto_type *elf32_arm_howto_for_name(qel *file, const char *name);
bool elf32_arm_set_reloc_howto(qel *file, arelent *entry,
                               Elf_Internal_Rela *rela);

extern const elf_backend_data elf32_arm_backend_record;
extern const elf_backend_data elf32_arm_fdpic_backend_record;
extern const qel_target_vector arm_elf32_le_vec;
extern const qel_target_vector arm_elf32_be_vec;
extern const qel_target_vector arm_elf32_fdpic_le_vec;
extern const qel_target_vector arm_elf32_fdpic_be_vec;
