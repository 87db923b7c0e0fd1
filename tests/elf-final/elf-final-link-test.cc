// The ELF final link driven through the library's link operations:
// static AArch64 executables from clang-19 objects (the guest runtime's
// start-up and semihosting, calls, ADRP/ADD/LDR, data pointers, TLS in
// every access model, a GOT for position-independent code, archives,
// merged strings, bounds symbols) run in aarch64-sim and under QEMU with
// the same output and status; relocatable links and --emit-relocs keep one
// relocation per input relocation; undefined symbols, multiple
// definitions, references into discarded sections, relocations that do
// not fit and damaged relocation entries fail with one message.
//
// How a program drives one ELF link (the calls this file makes, in order):
//   1. out = qel_open_write(path, "elf64-littleaarch64");
//      qel_start_format(out, FORMAT_OBJECT).
//   2. qel_link_info link{}: flags = output kind (LINK_OUTPUT_EXECUTABLE or
//      LINK_OUTPUT_RELOCATABLE) | 2 << LINK_UNRESOLVED_IN_OBJECTS_SHIFT (an
//      undefined symbol is an error) | LINK_RESOLVE_GROUPS for executables
//      | LINK_EMIT_RELOCS when asked | strip << LINK_STRIP_SHIFT (3: -s);
//      callbacks = a full qel_link_callback_table (error_message sees %X
//      for a failing report); output_file = out;
//      hash = out->target->new_link_table(out).  Options of the AArch64
//      back end, when wanted: qel_elf64_aarch64_set_options
//      (objfile/aarch64/aarch64-link-options.h), before the inputs.
//   3. Inputs: qel_open_read + qel_identify_format (FORMAT_OBJECT, else
//      FORMAT_ARCHIVE); input->target->add_link_symbols(input, &link) for
//      each (an archive hands the members it needs to on_archive_member,
//      which keeps them).  Then the objects and kept members, chained from
//      link.input_files through link_next (archives stay out), each get
//      input->target->check_link_relocs(input, &link).  The output takes
//      the first input's machine: out->target->set_machine(out,
//      qel_arch_of(in), qel_machine_of(in)).  Then
//      get_elf_backend_data(out)->late_size_sections(out, &link) sizes the
//      sections the link makes itself (the GOT of a static link): they
//      appear as SECTION_LINKER_MADE sections of the first input that
//      needed them, and the driver places the non-empty ones like inputs.
//      Executables place common symbols: out->target->place_common_symbol
//      (out, &link, entry) for each common entry, which puts them in the
//      input's "COMMON" section (laid out like .bss).
//   4. Layout (the driver's): output sections made with
//      qel_new_section_with_flags (elf_type, alignment, vma/lma, size set by
//      the driver; use_rela for relocatable output).  First every input
//      section gets its output_section (a dropped one QEL_ABS_SECTION, so
//      that its symbols count as discarded); then, for merging,
//      _qel_merge_link_sections(out, &link); then each kept input section
//      that is not SECTION_EXCLUDED gets its output_offset and one
//      LINK_ORDER_INDIRECT link order (qel_append_link_order).  Bounds
//      symbols: out->target->define_bounds_symbol(&link, name, input
//      section), the first input section of the output section for
//      __start_, the last for __stop_ (whose value then becomes that
//      section's size).  Executables: out->flags |= FILE_EXECUTABLE |
//      FILE_DEMAND_PAGED, qel_set_entry_address(out, entry), then the
//      program headers from the placed sections:
//      _qel_elf_build_segment_map(out, &link, 0).  Relocatable output:
//      out->flags |= FILE_HAS_RELOCS | FILE_HAS_SYMBOLS.
//   5. out->target->finish_link(out, &link); link.hash->free_table(out);
//      qel_close_file(out) writes the headers.  A link whose callbacks
//      reported an error is failed by the driver, which removes the output.
//      Inputs are closed last (archive members with their archive).
// The TLS block is placed at 0x10 here: the thread pointer stays 0 in both
// runners and the block starts 16 bytes after it.
#include <gtest/gtest.h>

#include <deque>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf-link/elf-merge.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

std::vector<std::string> messages;
bool link_failed = false;
std::vector<qel *> loaded_members;  // archive members the link took

// The callbacks' conversions: %P program, %X marks failure, %E error text,
// %pB file, %pA section, %s, %d, %u, %x, %lx, %#lx, %ld, %lu.
std::string format_message(const char *format, va_list args) {
  std::string out;
  char buffer[64];
  for (const char *p = format; *p; p++) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    std::string spec = "%";
    p++;
    if (*p == 'P') { out += "qel-ld"; continue; }
    if (*p == 'X') { link_failed = true; continue; }
    if (*p == 'E') { out += qel_error_text(qel_last_error()); continue; }
    if (*p == '%') { out += '%'; continue; }
    if (*p == 'p') {
      char what = *++p;
      void *ptr = va_arg(args, void *);
      if (what == 'B') out += ptr ? static_cast<qel *>(ptr)->filename : "(null)";
      else if (what == 'A') out += ptr ? static_cast<asection *>(ptr)->name : "(null)";
      continue;
    }
    while (*p == '#' || *p == '0') spec += *p++;
    bool is_long = false;
    if (*p == 'l') { is_long = true; spec += *p++; }
    spec += *p;
    if (*p == 's') {
      const char *s = va_arg(args, const char *);
      out += s ? s : "(null)";
    } else if (is_long) {
      snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, long));
      out += buffer;
    } else {
      snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, int));
      out += buffer;
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void collect(qel_link_info *, const char *format, ...) {
  va_list args;
  va_start(args, format);
  messages.push_back(format_message(format, args));
  va_end(args);
}
void library_report(const char *format, va_list args) {
  messages.push_back(format_message(format, args));
}

const qel_link_callback_table callbacks = [] {
  qel_link_callback_table t{};
  t.on_archive_member = [](qel_link_info *, qel *member, const char *, qel **) {
    loaded_members.push_back(member);
    return true;
  };
  t.on_multiple_definition = [](qel_link_info *, qel_link_hash_entry *h, qel *file,
                                asection *, qel_vma) {
    messages.push_back(std::string("multiple definition of `") + h->root.string +
                       "' in " + (file ? file->filename : "?"));
    link_failed = true;
  };
  t.on_multiple_common = [](qel_link_info *, qel_link_hash_entry *, qel *, unsigned,
                            qel_vma) {};
  t.on_set_element = [](qel_link_info *, qel_link_hash_entry *, qel_reloc_code_real_type,
                        qel *, asection *, qel_vma) {};
  t.on_constructor = [](qel_link_info *, bool, const char *, qel *, asection *, qel_vma) {};
  t.on_warning = [](qel_link_info *, const char *warning, const char *, qel *, asection *,
                    qel_vma) { messages.push_back(std::string("warning: ") + warning); };
  t.on_undefined_symbol = [](qel_link_info *, const char *name, qel *file, asection *section,
                             qel_vma, bool is_error) {
    messages.push_back(std::string(file ? file->filename : "?") + ":" +
                       (section ? section->name : "?") + ": undefined reference to `" +
                       name + "'");
    if (is_error) link_failed = true;
  };
  t.on_reloc_overflow = [](qel_link_info *, qel_link_hash_entry *, const char *name,
                           const char *howto, qel_vma, qel *file, asection *section,
                           qel_vma) {
    messages.push_back(std::string(file ? file->filename : "?") + ":" +
                       (section ? section->name : "?") + ": relocation truncated to fit: " +
                       howto + " against `" + (name ? name : "") + "'");
    link_failed = true;
  };
  t.on_reloc_dangerous = [](qel_link_info *, const char *text, qel *, asection *, qel_vma) {
    messages.push_back(std::string("dangerous relocation: ") + (text ? text : ""));
    link_failed = true;
  };
  t.on_unattached_reloc = [](qel_link_info *, const char *name, qel *, asection *, qel_vma) {
    messages.push_back(std::string("reloc refers to symbol `") + name + "' which is not being output");
    link_failed = true;
  };
  t.fatal_message = collect;
  t.error_message = collect;
  t.info_message = collect;
  t.map_message = collect;
  return t;
}();

