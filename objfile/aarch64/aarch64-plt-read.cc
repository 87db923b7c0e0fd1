// Synthetic "name@plt" symbols of AArch64 files being read: the PLT kind
// (plain, BTI, PAC or both) learnt from the dynamic section, and the entry
// addresses that follow from it.  One body serves ELF64 and ILP32.
#include "objfile/aarch64/aarch64-read-hooks.h"

#include <cstdlib>

#include "objfile/aarch64/elf-aarch64.h"
#include "objfile/elf/elf-synthetic.h"
#include "objfile/qel-section.h"

namespace {

constexpr uint64_t DT_FLAGS_1 = 0x6ffffffb;
constexpr uint64_t DF_1_PIE = 0x08000000;
constexpr uint64_t DT_AARCH64_BTI_PLT = 0x70000001;
constexpr uint64_t DT_AARCH64_PAC_PLT = 0x70000003;
// Separate bits, since a file can carry both tags.
constexpr uint32_t PLT_BTI = 1, PLT_PAC = 2;
constexpr qel_vma PLT_HEADER_BYTES = 32;

// Skips the 32-byte header, then steps by the entry size. For a PLT at 0x1000, index 2 is at
// 0x1040 with 16-byte entries and at 0x1050 with 24-byte ones.
qel_vma plt_entry_address(qel_vma index, const asection *plt) {
  const qel *file = plt->owner;
  qel_vma entry = 16;
  // The kind is known only after make_plt_symbols has stored it in the file data; a section
  // without an AArch64 owner is taken to have plain entries.
  if (file && qel_is_aarch64_elf(file)) {
    const elf_aarch64_file_data *data = elf_aarch64_tdata(file);
    uint32_t kind = data->plt_type;
    // A position-independent executable has the same ELF type as a shared library, so the flag
    // from the dynamic section has to tell them apart. BTI alone lengthens entries only in
    // executables; PAC does so in either.
    bool executable = elf_elfheader(file)->e_type == ET_EXEC || data->dynamic_pie;
    if ((kind & PLT_PAC) || (kind == PLT_BTI && executable)) entry = 24;
  }
  return plt->vma + PLT_HEADER_BYTES + index * entry;
}

// Reads the dynamic section for the PLT kind before asking for the symbols. The instances differ
// only in the size and decoding of a dynamic entry.
template <const elf_aarch64_params &params>
long make_plt_symbols(qel *file, long count, asymbol **symbols,
                      long dynamic_count, asymbol **dynamic_symbols,
                      asymbol **result) {
  uint32_t kind = 0;
  bool pie = false;
  asection *dynamic = qel_section_named(file, ".dynamic");
  qel_byte *contents = nullptr;
  // A missing, too short or unreadable section is no error: the kind stays 0, which means plain
  // 16-byte entries.
  if (dynamic && dynamic->size >= params.dyn_bytes &&
      qel_malloc_and_get_section(file, dynamic, &contents)) {
    const elf_class_info *cls = params.class_info;
    // The bound leaves out a partial entry at the end: 40 bytes of 16-byte entries are read at 0
    // and 16 only.
    for (qel_size_type at = 0; at + params.dyn_bytes <= dynamic->size;
         at += params.dyn_bytes) {
      Elf_Internal_DynEntry e;
      cls->decode_dyn(file, contents + at, &e);
      if (e.d_tag == DT_AARCH64_BTI_PLT) kind |= PLT_BTI;
      if (e.d_tag == DT_AARCH64_PAC_PLT) kind |= PLT_PAC;
      // The PLT tags accumulate in `kind`, while a later flags entry replaces what an earlier one
      // gave.
      if (e.d_tag == DT_FLAGS_1) pie = (e.d_val & DF_1_PIE) != 0;
    }
    free(contents);
  }
  if (qel_is_aarch64_elf(file)) {
    // Stored before the symbols are made, because plt_entry_address reads both fields. They are
    // written even when no tag was found, so values from an earlier call do not linger.
    elf_aarch64_tdata(file)->plt_type = kind;
    elf_aarch64_tdata(file)->dynamic_pie = pie;
  }
  return _qel_elf_plt_symbols(file, count, symbols, dynamic_count,
                              dynamic_symbols, result);
}

}  // namespace

// The address follows from index and section alone, so the relocation argument goes unused.
qel_vma elf64_aarch64_plt_entry_address(qel_vma index, const asection *plt,
                                        const arelent *) {
  return plt_entry_address(index, plt);
}
qel_vma elf32_aarch64_plt_entry_address(qel_vma index, const asection *plt,
                                        const arelent *) {
  return plt_entry_address(index, plt);
}
long elf64_aarch64_make_plt_symbols(qel *file, long count, asymbol **symbols,
                                    long dynamic_count, asymbol **dynamic_symbols,
                                    asymbol **result) {
  return make_plt_symbols<elf64_aarch64_params>(file, count, symbols,
                                                dynamic_count, dynamic_symbols,
                                                result);
}
long elf32_aarch64_make_plt_symbols(qel *file, long count, asymbol **symbols,
                                    long dynamic_count, asymbol **dynamic_symbols,
                                    asymbol **result) {
  return make_plt_symbols<elf32_aarch64_params>(file, count, symbols,
                                                dynamic_count, dynamic_symbols,
                                                result);
}
