// The ARM link fixture of the dynamic sizing and writing tests.
#include "tests/arm-dyn-size/arm-dyn-fixture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/elf-link/elf-dynamic-sections.h"
#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf-link/elf-final-link.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/elf-link/elf-version-assign.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/testlib/link-messages.h"
#include "tests/testlib/process.h"

namespace armdyn {
namespace {


// The library's own reports join the link's messages.
void collect_report(const char *format, va_list args) {
  // The text is taken up to window.next rather than to a terminator, so the message is exactly
  // what the printer put into the buffer. With no sink set, the report is dropped.
  char text[1024];
  qel_print_window window{text, sizeof text};
  _qel_doprnt(_qel_window_printf, &window, format, args);
  if (testlib::link_message_sink)
    testlib::link_message_sink->push_back(std::string(text, window.next));
}

// Null means collect_report is not installed. start() saves the old handler only then, so a second
// start() without a TearDown() cannot save collect_report as its own predecessor.
qel_report_handler previous_report = nullptr;

// rfind with position 0 matches a prefix only: "armebv7a-linux-gnueabihf" is big-endian,
// "armv7a-linux-gnueabihf" is not.
bool big_endian_triple(const std::string &triple) {
  return triple.rfind("armeb", 0) == 0 || triple.rfind("thumbeb", 0) == 0;
}

}  // namespace

// Each pointer is tested because an assertion in start() can leave the link half built. The hash
// table goes first, since freeing it takes the output file as argument.
void arm_dyn_link::TearDown() {
  if (link.hash && link.hash->free_table) link.hash->free_table(output);
  if (output) qel_close_without_writing(output);
  if (stubs) qel_close_without_writing(stubs);
  if (input) qel_close_file(input);
  for (qel *f : more_inputs) qel_close_file(f);
  more_inputs.clear();
  output = input = stubs = nullptr;
  link = {};
  messages.clear();
  contents.clear();
  testlib::collect_link_messages(nullptr);
  if (previous_report) qel_set_report_handler(previous_report);
  previous_report = nullptr;
}

// With callees {"a", "b"} the body of g is "bl a", "bl b", "bx lr"; with none it is the return
// alone. .thumb_func marks g as a Thumb symbol.
std::string function_calling(std::initializer_list<const char *> callees, bool thumb) {
  std::string s = std::string("  .syntax unified\n") + (thumb ? "  .thumb\n" : "") +
                  "  .text\n  .globl g\n  .type g, %function\n" +
                  (thumb ? "  .thumb_func\n" : "") + "g:\n";
  for (const char *callee : callees) s += std::string("  bl ") + callee + "\n";
  return s + "  bx lr\n";
}

const char *const ifunc_called_by_bl = R"(
  .syntax unified
  .text
  .globl f
  .type f, %gnu_indirect_function
f:
  bx lr
  .globl _start
_start:
  bl f
)";

