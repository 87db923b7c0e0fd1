// The dynamic link fixture of the AArch64 dynamic tests.
#include "tests/aarch64-dyn/dyn-fixture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "objfile/aarch64/aarch64-link-options.h"
#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/elf-link/elf-dynamic-sections.h"
#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/elf-link/elf-version-assign.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/testlib/link-messages.h"
#include "tests/testlib/process.h"

namespace dyntest {
namespace {


}  // namespace

// Tests that run several links in one body call this themselves. The pointers are not cleared
// here, so such a caller resets link, output and input before the next start, or a later call
// would close the same files again.
void dyn_link::TearDown() {
  // The table goes first because freeing it takes the output, which must still be open.
  if (link.hash) link.hash->free_table(output);
  if (output) qel_close_without_writing(output);
  if (input) qel_close_file(input);
  testlib::collect_link_messages(nullptr);
}

// A failed ASSERT returns from this function only, so the calling test body still runs on.
void dyn_link::start(const std::string &source, qel_link_output_kind kind, uint32_t protection,
                     const char *target, bool dynamic) {
  testlib::collect_link_messages(&messages);
  // The object's class has to match the output's: "elf32-littleaarch64" selects the ILP32 triple,
  // the default target the LP64 one.
  const bool ilp32 = std::string(target).find("elf32") != std::string::npos;
  std::ofstream(dir.file("t.s")) << source;
  std::string log;
  int status = 0;
  ASSERT_TRUE(testlib::shell_capture(
      std::string("clang-19 --target=") + (ilp32 ? "aarch64-linux-gnu_ilp32" : "aarch64-linux-gnu") +
          " -c '" + dir.file("t.s") + "' -o '" + dir.file("t.o") + "' 2>&1",
      log, status));
  ASSERT_EQ(status, 0) << log;
  output = qel_open_write(dir.file("out").c_str(), target);
  ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
  link.output_file = output;
  link.callbacks = &testlib::collecting_link_callbacks;
  link.flags = kind | (uint64_t(1) << LINK_UNRESOLVED_IN_OBJECTS_SHIFT);
  link.undefined_weak_rule = 1;
  link.hash = output->target->new_link_table(output);
  ASSERT_TRUE(link.hash);
  aarch64_protection_opts prot{protection, 0, 1, 3, 3};
  aarch64_memtag_opts memtag{2, 0};
  qel_elf64_aarch64_set_options(output, &link, 0, 0, 0, 0, ERRAT_NONE, 0, &prot, &memtag);
  input = qel_open_read(dir.file("t.o").c_str(), nullptr);
  ASSERT_TRUE(input && qel_identify_format(input, FORMAT_OBJECT));
  output->target->set_machine(output, qel_arch_of(input), qel_machine_of(input));
  link.input_files = input;
  // Each input section acts as its own output section, so no separate output layout is needed.
  for (asection *s = input->sections_first; s; s = s->next) s->output_section = s;
  ASSERT_TRUE(qel_elf_add_link_symbols(input, &link));
  if (dynamic) ASSERT_TRUE(qel_elf_create_dynamic_sections(input, &link));
}

bool dyn_link::size() {
  // Repeated from start so that sections added to the input since then map to themselves too.
  for (asection *s = input->sections_first; s; s = s->next) s->output_section = s;
  qel_link_symbols_walk(
      link.hash,
      [](qel_link_hash_entry *e, void *data) {
        auto *h = reinterpret_cast<elf_link_hash_entry *>(e);
        // A definition that comes only from a shared object is skipped, so a test that fakes one
        // enters the symbol itself before calling size.
        if ((e->kind == LINK_HASH_DEFINED && h->has(ELF_LINK_DEF_IN_OBJECT)) ||
            e->kind == LINK_HASH_UNDEFINED)
          qel_elf_enter_dynamic_symbol(static_cast<qel_link_info *>(data), h);
        return true;
      },
      &link);
  if (!input->target->check_link_relocs(input, &link)) return false;
  return qel_elf_size_dynamic_sections(&link, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr);
}

// Call this between size and relocate: it lays sections out by their final sizes, and relocation
// computes with the addresses set here.
void dyn_link::place(qel_vma base) {
  elf_linker_hash_table *t = elf_link_table_of(&link);
  auto put = [&](asection *s) {
    const qel_vma align = qel_vma(1) << s->alignment_power;
    // Rounds up to a power of two: with alignment_power 3, base 0x10004 becomes 0x1000b & ~7 =
    // 0x10008.
    base = (base + align - 1) & ~(align - 1);
    s->output_section = s;
    s->output_offset = 0;
    s->vma = base;
    base += s->size;
  };
  for (asection *s = input->sections_first; s; s = s->next) put(s);
  // When the input itself holds the dynamic sections they were placed above, and a second pass
  // would move them.
  if (t->dynamic_object && t->dynamic_object != input)
    for (asection *s = t->dynamic_object->sections_first; s; s = s->next) put(s);
  if (t->dynamic) t->dynamic->size = t->dynamic->size;  // contents stay the table's
}

bool dyn_link::relocate() {
  elf_file_data *d = elf_tdata(input);
  Elf_Internal_Shdr *symtab = &d->symtab_hdr;
  // In an ELF symbol table sh_info is the index of the first non-local symbol, hence the number of
  // locals, null symbol included.
  const uint64_t locals = symtab->sh_info;
  std::vector<Elf_Internal_Sym> syms(locals);
  if (locals && !qel_elf_get_elf_syms(input, symtab, locals, 0, syms.data(), nullptr, nullptr))
    return false;
  // Runs parallel to syms, as the back end looks up a local's section by symbol index; undefined
  // entries, such as symbol 0, get null.
  std::vector<asection *> sections(locals);
  for (uint64_t i = 0; i < locals; i++)
    sections[i] = syms[i].st_shndx == SHN_UNDEF ? nullptr
                  : syms[i].st_shndx == SHN_ABS ? QEL_ABS_SECTION
                                                : qel_elf_section_at_index(input, syms[i].st_shndx);
  const elf_backend_data *bed = get_elf_backend_data(output);
  for (asection *s = input->sections_first; s; s = s->next) {
    if (!(s->flags & SECTION_ALLOCATED) || !(s->flags & SECTION_HAS_RELOCS) ||
        s->reloc_count == 0)
      continue;
    Elf_Internal_Rela *relocs = _qel_elf_load_section_relocs(input, &link, s, nullptr, nullptr, false);
    qel_byte *bytes = nullptr;
    if (!relocs || !qel_malloc_and_get_section(input, s, &bytes)) return false;
    const bool ok = bed->relocate_section(output, &link, input, s, bytes, relocs, syms.data(),
                                          sections.data());
    // Stored before ok is tested, so the bytes of a section that failed remain available. Sections
    // sharing a name overwrite each other.
    contents[s->name].assign(bytes, bytes + s->size);
    free(bytes);
    // The relocations may be the copy cached in the section data, which is not ours to free.
    if (elf_section_data(s)->relocs != relocs) free(relocs);
    if (!ok) return false;
  }
  return true;
}

elf_link_hash_entry *dyn_link::find(const char *name) {
  // The cast relies on the generic entry being the first part of the ELF one; a null result stays
  // null.
  return reinterpret_cast<elf_link_hash_entry *>(
      qel_link_symbol_lookup(link.hash, name, false, false, false));
}

// Assembles the word little-endian on whatever host: bytes 10 00 00 90 give 0x90000010. The caller
// keeps offset + 4 within the section.
uint32_t dyn_link::word(const asection *s, uint64_t offset) {
  const qel_byte *p = s->contents + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::vector<Elf_Internal_Rela> dyn_link::relas(const asection *s) {
  const elf_class_info *c = elf_class_of(output);
  std::vector<Elf_Internal_Rela> out;
  // Walks the size, not reloc_count, so reserved but unwritten entries show up too: 48 bytes of
  // 24-byte entries give two. Null contents give an empty list.
  for (uint64_t at = 0; s->contents && at + c->rela_bytes <= s->size; at += c->rela_bytes) {
    Elf_Internal_Rela r{};
    c->decode_rela(output, s->contents + at, &r);
    out.push_back(r);
  }
  return out;
}

}  // namespace dyntest
