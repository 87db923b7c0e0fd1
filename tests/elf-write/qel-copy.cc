// Test-only copy program:
//   qel-copy [-O TARGET] [--compress-debug-sections[=zlib|zlib-gnu|zstd|none]]
//            [--decompress-debug-sections] [-R NAME | --remove-section=NAME]
//            [--update-section NAME=FILE] IN OUT
// Copies an object, executable or shared object section by section, with
// its symbols, relocations and private data, through the library's own
// operations; debug sections are compressed or decompressed on the way
// when asked, sections may be left out or given new contents (and size)
// from a file.  A copy to a memory image (a text format or "binary")
// leaves out the sections the program does not load.  Prints one line per
// failure on standard error and exits 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "objfile/elf/elf-internal.h"
#include "objfile/elf/elf-relocs.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-compress.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"

namespace {

[[noreturn]] void fail(const std::string &what) {
  fprintf(stderr, "qel-copy: %s: %s\n", what.c_str(),
          qel_error_text(qel_last_error()));
  exit(1);
}

// The text formats and the raw binary: files that are a memory image.
bool memory_image(const qel *file) {
  switch (file->target->flavour) {
    case FLAVOUR_IHEX:
    case FLAVOUR_SREC:
    case FLAVOUR_TEKHEX:
    case FLAVOUR_VERILOG:
      return true;
    default:
      return strcmp(file->target->name, "binary") == 0;
  }
}

struct copier {
  qel *in;
  qel *out;
  std::set<std::string> removed;
  std::map<std::string, std::vector<qel_byte>> updated;
  std::vector<asymbol *> symbols;    // NULL-terminated
  std::vector<asymbol *> installed;  // those kept, NULL-terminated
  std::vector<std::vector<arelent *>> relocs;

  void setup_sections() {
    const bool image = memory_image(out);
    for (asection *s = in->sections_first; s; s = s->next) {
      if (removed.count(s->name)) continue;
      // A memory image holds what the program loads; the rest (comments,
      // debug information) has no address to go to.
      if (image && !(s->flags & (SECTION_ALLOCATED | SECTION_LOADED))) continue;
      // Compressed debug sections may change name (".zdebug_" or not) and
      // size (the header of the other ELF class).
      const char *name = s->name;
      qel_size_type size = s->size;
      if (!qel_convert_section_setup(in, s, out, &name, &size))
        fail(std::string("cannot set up section ") + s->name);
      asection *o = qel_add_section_with_flags(
          out, name, s->flags & out->target->allowed_section_flags);
      if (!o) fail(std::string("cannot make section ") + s->name);
      auto update = updated.find(s->name);
      o->size = update == updated.end() ? size : update->second.size();
      o->rawsize = s->rawsize;
      o->vma = s->vma;
      o->lma = s->lma;
      o->alignment_power = s->alignment_power;
      o->entity_size = s->entity_size;
      s->output_section = o;
      s->output_offset = 0;
      // A group keeps its signature symbol and its COMDAT rule, which
      // the generic section flags of ELF targets do not carry.
      if ((s->flags & SECTION_IS_GROUP) && in->target->flavour == FLAVOUR_ELF) {
        o->flags |= s->flags & SECTION_COMDAT;
        if (asymbol *key = qel_group_key_symbol(s, symbols.data()))
          elf_section_data(s)->group_key = key;
      }
      if (!in->target->copy_section_private(in, s, out, o, nullptr))
        fail(std::string("cannot copy private data of ") + s->name);
    }
  }

  void read_symbols() {
    long bytes = in->target->symbol_table_bytes(in);
    if (bytes < 0) fail("cannot size the symbol table");
    symbols.assign(size_t(bytes) / sizeof(asymbol *) + 1, nullptr);
    long count = in->target->read_symbols(in, symbols.data());
    if (count < 0) fail("cannot read the symbol table");
    symbols.resize(size_t(count) + 1);
  }