struct link_request {
  bool relocatable = false;
  bool emit_relocs = false;
  bool merge = false;
  unsigned strip = 0;  // 3: every symbol
  const char *target = "elf64-littleaarch64";
  const char *entry = "_start";
  qel_vma text_address = 0x400000;
  // Called for each object once it is identified, before its symbols.
  std::function<void(qel *)> prepare;
};

// The output section an input section goes to, "" to drop it.
std::string output_name(const asection *s, bool relocatable) {
  std::string n = s->name;
  // Sections named *.discard* stand for those a link throws away.
  if (((s->flags & SECTION_LINKER_MADE) && s->size == 0) ||
      n.rfind(".llvm_addrsig", 0) == 0 || n == ".note.GNU-stack" ||
      n.find(".discard") != std::string::npos ||
      ((s->flags & SECTION_IS_GROUP) && !relocatable))
    return "";
  if (relocatable) return n;
  if (n == "COMMON") return ".bss";
  for (const char *prefix : {".text", ".rodata", ".data", ".bss", ".tdata", ".tbss"}) {
    size_t k = strlen(prefix);
    if (n.compare(0, k, prefix) == 0 && (n.size() == k || n[k] == '.')) return prefix;
  }
  return n;
}

// Links `inputs` into `output` through the library; true when the link
// and the write succeeded and no callback reported an error.
bool link_files(const std::vector<std::string> &inputs, const std::string &output,
                const link_request &request = {}) {
  messages.clear();
  link_failed = false;
  qel_report_handler previous_handler = qel_set_report_handler(library_report);
  qel *out = qel_open_write(output.c_str(), request.target);
  if (!out || !qel_start_format(out, FORMAT_OBJECT)) {
    qel_set_report_handler(previous_handler);
    return false;
  }
  qel_link_info link{};
  link.flags = (request.relocatable ? LINK_OUTPUT_RELOCATABLE : LINK_OUTPUT_EXECUTABLE) |
               (uint64_t(2) << LINK_UNRESOLVED_IN_OBJECTS_SHIFT) |
               (request.relocatable ? 0 : LINK_RESOLVE_GROUPS) |
               (request.emit_relocs ? LINK_EMIT_RELOCS : 0) |
               (uint64_t(request.strip) << LINK_STRIP_SHIFT);
  link.callbacks = &callbacks;
  link.output_file = out;
  link.hash = out->target->new_link_table(out);
  bool ok = link.hash != nullptr;

  std::vector<qel *> files;
  for (const std::string &path : inputs) {
    qel *f = qel_open_read(path.c_str(), nullptr);
    if (f && !qel_identify_format(f, FORMAT_OBJECT)) {
      qel_close_file(f);
      f = qel_open_read(path.c_str(), nullptr);
      if (f && !qel_identify_format(f, FORMAT_ARCHIVE)) {
        qel_close_file(f);
        f = nullptr;
      }
    }
    if (!f) {
      messages.push_back(path + ": " + qel_error_text(qel_last_error()));
      ok = false;
      if (f) qel_close_file(f);
      continue;
    }
    if (request.prepare && qel_format_of(f) == FORMAT_OBJECT) request.prepare(f);
    if (!files.empty()) files.back()->link_next = f;
    else link.input_files = f;
    files.push_back(f);
  }
  loaded_members.clear();
  for (qel *f : files)
    if (ok && !f->target->add_link_symbols(f, &link)) {
      messages.push_back(std::string(f->filename) + ": " + qel_error_text(qel_last_error()));
      ok = false;
    }
  // Archives leave the link; the members they gave join it at the end.
  std::vector<qel *> archives;
  std::vector<qel *> objects;
  for (qel *f : files)
    (qel_format_of(f) == FORMAT_ARCHIVE ? archives : objects).push_back(f);
  objects.insert(objects.end(), loaded_members.begin(), loaded_members.end());
  link.input_files = objects.empty() ? nullptr : objects[0];
  for (size_t i = 0; i < objects.size(); i++)
    objects[i]->link_next = i + 1 < objects.size() ? objects[i + 1] : nullptr;
  files = objects;
  for (qel *f : files)
    if (ok && !f->target->check_link_relocs(f, &link)) ok = false;
  if (ok && !files.empty())
    out->target->set_machine(out, qel_arch_of(files[0]), qel_machine_of(files[0]));
  // Common symbols of an executable get their room in the inputs' COMMON
  // sections, which go to .bss.
  if (ok && !request.relocatable)
    qel_link_symbols_walk(
        link.hash,
        [](qel_link_hash_entry *h, void *data) {
          auto *l = static_cast<qel_link_info *>(data);
          if (h->kind == LINK_HASH_COMMON)
            l->output_file->target->place_common_symbol(l->output_file, l, h);
          return true;
        },
        &link);
  // Sizes of the linker's own sections (the GOT of a static link).
  if (ok && !get_elf_backend_data(out)->late_size_sections(out, &link)) ok = false;

  // Output sections in order of first appearance, TLS data first (the
  // thread pointer stays 0 in both runners and the block starts at 16).
  std::map<std::string, asection *> by_name;
  std::vector<asection *> order;
  static const char *const fixed[] = {".tdata", ".tbss", ".text", ".rodata", ".data", ".bss"};
  // Groups and their members keep output sections of their own in a
  // relocatable link.
  auto grouped = [&](const asection *in) {
    return request.relocatable && ((in->flags & SECTION_IS_GROUP) ||
                                   elf_section_data(in)->group_section);
  };
  auto output_section = [&](asection *in, const std::string &name) {
    auto it = by_name.find(name);
    if (it != by_name.end() && !grouped(in)) return it->second;
    flagword flags = in->flags & (SECTION_ALLOCATED | SECTION_LOADED | SECTION_READ_ONLY |
                                  SECTION_CODE | SECTION_DATA | SECTION_HAS_CONTENTS |
                                  SECTION_TLS | SECTION_DEBUG_INFO | SECTION_MERGEABLE |
                                  SECTION_MERGE_STRINGS | SECTION_IS_GROUP | SECTION_COMDAT);
    // Grouped sections share their names with others: always a new one.
    const char *kept_name = by_name.emplace(name, nullptr).first->first.c_str();
    asection *o = grouped(in) ? qel_add_section_with_flags(out, kept_name, flags)
                              : qel_new_section_with_flags(out, kept_name, flags);
    o->elf_type = elf_section_data(in)->this_hdr.sh_type;
    o->entity_size = in->entity_size;
    o->use_rela = true;
    if (!grouped(in)) by_name[name] = o;
    order.push_back(o);
    return o;
  };
  if (ok) {
    if (!request.relocatable)
      for (const char *name : fixed)
        for (qel *f : files)
          for (asection *s = f->sections_first; s; s = s->next)
            if (output_name(s, false) == name && !by_name.count(name)) output_section(s, name);
    for (qel *f : files)
      for (asection *s = f->sections_first; s; s = s->next) {
        std::string name = output_name(s, request.relocatable);
        s->output_section = name.empty() ? QEL_ABS_SECTION : output_section(s, name);
      }
    // A kept group lists the output sections of its members.
    for (qel *f : files)
      for (asection *g = f->sections_first; g; g = g->next) {
        if (!(g->flags & SECTION_IS_GROUP) || !g->output_section ||
            qel_is_abs_section(g->output_section))
          continue;
        asection *first = elf_section_data(g)->next_in_group;
        elf_section_data(g->output_section)->next_in_group =
            first ? first->output_section : nullptr;
        for (asection *m = first; m;) {
          asection *next = elf_section_data(m)->next_in_group;
          elf_section_info *om = elf_section_data(m->output_section);
          om->next_in_group = next->output_section;
          om->group_name = elf_section_data(m)->group_name;
          om->group_section = g->output_section;
          m = next == first ? nullptr : next;
        }
      }
    // Mergeable input sections collapse into one representative each,
    // once they know their output sections.
    if (request.merge && !_qel_merge_link_sections(out, &link)) ok = false;
    for (qel *f : files)
      for (asection *s = f->sections_first; s; s = s->next) {
        asection *o = s->output_section;
        if (!o || qel_is_abs_section(o) || (s->flags & SECTION_EXCLUDED)) continue;
        qel_vma align = qel_vma(1) << s->alignment_power;
        qel_vma offset = (o->size + align - 1) & ~(align - 1);
        s->output_offset = offset;
        if (s->alignment_power > o->alignment_power) o->alignment_power = s->alignment_power;
        qel_link_order *p = qel_append_link_order(out, o);
        p->kind = LINK_ORDER_INDIRECT;
        p->offset = offset;
        p->size = s->size;
        p->u.indirect.section = s;
        o->size = offset + s->size;
      }
    if (!request.relocatable) {
      qel_vma address = 0x10;
      for (asection *o : order) {
        if (!(o->flags & SECTION_ALLOCATED)) continue;
        if (strcmp(o->name, ".text") == 0) address = request.text_address;
        if (strcmp(o->name, ".data") == 0) address = (address + 0xffff) & ~qel_vma(0xffff);
        qel_vma align = qel_vma(1) << o->alignment_power;
        address = (address + align - 1) & ~(align - 1);
        o->vma = o->lma = address;
        o->user_set_vma = 1;
        // The TLS zero block keeps its own room, so that it stays in
        // loaded, zero-filled memory.
        address += o->size;
      }
      out->flags |= FILE_EXECUTABLE | FILE_DEMAND_PAGED;
      ok = _qel_elf_build_segment_map(out, &link, 0);
      qel_link_hash_entry *e =
          qel_link_symbol_lookup(link.hash, request.entry, false, false, true);
      if (e && (e->kind == LINK_HASH_DEFINED || e->kind == LINK_HASH_DEFWEAK))
        qel_set_entry_address(out, e->u.def.value + e->u.def.section->output_offset +
                                       e->u.def.section->output_section->vma);
    } else {
      out->flags |= FILE_HAS_RELOCS | FILE_HAS_SYMBOLS;
    }
    // Bounds of output sections named like C identifiers, for the
    // symbols the inputs ask for.
    for (asection *o : order) {
      const std::string name = o->name;
      if (name.find_first_not_of(
              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") !=
          std::string::npos)
        continue;
      if (!o->link_order_head || o->link_order_head->kind != LINK_ORDER_INDIRECT)
        continue;
      // Symbols are defined in input sections: the first one's start and
      // the last one's end.
      asection *first = o->link_order_head->u.indirect.section;
      asection *last = o->link_order_tail->u.indirect.section;
      out->target->define_bounds_symbol(&link, ("__start_" + name).c_str(), first);
      if (qel_link_hash_entry *stop = out->target->define_bounds_symbol(
              &link, ("__stop_" + name).c_str(), last))
        stop->u.def.value = last->size;
    }
    if (ok && !out->target->finish_link(out, &link)) {
      messages.push_back(std::string("link failed: ") + qel_error_text(qel_last_error()));
      ok = false;
    }
  }
  if (link.hash) link.hash->free_table(out);
  bool closed = qel_close_file(out);
  for (qel *f : loaded_members) files.erase(std::find(files.begin(), files.end(), f));
  for (qel *f : files) qel_close_file(f);
  for (qel *a : archives) qel_close_file(a);
  qel_set_report_handler(previous_handler);
  if (!ok || !closed || link_failed) {
    unlink(output.c_str());
    return false;
  }
  return true;
}

std::string all_messages() {
  std::string s;
  for (const std::string &m : messages) s += m + "\n";
  return s;
}

struct elf_final_link : testing::Test {
  testlib::scratch_dir dir{"elf-final-"};

  std::string put(const std::string &name, const std::string &text) {
    std::string path = dir.file(name);
    std::ofstream(path) << text;
    return path;
  }
  // Compiles a C or assembly source for the bare guest runtime.
  std::string compile(const std::string &source, const std::vector<std::string> &extra = {}) {
    std::string object = dir.file(source.substr(source.find_last_of('/') + 1) + ".o");
    std::vector<std::string> args = {"--target=aarch64-none-elf", "-ffreestanding", "-O2",
                                     "-ffunction-sections", "-fdata-sections",
                                     "-ftls-model=local-exec", "-fno-stack-protector",
                                     "-I" GUEST_RUNTIME_DIR, "-c", source, "-o", object};
    args.insert(args.end(), extra.begin(), extra.end());
    testlib::process_result r = testlib::run_process(CLANG, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return object;
  }
  std::vector<std::string> runtime() {
    return {compile(GUEST_RUNTIME_DIR "/crt0.S"), compile(GUEST_RUNTIME_DIR "/bare.c"),
            compile(GUEST_RUNTIME_DIR "/semihost.c")};
  }
  std::string tool(const std::string &command) {
    std::string out;
    int status = 0;
    testlib::shell_capture(command + " 2>&1", out, status);
    return out;
  }
};

constexpr const char *MAIN_C = R"(#include "semihost.h"
extern int add(int, int);
extern const char *greeting;
extern int table[4];
extern int bump(void);
int *pointers[2] = {&table[1], &table[3]};
static void put(const char *s) {
  size_t n = 0;
  while (s[n]) n++;
  sh_write(SH_STDOUT, s, n);
}
int main(void) {
  put(greeting);
  int sum = 0;
  for (int i = 0; i < 4; i++) sum = add(sum, table[i]);
  sum += *pointers[0] + *pointers[1] + bump();
  char text[4] = {(char)('0' + sum / 10), (char)('0' + sum % 10), '\n', 0};
  put(text);
  return sum;
}
)";
constexpr const char *LIB_C = R"(int add(int a, int b) { return a + b; }
const char *greeting = "hello from a linked program\n";
int table[4] = {1, 2, 3, 4};
)";
constexpr const char *TLS_C = R"(__thread int counter = 5;
__thread int zeroed;
int bump(void) {
  counter += 2;
  zeroed += 1;
  return counter + zeroed;
}
)";

