// The printout of an ELF file's private data in its fixed text layout:
// "Program Header:" with one two-line entry per segment, "Dynamic
// Section:" with one line per tag up to DT_NULL, then the version
// definitions and references of the file's version tables.
#include "objfile/elf/elf-print.h"

#include <cstdlib>
#include <cstring>

#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-versions.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-util.h"

namespace {

// Prints an ELF file's program headers, dynamic section and symbol versions as text to a stdio
// stream. The entry point at the end runs the three printers in that order and stops at the first
// failure, so text already written stays in the stream. Each printer treats an absent table as
// nothing to print, not as an error. Numbers without a known name are formatted into a small
// buffer owned by the calling loop, so such a name is valid for one iteration only.
const char *segment_type_name(uint64_t type, char *buffer, size_t size) {
  static constexpr struct {
    uint64_t type;
    const char *name;
  } names[] = {
      {0, "NULL"},           {1, "LOAD"},          {2, "DYNAMIC"},
      {3, "INTERP"},         {4, "NOTE"},          {5, "SHLIB"},
      {6, "PHDR"},           {7, "TLS"},           {0x6474e550, "EH_FRAME"},
      {0x6474e551, "STACK"}, {0x6474e552, "RELRO"}, {0x6474e554, "SFRAME"},
  };
  for (const auto &n : names)
    if (n.type == type) return n.name;
  snprintf(buffer, size, "0x%lx", (unsigned long)type);
  return buffer;
}

// `string` marks tags whose value is an offset into the linked string table; the values of other
// tags are printed as hexadecimal numbers.
struct dynamic_tag {
  uint64_t tag;
  const char *name;
  bool string;
};

constexpr dynamic_tag dynamic_tags[] = {
    {1, "NEEDED", true},           {2, "PLTRELSZ", false},
    {3, "PLTGOT", false},          {4, "HASH", false},
    {5, "STRTAB", false},          {6, "SYMTAB", false},
    {7, "RELA", false},            {8, "RELASZ", false},
    {9, "RELAENT", false},         {10, "STRSZ", false},
    {11, "SYMENT", false},         {12, "INIT", false},
    {13, "FINI", false},           {14, "SONAME", true},
    {15, "RPATH", true},           {16, "SYMBOLIC", false},
    {17, "REL", false},            {18, "RELSZ", false},
    {19, "RELENT", false},         {20, "PLTREL", false},
    {21, "DEBUG", false},          {22, "TEXTREL", false},
    {23, "JMPREL", false},         {24, "BIND_NOW", false},
    {25, "INIT_ARRAY", false},     {26, "FINI_ARRAY", false},
    {27, "INIT_ARRAYSZ", false},   {28, "FINI_ARRAYSZ", false},
    {29, "RUNPATH", true},         {30, "FLAGS", false},
    {32, "PREINIT_ARRAY", false},  {33, "PREINIT_ARRAYSZ", false},
    {35, "RELRSZ", false},         {36, "RELR", false},
    {37, "RELRENT", false},        {0x6ffffdf8, "CHECKSUM", false},
    {0x6ffffdf9, "PLTPADSZ", false}, {0x6ffffdfa, "MOVEENT", false},
    {0x6ffffdfb, "MOVESZ", false}, {0x6ffffdfc, "FEATURE", false},
    {0x6ffffdfd, "POSFLAG_1", false}, {0x6ffffdfe, "SYMINSZ", false},
    {0x6ffffdff, "SYMINENT", false}, {0x6ffffef5, "GNU_HASH", false},
    {0x6ffffefa, "CONFIG", true},  {0x6ffffefb, "DEPAUDIT", true},
    {0x6ffffefc, "AUDIT", true},   {0x6ffffefd, "PLTPAD", false},
    {0x6ffffefe, "MOVETAB", false}, {0x6ffffeff, "SYMINFO", false},
    {0x6ffffff0, "VERSYM", false}, {0x6ffffff9, "RELACOUNT", false},
    {0x6ffffffa, "RELCOUNT", false}, {0x6ffffffb, "FLAGS_1", false},
    {0x6ffffffc, "VERDEF", false}, {0x6ffffffd, "VERDEFNUM", false},
    {0x6ffffffe, "VERNEED", false}, {0x6fffffff, "VERNEEDNUM", false},
    {0x7ffffffd, "AUXILIARY", true}, {0x7ffffffe, "USED", false},
    {0x7fffffff, "FILTER", true},
};

void print_program_headers(qel *file, FILE *out) {
  const elf_file_data *data = elf_tdata(file);
  // A file without segments gets no heading either.
  if (!data->phdr || data->elf_header.e_phnum == 0) return;
  fputs("\nProgram Header:\n", out);
  for (uint32_t i = 0; i < data->elf_header.e_phnum; i++) {
    const Elf_Internal_ProgramHeader &p = data->phdr[i];
    char buffer[32];
    fprintf(out, "%8s off    0x", segment_type_name(p.p_type, buffer, sizeof buffer));
    qel_print_address(file, out, p.p_offset);
    fputs(" vaddr 0x", out);
    qel_print_address(file, out, p.p_vaddr);
    fputs(" paddr 0x", out);
    qel_print_address(file, out, p.p_paddr);
    fprintf(out, " align 2**%u\n", qel_ceil_log2(p.p_align));
    fputs("         filesz 0x", out);
    qel_print_address(file, out, p.p_filesz);
    fputs(" memsz 0x", out);
    qel_print_address(file, out, p.p_memsz);
    // The low three bits become letters, so a value of 5 prints as "r-x".
    fprintf(out, " flags %c%c%c", (p.p_flags & 4) ? 'r' : '-',
            (p.p_flags & 2) ? 'w' : '-', (p.p_flags & 1) ? 'x' : '-');
    // Bits beyond those three would otherwise go unseen, so they follow in hexadecimal: 0x100005
    // prints "r-x 100000".
    if (p.p_flags & ~uint64_t(7))
      fprintf(out, " %lx", (unsigned long)(p.p_flags & ~uint64_t(7)));
    fputc('\n', out);
  }
}

bool print_dynamic_section(qel *file, FILE *out) {
  asection *section = qel_section_named(file, ".dynamic");
  // A missing or contentless section is a success, which lets the caller go on to the version
  // tables.
  if (!section || !(section->flags & SECTION_HAS_CONTENTS)) return true;
  fputs("\nDynamic Section:\n", out);
  qel_byte *contents = nullptr;
  if (!_qel_elf_fetch_section_contents(file, section, &contents)) return false;
  // Every return after the fetch has succeeded must call this, the error paths included.
  auto release = [&]() { _qel_elf_release_section_contents(section, contents); };
  elf_section_info *info = elf_section_data(section);
  // A zero this_idx counts as not set, and the index is then looked up from the section itself.
  unsigned index = info && info->this_idx ? unsigned(info->this_idx)
                                          : _qel_elf_index_of_section(file, section);
  // The index is used on elf_sect_ptr just below, so it has to be checked against the section
  // count first.
  if (index == SHN_BAD || index >= elf_numsections(file)) {
    release();
    return false;
  }
  // For a dynamic section sh_link holds the index of the string table that its string-valued tags
  // refer to.
  const unsigned link = elf_tdata(file)->elf_sect_ptr[index]->sh_link;
  const elf_class_info *cls = elf_class_of(file);
  const elf_backend_data *bed = get_elf_backend_data(file);
  // The first test keeps the unsigned subtraction from wrapping when the section is smaller than
  // one entry. With 16-byte entries and 40 bytes, entries at 0 and 16 are read and the last 8
  // bytes are ignored.
  for (uint64_t at = 0; section->size >= cls->dyn_bytes &&
                        at <= section->size - cls->dyn_bytes;
       at += cls->dyn_bytes) {
    Elf_Internal_DynEntry e;
    cls->decode_dyn(file, contents + at, &e);
    // Tag 0 ends the table, so padding entries after it are not printed.
    if (e.d_tag == 0) break;
    const dynamic_tag *known = nullptr;
    for (const dynamic_tag &t : dynamic_tags)
      if (t.tag == e.d_tag) known = &t;
    char buffer[32];
    const char *name = known ? known->name : nullptr;
    // The back end is asked only about tags the table lacks. `known` stays null for these, so
    // their values print as numbers even when a name is found.
    if (!name && bed->dynamic_tag_name) name = bed->dynamic_tag_name(file, e.d_tag);
    // An empty name is treated like a missing one, and the tag number stands in for it.
    if (!name || !*name) {
      snprintf(buffer, sizeof buffer, "%#lx", (unsigned long)e.d_tag);
      name = buffer;
    }
    fprintf(out, "  %-20s ", name);
    if (known && known->string) {
      // An unresolvable string ends the printout with a failure; the tag name is already on the
      // line by then.
      const char *text = qel_elf_lookup_string(file, link, e.d_val);
      if (!text) {
        release();
        return false;
      }
      fputs(text, out);
    } else {
      fputs("0x", out);
      qel_print_address(file, out, e.d_val);
    }
    fputc('\n', out);
  }
  release();
  return true;
}

// Keeps a null name away from the %s conversions, so one bad entry does not stop the listing.
const char *or_corrupt(const char *name) { return name ? name : "<corrupt>"; }

bool print_versions(qel *file, FILE *out) {
  const elf_file_data *data = elf_tdata(file);
  // The tables are read only when the file has such a section whose list is not loaded yet; lists
  // loaded earlier are reused.
  if (((data->dynverdef_section != 0 && !data->verdef) ||
       (data->dynverref_section != 0 && !data->verref)) &&
      !_qel_elf_read_version_tables(file, false))
    return false;
  if (data->dynverdef_section != 0) {
    fputs("\nVersion definitions:\n", out);
    for (const Elf_Internal_VersionDef *d = data->verdef; d; d = d->vd_nextdef) {
      fprintf(out, "%d 0x%2.2x 0x%8.8lx %s\n", d->vd_ndx, d->vd_flags,
              (unsigned long)d->vd_hash, or_corrupt(d->vd_nodename));
      // The first auxiliary entry names the definition itself, which the line above already shows.
      // The tab-indented line therefore starts at the second entry, the first parent, and is left
      // out when there is none.
      if (d->vd_auxptr && d->vd_auxptr->vda_nextptr) {
        fputc('\t', out);
        for (const Elf_Internal_VersionDefAux *a = d->vd_auxptr->vda_nextptr; a;
             a = a->vda_nextptr)
          fprintf(out, "%s ", or_corrupt(a->vda_nodename));
        fputc('\n', out);
      }
    }
  }
  if (data->dynverref_section != 0) {
    fputs("\nVersion References:\n", out);
    for (const Elf_Internal_VersionNeed *n = data->verref; n; n = n->vn_nextref) {
      fprintf(out, "  required from %s:\n", or_corrupt(n->vn_filename));
      // One line per version needed from that file: hash, flags, then vna_other in decimal with at
      // least two digits, so 3 prints as "03".
      for (const Elf_Internal_VersionNeedAux *a = n->vn_auxptr; a; a = a->vna_nextptr)
        fprintf(out, "    0x%8.8lx 0x%2.2x %2.2d %s\n", (unsigned long)a->vna_hash,
                a->vna_flags, a->vna_other, or_corrupt(a->vna_nodename));
    }
  }
  return true;
}

}  // namespace

bool _qel_elf_print_file_private_data(qel *file, void *stream) {
  FILE *out = static_cast<FILE *>(stream);
  print_program_headers(file, out);
  // The && skips the version tables once the dynamic section has failed.
  return print_dynamic_section(file, out) && print_versions(file, out);
}