  void setup_symbols() {
    long count = long(symbols.size()) - 1;
    for (long i = 0; i < count; i++) {
      asymbol *sym = symbols[size_t(i)];
      // Symbols of sections left out go with them.
      if (!qel_is_standard_section(sym->section) && !sym->section->output_section)
        continue;
      installed.push_back(sym);
      // Section symbols of the input stay in the copy.
      if (sym->flags & SYMBOL_FOR_SECTION) sym->flags |= SYMBOL_SECTION_USED;
      if (!in->target->copy_symbol_private(in, sym, out, sym))
        fail(std::string("cannot copy private data of symbol ") + sym->name);
    }
    size_t kept = installed.size();
    installed.push_back(nullptr);
    if (kept && !qel_install_symbol_table(out, installed.data(), unsigned(kept)))
      fail("cannot install the symbol table");
  }

  // Reads the relocations of one input section into `list`; the count, or
  // -1 when the input's target cannot read them.  The only place the copy
  // reads relocations.
  long read_relocations(asection *s, std::vector<arelent *> &list) {
    long bytes = qel_reloc_table_bytes(in, s);
    if (bytes < 0) return -1;
    list.assign(size_t(bytes) / sizeof(arelent *) + 1, nullptr);
    return qel_read_section_relocs(in, s, list.data(), symbols.data());
  }

  void setup_relocs() {
    for (asection *s = in->sections_first; s; s = s->next) {
      if (!s->output_section || !(s->flags & SECTION_HAS_RELOCS) ||
          s->reloc_count == 0)
        continue;
      relocs.emplace_back();
      std::vector<arelent *> &list = relocs.back();
      long count = read_relocations(s, list);
      if (count < 0)
        fail(std::string("cannot read relocations of section ") + s->name);
      s->output_section->output_relocations = list.data();
      s->output_section->reloc_count = uint32_t(count);
      for (long i = 0; i < count; i++)
        if (list[size_t(i)]->symbol && *list[size_t(i)]->symbol &&
            ((*list[size_t(i)]->symbol)->flags & SYMBOL_FOR_SECTION))
          (*list[size_t(i)]->symbol)->flags |= SYMBOL_SECTION_USED;
    }
  }

  // The writer makes a secondary relocation section from its entries, in
  // the output's class: its input bytes are not copied.
  bool secondary_relocs(const asection *s) const {
    return in->target->flavour == FLAVOUR_ELF && s->section_data &&
           elf_section_data(s)->this_hdr.sh_type == SECONDARY_RELOC_TYPE;
  }

  void copy_contents() {
    for (asection *s = in->sections_first; s; s = s->next) {
      if (!s->output_section || !(s->flags & SECTION_HAS_CONTENTS) ||
          s->size == 0 || (s->flags & SECTION_IS_GROUP) || secondary_relocs(s))
        continue;
      auto update = updated.find(s->name);
      if (update != updated.end()) {
        std::vector<qel_byte> &bytes = update->second;
        if (!bytes.empty() &&
            !qel_section_store_contents(out, s->output_section, bytes.data(), 0,
                                        bytes.size()))
          fail(std::string("cannot write section ") + s->name);
        continue;
      }
      // The library checks the size against the file before allocating.
      qel_byte *bytes = nullptr;
      if (!qel_malloc_and_get_section(in, s, &bytes) || !bytes)
        fail(std::string("cannot read section ") + s->name);
      qel_size_type size = s->size;
      if (!qel_convert_section_contents(in, s, out, &bytes, &size)) {
        free(bytes);
        fail(std::string("cannot convert section ") + s->name);
      }
      bool stored =
          qel_section_store_contents(out, s->output_section, bytes, 0, size);
      free(bytes);
      if (!stored) fail(std::string("cannot write section ") + s->name);
    }
  }
};

}  // namespace

// The file flags of a compression option, or false for an unknown type.
bool compression_flags(const char *type, flagword *flags) {
  switch (qel_compression_kind_of(type)) {
    case COMPRESSION_NONE:
      *flags = FILE_DECOMPRESS_DEBUG;
      return true;
    case COMPRESSION_LEGACY_ZLIB:
      *flags = FILE_COMPRESS_DEBUG;
      return true;
    case COMPRESSION_ZLIB:
      *flags = FILE_COMPRESS_DEBUG | FILE_ELF_COMPRESSION_HEADER;
      return true;
    case COMPRESSION_ZSTD:
      *flags = FILE_COMPRESS_DEBUG | FILE_ELF_COMPRESSION_HEADER | FILE_USE_ZSTD;
      return true;
    default:
      return false;
  }
}

