// Test-only inspection command: opens a file through the object-file
// library (optionally with a named target), identifies it as an object and
// prints the chosen target, flavour, architecture, start address, every
// section and every symbol (with their PE/COFF facts for PE/COFF files).
// With --image OUT it also writes the contents
// of the loadable sections placed by load address, gaps zero-filled.
// The other modes live in inspect-*.cc; `kModes` below lists every mode
// with its arguments, and the usage message prints that list.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "inspect-open.h"
#include "objfile/qel.h"

namespace {

// The raw value comes first, so bits without a name in the table still show. Names follow in table
// order, a space before the first and commas after it, as in "ALLOC,LOAD,CODE".
void print_flags(flagword flags) {
  static constexpr struct {
    flagword bit;
    const char *name;
  } names[] = {
      {SECTION_ALLOCATED, "ALLOC"},   {SECTION_LOADED, "LOAD"},
      {SECTION_HAS_RELOCS, "RELOC"},  {SECTION_READ_ONLY, "READONLY"},
      {SECTION_CODE, "CODE"},         {SECTION_DATA, "DATA"},
      {SECTION_HAS_CONTENTS, "CONTENTS"}, {SECTION_NEVER_LOAD, "NEVER_LOAD"},
      {SECTION_TLS, "TLS"},           {SECTION_DEBUG_INFO, "DEBUGGING"},
      {SECTION_EXCLUDED, "EXCLUDE"},  {SECTION_IS_GROUP, "GROUP"},
      {SECTION_MERGEABLE, "MERGE"},   {SECTION_MERGE_STRINGS, "STRINGS"},
  };
  printf("flags=0x%x", flags);
  const char *sep = " ";
  for (const auto &n : names)
    if (flags & n.bit) {
      printf("%s%s", sep, n.name);
      sep = ",";
    }
}

// Works in two passes: the first finds the address range, the second copies each section to its
// offset from the lowest load address. Sections at 0x1000 with size 0x10 and at 0x1020 with size 8
// give a 0x28-byte image, the second at offset 0x20 and zeros from 0x10 to 0x1f.
bool write_image(qel *file, const char *out_path) {
  // Starting from the extremes lets the first section set both ends. If none qualifies, low stays
  // above high and the image is empty.
  qel_vma low = UINT64_MAX, high = 0;
  for (asection *s = file->sections_first; s; s = s->next) {
    if (!(s->flags & SECTION_LOADED) || !(s->flags & SECTION_HAS_CONTENTS) ||
        s->size == 0)
      continue;
    if (s->lma < low) low = s->lma;
    if (s->lma + s->size > high) high = s->lma + s->size;
  }
  // The vector zeroes its bytes, which fills the gaps. Its size is the whole address span, so two
  // small sections far apart need a large buffer.
  std::vector<qel_byte> image(low <= high ? high - low : 0);
  for (asection *s = file->sections_first; s; s = s->next) {
    // This test must stay the same as the one in the first pass. A section accepted here but not
    // there could lie outside the range and be copied beyond the buffer.
    if (!(s->flags & SECTION_LOADED) || !(s->flags & SECTION_HAS_CONTENTS) ||
        s->size == 0)
      continue;
    // Where load ranges overlap, the section later in the list overwrites the earlier one.
    if (!qel_section_fetch_contents(file, s, image.data() + (s->lma - low), 0,
                                    s->size)) {
      fprintf(stderr, "qel-inspect: %s: %s\n", s->name,
              qel_error_text(qel_last_error()));
      return false;
    }
  }
  // The output is opened after every section has been read, so a failed read leaves an existing
  // file as it was.
  FILE *out = fopen(out_path, "wb");
  if (!out) return false;
  bool ok = fwrite(image.data(), 1, image.size(), out) == image.size();
  // The close comes first in the condition so that it runs even after a short write. It also
  // catches errors that appear when buffered data is flushed.
  return fclose(out) == 0 && ok;
}

// Every mode with its arguments and what it prints; the default mode first.
constexpr struct {
  // Null marks the default mode, which has no flag of its own; code that compares flags must check
  // for it first.
  const char *flag;
  const char *arguments;
  const char *what;
} kModes[] = {
    {nullptr, "[-t TARGET] [--image OUT] FILE",
     "target, sections and symbols; --image writes the loadable image"},
    {"--members", "--members FILE", "an archive's symbol index and members"},
    {"--core", "--core [-t TARGET] CORE [PROGRAM]",
     "a core file's sections and process facts"},
    {"--lines", "--lines [-t TARGET] FILE [ADDR...]",
     "source line and inlined callers of each address (else read from stdin)"},
    {"--relocs", "--relocs [-t TARGET] FILE", "static and dynamic relocations"},
    {"--versions", "--versions [-t TARGET] FILE", "dynamic symbols with their versions"},
    {"--synthetic", "--synthetic [-t TARGET] FILE", "synthetic symbols (name@plt)"},
    {"--private", "--private [-t TARGET] FILE", "the target's private-data printout"},
    {"--decompress", "--decompress SECTION FILE OUT",
     "a section's compression facts; its contents written to OUT"},
    {"--debug-file", "--debug-file FILE [DEBUG-DIR]",
     "debug link, build id and the separate debug files found"},
};

}  // namespace

// A null flag lists every mode; otherwise just the matching line is printed, without its
// description. The result doubles as the exit status: 0 when help was asked for on stdout, 2 for a
// usage error.
int inspect_usage(const char *flag, FILE *out) {
  const char *lead = "usage:";
  for (const auto &mode : kModes) {
    // The null check has to come before strcmp, since the default mode's entry has no string to
    // compare.
    if (flag && (!mode.flag || strcmp(mode.flag, flag) != 0)) continue;
    if (flag)
      fprintf(out, "%s qel-inspect %s\n", lead, mode.arguments);
    else
      fprintf(out, "%s qel-inspect %-36s %s\n", lead, mode.arguments, mode.what);
    // The first line carries "usage:" and the following ones get blanks of the same width, which
    // keeps the columns aligned.
    lead = "      ";
  }
  return out == stdout ? 0 : 2;
}

