// qel-ld: the test-only ELF link driver (never installed).  It takes the
// reference ELF linker's option spellings for AArch64 and 32-bit ARM links
// (static, PIE, dynamically linked and shared; the output format follows
// the first object), turns them into one configuration
// record, and drives the object-file library's link operations in their
// road's order: make the link table, add each input's symbols (pulling
// archive members, reading shared objects and the input lists that name
// them), collect garbage, lay out the output sections (ld-layout.cc), size
// the dynamic sections (ld-dynamic.cc), define the linker-provided
// symbols, and run the final link.  Messages go to standard error as
// "qel-ld: ..."; a failed link exits with status 1 and leaves no output.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "objfile/aarch64/aarch64-link-options.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel.h"
#include "tests/link/ld-arm-stubs.h"
#include "tests/link/ld-arm.h"
#include "tests/link/ld-config.h"
#include "tests/link/ld-dynamic.h"
#include "tests/link/ld-gc.h"
#include "tests/link/ld-input-file.h"
#include "tests/link/ld-input-script.h"
#include "tests/link/ld-layout.h"
#include "tests/link/ld-output-file.h"
#include "tests/link/ld-stubs.h"
#include "tests/link/link-report.h"

namespace {

// The objects of the link in the order their sections are laid out:
// command-line objects and archive members as they are loaded.
std::vector<qel *> objects;
std::vector<qel *> shared_inputs;  // in command-line order
std::vector<qel *> opened;  // everything to close at the end
ld_output_file implib_file;  // --out-implib

bool drop_duplicates(qel *file, qel_link_info *link);
bool linkable(qel *file, qel *output);

// Every input joins the link's input list as it is added, so that the
// library finds the first object when a shared input makes the dynamic
// sections.
void chain_input(qel_link_info *link, qel *file) {
  file->link_next = nullptr;
  qel **tail = &link->input_files;
  while (*tail) tail = reinterpret_cast<qel **>(&(*tail)->link_next);
  *tail = file;
}

// A pulled member gets the checks of an input named directly; a refused
// one fails the link (the search only leaves it out).  The search asks
// again for every symbol the member defines: it is reported once.
bool on_archive_member(qel_link_info *link, qel *member, const char *, qel **) {
  static std::set<const qel *> refused;
  if (refused.count(member)) return false;
  if (!linkable(member, link->output_file)) {
    refused.insert(member);
    return false;
  }
  objects.push_back(member);
  chain_input(link, member);
  return drop_duplicates(member, link);
}

// Whether every library a shared input names in DT_NEEDED is in the link.
// One that is not (an as-needed library nothing used, one never named)
// may define what the input leaves undefined, as the loader will see it.
bool needed_libraries_loaded(qel_link_info *link, qel *shared) {
  const elf_linker_hash_table *table = elf_link_table_of(link);
  if (!table) return true;
  for (const elf_needed_entry *n = table->needed_list; n; n = n->next) {
    if (n->file != shared) continue;
    bool loaded = false;
    for (const elf_loaded_entry *l = table->loaded_list; l && !loaded; l = l->next) {
      const char *soname = elf_tdata(l->file)->dt_name;
      loaded = soname && strcmp(soname, n->name) == 0;
    }
    if (!loaded) return false;
  }
  return true;
}

// Whether a shared input the table does not hold (an as-needed library
// the link left out, which another library loads at run time) defines
// `name`; the names are read once, when the first reference asks.
bool defined_by_left_out_library(qel_link_info *link, const char *name) {
  static std::optional<std::set<std::string>> names;
  if (!names) {
    names.emplace();
    const elf_linker_hash_table *table = elf_link_table_of(link);
    for (qel *shared : shared_inputs) {
      bool loaded = false;
      for (const elf_loaded_entry *l = table ? table->loaded_list : nullptr; l && !loaded;
           l = l->next)
        loaded = l->file == shared;
      if (loaded) continue;
      const long bytes = shared->target->dynamic_symbol_table_bytes(shared);
      if (bytes <= 0) continue;
      std::vector<asymbol *> symbols(size_t(bytes) / sizeof(asymbol *) + 1);
      const long count = shared->target->read_dynamic_symbols(shared, symbols.data());
      for (long i = 0; i < count; i++)
        if (symbols[size_t(i)]->name && !qel_is_und_section(symbols[size_t(i)]->section))
          names->insert(symbols[size_t(i)]->name);
    }
  }
  const char *at = strchr(name, '@');
  return names->count(at ? std::string(name, at) : std::string(name)) != 0;
}

// Undefined references of shared inputs are reported only where all the
// libraries they need are known, and not when a library left out of the
// table defines them.
qel_link_callback_table make_callbacks() {
  static const qel_link_callback_table reporting = link_report_callbacks(on_archive_member);
  qel_link_callback_table t = reporting;
  t.on_undefined_symbol = [](qel_link_info *link, const char *name, qel *file,
                             asection *section, qel_vma address, bool is_error) {
    if (file && (file->flags & FILE_DYNAMIC_OBJECT) &&
        (!needed_libraries_loaded(link, file) || defined_by_left_out_library(link, name)))
      return;
    reporting.on_undefined_symbol(link, name, file, section, address, is_error);
  };
  return t;
}

const qel_link_callback_table callbacks = make_callbacks();

// A library or listed input found by a search: anything but a folder (a
// FIFO is read as any input is).
bool file_exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// -lNAME: libNAME.so, then libNAME.a, in each -L folder in order (only
// libNAME.a after -static or -Bstatic); -l:FILE names the file.
bool find_library(const ld_config &c, const std::string &name, bool static_only,
                  std::string &path) {
  std::vector<std::string> files;
  if (name[0] == ':') {
    files.push_back(name.substr(1));
  } else {
    if (!static_only) files.push_back("lib" + name + ".so");
    files.push_back("lib" + name + ".a");
  }
  for (const std::string &dir : c.library_paths)
    for (const std::string &file : files) {
      const std::string candidate = dir + "/" + file;
      if (file_exists(candidate)) {
        path = candidate;
        return true;
      }
    }
  link_report("unable to find library -l%s", name.c_str());
  return false;
}

// The first bytes of a file, to tell an input list from an object.
std::string file_head(const std::string &path, size_t bytes) {
  return ld_input_head(path, bytes);
}

// A name of an input list as a linker resolves it: -lNAME by the library
// search, an absolute path inside the sysroot when the list lies there,
// else the path itself or, when it does not exist, the path in each -L
// folder.
bool resolve_listed(const ld_config &c, const std::string &list,
                    const std::string &name, bool static_only, std::string &path) {
  if (name.compare(0, 2, "-l") == 0)
    return find_library(c, name.substr(2), static_only, path);
  if (name[0] == '/') {
    const std::string &root = c.sysroot ? *c.sysroot : std::string();
    if (!root.empty() && list.compare(0, root.size(), root) == 0 &&
        file_exists(root + name)) {
      path = root + name;
      return true;
    }
    path = name;
    if (file_exists(path)) return true;
  } else {
    if (file_exists(name)) {
      path = name;
      return true;
    }
    for (const std::string &dir : c.library_paths)
      if (file_exists(dir + "/" + name)) {
        path = dir + "/" + name;
        return true;
      }
  }
  link_report("%s: cannot find %s", list.c_str(), name.c_str());
  return false;
}

// The e_type of an ELF file's header, when the file starts with one.
std::optional<unsigned> elf_file_type(const std::string &path) {
  const std::string h = file_head(path, 18);
  if (h.size() < 18 || h.compare(0, 4, "\x7f" "ELF") != 0) return std::nullopt;
  const unsigned lo = uint8_t(h[16]), hi = uint8_t(h[17]);
  return h[5] == 2 ? (lo << 8 | hi) : (hi << 8 | lo);
}

bool known_elf_type(unsigned type) {
  return type == ET_REL || type == ET_EXEC || type == ET_DYN;
}

// An input opened as an object, else as an archive (given a symbol map
// when it has none).
qel *open_input(const std::string &path) {
  // Refused before the library reads the rest of it.
  if (std::optional<unsigned> type = elf_file_type(path); type && !known_elf_type(*type)) {
    link_report("%s: ELF file type %#x is neither an object nor a shared object",
                path.c_str(), *type);
    return nullptr;
  }
  qel *file = ld_open_input(path);
  if (!file) {
    link_report("cannot open %s: %E", path.c_str());
    return nullptr;
  }
  // As a link input the file is refused when a section cannot fit it;
  // compressed debugging sections are read plain.
  file->state.linker_input = 1;
  file->flags |= FILE_DECOMPRESS_DEBUG;
  const unsigned reports = link_report_library_reports();
  if (qel_identify_format(file, FORMAT_OBJECT)) return file;
  qel_close_file(file);
  file = ld_open_input(path);
  if (!file) return nullptr;
  file->state.mapless_link = 1;
  file->state.linker_input = 1;
  file->flags |= FILE_DECOMPRESS_DEBUG;
  if (qel_identify_format(file, FORMAT_ARCHIVE)) return file;
  // The library may have said why already (a section past the end of
  // the file); else the code says what the last probe found, and a plain
  // mismatch is the message itself.
  if (link_report_library_reports() == reports) {
    const auto error = qel_last_error();
    if (error == QEL_E_UNRECOGNISED || error == QEL_E_WRONG_FORMAT || error == QEL_E_OK)
      link_report("%s: file format not recognized", path.c_str());
    else
      link_report("%s: file format not recognized: %E", path.c_str());
  }
  qel_close_file(file);
  return nullptr;
}

bool same_machine(qel *file, qel *output) {
  if (file->target == output->target) return true;
  link_report("%X%pB: incompatible with %s (file format %s)", file,
              output->target->name, file->target ? file->target->name : "unknown");
  return false;
}

// What every input and pulled archive member must be before its symbols
// join the link: of the output's machine, a relocatable object or a
// shared object that has dynamic symbols (an object whose e_type says
// ET_DYN would lend the link symbols of sections it never links).
bool linkable(qel *file, qel *output) {
  if (!same_machine(file, output)) return false;
  if (!qel_is_elf_file(file)) return true;
  const unsigned type = elf_elfheader(file)->e_type;
  if (!known_elf_type(type)) {
    link_report("%X%pB: ELF file type %#x is neither an object nor a shared object", file,
                type);
    return false;
  }
  if (type == ET_DYN && elf_tdata(file)->dynsymtab_section == 0) {
    link_report("%X%pB: a shared object (ELF type ET_DYN) without a dynamic symbol table",
                file);
    return false;
  }
  return true;
}

// Sections of COMDAT groups and once-only sections already linked from an
// earlier input are dropped before the input's symbols join the link.  A
// target without the check (invalid operation) keeps them all.
bool drop_duplicates(qel *file, qel_link_info *link) {
  for (asection *s = file->sections_first; s; s = s->next) {
    qel_set_error(QEL_E_OK);
    if (!file->target->duplicate_section_check(file, s, link) &&
        qel_last_error() != QEL_E_OK) {
      if (qel_last_error() == QEL_E_INVALID_OP) return true;
      link_report("%X%pB: %E", file);  // fails the link
      return false;
    }
  }
  return true;
}

bool add_object(qel *file, qel_link_info *link) {
  if (!linkable(file, link->output_file)) return false;
  if (!drop_duplicates(file, link)) return false;
  const unsigned errors = link_report_library_errors();
  if (!file->target->add_link_symbols(file, link)) {
    link_report_failure(errors, "%pB: cannot add symbols: %E", file);
    return false;
  }
  return true;
}

bool add_whole_archive(qel *archive, qel_link_info *link) {
  if (!_qel_archive_check_members(archive)) return false;  // it said why
  for (qel *m = qel_next_archive_member(archive, nullptr); m;
       m = qel_next_archive_member(archive, m)) {
    const unsigned errors = link_report_library_errors();
    if (!qel_identify_format(m, FORMAT_OBJECT)) {
      link_report_failure(errors, "%pB: not an object: %E", m);
      return false;
    }
    objects.push_back(m);
    chain_input(link, m);
    if (!add_object(m, link)) return false;
  }
  return true;
}

// A member the library refused with its own message gets no second line.
// An error the library reported about a member while it read the
// members' symbols (one it could not read at all) fails the link too.
bool search_archive(qel *archive, qel_link_info *link) {
  const unsigned errors = link_report_library_errors();
  if (archive->target->add_link_symbols(archive, link))
    return link_report_library_errors() == errors;
  link_report_failure(errors, "%pB: cannot search archive: %E", archive);
  return false;
}

// Searches the archives of a group again until a pass loads nothing new.
bool search_group(const std::vector<qel *> &group, qel_link_info *link) {
  for (bool again = true; again;) {
    const size_t before = objects.size();
    for (qel *archive : group)
      if (!search_archive(archive, link)) return false;
    again = objects.size() != before;
  }
  return true;
}

bool add_file(const ld_config &c, qel_link_info *link, const std::string &path,
              const ld_input &in, std::vector<qel *> *group, int depth = 0);

// An input list: its names are added in order, a GROUP's archives
// searched as a group.
bool add_listed(const ld_config &c, qel_link_info *link, const std::string &path,
                const ld_input &in, std::vector<qel *> *group, int depth) {
  std::string text;
  if (!ld_read_input(path, text)) {
    link_report("cannot read %s: %s", path.c_str(), strerror(errno));
    return false;
  }
  std::vector<ld_script_input> names;
  bool is_group = false;
  if (!ld_parse_input_script(text, path, names, is_group,
                             link->output_file->target->name))
    return false;
  std::vector<qel *> own;
  std::vector<qel *> *members = group ? group : is_group ? &own : nullptr;
  for (const ld_script_input &n : names) {
    std::string listed;
    if (!resolve_listed(c, path, n.name, in.static_only, listed)) return false;
    ld_input item = in;
    item.as_needed = in.as_needed || n.as_needed;
    if (!add_file(c, link, listed, item, members, depth + 1)) return false;
  }
  return members != &own || search_group(own, link);
}

// Adds one input file: an object, an archive (whole or searched), a
// shared object (as needed or not) or an input list.
bool add_file(const ld_config &c, qel_link_info *link, const std::string &path,
              const ld_input &in, std::vector<qel *> *group, int depth) {
  const std::string head = file_head(path, 64);
  // An empty file (or one of blanks alone) lists nothing, as an empty
  // script would.
  constexpr const char *blanks = " \t\r\n\f\v";
  if (std::string text; head.find_first_not_of(blanks) == std::string::npos &&
                        ld_read_input(path, text) &&
                        text.find_first_not_of(blanks) == std::string::npos)
    return true;
  if (ld_is_input_script(head)) {
    if (depth > 8) {
      link_report("%s: input lists nest too deeply", path.c_str());
      return false;
    }
    return add_listed(c, link, path, in, group, depth);
  }
  qel *file = open_input(path);
  if (!file) return false;
  opened.push_back(file);
  if (qel_format_of(file) == FORMAT_ARCHIVE) {
    if (in.whole_archive) return add_whole_archive(file, link);
    if (group) group->push_back(file);
    return search_archive(file, link);
  }
  if (file->flags & FILE_DYNAMIC_OBJECT) {
    if (c.relocatable) {
      link_report("%pB: a shared object cannot join a relocatable link", file);
      return false;
    }
    if (in.as_needed) qel_elf_set_needed_class(file, 1);
    shared_inputs.push_back(file);
    chain_input(link, file);
    if (!add_object(file, link)) return false;
    return true;
  }
  objects.push_back(file);
  chain_input(link, file);
  return add_object(file, link);
}

// Adds the inputs in command-line order; archives of a group are searched
// again until a pass loads nothing new.
bool add_inputs(const ld_config &c, qel_link_info *link) {
  std::vector<qel *> group;
  bool in_group = false;
  for (const ld_input &in : c.inputs) {
    if (in.kind == ld_input::GROUP_START) {
      in_group = true;
      group.clear();
      continue;
    }
    if (in.kind == ld_input::GROUP_END) {
      if (!search_group(group, link)) return false;
      in_group = false;
      continue;
    }
    std::string path = in.name;
    if (in.kind == ld_input::LIBRARY && !find_library(c, in.name, in.static_only, path))
      return false;
    if (!add_file(c, link, path, in, in_group ? &group : nullptr)) return false;
  }
  if (in_group) {
    link_report("--start-group without --end-group");
    return false;
  }
  return true;
}

bool marked_exclude(const asection *s) {
  return qel_is_elf_file(s->owner) && elf_section_data(s) &&
         (elf_section_data(s)->this_hdr.sh_flags & SHF_EXCLUDE);
}

// The layout leaves out sections their files mark SHF_EXCLUDE: they are
// discarded like duplicates, so that references from what stays (debugging
// information) are cancelled.  A symbol defined in one would be written
// with no section to stand in, so such an input is refused, and so is a
// note section marked TLS, which no segment can hold (an unallocated one
// too: the link may load a property note).
bool settle_excluded_sections(qel_link_info *link) {
  for (qel *f : objects)
    for (asection *s = f->sections_first; s; s = s->next) {
      if (!qel_is_elf_file(f) || !elf_section_data(s)) continue;
      const Elf_Internal_Shdr &h = elf_section_data(s)->this_hdr;
      if (h.sh_type == SHT_NOTE && (h.sh_flags & SHF_TLS)) {
        link_report("%pB: note section `%pA' is marked SHF_TLS", f, s);
        return false;
      }
      if (marked_exclude(s) && !s->output_section) s->output_section = QEL_ABS_SECTION;
    }
  bool ok = true;
  qel_link_symbols_walk(
      link->hash,
      [](qel_link_hash_entry *h, void *data) {
        if (h->kind != LINK_HASH_DEFINED && h->kind != LINK_HASH_DEFWEAK) return true;
        asection *s = h->u.def.section;
        if (!s || !s->owner || qel_is_standard_section(s) ||
            (s->owner->flags & FILE_DYNAMIC_OBJECT) || !marked_exclude(s))
          return true;
        link_report("%pB: `%s' is defined in section `%pA', which SHF_EXCLUDE leaves out "
                    "of the link",
                    s->owner, h->root.string, s);
        *static_cast<bool *>(data) = false;
        return false;  // one message says it
      },
      &ok);
  return ok;
}

// A name the link must resolve (-u, -e, a --defsym operand): an undefined
// reference of no input file.
bool refer(qel_link_info *link, const std::string &name) {
  qel_link_hash_entry *h = nullptr;
  if (!_qel_generic_link_add_one_symbol(link, nullptr, name.c_str(), 0,
                                        QEL_UND_SECTION, 0, nullptr, true,
                                        false, &h)) {
    link_report("%s: %E", name.c_str());
    return false;
  }
  return true;
}

bool is_number(const std::string &text) {
  return ld_parse_number(text).has_value();
}

bool has_symbols(const ld_defsym &d) {
  for (const ld_defsym_term &t : d.terms)
    if (!t.symbol.empty()) return true;
  return false;
}

// The value of a --defsym operand: a sum of numbers is absolute; one
// symbol added (with numbers) keeps that symbol's section; symbols that
// cancel out (a - b) give the absolute difference of their addresses, and
// one more added than subtracted the first one's section.
bool evaluate_defsym(const ld_defsym &d, qel_link_info *link, asection **section,
                     qel_vma *value) {
  *section = QEL_ABS_SECTION;
  *value = 0;
  int balance = 0;
  const ld_defsym_term *base = nullptr;
  for (const ld_defsym_term &t : d.terms) {
    if (t.symbol.empty()) {
      *value += t.negative ? -t.number : t.number;
      continue;
    }
    qel_link_hash_entry *h =
        qel_link_symbol_lookup(link->hash, t.symbol.c_str(), false, false, true);
    if (!h || (h->kind != LINK_HASH_DEFINED && h->kind != LINK_HASH_DEFWEAK)) {
      link_report("--defsym: symbol not found: %s", t.symbol.c_str());
      return false;
    }
    balance += t.negative ? -1 : 1;
    asection *s = h->u.def.section;
    if (!base && !t.negative && !qel_is_abs_section(s)) {
      base = &t;
      *section = s;
      *value += h->u.def.value;
      continue;
    }
    const qel_vma address = h->u.def.value + (s->output_section ? s->output_section->vma +
                                                                      s->output_offset
                                                                : 0);
    *value += t.negative ? -address : address;
  }
  if (balance == 0 && base) {
    // The base's section cancels against a subtracted symbol.
    asection *s = *section;
    if (s->output_section) *value += s->output_section->vma + s->output_offset;
    *section = QEL_ABS_SECTION;
  } else if (balance != 0 && balance != 1) {
    link_report("--defsym: cannot evaluate %s", d.expression.c_str());
    return false;
  }
  return true;
}

// --defsym NAME=EXPRESSION: sums of numbers before the inputs are read,
// the rest once the symbols they name are placed.
bool define_symbols(const ld_config &c, qel_link_info *link, bool numbers) {
  for (const ld_defsym &d : c.defsyms) {
    if (has_symbols(d) == numbers) continue;
    asection *section = QEL_ABS_SECTION;
    qel_vma value = 0;
    if (!evaluate_defsym(d, link, &section, &value)) return false;
    qel_link_hash_entry *h =
        qel_link_symbol_lookup(link->hash, d.name.c_str(), true, true, true);
    if (!h) {
      link_report("--defsym %s: %E", d.name.c_str());
      return false;
    }
    // A command-line definition overrides the inputs', and makes the name
    // a symbol, whatever type a reference gave it: no expression.
    h->kind = LINK_HASH_DEFINED;
    h->u.def.section = section;
    h->u.def.value = value;
    auto *eh = reinterpret_cast<elf_link_hash_entry *>(h);
    if (eh->type() == STT_RELC || eh->type() == STT_SRELC) eh->set_type(STT_NOTYPE);
  }
  return true;
}

void fill_link_info(const ld_config &c, qel_link_info &link, qel *output) {
  link.callbacks = &callbacks;
  link.output_file = output;
  link.flags = c.relocatable ? LINK_OUTPUT_RELOCATABLE
                             : LINK_OUTPUT_EXECUTABLE | LINK_RESOLVE_GROUPS;
  // An undefined symbol is an error.
  link.flags |= uint64_t(2) << LINK_UNRESOLVED_IN_OBJECTS_SHIFT;
  if (c.gc_sections) link.flags |= LINK_GC_SECTIONS;
  if (c.emit_relocs) link.flags |= LINK_EMIT_RELOCS;
  if (c.strip_all)
    link.flags |= uint64_t(3) << LINK_STRIP_SHIFT;
  else if (c.strip_debug)
    link.flags |= uint64_t(1) << LINK_STRIP_SHIFT;
  if (c.print_gc_sections) link.flags2 |= LINK2_PRINT_GC_SECTIONS;
  link.max_page_size = c.max_page_size;
  link.common_page_size = c.common_page_size;
  link.cache_bytes_limit = -1;
  ld_fill_dynamic_link_info(c, link);
  // The ARM back end packs no relative relocations: they stay in .rel.dyn.
  if ((link.flags & LINK_RELR) && ld_is_arm_output(output)) {
    link_report("warning: -z pack-relative-relocs ignored for ARM outputs");
    link.flags &= ~uint64_t(LINK_RELR);
  }
}

// The AArch64 back end's options, set once before any input is loaded:
// branch-protection PLTs and the -z force-bti report, the erratum fix.
void set_machine_options(const ld_config &c, qel *output, qel_link_info &link) {
  if (ld_is_arm_output(output)) return;
  aarch64_protection_opts protection{};
  protection.plt_kind = (c.force_bti ? 1u : 0u) | (c.pac_plt ? 2u : 0u);
  protection.bti_report = c.force_bti ? 1 : 0;  // a warning, as ld.lld-19 gives
  protection.gcs_mode = 1;                      // implicit
  protection.gcs_report = 3;
  protection.gcs_report_dynamic = 3;
  aarch64_memtag_opts memtag{};
  memtag.mode = 2;
  qel_elf64_aarch64_set_options(
      output, &link, 0, 0, 0, c.fix_cortex_a53_835769 ? 1 : 0,
      c.fix_cortex_a53_843419 ? ERRAT_ADR | ERRAT_ADRP : ERRAT_NONE, 0,
      &protection, &memtag);
}

// Hidden and internal definitions stay inside the executable: they are
// written as local symbols.  (The library settles symbol flags while it
// sizes dynamic sections, which a static link never does; the driver does
// it here through the back end's own operation.)
void localize_hidden_symbols(qel *output, qel_link_info &link) {
  if (!qel_is_elf_file(output) || !elf_link_table_of(&link)) return;
  const elf_backend_data *bed = get_elf_backend_data(output);
  if (!bed->make_symbol_local) return;
  struct walk {
    qel_link_info *link;
    const elf_backend_data *bed;
  } w{&link, bed};
  qel_link_symbols_walk(
      link.hash,
      [](qel_link_hash_entry *h, void *data) {
        auto *w = static_cast<walk *>(data);
        auto *e = reinterpret_cast<elf_link_hash_entry *>(h);
        const unsigned visibility = e->visibility();
        if ((h->kind == LINK_HASH_DEFINED || h->kind == LINK_HASH_DEFWEAK) &&
            (visibility == 1 || visibility == 2) &&
            !e->has(ELF_LINK_FORCED_LOCAL))
          w->bed->make_symbol_local(w->link, e, true);
        return true;
      },
      &w);
}

// The program headers.  Packed relative relocations are sized from the
// addresses laid out: while .relr.dyn changes size, lay out again.
bool build_program_headers(qel *output, qel_link_info &link, const ld_config &c) {
  elf_linker_hash_table *table = elf_link_table_of(&link);
  asection *relr = table && (link.flags & LINK_RELR) ? table->srelrdyn : nullptr;
  for (int round = 0;; round++) {
    const qel_size_type before = relr ? relr->size : 0;
    const unsigned errors = link_report_library_errors();
    if (!_qel_elf_build_segment_map(output, &link, relr ? 1 : 0)) {
      link_report_failure(errors, "%pB: cannot build the program headers: %E", output);
      return false;
    }
    if (relr && relr->size == 0 && ld_drop_empty_dynamic_sections(output, true)) {
      // Nothing to pack: the program headers without the empty section.
      elf_tdata(output)->o->segment_map = nullptr;
      relr = nullptr;
      continue;
    }
    if (!relr || relr->size == before) return true;
    if (round == 16) {
      link_report("%pB: the packed relative relocations do not settle", output);
      return false;
    }
    elf_tdata(output)->o->segment_map = nullptr;
    if (!ld_relay_out(output, c)) return false;
    ld_define_linker_symbols(output, &link, c);
    if (link.flags & LINK_RELRO) ld_set_relro(&link, c.bind_now);
  }
}

int usage() {
  fprintf(stderr,
          "usage: qel-ld [-o OUT] [-e SYM] [-r] [-static] [-L DIR] [-lNAME] "
          "[--start-group ... --end-group] [--whole-archive] [-u SYM] "
          "[--wrap SYM] [--defsym SYM=VALUE] [-Ttext=ADDR] "
          "[--image-base=ADDR] [--section-start=NAME=ADDR] [--gc-sections] "
          "[--print-gc-sections] [--emit-relocs] [-s] [-S] [--no-undefined] "
          "[-z max-page-size=N] [-z noexecstack] [-z force-bti] [-z pac-plt] "
          "[--fix-cortex-a53-843419] [--fix-cortex-a53-835769] [--eh-frame-hdr] "
          "[--be8] [--fix-v4bx] [--fix-v4bx-interworking] [--use-blx] "
          "[--target1-rel|--target1-abs] [--target2=rel|abs|got-rel] [--pic-veneer] [--long-plt] "
          "[--stub-group-size=N] [--fix-cortex-a8|--no-fix-cortex-a8] [--no-fix-arm1176] "
          "[--cmse-implib] [--out-implib=FILE] [--in-implib=FILE] "
          "[--vfp11-denorm-fix=none|scalar|vector] [--fix-stm32l4xx-629360] "
          "[--no-enum-size-warning] [--no-wchar-size-warning] FILE...\n");
  return 1;
}

// Runs the link; false after its reports.
bool link_all(const ld_config &c, qel *output, qel_link_info &link) {
  qel_hash_table wrap_list{};
  struct release_wrap {
    qel_hash_table *t;
    ~release_wrap() {
      if (t) qel_hash_release(t);
    }
  } release{nullptr};
  if (!c.wrap.empty()) {
    if (!qel_hash_init(&wrap_list, qel_hash_new_entry, sizeof(qel_hash_entry)))
      return false;
    release.t = &wrap_list;
    for (const std::string &w : c.wrap)
      qel_hash_find(&wrap_list, w.c_str(), true, true);
    link.wrap_list = &wrap_list;
  }
  ld_arm_set_table_switches(c);
  link.hash = output->target->new_link_table(output);
  if (!link.hash) {
    link_report("cannot create the link table for %s: %E", output->target->name);
    return false;
  }
  set_machine_options(c, output, link);
  const std::string entry = c.entry ? *c.entry : "_start";
  for (const std::string &u : c.undefined)
    if (!refer(&link, u)) return false;
  // A shared object has an entry address only when -e names one.
  const bool wants_entry = !c.relocatable && (!c.shared || c.entry);
  if (wants_entry && !refer(&link, entry)) return false;
  for (const ld_defsym &d : c.defsyms)
    for (const ld_defsym_term &t : d.terms)
      if (!t.symbol.empty() && !refer(&link, t.symbol)) return false;
  if (!define_symbols(c, &link, true)) return false;
  if (!add_inputs(c, &link)) return false;
  if (link_report_failed() || !settle_excluded_sections(&link)) return false;
  if (!ld_arm_set_options(output, &link, c, objects)) return false;
  if (!ld_make_dynamic_sections(&link, c, objects)) return false;
  if (!c.out_implib.empty()) {
    link.import_library = implib_file.open(c.out_implib, output->target->name);
    if (!link.import_library) {
      link_report("cannot open the import library %s: %E", c.out_implib.c_str());
      return false;
    }
  }
  // Build attributes and property notes of the inputs merge into the
  // output's.
  if (qel_is_elf_file(output)) {
    const elf_backend_data *bed = get_elf_backend_data(output);
    qel_set_error(QEL_E_OK);
    if (bed->link_setup_obj_attrs) bed->link_setup_obj_attrs(&link);
    if (bed->link_setup_properties) bed->link_setup_properties(&link);
    if (link_report_failed()) return false;
  }
  if (!objects.empty())
    output->target->set_machine(output, qel_arch_of(objects[0]),
                                qel_machine_of(objects[0]));
  if (!ld_collect_garbage(output, &link, c, entry)) return false;
  // The relocation scan of what is kept, then the sizes of the sections
  // the link makes itself (the GOT of a static link).
  for (qel *f : objects) {
    // The library's own message (a relocation a shared object cannot
    // take) says it all.
    const unsigned errors = link_report_library_errors();
    if (!f->target->check_link_relocs(f, &link)) {
      link_report_failure(errors, "%pB: cannot read relocations: %E", f);
      return false;
    }
  }
  const bool dynamic = ld_is_dynamic(&link);
  if (qel_is_elf_file(output) && !dynamic) {
    const elf_backend_data *bed = get_elf_backend_data(output);
    const unsigned errors = link_report_library_errors();
    if (bed->late_size_sections && !bed->late_size_sections(output, &link)) {
      link_report_failure(errors, "%pB: cannot size the linker's sections: %E", output);
      return false;
    }
  }
  if (!ld_lay_out(output, &link, c, objects)) return false;
  if (dynamic) {
    // The linker's own symbols are definitions before the dynamic sizing
    // settles what is exported; they move with the final layout.
    ld_define_linker_symbols(output, &link, c);
    if (!define_symbols(c, &link, false)) return false;
    if (!ld_size_dynamic(output, &link, c, shared_inputs)) return false;
    if (!ld_discard_unneeded(output, &link)) return false;
    ld_drop_empty_dynamic_sections(output, false);
    if (!ld_size_dynamic_symbols(output, &link)) return false;
    // A shared object without versions leaves .gnu.version empty.
    ld_drop_empty_dynamic_sections(output, false, true);
    if (!ld_relay_out(output, c)) return false;
  }
  if (!ld_plan_stubs(output, &link, c, objects)) return false;
  if (!ld_arm_plan_stubs(output, &link, c, objects)) return false;
  ld_define_linker_symbols(output, &link, c);
  if (!dynamic && !define_symbols(c, &link, false)) return false;
  if (!c.relocatable && !dynamic) localize_hidden_symbols(output, link);
  // A static link has no RELRO segment.
  if (!dynamic) link.flags &= ~uint64_t(LINK_RELRO);
  if (!c.relocatable && (link.flags & LINK_RELRO)) ld_set_relro(&link, c.bind_now);
  if (!c.relocatable) {
    qel_vma address = 0;
    if (wants_entry && !ld_symbol_address(&link, entry.c_str(), &address)) {
      if (c.entry && !is_number(entry))
        link_report("warning: cannot find entry symbol %s; not setting start address",
                    entry.c_str());
      else if (c.entry)
        address = *ld_parse_number(entry);
      else
        link_report("warning: cannot find entry symbol _start; not setting start address");
    }
    qel_set_entry_address(output, address | ld_arm_entry_thumb_bit(&link, entry.c_str()));
    if (!build_program_headers(output, link, c)) return false;
  }
  // An error reported so far fails the link: writing the output first
  // would only cost time and disk (an input's damaged alignment can make
  // it gigabytes).
  if (link_report_failed() || ld_output_file::errors_reported()) return false;
  const unsigned errors = link_report_library_errors();
  if (!output->target->finish_link(output, &link) || link_report_failed()) {
    if (!link_report_failed())
      link_report_failure(errors, "%pB: final link failed: %E", output);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  link_report_set_program("qel-ld");
  ld_config config;
  if (!ld_parse_options(argc, argv, config)) return 1;
  if (config.print_usage) {
    usage();
    return 0;
  }
  if (config.relocatable && (config.shared || config.pie)) {
    link_report("-r cannot be used with -shared or -pie");
    return 1;
  }
  if (config.inputs.empty()) {
    link_report("no input files");
    return 1;
  }
  const std::string &path = config.output;
  const std::string target = ld_output_target(config);
  ld_output_file output_file;
  qel *output = output_file.open(path, target.c_str());
  if (!output || !qel_start_format(output, FORMAT_OBJECT)) {
    link_report("cannot open output file %s: %E", path.c_str());
    if (output) qel_close_without_writing(output);
    return 1;
  }
  // A PIE or shared output becomes a dynamic object in the final link.
  output->flags |= config.relocatable ? FILE_HAS_RELOCS | FILE_HAS_SYMBOLS
                   : config.shared    ? FILE_DEMAND_PAGED
                                      : FILE_EXECUTABLE | FILE_DEMAND_PAGED;
  qel_link_info link{};
  fill_link_info(config, link, output);
  ld_version_script versions;
  for (const std::string &script : config.version_scripts) {
    std::string text;
    if (!ld_read_input(script, text)) {
      link_report("cannot read version script %s: %s", script.c_str(), strerror(errno));
      qel_close_without_writing(output);
      return 1;
    }
    if (!versions.parse(text, script)) {
      qel_close_without_writing(output);
      return 1;
    }
  }
  link.version_tree = versions.nodes();
  qel_once_only_init();
  // An error reported anywhere in the run (a library report, an
  // assertion, a callback) fails the link, even where the step that
  // reported it went on.
  bool ok = link_all(config, output, link) && !ld_output_file::errors_reported();
  if (link.hash && link.hash->free_table) link.hash->free_table(output);
  if (link.import_library) {
    if (!ok)
      qel_close_without_writing(link.import_library);
    else if (!qel_close_file(link.import_library)) {
      link_report("cannot write %s: %E", config.out_implib.c_str());
      ok = false;
    }
  }
  if (!ok)
    qel_close_without_writing(output);
  else if (!qel_close_file(output)) {
    link_report("cannot write %s: %E", config.output.c_str());
    ok = false;
  }
  qel_once_only_release();
  ld_arm_release();
  for (qel *f : opened) qel_close_file(f);
  // A failed link leaves no output and an older file of the name as it
  // was; the inputs are closed before an output named like one replaces it.
  if (!ok) return 1;
  // Writing may report too: then neither file is kept, and the report
  // said why.
  if (link.import_library && !implib_file.commit(false)) {
    if (!ld_output_file::errors_reported())
      link_report("cannot write %s: %s", config.out_implib.c_str(), strerror(errno));
    return 1;
  }
  if (!output_file.commit(!config.relocatable)) {
    if (!ld_output_file::errors_reported())
      link_report("cannot write %s: %s", config.output.c_str(), strerror(errno));
    return 1;
  }
  return 0;
}
