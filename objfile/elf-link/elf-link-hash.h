// The ELF link hash table and its entries: the table every ELF link keeps
// its global symbols in (machine back ends extend it), the entry record
// with its flag word, and the single-entry operations the rest of the ELF
// linking support shares (indirect folding, forcing local, hiding, index
// lookups, the archive-member lookup and the two binding predicates).
#pragma once

#include <cstdint>

#include "objfile/elf-link/elf-stabs.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-link-generic.h"

struct elf_string_pool;
struct sframe_encoder_ctx;

// Per-section counts of the dynamic relocations one symbol needs.
struct elf_dyn_relocs {
  elf_dyn_relocs *next;
  asection *section;  // input section holding the relocations
  uint64_t count;     // all of them
  uint64_t pc_count;  // the PC-relative ones
};

// Bits of elf_link_hash_entry::flags (the type, st_other and machine byte
// fill bits 0-23).
enum : uint64_t {
  ELF_LINK_TYPE_MASK = 0xff,
  ELF_LINK_OTHER_SHIFT = 8,
  ELF_LINK_MACHINE_SHIFT = 16,
  ELF_LINK_REF_FROM_OBJECT = 1ull << 24,
  ELF_LINK_DEF_IN_OBJECT = 1ull << 25,
  ELF_LINK_REF_FROM_SHARED = 1ull << 26,
  ELF_LINK_DEF_IN_SHARED = 1ull << 27,
  ELF_LINK_STRONG_REF_FROM_OBJECT = 1ull << 28,
  ELF_LINK_STRONG_REF_FROM_PLUGIN = 1ull << 29,
  ELF_LINK_DYNAMIC_ADJUSTED = 1ull << 30,
  ELF_LINK_NEEDS_COPY = 1ull << 31,
  ELF_LINK_NEEDS_PLT = 1ull << 32,
  ELF_LINK_NON_ELF = 1ull << 33,
  ELF_LINK_VERSION_SHIFT = 34,  // 2 bits: elf_link_version_kind
  ELF_LINK_EMPTY_VERSION = 1ull << 36,
  ELF_LINK_FORCED_LOCAL = 1ull << 37,
  ELF_LINK_FORCED_DYNAMIC = 1ull << 38,
  ELF_LINK_GC_MARK = 1ull << 39,
  ELF_LINK_REF_OUTSIDE_GOT = 1ull << 40,
  ELF_LINK_DYNAMIC_DEF = 1ull << 41,
  ELF_LINK_STRONG_REF_FROM_SHARED = 1ull << 42,
  ELF_LINK_ADDRESS_EQUALITY_NEEDED = 1ull << 43,
  ELF_LINK_UNIQUE_GLOBAL = 1ull << 44,
  ELF_LINK_PROTECTED_DEF = 1ull << 45,
  ELF_LINK_START_STOP = 1ull << 46,
  ELF_LINK_IS_WEAK_ALIAS = 1ull << 47,
  ELF_LINK_HAS_RELOC = 1ull << 48,
};

enum elf_link_version_kind : unsigned int {
  ELF_VERSION_UNKNOWN = 0,
  ELF_VERSION_NONE = 1,
  ELF_VERSION_DEFAULT = 2,  // "@@", or a shared input's default version
  ELF_VERSION_HIDDEN = 3,   // a single "@"
};

union elf_link_refcount {
  int64_t refcount;  // while relocations are scanned
  int64_t offset;    // after sizing; -1 for none
  void *list;        // back ends may keep a list here
};

struct elf_link_hash_entry {
  qel_link_hash_entry root;
  int64_t symtab_index;
  int64_t dynamic_index;  // -1: not dynamic
  elf_link_refcount got;
  elf_link_refcount plt;
  uint64_t size;
  elf_dyn_relocs *dyn_relocs;
  uint64_t flags;
  uint64_t dynstr_index;
  union {
    elf_link_hash_entry *alias;  // next weak alias, while adding symbols
    uint64_t hash;               // System V hash of the name, later
  } alias_or_hash;
  void *version_info;
  void *vtable_info;