TEST_F(elf_final_link, OneObjectWithoutRelocationsBecomesAnExecutable) {
  std::string obj = compile(put("start.s", R"(
    .section .text.start, "ax"
    .globl _start
    .type _start, %function
_start:
    mov x0, #0x18
    mov x1, #0
    hlt #0xf000
    .size _start, . - _start
    .data
    .globl value
    .type value, %object
value:
    .quad 42
    .size value, 8
)"));
  std::string exe = dir.file("one.elf");
  ASSERT_TRUE(link_files({obj}, exe)) << all_messages();
  std::string headers = tool("llvm-readelf-19 -h -l -S -s " + exe);
  EXPECT_EQ(headers.find("warning"), std::string::npos) << headers;
  EXPECT_NE(headers.find("EXEC (Executable file)"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Entry point address:               0x400000"), std::string::npos)
      << headers;
  EXPECT_NE(headers.find("LOAD"), std::string::npos) << headers;
  // Globals after locals, with their output addresses.
  EXPECT_NE(headers.find("FUNC    GLOBAL DEFAULT"), std::string::npos) << headers;
  EXPECT_NE(headers.find("0000000000410000     8 OBJECT  GLOBAL DEFAULT"), std::string::npos)
      << headers;
  EXPECT_NE(headers.find("FILE    LOCAL  DEFAULT   ABS start.s.o"), std::string::npos)
      << headers;
}

// The TLS access model of tls.c: local exec as compiled, or initial exec
// and descriptors that the static link relaxes to local exec.
class elf_final_link_run : public elf_final_link,
                           public testing::WithParamInterface<const char *> {};

TEST_P(elf_final_link_run, ProgramRunsTheSameInTheSimulatorAndUnderQemu) {
  std::vector<std::string> objects = runtime();
  objects.push_back(compile(put("main.c", MAIN_C)));
  objects.push_back(compile(put("lib.c", LIB_C)));
  objects.push_back(
      compile(put("tls.c", TLS_C), {std::string("-ftls-model=") + GetParam(), "-fPIC"}));
  std::string exe = dir.file("prog.elf");
  ASSERT_TRUE(link_files(objects, exe)) << all_messages();
  std::string dump = tool("llvm-readelf-19 -a " + exe);
  EXPECT_EQ(dump.find("warning"), std::string::npos) << dump;
  // 1+2+3+4, the pointed-to 2 and 4, and the TLS counter 7 plus 1.
  const std::string expected = "hello from a linked program\n24\n";
  testlib::process_result sim = testlib::run_process(AARCH64_SIM, {exe}, {10});
  EXPECT_EQ(sim.out, expected) << sim.err;
  EXPECT_EQ(sim.status, 24) << sim.err;
  if (access(QEMU_AARCH64, X_OK) != 0) GTEST_SKIP() << "no qemu-aarch64";
  testlib::process_result qemu =
      testlib::run_process(QEMU_AARCH64, {"-R", "0x8000000", exe}, {10});
  EXPECT_EQ(qemu.out, expected) << qemu.err;
  EXPECT_EQ(qemu.status, 24) << qemu.err;
}

INSTANTIATE_TEST_SUITE_P(TlsModels, elf_final_link_run,
                         testing::Values("local-exec", "initial-exec", "global-dynamic"),
                         [](const testing::TestParamInfo<const char *> &i) {
                           std::string n = i.param;
                           n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                           return n;
                         });

// The number of relocation entries llvm-readelf-19 lists in a file.
size_t relocation_count(const std::string &listing) {
  size_t count = 0;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line))
    if (line.find("R_AARCH64_") != std::string::npos) count++;
  return count;
}

struct program_objects {
  std::vector<std::string> runtime, own;
};

TEST_F(elf_final_link, RelocatableOutputLinksAndRunsUnderTheReferenceLinker) {
  program_objects p{runtime(), {}};
  for (const auto &[name, text] : {std::pair{"main.c", MAIN_C}, {"lib.c", LIB_C}, {"tls.c", TLS_C}})
    p.own.push_back(compile(put(name, text)));
  std::string partial = dir.file("partial.o");
  link_request r;
  r.relocatable = true;
  ASSERT_TRUE(link_files(p.own, partial, r)) << all_messages();
  std::string listing = tool("llvm-readelf-19 -h -r -s " + partial);
  EXPECT_EQ(listing.find("warning"), std::string::npos) << listing;
  EXPECT_NE(listing.find("REL (Relocatable file)"), std::string::npos) << listing;
  size_t inputs = 0;
  for (const std::string &o : p.own) inputs += relocation_count(tool("llvm-readelf-19 -r " + o));
  EXPECT_EQ(relocation_count(listing), inputs) << listing;

  // ld.lld-19 takes the partial link like the objects it came from.
  std::string exe = dir.file("from-partial.elf");
  std::vector<std::string> args = {"-T", GUEST_RUNTIME_DIR "/guest.ld", "-o", exe, partial};
  args.insert(args.end(), p.runtime.begin(), p.runtime.end());
  testlib::process_result lld = testlib::run_process(LLD, args);
  ASSERT_EQ(lld.status, 0) << lld.err;
  testlib::process_result sim = testlib::run_process(AARCH64_SIM, {exe}, {10});
  EXPECT_EQ(sim.out, "hello from a linked program\n24\n") << sim.err;
  EXPECT_EQ(sim.status, 24);

  // And so does this library, into an executable of its own.
  std::vector<std::string> again = p.runtime;
  again.push_back(partial);
  std::string own = dir.file("own.elf");
  ASSERT_TRUE(link_files(again, own)) << all_messages();
  sim = testlib::run_process(AARCH64_SIM, {own}, {10});
  EXPECT_EQ(sim.out, "hello from a linked program\n24\n") << sim.err;
  EXPECT_EQ(sim.status, 24);
}

TEST_F(elf_final_link, EmitRelocsKeepsOneRelocationPerInputRelocation) {
  std::vector<std::string> objects = runtime();
  for (const auto &[name, text] : {std::pair{"main.c", MAIN_C}, {"lib.c", LIB_C}, {"tls.c", TLS_C}})
    objects.push_back(compile(put(name, text)));
  size_t inputs = 0;
  for (const std::string &o : objects) inputs += relocation_count(tool("llvm-readelf-19 -r " + o));
  std::string exe = dir.file("emit.elf");
  link_request r;
  r.emit_relocs = true;
  ASSERT_TRUE(link_files(objects, exe, r)) << all_messages();
  std::string listing = tool("llvm-readelf-19 -r " + exe);
  EXPECT_EQ(listing.find("warning"), std::string::npos) << listing;
  EXPECT_EQ(relocation_count(listing), inputs) << listing;
  // Kept relocations name output addresses.
  EXPECT_NE(listing.find("R_AARCH64_CALL26"), std::string::npos) << listing;
  testlib::process_result sim = testlib::run_process(AARCH64_SIM, {exe}, {10});
  EXPECT_EQ(sim.status, 24) << sim.err;
}

TEST_F(elf_final_link, MergedStringsAndConstantsShrinkTheOutputAndStillRun) {
  constexpr const char *A = R"(#include "semihost.h"
extern const char *other(void);
extern const long *other_constant(void);
static const long constant[2] = {7, 11};
static void put(const char *s) { size_t n = 0; while (s[n]) n++; sh_write(SH_STDOUT, s, n); }
int main(void) {
  put("shared text\n");
  put(other());
  put("tail of a longer string\n");
  return (int)(constant[1] + *other_constant());
}
)";
  constexpr const char *B = R"(static const long constant[2] = {7, 11};
const char *other(void) { return "shared text\n"; }
const char *longer(void) { return "the tail of a longer string\n"; }
const long *other_constant(void) { return &constant[1]; }
)";
  std::vector<std::string> objects = runtime();
  objects.push_back(compile(put("a.c", A), {"-fmerge-all-constants"}));
  objects.push_back(compile(put("b.c", B), {"-fmerge-all-constants"}));
  link_request plain, merged;
  merged.merge = true;
  std::string exe_plain = dir.file("plain.elf"), exe_merged = dir.file("merged.elf");
  ASSERT_TRUE(link_files(objects, exe_plain, plain)) << all_messages();
  ASSERT_TRUE(link_files(objects, exe_merged, merged)) << all_messages();
  auto rodata_size = [&](const std::string &exe) {
    std::istringstream in(tool("llvm-readelf-19 -S -W " + exe));
    std::string line;
    while (std::getline(in, line))
      if (line.find(" .rodata ") != std::string::npos) {
        std::istringstream f(line.substr(line.find(".rodata")));
        std::string name, type, address, offset, size;
        f >> name >> type >> address >> offset >> size;
        return std::stoul(size, nullptr, 16);
      }
    return 0ul;
  };
  EXPECT_LT(rodata_size(exe_merged), rodata_size(exe_plain));
  for (const std::string &exe : {exe_plain, exe_merged}) {
    testlib::process_result sim = testlib::run_process(AARCH64_SIM, {exe}, {10});
    EXPECT_EQ(sim.out, "shared text\nshared text\ntail of a longer string\n") << exe;
    EXPECT_EQ(sim.status, 22) << exe;
  }
}

