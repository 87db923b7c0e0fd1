// The hand-laid ARM link of the glue and stub tests.
#include "tests/arm-link/arm-hand-link.h"

#include "link-test-util.h"
#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/qel-core.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"
#include "tests/link/link-report.h"

namespace arm_test {

namespace {

// The link started last. Starting another replaces it, and the earlier one does not come back when
// the later one is destroyed.
hand_link *running = nullptr;

// Answers success and leaves the result pointer untouched.
bool no_member(qel_link_info *, qel *, const char *, qel **) { return true; }

}  // namespace

hand_link *current() { return running; }

// Each pointer is tested because start() can fail halfway. The link table goes first, since
// freeing it takes the output file, which must still be open.
hand_link::~hand_link() {
  if (running == this) running = nullptr;
  if (link.hash && link.hash->free_table) link.hash->free_table(output);
  if (output) qel_close_without_writing(output);
  if (stubs) qel_close_without_writing(stubs);
  if (input) qel_close_file(input);
}

bool hand_link::start(const std::string &triple, const std::string &source,
                      const elf32_arm_link_options &options, bool pic) {
  // Set before anything can fail, so current() names this link even while start() is still
  // running.
  running = this;
  const std::string s = dir.file("in.s"), o = dir.file("in.o");
  linktest::write_file(s, source);
  bool ok = false;
  log = linktest::shell("llvm-mc-19 -filetype=obj -triple=" + triple + " '" + s + "' -o '" + o +
                            "' 2>&1",
                        &ok);
  if (!ok) return false;
  input = linktest::open_object(o);
  output = qel_open_write(dir.file("out").c_str(), "elf32-littlearm");
  if (!input || !output || !qel_start_format(output, FORMAT_OBJECT)) {
    log = "cannot open the files";
    return false;
  }
  output->flags |= FILE_EXECUTABLE;
  stubs = qel_create(dir.file("stubs").c_str(), output);
  if (!stubs || !qel_start_format(stubs, FORMAT_OBJECT)) {
    log = "cannot make the stub file";
    return false;
  }
  callbacks = link_report_callbacks(no_member);
  link.callbacks = &callbacks;
  link.output_file = output;
  link.flags = pic ? LINK_OUTPUT_PIE : LINK_OUTPUT_EXECUTABLE;
  link.hash = output->target->new_link_table(output);
  if (!link.hash) {
    log = "no link table";
    return false;
  }
  // The options need the link table made just above, and they are set before the input's symbols
  // are added so that they already hold at that point.
  qel_elf32_arm_set_link_options(&link, options, stubs);
  if (!qel_elf_add_link_symbols(input, &link)) {
    log = "cannot add symbols";
    return false;
  }
  link.input_files = input;
  input->link_next = nullptr;
  // The input's attributes and flags become the output's.
  if (!input->target->merge_file_private(input, &link)) {
    log = "cannot merge the attributes";
    return false;
  }
  return true;
}

void hand_link::place(const char *input_name, const output_place &p) {
  // The address counts only when the output section is first made; later calls with the same name
  // append to it and ignore their vma. An input name that is not found still leaves the output
  // section behind.
  asection *o = outputs[p.name];
  if (!o) {
    o = qel_new_section_with_flags(output, p.name, SECTION_CODE | SECTION_ALLOCATED |
                                                       SECTION_LOADED | SECTION_HAS_CONTENTS);
    o->vma = p.vma;
    outputs[p.name] = o;
  }
  asection *s = section(input_name);
  if (!s) return;
  s->output_section = o;
  order[o].push_back(s);
  relayout();
}

void hand_link::place_glue(qel_vma vma) {
  for (const char *name : {".glue_7", ".glue_7t", ".vfp11_veneer", ".v4_bx"}) {
    asection *s = qel_linker_section_named(stubs, name);
    if (!s) continue;
    // A reference into the map, so the section made below is stored for the next name and for
    // later calls. Without any glue section no output is made.
    asection *&o = outputs[".glue"];
    if (!o) {
      o = qel_new_section_with_flags(output, ".glue", SECTION_CODE | SECTION_ALLOCATED |
                                                          SECTION_LOADED | SECTION_HAS_CONTENTS);
      o->vma = vma;
    }
    s->output_section = o;
    order[o].push_back(s);
  }
  relayout();
}

// Offsets are rebuilt from the current sizes, so a section that grows needs another call. Each is
// rounded up to its alignment: after 6 bytes, a section with power 2 starts at (6 + 3) & ~3 = 8.
void hand_link::relayout() {
  for (auto &[o, sections] : order) {
    qel_vma at = 0;
    for (asection *s : sections) {
      const qel_vma align = qel_vma(1) << s->alignment_power;
      at = (at + align - 1) & ~(align - 1);
      s->output_offset = at;
      at += s->size;
    }
    o->size = at;
  }
}

// Changes only the order; offsets stay stale until relayout() runs. If the section to follow is
// not in the list, the new one goes last.
void hand_link::insert_after(asection *after, asection *s, asection *o) {
  std::vector<asection *> &list = order[o];
  s->output_section = o;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (*it == after) {
      list.insert(it + 1, s);
      return;
    }
  list.push_back(s);
}

asection *hand_link::section(const char *name) {
  // The input is searched first, so its section wins when the stub file has one of the same name.
  asection *s = qel_section_named(input, name);
  return s ? s : qel_section_named(stubs, name);
}

elf_link_hash_entry *hand_link::symbol(const char *name) {
  return reinterpret_cast<elf_link_hash_entry *>(
      qel_link_symbol_lookup(link.hash, name, false, false, true));
}

qel_vma hand_link::address_of(const char *name) {
  elf_link_hash_entry *h = symbol(name);
  // Gives 0 for an unknown symbol or one whose section is not placed yet. The value is added as
  // stored, so a glue symbol not yet written gives an odd address.
  if (!h || !h->root.u.def.section || !h->root.u.def.section->output_section) return 0;
  asection *s = h->root.u.def.section;
  return s->output_section->vma + s->output_offset + h->root.u.def.value;
}

}  // namespace arm_test