  unsigned type() const { return unsigned(flags & ELF_LINK_TYPE_MASK); }
  unsigned other() const { return unsigned(flags >> ELF_LINK_OTHER_SHIFT) & 0xff; }
  unsigned visibility() const { return other() & 3; }
  unsigned machine_byte() const {
    return unsigned(flags >> ELF_LINK_MACHINE_SHIFT) & 0xff;
  }
  unsigned version_kind() const {
    return unsigned(flags >> ELF_LINK_VERSION_SHIFT) & 3;
  }
  bool has(uint64_t bits) const { return (flags & bits) != 0; }
  void set_type(unsigned t) { flags = (flags & ~uint64_t(0xff)) | (t & 0xff); }
  void set_other(unsigned o) {
    flags = (flags & ~(uint64_t(0xff) << ELF_LINK_OTHER_SHIFT)) |
            (uint64_t(o & 0xff) << ELF_LINK_OTHER_SHIFT);
  }
  void set_machine_byte(unsigned m) {
    flags = (flags & ~(uint64_t(0xff) << ELF_LINK_MACHINE_SHIFT)) |
            (uint64_t(m & 0xff) << ELF_LINK_MACHINE_SHIFT);
  }
  void set_version_kind(unsigned k) {
    flags = (flags & ~(uint64_t(3) << ELF_LINK_VERSION_SHIFT)) |
            (uint64_t(k & 3) << ELF_LINK_VERSION_SHIFT);
  }
};

struct elf_needed_entry {
  elf_needed_entry *next;
  qel *file;
  const char *name;
};

struct elf_local_dynamic_entry {
  elf_local_dynamic_entry *next;
  qel *file;
  uint64_t symbol_index;
  uint64_t dynamic_index;
  Elf_Internal_Sym isym;  // st_name: dynstr entry; st_info: type only
};

struct elf_loaded_entry {
  elf_loaded_entry *next;
  qel *file;
};

// Entries of the first-definition hash.
struct elf_first_hash_entry {
  qel_hash_entry root;
  qel *file;  // the input that defined the name first
};

// A walk over one input section's relocations (elf_reloc_cursor_init in
// elf-gc.h fills it); the index lookups read only the symbol counts.
struct elf_reloc_cursor {
  qel *file;
  uint64_t total_count;   // symbols of the file
  uint64_t local_count;   // of them local
  uint64_t global_offset; // index of the first global
  Elf_Internal_Rela *first = nullptr;  // NULL when the section has none
  Elf_Internal_Rela *current = nullptr;
  Elf_Internal_Rela *end = nullptr;
  uint32_t symbol_shift = 32;  // symbol index = r_info >> shift
  bool owns_relocs = false;    // `first` is not the section's cached array

  uint64_t symbol_index() const { return current->r_info >> symbol_shift; }
};

constexpr unsigned ELF_LOCAL_CACHE_SIZE = 32;
constexpr int32_t ELF_LOCAL_SECTION_NOT_LOCAL = -257;

struct elf_linker_hash_table {
  qel_link_symbol_table root;  // kind 1
  uint32_t target_id;
  bool dynamic_sections_made;
  bool dynamic_relocs_tagged;
  bool has_local_dynamic_symbols;
  bool section_dynsyms_always;
  bool has_ifunc_resolvers;
  bool pltgot_tag_wanted;
  bool jmprel_tag_wanted;
  bool backend_flag;  // the generic code leaves it alone
  bool has_empty_version;
  qel *dynamic_object;
  int64_t initial_got;
  int64_t initial_plt;
  int64_t no_got_offset;
  int64_t no_plt_offset;
  uint64_t dynamic_symbol_count;
  uint64_t local_dynamic_symbol_count;
  elf_string_pool *dynstr;
  void *symbol_queue;
  uint64_t symbol_queue_capacity;
  uint64_t bucket_count;
  elf_needed_entry *needed_list;
  asection *text_index_section;
  asection *data_index_section;
  elf_link_hash_entry *got_symbol;
  elf_link_hash_entry *plt_symbol;
  elf_link_hash_entry *dynamic_symbol;
  stab_link_info stabs;
  struct {
    bool compact;
    void *table;  // heap memory, its form chosen by `compact`
  } eh_frame_hdr;
  struct {
    sframe_encoder_ctx *encoder;
    asection *section;
  } sframe;
  elf_local_dynamic_entry *local_dynamic_list;
  elf_needed_entry *runpath_list;
  asection *tls_section;
  uint64_t tls_size;
  uint64_t tls_words[2];
  uint64_t tlsdesc_plt;  // non-zero once the back end made a TLS descriptor PLT entry
  uint32_t target_os;
  elf_loaded_entry *loaded_list;
  struct {
    qel *file;
    uint64_t indices[ELF_LOCAL_CACHE_SIZE];
    Elf_Internal_Sym symbols[ELF_LOCAL_CACHE_SIZE];
  } local_symbol_cache;
  qel_hash_table *first_hash;
  asection *sgot, *sgotplt, *srelgot, *splt, *srelplt, *sdynbss, *srelbss,
      *sdynrelro, *sreldynrelro, *igotplt, *iplt, *irelplt, *irelifunc,
      *dynsym, *srelrdyn, *dynamic, *interp;
};