bool read_whole_file(const char *path, std::vector<qel_byte> *bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int usage() {
  fprintf(stderr,
          "usage: qel-copy [-O TARGET] [--compress-debug-sections[=TYPE]] "
          "[--decompress-debug-sections] [-R NAME] [--update-section NAME=FILE] "
          "IN OUT\n");
  return 2;
}

int main(int argc, char **argv) {
  const char *target = nullptr;
  flagword compression = 0;
  std::set<std::string> removed;
  std::map<std::string, std::vector<qel_byte>> updated;
  int arg = 1;
  constexpr char compress_option[] = "--compress-debug-sections";
  constexpr size_t compress_length = sizeof compress_option - 1;
  for (; arg < argc && argv[arg][0] == '-'; arg++) {
    const char *option = argv[arg];
    if (strcmp(option, "-O") == 0 && arg + 1 < argc) {
      target = argv[++arg];
    } else if (strcmp(option, "-R") == 0 && arg + 1 < argc) {
      removed.insert(argv[++arg]);
    } else if (strncmp(option, "--remove-section=", 17) == 0) {
      removed.insert(option + 17);
    } else if (strcmp(option, "--update-section") == 0 && arg + 1 < argc) {
      const char *spec = argv[++arg];
      const char *equals = strchr(spec, '=');
      if (!equals) return usage();
      std::vector<qel_byte> bytes;
      if (!read_whole_file(equals + 1, &bytes)) {
        fprintf(stderr, "qel-copy: cannot read %s\n", equals + 1);
        return 1;
      }
      updated[std::string(spec, equals)] = std::move(bytes);
    } else if (strcmp(option, "--decompress-debug-sections") == 0) {
      compression = FILE_DECOMPRESS_DEBUG;
    } else if (strncmp(option, compress_option, compress_length) == 0 &&
               (option[compress_length] == '\0' ||
                option[compress_length] == '=')) {
      const char *type = option[compress_length] ? option + compress_length + 1
                                                  : "zlib";
      if (!compression_flags(type, &compression)) {
        fprintf(stderr, "qel-copy: unknown compression type '%s'\n", type);
        return 2;
      }
    } else {
      return usage();
    }
  }
  if (argc - arg != 2) return usage();
  qel_init();
  qel_set_program_name("qel-copy");
  copier c{};
  c.removed = std::move(removed);
  c.updated = std::move(updated);
  c.in = qel_open_read(argv[arg], nullptr);
  if (!c.in) fail(argv[arg]);
  // The reader prepares debug sections for the chosen form as it loads them.
  c.in->flags |= compression;
  if (!qel_identify_format(c.in, FORMAT_OBJECT)) fail(argv[arg]);
  c.out = qel_open_write(argv[arg + 1], target ? target : c.in->target->name);
  if (!c.out || !qel_start_format(c.out, FORMAT_OBJECT)) fail(argv[arg + 1]);
  if (qel_arch_of(c.in) != ARCH_UNKNOWN &&
      !c.out->target->set_machine(c.out, qel_arch_of(c.in), qel_machine_of(c.in)))
    fail("cannot set the machine");
  qel_assign_file_flags(c.out, c.in->flags & c.out->target->allowed_file_flags &
                                   ~FILE_HAS_RELOCS);
  c.out->flags |= compression;
  qel_set_entry_address(c.out, c.in->start_address);

  c.read_symbols();
  c.setup_sections();
  c.setup_symbols();
  c.setup_relocs();
  if (!c.in->target->copy_header_private(c.in, c.out))
    fail("cannot copy the header data");
  c.copy_contents();
  if (!c.in->target->copy_file_private(c.in, c.out))
    fail("cannot copy the file data");
  if (!qel_close_file(c.out)) fail(argv[arg + 1]);
  qel_close_file(c.in);
  return 0;
}