// A failed assertion returns from this function only, so a caller must check for a fatal failure
// before it uses the link. Changes to the object file come before it is opened, and target vectors
// are replaced before the calls that dispatch through them.
void arm_dyn_link::start(const std::string &source, const link_setup &setup) {
  setup_used = setup;
  testlib::collect_link_messages(&messages);
  if (!previous_report) previous_report = qel_set_report_handler(collect_report);
  std::ofstream(dir.file("t.s")) << source;
  std::string log;
  int status = 0;
  // The compiler's diagnostics are redirected into `log`, which the status assertion prints when
  // assembly fails.
  ASSERT_TRUE(testlib::shell_capture("clang-19 --target=" + setup.triple + " -c '" +
                                         dir.file("t.s") + "' -o '" + dir.file("t.o") +
                                         "' 2>&1",
                                     log, status));
  ASSERT_EQ(status, 0) << log;
  if (setup.fdpic) {
    // The FDPIC targets take only objects of the FDPIC OSABI.
    std::fstream f(dir.file("t.o"), std::ios::in | std::ios::out | std::ios::binary);
    // Byte 7 of an ELF file is the OSABI byte of e_ident. Opening for both reading and writing
    // keeps the rest of the file, where writing alone would truncate it.
    f.seekp(7);
    f.put(char(ELFOSABI_ARM_FDPIC));
  }
  if (setup.bad_symbol_index) {
    std::fstream f(dir.file("t.o"), std::ios::in | std::ios::out | std::ios::binary);
    // The iterators read the stream buffer directly, so reaching the end leaves no failure state
    // on the stream and the later seekp still works.
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
      uint32_t v = 0;
      for (unsigned i = 0; i < 4; i++) v |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
      return v;
    };
    auto u16 = [&](size_t at) { return unsigned(uint8_t(bytes[at])) | unsigned(uint8_t(bytes[at + 1])) << 8; };
    // ELF32 header fields: the section header table's offset at 0x20, the size of one header at
    // 0x2e and their number at 0x30.
    const uint32_t shoff = u32(0x20);
    const unsigned shentsize = u16(0x2e), shnum = u16(0x30);
    for (unsigned i = 0; i < shnum; i++) {
      const size_t h = shoff + size_t(i) * shentsize;
      if (u32(h + 4) != 9 /* SHT_REL */) continue;
      // Offset 16 of a section header is the file offset of its contents; 4 more skips r_offset
      // and reaches r_info of the first relocation.
      const size_t info = u32(h + 16) + 4;
      // r_info holds the symbol index above an 8-bit type, and the type is kept: index 0x1234 with
      // type 0x1c gives 0x12341c.
      const uint32_t v = (setup.bad_symbol_index << 8) | (u32(info) & 0xff);
      f.seekp(std::streamoff(info));
      for (unsigned b = 0; b < 4; b++) f.put(char(v >> (8 * b)));
      break;
    }
  }
  const bool big = big_endian_triple(setup.triple);
  const char *target = big ? "elf32-bigarm" : "elf32-littlearm";
  // The FDPIC vectors are in no target list: they are reached as vectors.
  const qel_target_vector *fdpic = big ? &arm_elf32_fdpic_be_vec : &arm_elf32_fdpic_le_vec;
  output = qel_open_write(dir.file("out").c_str(), target);
  ASSERT_TRUE(output);
  // The replacement has to precede new_link_table below, which is called through output->target
  // and so makes the table of the chosen vector.
  if (setup.fdpic) output->target = fdpic;
  ASSERT_TRUE(qel_start_format(output, FORMAT_OBJECT));
  stubs = qel_create(dir.file("stubs").c_str(), output);
  ASSERT_TRUE(stubs && qel_start_format(stubs, FORMAT_OBJECT));
  link.output_file = output;
  link.callbacks = &testlib::collecting_link_callbacks;
  link.flags = setup.kind | (uint64_t(1) << LINK_UNRESOLVED_IN_OBJECTS_SHIFT);
  link.undefined_weak_rule = 1;
  link.no_interpreter = setup.kind == LINK_OUTPUT_SHARED;
  link.init_symbol = "_init";
  link.fini_symbol = "_fini";
  if (setup.bind_now) link.dt_flags |= 0x8;
  link.hash = output->target->new_link_table(output);
  ASSERT_TRUE(link.hash);
  elf32_arm_link_options options;
  options.byteswap_code = setup.byteswap_code;
  qel_elf32_arm_set_link_options(&link, options, stubs);
  if (setup.byteswap_code) qel_elf32_arm_set_code_byteswap(&link, 1);
  input = qel_open_read(dir.file("t.o").c_str(), setup.fdpic ? target : nullptr);
  ASSERT_TRUE(input);
  // Done between opening and identifying, so that the format check already runs with the FDPIC
  // vector.
  if (setup.fdpic) input->target = fdpic;
  ASSERT_TRUE(qel_identify_format(input, FORMAT_OBJECT));
  output->target->set_machine(output, qel_arch_of(input), qel_machine_of(input));
  link.input_files = input;
  input->link_next = nullptr;
  // Each input section serves as its own output section, so no layout step is needed and address()
  // works once place() has set the vma.
  for (asection *s = input->sections_first; s; s = s->next) s->output_section = s;
  ASSERT_TRUE(qel_elf_add_link_symbols(input, &link));
  ASSERT_TRUE(input->target->merge_file_private(input, &link));
  if (setup.dynamic) {
    ASSERT_TRUE(qel_elf_create_dynamic_sections(input, &link));
  }
}