constexpr uint32_t QEL_LINK_TABLE_ELF = 1;

// The ELF table of a link, or NULL when the link's table is not one.
inline elf_linker_hash_table *elf_link_table_of(const qel_link_info *link) {
  qel_link_symbol_table *t = link ? link->hash : nullptr;
  return t && t->kind == QEL_LINK_TABLE_ELF
             ? reinterpret_cast<elf_linker_hash_table *>(t)
             : nullptr;
}

// Follows indirect and warning links.
inline elf_link_hash_entry *elf_link_follow(elf_link_hash_entry *h) {
  while (h && (h->root.kind == LINK_HASH_INDIRECT ||
               h->root.kind == LINK_HASH_WARNING))
    h = reinterpret_cast<elf_link_hash_entry *>(h->root.u.i.link);
  return h;
}

// The entry defining `name` (indirections followed), or NULL when the
// name is not defined or weakly defined in the link.
qel_link_hash_entry *_qel_elf_defined_link_symbol(qel_link_info *link,
                                                  const char *name);

elf_linker_hash_table *_qel_elf_new_linker_table(qel *output);
bool _qel_elf_init_linker_table(elf_linker_hash_table *table, qel *output,
                                qel_hash_make_entry_fn entry_constructor,
                                uint32_t entry_size);
void _qel_elf_free_linker_table(qel *output);
qel_hash_entry *_qel_elf_new_linker_entry(qel_hash_entry *entry,
                                          qel_hash_table *table,
                                          const char *name);

void _qel_elf_move_indirect_entry(qel_link_info *link,
                                  elf_link_hash_entry *direct,
                                  elf_link_hash_entry *indirect);
void _qel_elf_make_symbol_local(qel_link_info *link, elf_link_hash_entry *entry,
                                bool force);
void _qel_elf_hide_linker_symbol(qel *output, qel_link_info *link,
                                 qel_link_hash_entry *entry);

elf_link_hash_entry *_qel_elf_hash_entry_for_index(
    elf_link_hash_entry **hashes, uint64_t index, uint64_t first_global,
    uint64_t count);
asection *_qel_elf_local_symbol_section(elf_reloc_cursor *cursor,
                                        uint64_t index);
asection *_qel_elf_cursor_symbol_section(elf_reloc_cursor *cursor,
                                         uint64_t index);

// NULL, the entry, or this value when memory ran out.
inline qel_link_hash_entry *const ELF_ARCHIVE_LOOKUP_FAILED =
    reinterpret_cast<qel_link_hash_entry *>(intptr_t(-1));
qel_link_hash_entry *_qel_elf_find_archive_symbol(qel *archive,
                                                  qel_link_info *link,
                                                  const char *name);
void _qel_elf_add_to_first_hash(qel *file, qel_link_info *link,
                                const char *name, bool copy);

// The output back end's function test on an ELF symbol type.
bool _qel_elf_link_type_is_function(const qel_link_info *link, unsigned type,
                                    const char *name);

bool _qel_elf_symbol_binds_locally(elf_link_hash_entry *entry,
                                   qel_link_info *link,
                                   bool protected_is_local);
bool _qel_elf_dynamic_symbol_test(elf_link_hash_entry *entry,
                                  qel_link_info *link,
                                  bool protected_is_dynamic);

// Accessors; NULL, 0 or nothing unless the table is ELF, resp. the file is
// an ELF object.
elf_needed_entry *qel_elf_needed_list(qel_link_info *link);
elf_needed_entry *qel_elf_runpath_list(qel_link_info *link);
const char *qel_elf_stored_soname(qel *file);
void qel_elf_set_stored_soname(qel *file, const char *name);
unsigned qel_elf_get_needed_class(qel *file);
void qel_elf_set_needed_class(qel *file, unsigned dyn_lib_class);