TEST_F(elf_final_link, DebugInformationAndUnwindTablesSurviveTheLink) {
  std::vector<std::string> objects = runtime();
  for (const auto &[name, text] : {std::pair{"main.c", MAIN_C}, {"lib.c", LIB_C}, {"tls.c", TLS_C}})
    objects.push_back(compile(put(name, text), {"-g", "-funwind-tables"}));
  std::string exe = dir.file("debug.elf");
  ASSERT_TRUE(link_files(objects, exe)) << all_messages();
  std::string verify = tool("llvm-dwarfdump-19 --verify " + exe);
  EXPECT_NE(verify.find("No errors."), std::string::npos) << verify;
  std::string frames = tool("llvm-dwarfdump-19 --eh-frame " + exe);
  EXPECT_EQ(frames.find("error"), std::string::npos) << frames;
  // The line table names lib.c for add().
  std::string symbols = tool("llvm-nm-19 " + exe);
  size_t at = symbols.find(" T add");
  ASSERT_NE(at, std::string::npos) << symbols;
  std::string address = symbols.substr(symbols.rfind('\n', at) + 1, 16);
  std::string where = tool("llvm-symbolizer-19 --obj=" + exe + " 0x" + address);
  EXPECT_NE(where.find("lib.c:1"), std::string::npos) << where;
  testlib::process_result sim = testlib::run_process(AARCH64_SIM, {exe}, {10});
  EXPECT_EQ(sim.status, 24) << sim.err;
}

