// Test-only copy program: qel-copy [-O TARGET] IN OUT.  Copies an object,
// executable or shared object section by section, with its symbols,
// relocations and private data, through the library's own operations.
// Prints one line per failure on standard error and exits 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objfile/elf/elf-internal.h"
#include "objfile/qel-arch.h"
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

struct copier {
  qel *in;
  qel *out;
  std::vector<asymbol *> symbols;  // NULL-terminated
  std::vector<std::vector<arelent *>> relocs;

  void setup_sections() {
    for (asection *s = in->sections_first; s; s = s->next) {
      asection *o = qel_add_section_with_flags(
          out, s->name, s->flags & out->target->allowed_section_flags);
      if (!o) fail(std::string("cannot make section ") + s->name);
      o->size = s->size;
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
      // Section symbols of the input stay in the copy.
      if (sym->flags & SYMBOL_FOR_SECTION) sym->flags |= SYMBOL_SECTION_USED;
      if (!in->target->copy_symbol_private(in, sym, out, sym))
        fail(std::string("cannot copy private data of symbol ") + sym->name);
    }
    if (count && !qel_install_symbol_table(out, symbols.data(), unsigned(count)))
      fail("cannot install the symbol table");
  }

  void setup_relocs() {
    for (asection *s = in->sections_first; s; s = s->next) {
      if (!(s->flags & SECTION_HAS_RELOCS) || s->reloc_count == 0) continue;
      long bytes = qel_reloc_table_bytes(in, s);
      if (bytes < 0)
        fail(std::string("cannot read relocations of section ") + s->name);
      relocs.emplace_back(size_t(bytes) / sizeof(arelent *) + 1, nullptr);
      std::vector<arelent *> &list = relocs.back();
      long count = qel_read_section_relocs(in, s, list.data(), symbols.data());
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

  void copy_contents() {
    for (asection *s = in->sections_first; s; s = s->next) {
      if (!(s->flags & SECTION_HAS_CONTENTS) || s->size == 0 ||
          (s->flags & SECTION_IS_GROUP))
        continue;
      // The library checks the size against the file before allocating.
      qel_byte *bytes = nullptr;
      if (!qel_malloc_and_get_section(in, s, &bytes) || !bytes)
        fail(std::string("cannot read section ") + s->name);
      bool stored =
          qel_section_store_contents(out, s->output_section, bytes, 0, s->size);
      free(bytes);
      if (!stored) fail(std::string("cannot write section ") + s->name);
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  const char *target = nullptr;
  int arg = 1;
  if (arg + 1 < argc && strcmp(argv[arg], "-O") == 0) {
    target = argv[arg + 1];
    arg += 2;
  }
  if (argc - arg != 2) {
    fprintf(stderr, "usage: qel-copy [-O TARGET] IN OUT\n");
    return 2;
  }
  qel_init();
  qel_set_program_name("qel-copy");
  copier c{};
  c.in = qel_open_read(argv[arg], nullptr);
  if (!c.in || !qel_identify_format(c.in, FORMAT_OBJECT)) fail(argv[arg]);
  c.out = qel_open_write(argv[arg + 1], target ? target : c.in->target->name);
  if (!c.out || !qel_start_format(c.out, FORMAT_OBJECT)) fail(argv[arg + 1]);
  if (qel_arch_of(c.in) != ARCH_UNKNOWN &&
      !c.out->target->set_machine(c.out, qel_arch_of(c.in), qel_machine_of(c.in)))
    fail("cannot set the machine");
  qel_assign_file_flags(c.out, c.in->flags & c.out->target->allowed_file_flags &
                                   ~FILE_HAS_RELOCS);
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