// Needs a completed start(): the triple, the target vector and the link table all come from it.
// Files are named more0, more1 and so on by the number already added.
void arm_dyn_link::add_object(const std::string &source) {
  const std::string name = dir.file("more" + std::to_string(more_inputs.size()));
  std::ofstream(name + ".s") << source;
  std::string log;
  int status = 0;
  ASSERT_TRUE(testlib::shell_capture("clang-19 --target=" + setup_used.triple + " -c '" + name +
                                         ".s' -o '" + name + ".o' 2>&1",
                                     log, status));
  ASSERT_EQ(status, 0) << log;
  if (setup_used.fdpic) {
    std::fstream f(name + ".o", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(7);
    f.put(char(ELFOSABI_ARM_FDPIC));
  }
  const char *plain = big_endian_triple(setup_used.triple) ? "elf32-bigarm" : "elf32-littlearm";
  qel *file = qel_open_read((name + ".o").c_str(), setup_used.fdpic ? plain : nullptr);
  ASSERT_TRUE(file);
  // Recorded before the assertions that follow, so TearDown() closes the file even if one of them
  // fails.
  more_inputs.push_back(file);
  file->target = input->target;
  ASSERT_TRUE(qel_identify_format(file, FORMAT_OBJECT));
  // The file is appended at the tail, which keeps the link's input list in the order of the calls.
  qel *last = input;
  while (last->link_next) last = static_cast<qel *>(last->link_next);
  last->link_next = file;
  file->link_next = nullptr;
  for (asection *s = file->sections_first; s; s = s->next) s->output_section = s;
  ASSERT_TRUE(qel_elf_add_link_symbols(file, &link));
  ASSERT_TRUE(file->target->merge_file_private(file, &link));
}

bool arm_dyn_link::size(bool scan) {
  // The mapping is made again because sections may have joined the input after start() made its
  // pass, as when the dynamic sections are created in it.
  for (asection *s = input->sections_first; s; s = s->next) s->output_section = s;
  // Undefined symbols stand for a shared library's; a shared output
  // exports its own definitions too.
  if (htab()->dynamic_sections_made)
    qel_link_symbols_walk(
        link.hash,
        [](qel_link_hash_entry *e, void *data) {
          auto *link = static_cast<qel_link_info *>(data);
          auto *h = reinterpret_cast<elf_link_hash_entry *>(e);
          const bool shared = qel_link_output_kind_of(link) == LINK_OUTPUT_SHARED;
          // In a shared output a defined symbol of default visibility is entered and a hidden one
          // is not; in an executable only undefined symbols are. This comes before the scan, so
          // the scan sees the dynamic indexes.
          if (((shared && e->kind == LINK_HASH_DEFINED && h->has(ELF_LINK_DEF_IN_OBJECT)) ||
               e->kind == LINK_HASH_UNDEFINED) &&
              h->visibility() == STV_DEFAULT)
            qel_elf_enter_dynamic_symbol(link, h);
          return true;
        },
        &link);
  // Only the first object is scanned here; a test that wants add_object's files scanned does that
  // itself. Sizing comes last because it works from what the scans recorded.
  if (scan && !input->target->check_link_relocs(input, &link)) return false;
  return qel_elf_size_dynamic_sections(&link, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr);
}

void arm_dyn_link::place(qel_vma base, const std::vector<std::pair<std::string, qel_vma>> &at) {
  elf_linker_hash_table *t = htab();
  auto put = [&](asection *s) {
    for (const auto &[name, vma] : at)
      if (name == s->name) {
        // A pinned section takes its address as given, without alignment, and returns before
        // `base` moves, so the others are laid out as if it were absent.
        s->output_section = s;
        s->output_offset = 0;
        s->vma = vma;
        return;
      }
    const qel_vma align = qel_vma(1) << s->alignment_power;
    // Rounds up to the section's alignment: base 0x1005 with alignment_power 4 becomes 0x1010.
    base = (base + align - 1) & ~(align - 1);
    s->output_section = s;
    s->output_offset = 0;
    s->vma = base;
    base += s->size;
  };
  for (asection *s = input->sections_first; s; s = s->next) put(s);
  for (asection *s = stubs->sections_first; s; s = s->next) put(s);
  // When the input itself holds the dynamic sections, its list was walked above; a second walk
  // would move sections that already have addresses.
  if (t->dynamic_object && t->dynamic_object != input)
    for (asection *s = t->dynamic_object->sections_first; s; s = s->next) put(s);
}

bool arm_dyn_link::relocate() {
  elf_file_data *d = elf_tdata(input);
  Elf_Internal_Shdr *symtab = &d->symtab_hdr;
  // sh_info of a symbol table is the index of its first global symbol, hence the number of local
  // ones, counting the null symbol at index 0.
  const uint64_t locals = symtab->sh_info;
  std::vector<Elf_Internal_Sym> syms(locals);
  if (locals && !qel_elf_get_elf_syms(input, symtab, locals, 0, syms.data(), nullptr, nullptr))
    return false;
  std::vector<asection *> sections(locals);
  // Gives the back end one section for each local symbol, at the same index as in `syms`. The null
  // symbol is undefined and gets the undefined section.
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
    if (!relocs || !qel_malloc_and_get_section(input, s, &bytes)) {
      ok = false;
      continue;
    }
    // &= rather than && makes the call happen even after an earlier section failed, so later
    // sections still report and leave their contents.
    ok &= bed->relocate_section(output, &link, input, s, bytes, relocs, syms.data(),
                                sections.data()) != 0;
    // The copy is kept whether or not relocation succeeded. A later section of the same name
    // replaces it.
    contents[s->name].assign(bytes, bytes + s->size);
    free(bytes);
    // The loader may hand out an array that the section's data keeps; only one that belongs to
    // this call is freed.
    if (elf_section_data(s)->relocs != relocs) free(relocs);
  }
  return ok;
}