TEST_F(elf_final_link, ArchiveMembersJoinTheLinkWhenNeeded) {
  std::vector<std::string> objects = runtime();
  objects.push_back(compile(put("main.c", MAIN_C)));
  std::string archive = dir.file("libparts.a");
  std::string unused = compile(put("unused.c", "int unused_function(void) { return 7; }\n"));
  testlib::process_result ar = testlib::run_process(
      AR, {"rcs", archive, compile(put("lib.c", LIB_C)), compile(put("tls.c", TLS_C)), unused});
  ASSERT_EQ(ar.status, 0) << ar.err;
  objects.push_back(archive);
  std::string exe = dir.file("archive.elf");
  ASSERT_TRUE(link_files(objects, exe)) << all_messages();
  std::string symbols = tool("llvm-nm-19 " + exe);
  EXPECT_NE(symbols.find(" T add"), std::string::npos) << symbols;
  EXPECT_EQ(symbols.find("unused_function"), std::string::npos) << symbols;
  testlib::process_result sim = testlib::run_process(AARCH64_SIM, {exe}, {10});
  EXPECT_EQ(sim.out, "hello from a linked program\n24\n") << sim.err;
  EXPECT_EQ(sim.status, 24);
}

TEST_F(elf_final_link, BoundsSymbolsOfASectionNamedLikeAnIdentifier) {
  constexpr const char *A = R"(extern const int __start_items[], __stop_items[];
__attribute__((section("items"), used)) static const int first[] = {3, 4};
int main(void) {
  int sum = 0;
  for (const int *p = __start_items; p < __stop_items; p++) sum += *p;
  return sum;
}
)";
  constexpr const char *B = R"(__attribute__((section("items"), used)) static const int more[] = {5};
)";
  std::vector<std::string> objects = runtime();
  objects.push_back(compile(put("a.c", A)));
  objects.push_back(compile(put("b.c", B)));
  std::string exe = dir.file("bounds.elf");
  ASSERT_TRUE(link_files(objects, exe)) << all_messages();
  testlib::process_result sim = testlib::run_process(AARCH64_SIM, {exe}, {10});
  EXPECT_EQ(sim.status, 12) << sim.err;
  std::string symbols = tool("llvm-nm-19 " + exe);
  EXPECT_NE(symbols.find("__start_items"), std::string::npos) << symbols;
  // Only names the inputs use are defined.
  EXPECT_EQ(symbols.find("__start_text"), std::string::npos) << symbols;
}

TEST_F(elf_final_link, PositionIndependentCodeGetsAStaticGot) {
  std::vector<std::string> objects = runtime();
  objects.push_back(compile(put("main.c", MAIN_C), {"-fPIC"}));
  objects.push_back(compile(put("lib.c", LIB_C), {"-fPIC"}));
  objects.push_back(compile(put("tls.c", TLS_C), {"-fPIC", "-ftls-model=initial-exec"}));
  std::string listing = tool("llvm-readelf-19 -r " + objects[3]);
  ASSERT_NE(listing.find("R_AARCH64_ADR_GOT_PAGE"), std::string::npos) << listing;
  std::string exe = dir.file("pic.elf");
  ASSERT_TRUE(link_files(objects, exe)) << all_messages();
  std::string sections = tool("llvm-readelf-19 -S " + exe);
  EXPECT_NE(sections.find(".got"), std::string::npos) << sections;
  testlib::process_result sim = testlib::run_process(AARCH64_SIM, {exe}, {10});
  EXPECT_EQ(sim.out, "hello from a linked program\n24\n") << sim.err;
  EXPECT_EQ(sim.status, 24);
  if (access(QEMU_AARCH64, X_OK) != 0) GTEST_SKIP() << "no qemu-aarch64";
  testlib::process_result qemu = testlib::run_process(QEMU_AARCH64, {"-R", "0x8000000", exe}, {10});
  EXPECT_EQ(qemu.out, sim.out);
  EXPECT_EQ(qemu.status, 24);
}