int inspect_core(int argc, char **argv);
int inspect_versions(int argc, char **argv);
int inspect_synthetic(int argc, char **argv);
int inspect_private(int argc, char **argv);
int inspect_compress(int argc, char **argv);
int inspect_archive(int argc, char **argv);
int inspect_debugfile(int argc, char **argv);
int inspect_relocs(int argc, char **argv);
int inspect_lines(int argc, char **argv);
void print_coff_facts(qel *file);

// Chooses a mode first and falls through to the default listing when none applies. Exit status is
// 0 on success, 1 when the file cannot be processed, and 2 for wrong arguments.
int main(int argc, char **argv) {
  if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0))
    return inspect_usage(nullptr, stdout);
  if (argc > 1 && strcmp(argv[1], "--decompress") == 0) return inspect_compress(argc, argv);
  if (argc > 1 && strcmp(argv[1], "--members") == 0) return inspect_archive(argc, argv);
  if (argc > 1 && strcmp(argv[1], "--debug-file") == 0) return inspect_debugfile(argc, argv);
  // These modes examine the arguments themselves. A negative result means the mode was not asked
  // for and the next is tried; zero or more is the final exit status.
  if (int status = inspect_lines(argc, argv); status >= 0) return status;
  if (int status = inspect_core(argc, argv); status >= 0) return status;
  if (int status = inspect_versions(argc, argv); status >= 0) return status;
  if (int status = inspect_synthetic(argc, argv); status >= 0) return status;
  if (int status = inspect_private(argc, argv); status >= 0) return status;
  if (int status = inspect_relocs(argc, argv); status >= 0) return status;
  const char *target_name = nullptr;
  const char *image_path = nullptr;
  const char *path = nullptr;
  // An option needs a value after it, so a trailing "-t" is taken as the file name, as is an
  // unknown option. With several names the last one wins.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-t") == 0 && i + 1 < argc)
      target_name = argv[++i];
    else if (strcmp(argv[i], "--image") == 0 && i + 1 < argc)
      image_path = argv[++i];
    else
      path = argv[i];
  }
  if (!path) return inspect_usage(nullptr, stderr);

  qel *file = qel_open_read(path, target_name);
  if (!file) {
    qel_print_error(path);
    return 1;
  }
  // Stays null unless the library supplies candidate names. The list ends with a null entry, and
  // the array is freed here but not the strings in it.
  const char **matching = nullptr;
  if (!qel_identify_format_matches(file, FORMAT_OBJECT, &matching)) {
    qel_print_error(path);
    if (matching) {
      fprintf(stderr, "matching formats:");
      for (int i = 0; matching[i]; ++i) fprintf(stderr, " %s", matching[i]);
      fprintf(stderr, "\n");
      free(matching);
    }
    qel_close_file(file);
    return 1;
  }

  printf("target: %s\n", file->target->name);
  printf("flavour: %s\n", qel_flavour_name(file->target->flavour));
  printf("architecture: %s\n", qel_printable_name(file));
  printf("start address: 0x%016" PRIx64 "\n", file->start_address);

  printf("sections: %u\n", file->section_count);
  for (asection *s = file->sections_first; s; s = s->next) {
    printf("  [%u] %s ", s->index, s->name);
    print_flags(s->flags);
    // The file position is cast because its type need not match what PRIx64 expects.
    printf(" vma=0x%" PRIx64 " lma=0x%" PRIx64 " size=0x%" PRIx64
           " filepos=0x%" PRIx64 "\n",
           s->vma, s->lma, s->size, static_cast<uint64_t>(s->file_position));
  }

  // The byte count comes before the read because it sizes the pointer array. A negative count
  // means there are no symbols to be had, which is printed as a fact and does not change the exit
  // status.
  long bytes = file->target->symbol_table_bytes(file);
  if (bytes < 0) {
    printf("symbols: none (%s)\n", qel_error_text(qel_last_error()));
  } else {
    // The extra slot leaves room for a terminating entry and keeps the array from being empty.
    // With 8-byte pointers, 24 bytes give 3 + 1 = 4 slots.
    std::vector<asymbol *> symbols(bytes / sizeof(asymbol *) + 1);
    // Zero bytes means no table, so the reader is not called at all.
    long count = bytes ? file->target->read_symbols(file, symbols.data()) : 0;
    if (count < 0) {
      printf("symbols: none (%s)\n", qel_error_text(qel_last_error()));
    } else {
      printf("symbols: %ld\n", count);
      for (long i = 0; i < count; ++i) {
        const asymbol *sym = symbols[i];
        // Symbol values are relative to their section: value 0x10 in a section at 0x1000 prints as
        // 0x1010. A symbol without a section prints its bare value.
        qel_vma value = sym->value + (sym->section ? sym->section->vma : 0);
        printf("  0x%016" PRIx64 " flags=0x%x %s %s\n", value, sym->flags,
               sym->section ? sym->section->name : "*none*",
               sym->name ? sym->name : "");
      }
    }
  }

  print_coff_facts(file);

  int status = 0;
  // A failed image sets the status but does not return, so the file is still closed below.
  if (image_path && !write_image(file, image_path)) status = 1;
  // Closing can fail on its own, and that too makes the exit status 1 although the listing has
  // already been printed.
  if (!qel_close_file(file)) {
    qel_print_error(path);
    status = 1;
  }
  return status;
}