bool arm_dyn_link::finish() {
  // The walk takes a plain function pointer, so its callback can capture nothing and gets the
  // fixture and the result through this struct.
  struct walk {
    arm_dyn_link *self;
    bool ok = true;
  } w{this};
  qel_link_symbols_walk(
      link.hash,
      [](qel_link_hash_entry *e, void *data) {
        auto *w = static_cast<walk *>(data);
        auto *h = reinterpret_cast<elf_link_hash_entry *>(e);
        // Symbols outside .dynsym are skipped, except indirect functions, which go to the back end
        // even without a dynamic index.
        if (h->dynamic_index == -1 && h->type() != STT_GNU_IFUNC) return true;
        Elf_Internal_Sym sym{};
        // A failure is remembered and the walk goes on. The symbol record is scratch space and is
        // dropped afterwards.
        if (!elf32_arm_write_dynamic_symbol(w->self->output, &w->self->link, h, &sym))
          w->ok = false;
        return true;
      },
      &w);
  // The section writer stands left of &&, so it runs even if a symbol failed, and it runs after
  // all the symbols.
  return elf32_arm_write_dynamic_sections(output, &link, nullptr) && w.ok;
}

bool arm_dyn_link::finish_dynamic_object() {
  elf_final_link_info info{};
  info.link = &link;
  info.output = output;
  return elf_link_finish_dynamic_contents(&info);
}

elf_link_hash_entry *arm_dyn_link::find(const char *name) {
  // The cast relies on the table having been made by the ELF target's new_link_table in start().
  return reinterpret_cast<elf_link_hash_entry *>(
      qel_link_symbol_lookup(link.hash, name, false, false, false));
}

// Bytes 12 34 56 78 read as 0x12345678 when `big` is set and as 0x78563412 otherwise, whatever the
// host's order. The section needs contents, with four bytes present at `offset`.
uint32_t arm_dyn_link::word(const asection *s, uint64_t offset, bool big) {
  const qel_byte *p = s->contents + offset;
  return big ? uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24
             : uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::vector<Elf_Internal_Rela> arm_dyn_link::rels(const asection *s) {
  const elf_class_info *c = elf_class_of(output);
  std::vector<Elf_Internal_Rela> out;
  // A null section or one without contents gives an empty list, and a partial entry at the end is
  // ignored: 20 bytes of 8-byte entries give two.
  for (uint64_t at = 0; s && s->contents && at + c->rel_bytes <= s->size; at += c->rel_bytes) {
    Elf_Internal_Rela r{};
    c->decode_rel(output, s->contents + at, &r);
    out.push_back(r);
  }
  return out;
}

}  // namespace armdyn