TEST_F(elf_final_link, GenericElfObjectsLinkThroughTheGenericLinker) {
  std::string object = compile(put("table.s", R"(
    .data
    .globl table
table:
    .byte 1, 2, 3, 4
)"));
  qel *in = qel_open_read(object.c_str(), "elf64-little");
  ASSERT_TRUE(in && qel_identify_format(in, FORMAT_OBJECT));
  std::string path = dir.file("table.bin");
  qel *out = qel_open_write(path.c_str(), "binary");
  ASSERT_TRUE(out && qel_start_format(out, FORMAT_OBJECT));
  qel_link_info link{};
  link.callbacks = &callbacks;
  link.output_file = out;
  link.hash = out->target->new_link_table(out);
  link.input_files = in;
  ASSERT_TRUE(in->target->add_link_symbols(in, &link)) << qel_error_text(qel_last_error());
  qel_link_hash_entry *h = qel_link_symbol_lookup(link.hash, "table", false, false, true);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->kind, LINK_HASH_DEFINED);
  asection *o = qel_new_section_with_flags(
      out, ".data", SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS | SECTION_DATA);
  for (asection *s = in->sections_first; s; s = s->next) {
    if (strcmp(s->name, ".data") != 0) continue;
    s->output_section = o;
    qel_link_order *p = qel_append_link_order(out, o);
    p->kind = LINK_ORDER_INDIRECT;
    p->size = s->size;
    p->u.indirect.section = s;
    qel_section_set_size(o, s->size);
  }
  EXPECT_TRUE(out->target->finish_link(out, &link)) << qel_error_text(qel_last_error());
  link.hash->free_table(out);
  EXPECT_TRUE(qel_close_file(out));
  qel_close_file(in);
  std::ifstream bin(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string("\1\2\3\4", 4));
}

TEST_F(elf_final_link, StrippingEverySymbolLeavesNoSymbolTable) {
  std::vector<std::string> objects = runtime();
  for (const auto &[name, text] : {std::pair{"main.c", MAIN_C}, {"lib.c", LIB_C}, {"tls.c", TLS_C}})
    objects.push_back(compile(put(name, text)));
  link_request r;
  r.strip = 3;
  std::string exe = dir.file("stripped.elf");
  ASSERT_TRUE(link_files(objects, exe, r)) << all_messages();
  std::string sections = tool("llvm-readelf-19 -S " + exe);
  EXPECT_EQ(sections.find("warning"), std::string::npos) << sections;
  EXPECT_EQ(sections.find(".symtab"), std::string::npos) << sections;
  EXPECT_EQ(sections.find(".strtab"), std::string::npos) << sections;
  testlib::process_result sim = testlib::run_process(AARCH64_SIM, {exe}, {10});
  EXPECT_EQ(sim.status, 24) << sim.err;
}

