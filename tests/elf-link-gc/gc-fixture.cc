// The link table fixture of the collection and duplicate tests.
#include "gc-fixture.h"

#include <cstdarg>
#include <cstring>
#include <sstream>

#include "link-test-util.h"
#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/elf-link/elf-gc.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"

namespace gctest {

namespace {

// Builds a link over freshly compiled objects and turns two linkers' reports of removed sections
// into comparable rows. The constructor opens an output, swaps in a target copy that has the
// collection hooks and prepares the link record; add then chains inputs onto that record and
// enters their symbols. record_info is the link's message callback and appends rows to the fixture
// that holds the record. lld_removed gives the same row shape from the other linker, and normalise
// reduces either list to the sections worth comparing.
std::string base_name(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Steps back from the link member to the fixture around it, so the link handed to the collection
// has to be the fixture's own member; a copy would give a wrong fixture address.
void record_info(qel_link_info *link, const char *format, ...) {
  auto *f = reinterpret_cast<link_fixture *>(
      reinterpret_cast<char *>(link) - offsetof(link_fixture, link));
  // The argument types read below fit this one message, so other formats leave before va_start.
  if (strcmp(format, "removing unused section '%pA' in file '%pB'") != 0)
    return;
  va_list ap;
  va_start(ap, format);
  asection *s = va_arg(ap, asection *);
  qel *file = va_arg(ap, qel *);
  va_end(ap);
  f->removed.push_back(base_name(file->filename) + ":(" + s->name + ")");
}

[[noreturn]] void fatal(qel_link_info *, const char *format, ...) {
  fprintf(stderr, "fatal: %s\n", format);
  abort();
}

bool accept_member(qel_link_info *, qel *, const char *, qel **) {
  return true;
}

const qel_link_callback_table callbacks = [] {
  qel_link_callback_table t{};
  t.on_archive_member = accept_member;
  t.info_message = record_info;
  t.fatal_message = fatal;
  return t;
}();

// The AArch64 vector with the collection wired in.
struct wired_vector {
  qel_target_vector vector;
  elf_backend_data backend;
};
const qel_target_vector *wired(const qel_target_vector *stock) {
  // Copied from the stock vector on the first call and kept for the process, so the shared stock
  // records stay unchanged; later calls get the same copy whatever they pass.
  static wired_vector w = [stock] {
    wired_vector w{*stock, *elf_backend_of(stock)};
    w.backend.flags |= ELF_BE_GC_SUPPORTED;
    w.backend.gc_roots = _qel_elf_gc_keep_entry_symbols;
    w.backend.gc_dynamic_refs = qel_elf_gc_keep_dynamic_ref;
    w.backend.gc_reloc_target = _qel_elf_gc_reloc_target;
    w.backend.gc_extra_sections = _qel_elf_gc_keep_extra_sections;
    return w;
  }();
  // Set here and not in the initialiser, where &w.backend could name the lambda's local instead of
  // the static object.
  w.vector.format_backend = &w.backend;
  w.vector.collect_garbage_sections = qel_elf_collect_unused_sections;
  return &w.vector;
}

}  // namespace

link_fixture::link_fixture() {
  output = qel_open_write(dir.file("out").c_str(), "elf64-littleaarch64");
  // An early return leaves table and the link's pointers null, which the destructor's checks allow
  // for.
  if (!output || !qel_start_format(output, FORMAT_OBJECT)) return;
  output->target = wired(output->target);
  table = _qel_elf_new_linker_table(output);
  link.output_file = output;
  link.hash = table ? &table->root : nullptr;
  link.callbacks = &callbacks;
  link.flags = LINK_GC_SECTIONS;
  link.flags2 = LINK2_PRINT_GC_SECTIONS;
  // With no input yet the tail is the list head itself, so the first add stores into input_files
  // without a special case.
  link.input_tail = reinterpret_cast<void **>(&link.input_files);
}

link_fixture::~link_fixture() {
  if (keep_made) qel_hash_release(&keep);
  if (table) table->root.free_table(output);
  if (output) qel_close_without_writing(output);
  for (qel *f : inputs) qel_close_file(f);
}

std::string link_fixture::compile(const std::string &name,
                                  const std::string &source,
                                  const std::string &flags) {
  const bool cxx = name.size() > 3 && name.substr(name.size() - 3) == ".cc";
  linktest::write_file(dir.file(name), source);
  const std::string object = dir.file(name + ".o");
  bool ok = false;
  std::string log = linktest::shell(
      std::string(cxx ? "clang++-19" : "clang-19") +
          " --target=aarch64-none-elf -O1 -ffunction-sections "
          "-fdata-sections " +
          flags + " -c '" + dir.file(name) + "' -o '" + object + "' 2>&1",
      &ok);
  if (!ok) {
    fprintf(stderr, "%s\n", log.c_str());
    return "";
  }
  return object;
}

bool link_fixture::add(const std::string &object) {
  qel *f = linktest::open_object(object);
  if (!f) return false;
  // Recorded before the symbols are read, so the destructor closes the file even when adding them
  // fails.
  inputs.push_back(f);
  f->target = output->target;
  *link.input_tail = f;
  link.input_tail = &f->link_next;
  return qel_elf_add_link_symbols(f, &link);
}

void link_fixture::keep_name(const std::string &name) {
  if (!keep_made) {
    qel_hash_init(&keep, qel_hash_new_entry, sizeof(qel_hash_entry));
    keep_made = true;
    link.keep_list = &keep;
  }
  qel_hash_find(&keep, name.c_str(), true, true);
}

void link_fixture::define_start_stop() {
  for (const char *prefix : {"__start_", "__stop_"}) {
    const size_t n = strlen(prefix);
    for (qel *f : inputs)
      for (asection *s = f->sections_first; s; s = s->next) {
        const std::string name = prefix + std::string(s->name);
        elf_link_hash_entry *h = entry(name);
        if (!h || (h->root.kind != LINK_HASH_UNDEFINED &&
                   h->root.kind != LINK_HASH_UNDEFWEAK))
          continue;
        h->root.kind = LINK_HASH_DEFINED;
        h->root.u.def.section = s;
        // The length tells the prefixes apart: "__stop_" has 7 characters, "__start_" has 8. For a
        // 24-byte section named set, __start_set gets 0 and __stop_set gets 24. Once defined, a
        // symbol fails the kind test above, so the first section of that name in input order wins.
        h->root.u.def.value = n == 7 ? s->size : 0;
        h->flags |= ELF_LINK_START_STOP;
      }
  }
}

elf_link_hash_entry *link_fixture::entry(const std::string &name) {
  return reinterpret_cast<elf_link_hash_entry *>(
      qel_link_symbol_lookup(link.hash, name.c_str(), false, false, false));
}

asection *link_fixture::section(const std::string &object,
                                const std::string &name) {
  for (qel *f : inputs)
    if (base_name(f->filename) == base_name(object))
      for (asection *s = f->sections_first; s; s = s->next)
        if (name == s->name) return s;
  return nullptr;
}

std::vector<std::string> lld_removed(const std::string &args) {
  std::vector<std::string> out;
  std::istringstream in(linktest::shell(
      "ld.lld-19 --gc-sections --print-gc-sections "
      "--unresolved-symbols=ignore-all -o /dev/null " +
      args + " 2>&1"));
  const std::string lead = "removing unused section ";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(lead, 0) != 0) continue;
    out.push_back(base_name(line.substr(lead.size())));
  }
  return out;
}

