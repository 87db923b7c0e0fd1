// What a shared input brings to an ELF link besides its symbols: the
// names of its .dynamic section (DT_SONAME, DT_NEEDED, DT_RUNPATH/DT_RPATH,
// DT_AUDIT, the PIE bit of DT_FLAGS_1), the read-only marking of its RELRO
// sections, the as-needed snapshot that undoes an input nobody needed (or
// one that failed half-way), and the weak-alias and non-default-version
// passes that run after an input's symbols are in the table.
#pragma once

#include <cstdint>
#include <vector>

#include "objfile/elf-link/elf-link-hash.h"

// Bits of a shared input's dyn_lib_class.
constexpr unsigned ELF_DYN_AS_NEEDED = 1, ELF_DYN_DT_NEEDED = 2, ELF_DYN_NO_ADD_NEEDED = 4,
                   ELF_DYN_NO_NEEDED = 8;

// The strings of a shared input's .dynamic that stay with the input.
struct elf_shared_dynamic {
  const char *soname = nullptr;
  const char *audit = nullptr;
};

// Reads the .dynamic section of a shared input (when it has one): the
// DT_NEEDED names join the table's needed list, the DT_RUNPATH (else
// DT_RPATH) strings its runpath list.  False with the error set when the
// section or one of its strings cannot be read.
bool _qel_elf_read_shared_dynamic(qel *input, qel_link_info *link, elf_shared_dynamic *out);

// Every allocated section lying wholly inside the input's last
// PT_GNU_RELRO segment becomes read-only.
void _qel_elf_mark_relro_sections(qel *input);

// Has a shared input already loaded into the link this soname?
bool _qel_elf_soname_loaded(const elf_linker_hash_table *htab, const char *soname);

// The state of the link table before an as-needed input: restore() puts
// the buckets, every entry, the undefined list and the dynamic string
// pool back as they were and releases what the input added to the table's
// arena.  The snapshot lives only while the input is processed.
class elf_as_needed_snapshot {
 public:
  elf_as_needed_snapshot() = default;
  elf_as_needed_snapshot(const elf_as_needed_snapshot &) = delete;
  elf_as_needed_snapshot &operator=(const elf_as_needed_snapshot &) = delete;
  ~elf_as_needed_snapshot();

  bool take(elf_linker_hash_table *htab);
  void restore();
  bool taken() const { return htab_ != nullptr; }

 private:
  void release();

  elf_linker_hash_table *htab_ = nullptr;
  qel_hash_entry **bucket_array_ = nullptr;
  std::vector<qel_hash_entry *> buckets_;
  uint32_t size_ = 0, count_ = 0, entry_size_ = 0;
  qel_link_hash_entry *undefs_ = nullptr, *undefs_tail_ = nullptr;
  std::vector<unsigned char> entry_bytes_;
  std::vector<qel_hash_entry *> entries_;
  std::vector<std::pair<qel_link_common *, qel_link_common>> commons_;
  void *arena_marker_ = nullptr;
  bool dynamic_sections_made_ = false;
  void *strings_ = nullptr;
};

// The weak definitions (of no function) of a shared input find their
// strong alias among the input's definitions at the same place.
bool _qel_elf_link_weak_aliases(qel_link_info *link, elf_link_hash_entry **hashes,
                                uint64_t count, const std::vector<elf_link_hash_entry *> &weak);

// A regular input's definitions under a non-default version (name@V):
// the bare name, when it is defined the same way, becomes a hidden
// indirect entry leading to the versioned one.
void _qel_elf_fold_nondefault_versions(qel_link_info *link, elf_link_hash_entry **hashes,
                                       uint64_t count,
                                       const std::vector<elf_link_hash_entry *> &versioned);