TEST_F(elf_final_link, CallsOfAnAbsentWeakFunctionDoNothing) {
  std::vector<std::string> objects = runtime();
  objects.push_back(compile(put("main.c", R"(extern void maybe(void) __attribute__((weak));
int main(void) {
  maybe();
  return maybe ? 1 : 5;
}
)"), {"-O0"}));
  std::string exe = dir.file("weak.elf");
  ASSERT_TRUE(link_files(objects, exe)) << all_messages();
  testlib::process_result sim = testlib::run_process(AARCH64_SIM, {exe}, {10});
  EXPECT_EQ(sim.status, 5) << sim.err;
}

// An ILP32 object written by this library (no LLVM tool writes one):
// sections, symbols and relocations added, then closed.
struct ilp32_object {
  qel *f;
  std::vector<asymbol *> symbols;
  explicit ilp32_object(const std::string &path)
      : f(qel_open_write(path.c_str(), "elf32-littleaarch64")) {
    EXPECT_TRUE(f && qel_start_format(f, FORMAT_OBJECT) &&
                f->target->set_machine(f, ARCH_AARCH64, 32));
    qel_assign_file_flags(f, FILE_HAS_RELOCS | FILE_HAS_SYMBOLS);
  }
  asection *section(const char *name, flagword flags, unsigned alignment_power,
                    const std::vector<unsigned char> &bytes) {
    asection *s = qel_add_section_with_flags(
        f, name, flags | SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS);
    s->alignment_power = alignment_power;
    s->size = bytes.size();
    contents.push_back({s, bytes});
    return s;
  }
  void symbol(const char *name, asection *s, qel_vma value, flagword flags) {
    asymbol *sym = f->target->new_symbol(f);
    sym->name = name;
    sym->section = s;
    sym->value = value;
    sym->flags = flags;
    symbols.push_back(sym);
  }
  // Relocations of S, each against symbols[index] at an offset.
  void relocate(asection *s, std::vector<std::pair<size_t, arelent>> relocs) {
    for (auto &[index, r] : relocs) EXPECT_TRUE(r.howto);
    pending.push_back({s, std::move(relocs)});
  }
  const reloc_howto_type *howto(qel_reloc_code_real_type c) {
    return f->target->howto_by_code(f, c);
  }
  bool close() {
    symbols.push_back(nullptr);
    if (!qel_install_symbol_table(f, symbols.data(), unsigned(symbols.size() - 1))) return false;
    // The symbol table is final now, so the relocations may point into it.
    for (auto &[s, relocs] : pending) {
      std::vector<arelent *> &list = lists.emplace_back();
      for (auto &[index, r] : relocs) {
        r.symbol = &symbols[index];
        list.push_back(&entries.emplace_back(r));
      }
      list.push_back(nullptr);
      s->flags |= SECTION_HAS_RELOCS;
      s->use_rela = 1;
      s->output_relocations = list.data();
      s->reloc_count = unsigned(list.size() - 1);
    }
    for (auto &[s, bytes] : contents)
      if (!qel_section_store_contents(f, s, bytes.data(), 0, bytes.size())) return false;
    return qel_close_file(f);
  }

 private:
  std::vector<std::pair<asection *, std::vector<unsigned char>>> contents;
  std::vector<std::pair<asection *, std::vector<std::pair<size_t, arelent>>>> pending;
  std::deque<arelent> entries;
  std::deque<std::vector<arelent *>> lists;
};

std::vector<unsigned char> le_words(std::initializer_list<uint32_t> words) {
  std::vector<unsigned char> out;
  for (uint32_t w : words)
    for (int k = 0; k < 4; k++) out.push_back((w >> (8 * k)) & 0xff);
  return out;
}

const flagword ILP32_CODE = SECTION_READ_ONLY | SECTION_CODE;

// Each relocated word of an ILP32 link as the ILP32 fields give it.
TEST_F(elf_final_link, Ilp32RelocationsGiveTheirFields) {
  const std::string object = dir.file("ilp32.o");
  {
    ilp32_object o(object);
    // ADRP x0, word; ADD x0, x0, :lo12:word; BL func; RET
    asection *text = o.section(".text", ILP32_CODE, 2,
                               le_words({0x90000000, 0x91000000, 0x94000000, 0xd65f03c0}));
    asection *data = o.section(".data", SECTION_DATA, 2, le_words({0}));
    o.symbol("_start", text, 0, SYMBOL_GLOBAL | SYMBOL_FUNCTION);
    o.symbol("func", text, 12, SYMBOL_GLOBAL | SYMBOL_FUNCTION);
    o.symbol("word", data, 0, SYMBOL_GLOBAL | SYMBOL_DATA_OBJECT);
    o.relocate(text, {{2, {nullptr, 0, 0, o.howto(QEL_RELOC_AARCH64_ADR_HI21_PCREL)}},
                      {2, {nullptr, 4, 0, o.howto(QEL_RELOC_AARCH64_ADD_LO12)}},
                      {1, {nullptr, 8, 0, o.howto(QEL_RELOC_AARCH64_CALL26)}}});
    o.relocate(data, {{1, {nullptr, 0, 0, o.howto(QEL_RELOC_AARCH64_32)}}});
    ASSERT_TRUE(o.close());
  }
  link_request r;
  r.target = "elf32-littleaarch64";
  std::string exe = dir.file("ilp32.elf");
  ASSERT_TRUE(link_files({object}, exe, r)) << all_messages();
  std::string header = tool("llvm-readelf-19 -h " + exe);
  EXPECT_NE(header.find("ELF32"), std::string::npos) << header;
  // .text at 0x400000, .data at 0x410000: a page delta of 0x10, the low
  // twelve bits 0, a call 4 bytes on, and func's address in the word.
  std::string text = tool("llvm-readelf-19 -x .text " + exe);
  EXPECT_NE(text.find("80000090 00000091 01000094 c0035fd6"), std::string::npos) << text;
  std::string data = tool("llvm-readelf-19 -x .data " + exe);
  EXPECT_NE(data.find("0c004000"), std::string::npos) << data;
}

// Local-exec offsets of an ILP32 link: the thread pointer points at an
// 8-byte control block (16 bytes in LP64), so a variable's offset is its
// place in the TLS block plus 8 rounded up to the block's alignment.
TEST_F(elf_final_link, Ilp32LocalExecOffsetsFollowTheEightByteControlBlock) {
  struct row {
    unsigned alignment_power;
    qel_vma variable;  // the variable's offset in .tdata
    uint32_t offset;   // the offset from the thread pointer
  };
  const row rows[] = {{0, 0, 8}, {2, 4, 12}, {3, 0x10, 0x18}, {4, 0, 16}, {5, 0x24, 0x44}};
  for (const row &c : rows) {
    SCOPED_TRACE(c.alignment_power);
    const std::string object = dir.file("ilp32-tls.o");
    {
      ilp32_object o(object);
      // ADD w0, w0, :tprel_lo12:tv; RET
      asection *text = o.section(".text", ILP32_CODE, 2, le_words({0x11000000, 0xd65f03c0}));
      asection *tdata = o.section(".tdata", SECTION_DATA | SECTION_TLS, c.alignment_power,
                                  std::vector<unsigned char>(c.variable + 4));
      o.symbol("_start", text, 0, SYMBOL_GLOBAL | SYMBOL_FUNCTION);
      o.symbol("tv", tdata, c.variable, SYMBOL_GLOBAL | SYMBOL_TLS);
      o.relocate(text, {{1, {nullptr, 0, 0, o.howto(QEL_RELOC_AARCH64_TLSLE_ADD_TPREL_LO12)}}});
      ASSERT_TRUE(o.close());
    }
    link_request r;
    r.target = "elf32-littleaarch64";
    const std::string exe = dir.file("ilp32-tls.elf");
    ASSERT_TRUE(link_files({object}, exe, r)) << all_messages();
    const uint32_t add = 0x11000000u | (c.offset << 10);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%02x%02x%02x%02x", add & 0xff, (add >> 8) & 0xff,
                  (add >> 16) & 0xff, add >> 24);
    const std::string text = tool("llvm-readelf-19 -x .text " + exe);
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

TEST_F(elf_final_link, RelocatableOutputKeepsComdatGroupsOfCxxCode) {
  constexpr const char *SHARED_H = R"(inline int twice(int x) { return x * 2; }
)";
  put("shared.h", SHARED_H);
  constexpr const char *A = R"(#include "shared.h"
int from_b(int);
extern "C" int main(void) { return twice(3) + from_b(4); }
)";
  constexpr const char *B = R"(#include "shared.h"
int from_b(int x) { return twice(x); }
)";
  std::vector<std::string> runtime_objects = runtime();
  std::vector<std::string> objects;
  for (const auto &[name, text] : {std::pair{"a.cc", A}, {"b.cc", B}})
    objects.push_back(compile(put(name, text),
                              {"-x", "c++", "-fno-exceptions", "-fno-rtti", "-O1", "-g",
                               "-fno-inline", "-I" + dir.path()}));
  std::string partial = dir.file("partial.o");
  link_request r;
  r.relocatable = true;
  ASSERT_TRUE(link_files(objects, partial, r)) << all_messages();
  std::string groups = tool("llvm-readelf-19 -g -r " + partial);
  EXPECT_EQ(groups.find("warning"), std::string::npos) << groups;
  // Both inputs' COMDAT groups of twice(), each with its member.
  size_t count = 0;
  for (size_t at = 0; (at = groups.find("COMDAT group section", at)) != std::string::npos; at++)
    count++;
  EXPECT_EQ(count, 2u) << groups;
  EXPECT_NE(groups.find("_Z5twicei"), std::string::npos) << groups;
  std::string exe = dir.file("cxx.elf");
  std::vector<std::string> args = {"-T", GUEST_RUNTIME_DIR "/guest.ld", "-o", exe, partial};
  args.insert(args.end(), runtime_objects.begin(), runtime_objects.end());
  testlib::process_result lld = testlib::run_process(LLD, args);
  ASSERT_EQ(lld.status, 0) << lld.err;
  testlib::process_result sim = testlib::run_process(AARCH64_SIM, {exe}, {10});
  EXPECT_EQ(sim.status, 14) << sim.err;
  // The objects themselves link into a program here too: the second copy
  // of twice() resolves to the first.
  std::vector<std::string> all = runtime_objects;
  all.insert(all.end(), objects.begin(), objects.end());
  std::string own = dir.file("cxx-own.elf");
  ASSERT_TRUE(link_files(all, own)) << all_messages();
  sim = testlib::run_process(AARCH64_SIM, {own}, {10});
  EXPECT_EQ(sim.status, 14) << sim.err;
}

