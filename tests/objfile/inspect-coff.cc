// PE/COFF facts of the inspection command's default mode, after the
// sections and symbols: the file header flags, the image base and entry
// RVA of images, the build id, each section's characteristics and virtual
// size, and each symbol's storage class, section number and aux count.
// Nothing is printed for other flavours.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "objfile/coff/coff-internal.h"
#include "objfile/qel.h"

void print_coff_facts(qel *file) {
  if (file->target->flavour != FLAVOUR_COFF || !file->format_data) return;
  const pe_file_data *pe = pe_data(file);
  printf("coff file flags: 0x%x\n", pe->real_file_flags);
  if (coff_file_is_image(file)) {
    printf("coff image base: 0x%" PRIx64 "\n", pe->extras.image_base);
    printf("coff entry rva: 0x%" PRIx64 "\n", pe->extras.entry);
    printf("coff dll: %d\n", pe->dll);
  }
  if (file->build_id) {
    printf("build id: ");
    for (uint64_t i = 0; i < file->build_id->size; i++)
      printf("%02x", file->build_id->data[i]);
    printf("\n");
  }
  for (asection *s = file->sections_first; s; s = s->next) {
    const coff_section_data *cs = coff_section_data_of(s);
    if (!cs || !cs->pe) continue;
    printf("coff section %s characteristics=0x%x virtual_size=0x%" PRIx64 "%s%s\n",
           s->name, cs->pe->characteristics, cs->pe->virtual_size,
           cs->comdat ? " comdat=" : "", cs->comdat ? cs->comdat->name : "");
  }
  long bytes = file->target->symbol_table_bytes(file);
  if (bytes <= 0) return;
  std::vector<asymbol *> symbols(size_t(bytes) / sizeof(asymbol *) + 1);
  long count = file->target->read_symbols(file, symbols.data());
  for (long i = 0; i < count; i++) {
    const combined_entry_type *native = coff_symbol_of(symbols[size_t(i)])->native;
    if (!native || !native->is_sym) continue;
    printf("coff symbol %s class=%u section=%d aux=%u\n", symbols[size_t(i)]->name,
           native->u.syment.storage_class, native->u.syment.section_number,
           native->u.syment.aux_count);
  }
}