std::set<std::string> normalise(const std::vector<std::string> &rows,
                                const link_fixture &fixture, bool ours) {
  std::set<std::string> out;
  for (const std::string &row : rows) {
    const size_t colon = row.find(":(");
    if (colon == std::string::npos || row.back() != ')') continue;
    const std::string file = row.substr(0, colon);
    // For a.o:(.text.f), 13 characters with the colon at 3, this takes 13 - 3 - 3 = 7 characters
    // from position 5, which is .text.f.
    const std::string name = row.substr(colon + 2, row.size() - colon - 3);
    const asection *s =
        const_cast<link_fixture &>(fixture).section(file, name);
    if (!s || s->size == 0 || !(s->flags & SECTION_ALLOCATED)) continue;
    out.insert(row);
  }
  if (!ours) return out;
  const std::string lsda = ":(.gcc_except_table";
  for (auto it = out.begin(); it != out.end();) {
    // Turns a.o:(.gcc_except_table.f) into a.o:(.text.f) and drops the row when that one is in the
    // set. Text rows are not erased by this loop, so the visiting order does not change the
    // answer.
    const size_t at = it->find(lsda);
    if (at != std::string::npos &&
        out.count(it->substr(0, at) + ":(.text" + it->substr(at + lsda.size())))
      it = out.erase(it);
    else
      ++it;
  }
  return out;
}

}  // namespace gctest