TEST_F(elf_final_link, CommonSymbolsGetRoomInBss) {
  std::vector<std::string> objects = runtime();
  objects.push_back(compile(put("a.c", R"(int counter;
long table[8];
void bump(void);
int main(void) { bump(); bump(); table[7] = 5; return counter + (int)table[7]; }
)"), {"-fcommon"}));
  objects.push_back(compile(put("b.c", R"(int counter;
void bump(void) { counter += 3; }
)"), {"-fcommon"}));
  std::string exe = dir.file("common.elf");
  ASSERT_TRUE(link_files(objects, exe)) << all_messages();
  std::string symbols = tool("llvm-nm-19 " + exe);
  EXPECT_NE(symbols.find(" B counter"), std::string::npos) << symbols;
  EXPECT_NE(symbols.find(" B table"), std::string::npos) << symbols;
  testlib::process_result sim = testlib::run_process(AARCH64_SIM, {exe}, {10});
  EXPECT_EQ(sim.status, 11) << sim.err;
}

// A section whose entries are copied last first: its 8-byte units reach
// the output in reverse order, and kept relocations follow them there.
TEST_F(elf_final_link, ReversedCopySectionIsWrittenLastUnitFirst) {
  struct reversed_case {
    const char *name;
    const char *entries;  // of .data.rev
    const char *error;    // or NULL
  } cases[] = {
      {"constants", ".xword 0x1111111111111111, 0x2222222222222222", nullptr},
      {"addresses", ".xword first, second", nullptr},
      {"odd size", ".xword 1\n    .word 2", "size of section .data.rev is not multiple of address size"},
      {"one relocation for two units", ".xword first, 3",
       "size of section .data.rev is not multiple of address size"},
  };
  for (const reversed_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string obj = compile(put("rev.s", std::string(R"(
    .text
    .globl _start
_start:
first:
    ret
second:
    ret
    .section .data.rev, "aw"
    )") + c.entries + "\n"));
    std::string exe = dir.file("rev.elf");
    link_request request;
    request.emit_relocs = true;
    request.prepare = [](qel *f) {
      if (asection *s = qel_section_named(f, ".data.rev")) s->flags |= SECTION_REVERSE_COPY;
    };
    bool linked = link_files({obj}, exe, request);
    if (c.error) {
      EXPECT_FALSE(linked);
      EXPECT_NE(all_messages().find(std::string("error: ") + obj + ": " + c.error),
                std::string::npos)
          << all_messages();
      continue;
    }
    ASSERT_TRUE(linked) << all_messages();
    std::string dump = tool("llvm-readelf-19 -x .data " + exe);
    std::string relocs = tool("llvm-readelf-19 -r -W " + exe);
    if (std::string(c.name) == "constants") {
      EXPECT_NE(dump.find("0x00410000 22222222 22222222 11111111 11111111"), std::string::npos)
          << dump;
      continue;
    }
    // _start (first) is 0x400000, second 0x400004: second's address first.
    EXPECT_NE(dump.find("0x00410000 04004000 00000000 00004000 00000000"), std::string::npos)
        << dump;
    EXPECT_TRUE(std::regex_search(
        relocs, std::regex(R"(0+410000 +[0-9a-f]+ R_AARCH64_ABS64 +0+400000 \.text \+ 4\n)")))
        << relocs;
    EXPECT_TRUE(std::regex_search(
        relocs, std::regex(R"(0+410008 +[0-9a-f]+ R_AARCH64_ABS64 +0+400000 \.text \+ 0\n)")))
        << relocs;
  }
}

struct error_case {
  const char *name;
  const char *source;   // with the runtime's entry
  const char *other;    // a second object, or NULL
  const char *message;  // part of one reported message
};

const error_case error_cases[] = {
    {"Undefined", "extern int missing(void);\nint main(void) { return missing(); }\n", nullptr,
     "main.c.o:.text.main: undefined reference to `missing'"},
    {"MultipleDefinition", "int add(int a, int b) { return a - b; }\nint main(void) { return add(1, 2); }\n",
     "int add(int a, int b) { return a + b; }\n", "multiple definition of `add'"},
    {"ReferenceToADiscardedSection",
     "extern int dropped(void);\nint main(void) { return dropped(); }\n",
     "__attribute__((section(\".text.discard\"))) int dropped(void) { return 1; }\n",
     "`dropped' referenced in section `.text.main' of"},
    {"Abs32OutOfRange",
     "__asm__(\".pushsection .data.word, \\\"aw\\\"\\n.word far\\n.popsection\");\n"
     "int main(void) { return 0; }\n",
     nullptr, "relocation truncated to fit: R_AARCH64_ABS32 against `far'"},
    {"ConditionalBranchOutOfRange",
     "int main(void) { __asm__ volatile(\"cbz x0, far\"); return 0; }\n", nullptr,
     "relocation truncated to fit: R_AARCH64_CONDBR19 against `far'"},
    {"AdrOutOfRange",
     "int main(void) { void *p; __asm__ volatile(\"adr %0, far\" : \"=r\"(p)); return p != 0; }\n",
     nullptr, "relocation truncated to fit: R_AARCH64_ADR_PREL_LO21 against `far'"},
};

class elf_final_link_errors : public elf_final_link,
                              public testing::WithParamInterface<error_case> {};

TEST_P(elf_final_link_errors, OneClearMessageAndNoOutput) {
  const error_case &c = GetParam();
  std::vector<std::string> objects = runtime();
  objects.push_back(compile(put("main.c", c.source)));
  // "far" lies 4 GiB up, out of reach of every short field.
  objects.push_back(compile(put("far.s", ".globl far\n.set far, 0x123456780\n")));
  if (c.other) objects.push_back(compile(put("other.c", c.other)));
  std::string exe = dir.file("bad.elf");
  EXPECT_FALSE(link_files(objects, exe));
  EXPECT_NE(all_messages().find(c.message), std::string::npos) << all_messages();
  EXPECT_NE(access(exe.c_str(), F_OK), 0) << "a failed link left its output";
  EXPECT_EQ(messages.size(), 1u) << all_messages();
}

INSTANTIATE_TEST_SUITE_P(Cases, elf_final_link_errors, testing::ValuesIn(error_cases),
                         [](const testing::TestParamInfo<error_case> &i) {
                           return std::string(i.param.name);
                         });

// Damaged relocation entries: a symbol index past the symbol table and a
// place past the end of its section.
struct damage_case {
  const char *name;
  unsigned field_offset;  // within the first entry of .rela.text.main
  uint64_t value;
  const char *message;
};
const damage_case damage_cases[] = {
    {"SymbolIndexPastTheTable", 12, 0x7fffffff, "bad reloc symbol index"},
    {"PlacePastTheSection", 0, 0x7ffffff0, "relocation offset out of range"},
};

class elf_final_link_damage : public elf_final_link,
                              public testing::WithParamInterface<damage_case> {};

TEST_P(elf_final_link_damage, FailsWithAMessageAndNoOutput) {
  const damage_case &c = GetParam();
  std::vector<std::string> objects = runtime();
  std::string object = compile(put("main.c", MAIN_C));
  objects.push_back(object);
  objects.push_back(compile(put("lib.c", LIB_C)));
  objects.push_back(compile(put("tls.c", TLS_C)));
  // The file offset of .rela.text.main from the section list.
  std::string sections = tool("llvm-readelf-19 -S -W " + object);
  size_t at = sections.find(".rela.text.main");
  ASSERT_NE(at, std::string::npos) << sections;
  std::istringstream line(sections.substr(at));
  std::string name, type, address, offset;
  line >> name >> type >> address >> offset;
  std::fstream f(object, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(std::streamoff(std::stoul(offset, nullptr, 16) + c.field_offset));
  for (unsigned i = 0; i < 4; i++) f.put(char((c.value >> (8 * i)) & 0xff));
  f.close();
  std::string exe = dir.file("damaged.elf");
  EXPECT_FALSE(link_files(objects, exe));
  EXPECT_NE(all_messages().find(c.message), std::string::npos) << all_messages();
  EXPECT_NE(access(exe.c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, elf_final_link_damage, testing::ValuesIn(damage_cases),
                         [](const testing::TestParamInfo<damage_case> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace
