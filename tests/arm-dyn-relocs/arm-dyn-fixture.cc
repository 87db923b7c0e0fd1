// The link fixture of the ARM dynamic relocation tests.
#include "tests/arm-dyn-relocs/arm-dyn-fixture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "objfile/arm/arm-glue.h"
#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/elf-link/elf-dynamic-sections.h"
#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/elf-link/elf-version-assign.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/testlib/process.h"

namespace arm_dyn {
namespace {

std::vector<std::string> *sink = nullptr;

void note(const std::string &text) {
  if (sink) sink->push_back(text);
}

void collect(qel_link_info *, const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  note(buffer);
}

const qel_link_callback_table callbacks = [] {
  qel_link_callback_table t{};
  t.fatal_message = collect;
  t.error_message = collect;
  t.info_message = collect;
  t.map_message = collect;
  t.on_reloc_dangerous = [](qel_link_info *, const char *text, qel *, asection *, qel_vma) {
    note(std::string("dangerous relocation: ") + (text ? text : ""));
  };
  t.on_reloc_overflow = [](qel_link_info *, qel_link_hash_entry *, const char *name,
                           const char *howto, qel_vma, qel *, asection *, qel_vma) {
    note(std::string("relocation truncated to fit: ") + howto + " " + name);
  };
  t.on_undefined_symbol = [](qel_link_info *, const char *name, qel *, asection *, qel_vma,
                             bool) { note(std::string("undefined reference to ") + name); };
  return t;
}();

constexpr uint64_t DF_BIND_NOW = 8;

int append_text(void *stream, const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  static_cast<std::string *>(stream)->append(buffer);
  return n;
}

// The library's own reports join the link's messages.
void keep_report(const char *format, va_list args) {
  std::string text;
  _qel_doprnt(append_text, &text, format, args);
  note(text);
}

qel_report_handler previous_handler = nullptr;

}  // namespace

const char tls_data[] =
    "  .section .tbss,\"awT\",%nobits\n"
    "  .p2align 2\n"
    "  .globl x\n"
    "x:\n"
    "  .space 4\n"
    "lx:\n"
    "  .space 4\n";

qel_vma thumb_branch_target(uint16_t upper, uint16_t lower, qel_vma place) {
  const uint32_t s = (upper >> 10) & 1;
  const uint32_t i1 = ~((lower >> 13) ^ s) & 1, i2 = ~((lower >> 11) ^ s) & 1;
  int32_t offset = int32_t(s << 24 | i1 << 23 | i2 << 22 | uint32_t(upper & 0x3ff) << 12 |
                           uint32_t(lower & 0x7ff) << 1);
  offset = (offset << 7) >> 7;
  const bool blx = (lower & 0x5000) == 0x4000;
  return (blx ? (place + 4) & ~qel_vma(3) : place + 4) + offset;
}

void arm_dyn_link::TearDown() {
  if (link.hash) link.hash->free_table(output);
  if (output) qel_close_without_writing(output);
  if (stubs) qel_close_without_writing(stubs);
  if (input) qel_close_file(input);
  if (shared) qel_close_file(shared);
  sink = nullptr;
  qel_set_report_handler(previous_handler);
}

bool arm_dyn_link::link_object(const std::string &source, const link_options &options) {
  sink = &messages;
  previous_handler = qel_set_report_handler(keep_report);
  std::ofstream(dir.file("t.s")) << ".syntax unified\n" << source;
  std::string log;
  int status = 0;
  if (!testlib::shell_capture(std::string("clang-19 --target=") + options.triple + " -c '" +
                                  dir.file("t.s") + "' -o '" + dir.file("t.o") + "' 2>&1",
                              log, status) ||
      status != 0) {
    ADD_FAILURE() << "assembling: " << log;
    return false;
  }
  if (options.shared_input) {
    std::ofstream(dir.file("lib.s")) << ".syntax unified\n" << options.shared_input;
    if (!testlib::shell_capture(std::string("clang-19 --target=") + options.triple + " -c '" +
                                    dir.file("lib.s") + "' -o '" + dir.file("lib.o") +
                                    "' 2>&1 && ld.lld-19 -shared -soname lib.so '" +
                                    dir.file("lib.o") + "' -o '" + dir.file("lib.so") + "' 2>&1",
                                log, status) ||
        status != 0) {
      ADD_FAILURE() << "making the shared input: " << log;
      return false;
    }
  }
  if (options.fdpic_osabi) {
    std::fstream object(dir.file("t.o"), std::ios::in | std::ios::out | std::ios::binary);
    object.seekp(7);  // EI_OSABI
    object.put(char(ELFOSABI_ARM_FDPIC));
  }
  // The FDPIC vectors are in no target list: they are reached as vectors.
  const std::string target = options.target;
  const bool fdpic = target.find("-fdpic") != std::string::npos;
  const bool big = target.find("big") != std::string::npos;
  output = qel_open_write(dir.file("out").c_str(), big ? "elf32-bigarm" : "elf32-littlearm");
  if (output && fdpic) output->target = big ? &arm_elf32_fdpic_be_vec : &arm_elf32_fdpic_le_vec;
  if (!output || !qel_start_format(output, FORMAT_OBJECT) ||
      !(stubs = qel_create(dir.file("stubs").c_str(), output)) ||
      !qel_start_format(stubs, FORMAT_OBJECT)) {
    ADD_FAILURE() << "no output";
    return false;
  }
  link.output_file = output;
  link.callbacks = &callbacks;
  link.flags = options.kind | (uint64_t(1) << LINK_UNRESOLVED_IN_OBJECTS_SHIFT);
  if (options.kind == LINK_OUTPUT_SHARED || options.kind == LINK_OUTPUT_PIE) link.flags |= 1;
  link.undefined_weak_rule = 1;
  if (options.bind_now) link.dt_flags |= DF_BIND_NOW;
  link.hash = output->target->new_link_table(output);
  if (!link.hash) {
    ADD_FAILURE() << "no link table";
    return false;
  }
  qel_elf32_arm_set_link_options(&link, elf32_arm_link_options{}, stubs);
  input = qel_open_read(dir.file("t.o").c_str(), nullptr);
  if (input && fdpic) input->target = output->target;
  if (!input || !qel_identify_format(input, FORMAT_OBJECT)) {
    ADD_FAILURE() << "cannot read the object";
    return false;
  }
  output->target->set_machine(output, qel_arch_of(input), qel_machine_of(input));
  link.input_files = input;
  input->link_next = nullptr;
  for (asection *s = input->sections_first; s; s = s->next) s->output_section = s;
  if (options.shared_input) {
    shared = qel_open_read(dir.file("lib.so").c_str(), nullptr);
    if (!shared || !qel_identify_format(shared, FORMAT_OBJECT)) {
      ADD_FAILURE() << "cannot read the shared input";
      return false;
    }
    shared->flags |= FILE_DYNAMIC_OBJECT;
    input->link_next = shared;
  }
  const char *step = nullptr;
  if (!qel_elf_add_link_symbols(input, &link))
    step = "adding symbols";
  else if (shared && !qel_elf_add_link_symbols(shared, &link))
    step = "adding the shared input's symbols";
  else if (!input->target->merge_file_private(input, &link))
    step = "merging attributes";
  else if (!qel_elf_create_dynamic_sections(input, &link))
    step = "making the dynamic sections";
  if (!step) {
    // A shared object exports its default-visibility definitions; every
    // output imports what it leaves undefined.
    qel_link_symbols_walk(
        link.hash,
        [](qel_link_hash_entry *e, void *data) {
          auto *l = static_cast<qel_link_info *>(data);
          auto *h = reinterpret_cast<elf_link_hash_entry *>(e);
          const bool exported = qel_link_output_kind_of(l) == LINK_OUTPUT_SHARED &&
                                e->kind == LINK_HASH_DEFINED &&
                                h->has(ELF_LINK_DEF_IN_OBJECT) && h->visibility() == STV_DEFAULT;
          const bool undefined = e->kind == LINK_HASH_UNDEFINED || e->kind == LINK_HASH_UNDEFWEAK;
          if (exported || undefined) qel_elf_enter_dynamic_symbol(l, h);
          return true;
        },
        &link);
    if (!input->target->check_link_relocs(input, &link))
      step = "scanning relocations";
    else if (!qel_elf_size_dynamic_sections(&link, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr))
      step = "sizing";
  }
  if (step) {
    std::string all;
    for (const std::string &m : messages) all += m + "\n";
    ADD_FAILURE() << step << " failed: " << all;
    return false;
  }
  // Every section in order from 0x10000, linker-made ones last.
  qel_vma base = 0x10000;
  auto put = [&](asection *s) {
    const qel_vma align = qel_vma(1) << s->alignment_power;
    base = (base + align - 1) & ~(align - 1);
    s->output_section = s;
    s->output_offset = 0;
    s->vma = base;
    base += s->size;
  };
  elf_linker_hash_table *t = elf_link_table_of(&link);
  for (asection *s = input->sections_first; s; s = s->next) put(s);
  if (t->dynamic_object && t->dynamic_object != input)
    for (asection *s = t->dynamic_object->sections_first; s; s = s->next) put(s);
  for (asection *s = stubs->sections_first; s; s = s->next) put(s);
  // The output's TLS block is the object's own (the sections stand for
  // their output sections here).
  for (asection *s = input->sections_first; s && !t->tls_section; s = s->next)
    if (s->flags & SECTION_TLS) t->tls_section = s;
  return true;
}

bool arm_dyn_link::relocate() {
  elf_file_data *d = elf_tdata(input);
  Elf_Internal_Shdr *symtab = &d->symtab_hdr;
  const uint64_t locals = symtab->sh_info;
  std::vector<Elf_Internal_Sym> syms(locals);
  if (locals && !qel_elf_get_elf_syms(input, symtab, locals, 0, syms.data(), nullptr, nullptr))
    return false;
  std::vector<asection *> sections(locals);
  for (uint64_t i = 0; i < locals; i++)
    sections[i] = syms[i].st_shndx == SHN_UNDEF ? QEL_UND_SECTION
                  : syms[i].st_shndx == SHN_ABS ? QEL_ABS_SECTION
                                                : qel_elf_section_at_index(input, syms[i].st_shndx);
  const elf_backend_data *bed = get_elf_backend_data(output);
  bool ok = true;
  for (asection *s = input->sections_first; s; s = s->next) {
    if (!(s->flags & SECTION_HAS_RELOCS) || s->reloc_count == 0) continue;
    Elf_Internal_Rela *relocs =
        _qel_elf_load_section_relocs(input, &link, s, nullptr, nullptr, false);
    qel_byte *bytes = nullptr;
    if (!relocs || !qel_malloc_and_get_section(input, s, &bytes)) return false;
    ok = bed->relocate_section(output, &link, input, s, bytes, relocs, syms.data(),
                               sections.data()) &&
         ok;
    contents[s->name].assign(bytes, bytes + s->size);
    free(bytes);
    if (elf_section_data(s)->relocs != relocs) free(relocs);
  }
  return ok;
}

elf_link_hash_entry *arm_dyn_link::find(const char *name) {
  return reinterpret_cast<elf_link_hash_entry *>(
      qel_link_symbol_lookup(link.hash, name, false, false, false));
}

asection *arm_dyn_link::input_section(const char *name) {
  return qel_section_named(input, name);
}

qel_vma arm_dyn_link::symbol_address(const char *name) {
  elf_link_hash_entry *h = find(name);
  if (!h || h->root.kind != LINK_HASH_DEFINED) {
    ADD_FAILURE() << name << " is not defined";
    return 0;
  }
  return address(h->root.u.def.section) + h->root.u.def.value;
}

uint32_t arm_dyn_link::word(const char *section, uint64_t offset) {
  const std::vector<qel_byte> &v = contents[section];
  if (offset + 4 > v.size()) {
    ADD_FAILURE() << section << "+" << offset << " is outside the section";
    return 0;
  }
  return read32(v.data() + offset, elf32_arm_big_endian(input));
}

uint32_t arm_dyn_link::read32(const qel_byte *p, bool big) const {
  if (big) return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t arm_dyn_link::half(const char *section, uint64_t offset) {
  const std::vector<qel_byte> &v = contents[section];
  if (offset + 2 > v.size()) {
    ADD_FAILURE() << section << "+" << offset << " is outside the section";
    return 0;
  }
  return elf32_arm_big_endian(input) ? uint16_t(v[offset] << 8 | v[offset + 1])
                                     : uint16_t(v[offset] | v[offset + 1] << 8);
}

uint32_t arm_dyn_link::word(const asection *s, uint64_t offset) {
  if (!s || !s->contents || offset + 4 > s->size) {
    ADD_FAILURE() << "no word at " << offset << " of " << (s ? s->name : "(none)");
    return 0;
  }
  return read32(s->contents + offset, elf32_arm_big_endian(output));
}

std::vector<dyn_reloc> arm_dyn_link::relocs(const asection *s) {
  std::vector<dyn_reloc> out;
  if (!s || !s->contents) return out;
  const elf_class_info *c = elf_class_of(output);
  const uint64_t size = table()->use_rel ? c->rel_bytes : c->rela_bytes;
  for (uint64_t at = 0; at + size <= s->size; at += size) {
    Elf_Internal_Rela r{};
    if (table()->use_rel)
      c->decode_rel(output, s->contents + at, &r);
    else
      c->decode_rela(output, s->contents + at, &r);
    if (r.r_info == 0 && r.r_offset == 0) continue;
    out.push_back({r.r_offset, unsigned(r.r_info & 0xff), r.r_info >> 8});
  }
  return out;
}

std::vector<dyn_reloc> arm_dyn_link::all_relocs() {
  std::vector<dyn_reloc> out;
  elf_linker_hash_table *t = elf_link_table_of(&link);
  for (qel *f : {input, t->dynamic_object == input ? nullptr : t->dynamic_object})
    for (asection *s = f ? f->sections_first : nullptr; s; s = s->next)
      if ((s->flags & SECTION_LINKER_MADE) && std::strncmp(s->name, ".rel", 4) == 0) {
        const std::vector<dyn_reloc> r = relocs(s);
        out.insert(out.end(), r.begin(), r.end());
      }
  return out;
}

bool arm_dyn_link::said(const std::string &fragment) const {
  for (const std::string &m : messages)
    if (m.find(fragment) != std::string::npos) return true;
  return false;
}

}  // namespace arm_dyn
