// The --relocs mode of the inspection command: every section's relocations
// (offset, type name, symbol, addend) and then the dynamic relocations, one
// a line, in the order the library reads them.  A relocation without a
// symbol shows "-"; offsets are the library's (section-relative in
// executables for static relocations; the heading gives the section's
// address).  Sections of ELF files that carry
// secondary relocations show those after a "secondary" heading.
//
//   qel-inspect --relocs [-t TARGET] FILE
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "objfile/elf/elf-relocs.h"
#include "inspect-open.h"
#include "objfile/qel.h"

namespace {

// Static relocations are read section by section against one table of symbols, then dynamic ones
// against a second table, and both go through a single line printer that also serves secondary
// relocation sections. An arelent holds a pointer to a symbol pointer, so the symbol vectors have
// to stay alive until the lines are printed. A failed table read turns the exit status to 1
// without ending the walk, so one unreadable section doesn't hide the rest.
void print_entry(const arelent *r) {
  const asymbol *symbol = r->symbol ? *r->symbol : nullptr;
  const char *name = "-";
  // A relocation against the absolute section counts as having no symbol; it is known by the
  // address of the symbol slot, not by name. An empty name prints as a pair of quotes so the line
  // keeps its number of fields.
  if (symbol && r->symbol != &QEL_ABS_SECTION->section_symbol)
    name = symbol->name && *symbol->name ? symbol->name : "\"\"";
  // Reading the addend as signed gives a sign and a magnitude: 0xfffffffffffffffc becomes -4 and
  // prints as "-0x4".
  int64_t addend = int64_t(r->addend);
  printf("  0x%016" PRIx64 " %s %s %s0x%" PRIx64 "\n", r->address,
         r->howto && r->howto->name ? r->howto->name : "(none)", name,
         addend < 0 ? "-" : "+",
         addend < 0 ? uint64_t(-addend) : uint64_t(addend));
}

void print_secondary(qel *file, asection *target) {
  if (target->owner->target->flavour != FLAVOUR_ELF) return;
  for (asection *s = file->sections_first; s; s = s->next) {
    uint64_t count = 0;
    const elf_section_info *info = elf_section_data(s);
    if (!info || info->this_hdr.sh_type != SECONDARY_RELOC_TYPE) continue;
    const arelent *entries = qel_elf_secondary_relocs(s, &count);
    if (!entries) continue;
    // sh_info holds the index of the section the entries apply to, so for a target with index 5
    // only tables with sh_info 5 are printed.
    if (info->this_hdr.sh_info != unsigned(elf_section_data(target)->this_idx))
      continue;
    printf("secondary relocations of %s in %s: %" PRIu64 "\n", target->name,
           s->name, count);
    for (uint64_t i = 0; i < count; i++) print_entry(&entries[i]);
  }
}

}  // namespace

// -1 when the command line asks for another mode.
int inspect_relocs(int argc, char **argv) {
  if (argc < 2 || strcmp(argv[1], "--relocs") != 0) return -1;
  const char *target_name = nullptr;
  const char *path = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "-t") == 0 && i + 1 < argc)
      target_name = argv[++i];
    else
      path = argv[i];
  }
  if (!path) {
    return inspect_usage("--relocs", stderr);
  }
  qel *file = qel_open_read(path, target_name);
  if (!file || !qel_identify_format(file, FORMAT_OBJECT)) {
    qel_print_error(path);
    if (file) qel_close_file(file);
    return 1;
  }
  int status = 0;
  printf("target: %s\n", file->target->name);
  // The single null slot gives read_relocs a valid array even when the file has no symbols.
  std::vector<asymbol *> symbols(1);
  long bytes = file->target->symbol_table_bytes(file);
  if (bytes > 0) {
    // The extra slot leaves room past the last whole pointer: 24 bytes of 8-byte pointers give 4
    // slots.
    symbols.resize(bytes / sizeof(asymbol *) + 1);
    if (file->target->read_symbols(file, symbols.data()) < 0) status = 1;
  }
  for (asection *s = file->sections_first; s; s = s->next) {
    long room = file->target->reloc_table_bytes(file, s);
    if (room < 0) {
      printf("relocations of %s: error (%s)\n", s->name,
             qel_error_text(qel_last_error()));
      status = 1;
      continue;
    }
    std::vector<arelent *> relocs(room / sizeof(arelent *) + 1);
    long count = file->target->read_relocs(file, s, relocs.data(),
                                           symbols.data());
    if (count < 0) {
      printf("relocations of %s: error (%s)\n", s->name,
             qel_error_text(qel_last_error()));
      status = 1;
      continue;
    }
    if (count > 0) {
      printf("relocations of %s at 0x%" PRIx64 ": %ld\n", s->name, s->vma,
             count);
      for (long i = 0; i < count; i++) print_entry(relocs[i]);
    }
    // Reached for a count of 0 too, so a section with nothing but secondary relocations still
    // shows them.
    print_secondary(file, s);
  }
  // A negative size here just leaves out the dynamic part; unlike a failed read below, it doesn't
  // change the status.
  long room = file->target->dynamic_reloc_table_bytes(file);
  if (room >= 0) {
    std::vector<asymbol *> dynamic(1);
    long dbytes = file->target->dynamic_symbol_table_bytes(file);
    if (dbytes > 0) {
      dynamic.resize(dbytes / sizeof(asymbol *) + 1);
      if (file->target->read_dynamic_symbols(file, dynamic.data()) < 0)
        status = 1;
    }
    std::vector<arelent *> relocs(room / sizeof(arelent *) + 1);
    long count = file->target->read_dynamic_relocs(file, relocs.data(),
                                                   dynamic.data());
    if (count < 0) {
      printf("dynamic relocations: error (%s)\n",
             qel_error_text(qel_last_error()));
      status = 1;
    } else {
      printf("dynamic relocations: %ld\n", count);
      for (long i = 0; i < count; i++) print_entry(relocs[i]);
    }
  }
  if (!qel_close_file(file)) status = 1;
  return status;
}
