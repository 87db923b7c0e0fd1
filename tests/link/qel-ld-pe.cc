// Test-only PE link driver (never installed): links AArch64 COFF objects,
// archives and import libraries into a PE image or DLL through the
// library's link operations, taking the options of the reference PE
// linker these links need, spelled the same:
//
//   qel-ld-pe /out:FILE [/entry:SYM | /noentry] [/subsystem:console|windows]
//             [/dll] [/base:ADDR] [/export:NAME[=INTERNAL][,@N][,NONAME][,DATA]]...
//             [/def:FILE]
//             [/include:SYM]... [/nodefaultlib] [/opt:ref|noref[,noicf]] [/debug:dwarf]
//             [/machine:arm64] [/merge:FROM=TO]... [/dynamicbase[:no]]
//             [/stack:R[,C]] [/heap:R[,C]] [/timestamp:N] [/Brepro] INPUT...
//   qel-ld-pe /relocatable /out:FILE [/debug:dwarf] INPUT...
//
// /relocatable is the driver's own (the reference linker has no such
// output): the inputs are joined into one COFF object that keeps its
// relocations, symbols and common symbols, its sections named as in the
// inputs and each COMDAT section apart, with its selection.
//
// The driver reads the inputs and their ".drectve" exports, default
// libraries, includes and common alignments, searches the archives until
// nothing new is pulled, drops what /opt:ref leaves unreferenced, lays the image out
// (qel-ld-pe-layout.cc), runs the final link, and fills .reloc from the
// base-relocation file the link writes and .edata from the exports.
// Errors go to standard error; on any error the status is 1 and no
// output is left.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "objfile/coff/coff-internal.h"
#include "objfile/coff/coff-link-hash.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel.h"
#include "tests/link/ld-input-file.h"
#include "tests/link/ld-output-file.h"
#include "tests/link/qel-ld-pe.h"

namespace {

bool failed = false;

// One line on standard error with the driver's prefix.  Names and texts
// taken from inputs may hold any byte: those that do not print are
// escaped as the library escapes names, so that a message stays one
// readable line (a text the library escaped already stays as it is).
void emit(const std::string &text) {
  size_t end = text.size();
  while (end && text[end - 1] == '\n') end--;
  const std::string out = "qel-ld-pe: " + qel_escape_name(std::string_view(text).substr(0, end)) + "\n";
  fflush(stdout);
  fputs(out.c_str(), stderr);
}

std::string vformat(const char *format, va_list args) {
  char small[512];
  va_list again;
  va_copy(again, args);
  const int n = vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (n >= 0 && size_t(n) < sizeof small) {
    text = small;
  } else if (n >= 0) {
    text.resize(size_t(n) + 1);
    vsnprintf(text.data(), text.size(), format, again);
    text.resize(size_t(n));
  }
  va_end(again);
  return text;
}

[[gnu::format(printf, 1, 2)]] void say(const char *format, ...) {
  va_list args;
  va_start(args, format);
  emit(vformat(format, args));
  va_end(args);
}

std::string file_name(const qel *f) {
  if (!f) return "<command line>";
  return f->container ? std::string(f->container->filename) + "(" + f->filename + ")" : f->filename;
}

// The callbacks' conversions: %P program, %X (fail), %E error text,
// %pB file, %pA section, %s, %d, %u, %x, %lx, %ld.
void vreport(const char *format, va_list args) {
  std::string out;
  for (const char *p = format; *p; p++) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    char buffer[64];
    switch (char c = *++p) {
      case 'P':
        // A leading "%P: " is the prefix every line has already.
        if (out.empty() && p[1] == ':' && p[2] == ' ') p += 2;
        else out += "qel-ld-pe";
        break;
      case 'X': failed = true; break;
      case 'E': out += qel_error_text(qel_last_error()); break;
      case 'p': {
        const char what = *++p;
        void *ptr = va_arg(args, void *);
        if (what == 'B') out += file_name(static_cast<qel *>(ptr));
        else if (what == 'A') out += ptr ? static_cast<asection *>(ptr)->name : "(null)";
        break;
      }
      case 's': {
        const char *text = va_arg(args, const char *);
        out += text ? text : "(null)";
        break;
      }
      case 'd': snprintf(buffer, sizeof buffer, "%d", va_arg(args, int)); out += buffer; break;
      case 'u': snprintf(buffer, sizeof buffer, "%u", va_arg(args, unsigned)); out += buffer; break;
      case 'x': snprintf(buffer, sizeof buffer, "%x", va_arg(args, unsigned)); out += buffer; break;
      case '#':
        p++;
        if (*p == 'l') p++;
        snprintf(buffer, sizeof buffer, "%#lx", va_arg(args, unsigned long));
        out += buffer;
        break;
      case 'l':
        p++;
        snprintf(buffer, sizeof buffer, *p == 'x' ? "%lx" : "%ld", va_arg(args, long));
        out += buffer;
        break;
      case 0: p--; break;
      default: out += c;
    }
  }
  emit(out);
}

// Every report through it is an error: it fails the link.
void error_message(qel_link_info *, const char *format, ...) {
  failed = true;
  va_list args;
  va_start(args, format);
  vreport(format, args);
  va_end(args);
}
void info_message(qel_link_info *, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vreport(format, args);
  va_end(args);
}

int append_text(void *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  *static_cast<std::string *>(stream) += text;
  return int(text.size());
}

// The library's own reports, counted so that a failed operation that
// already said why gets no second line.  Any of them but a warning is an
// error of the link (an assertion report too): the link fails, whether
// the operation that reported it went on or not.
unsigned library_reports = 0;
void library_report(const char *format, va_list args) {
  library_reports++;
  std::string text;
  _qel_doprnt(append_text, &text, format, args);
  if (text.compare(0, 9, "warning: ") != 0 && text.find(": warning: ") == std::string::npos)
    failed = true;
  emit(text);
}

// A library operation on `subject` (a file name) failed: the reason,
// unless one of the library's reports since `since` gave it.
void library_error(const std::string &subject, unsigned since) {
  failed = true;
  if (library_reports != since) return;
  const qel_error_type code = qel_last_error();
  say("%s: %s", subject.c_str(),
      code == QEL_E_OK ? "failed for an unknown reason" : qel_error_text(code));
}

ld_output_file output_file;
[[noreturn]] void fatal_message(qel_link_info *, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vreport(format, args);
  va_end(args);
  output_file.discard();
  exit(1);
}

// "FILE:(SECTION+0xOFFSET)" for a place in an input.
std::string place(const qel *file, const asection *section, qel_vma address) {
  std::string out = file_name(file);
  if (section) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "+0x%" PRIx64, address);
    out += std::string(":(") + section->name + buffer + ")";
  }
  return out;
}

void on_multiple_definition(qel_link_info *, qel_link_hash_entry *entry, qel *file, asection *,
                            qel_vma) {
  // Both definitions: the one the table holds and this one.
  const asection *kept = entry->kind == LINK_HASH_DEFINED || entry->kind == LINK_HASH_DEFWEAK
                             ? entry->u.def.section
                             : nullptr;
  if (kept && kept->owner && kept->owner != file)
    say("duplicate symbol: %s in %s and in %s", entry->root.string,
        file_name(kept->owner).c_str(), file_name(file).c_str());
  else
    say("duplicate symbol: %s in %s", entry->root.string, file_name(file).c_str());
  failed = true;
}
void on_multiple_common(qel_link_info *, qel_link_hash_entry *, qel *, unsigned, qel_vma) {}
void on_set_element(qel_link_info *, qel_link_hash_entry *, qel_reloc_code_real_type, qel *,
                    asection *, qel_vma) {}
void on_constructor(qel_link_info *, bool, const char *, qel *, asection *, qel_vma) {}
void on_warning(qel_link_info *, const char *warning, const char *symbol, qel *file,
                asection *section, qel_vma address) {
  const char *text = warning ? warning : symbol ? symbol : "";
  if (file) say("%s: warning: %s", place(file, section, address).c_str(), text);
  else say("warning: %s", text);
}
std::set<std::string> reported_undefined;
void on_undefined(qel_link_info *link, const char *name, qel *file, asection *, qel_vma, bool) {
  if (reported_undefined.insert(name).second) {
    if (const qel *local = pe_local_definer(link, name))
      say("undefined symbol: %s referenced by %s (not external in %s)", name,
          file_name(file).c_str(), file_name(local).c_str());
    else
      say("undefined symbol: %s referenced by %s", name, file_name(file).c_str());
  }
  failed = true;
}
void on_overflow(qel_link_info *, qel_link_hash_entry *entry, const char *name, const char *howto,
                 qel_vma, qel *file, asection *section, qel_vma address) {
  // A symbol of another input: that one is named too, as its definition
  // may be what is wrong.
  // (An absolute symbol's section has no owner: the input that described
  // the entry last defined it.)
  std::string where;
  if (entry && (entry->kind == LINK_HASH_DEFINED || entry->kind == LINK_HASH_DEFWEAK)) {
    const asection *s = entry->u.def.section;
    const qel *owner = s && !qel_is_abs_section(s) ? s->owner
                                                   : reinterpret_cast<coff_linker_entry *>(entry)->aux_file;
    if (owner && owner != file) where = " defined in " + file_name(owner);
  }
  say("%s: relocation %s out of range against %s%s at %s+0x%" PRIx64, file_name(file).c_str(),
      howto, entry ? entry->root.string : name ? name : "", where.c_str(),
      section ? section->name : "", address);
  failed = true;
}
void on_dangerous(qel_link_info *, const char *text, qel *file, asection *, qel_vma) {
  say("%s: dangerous relocation: %s", file_name(file).c_str(), text);
  failed = true;
}
void on_unattached(qel_link_info *, const char *name, qel *file, asection *section,
                   qel_vma address) {
  say("%s: relocation against `%s' has no symbol", place(file, section, address).c_str(), name);
  failed = true;
}

struct driver;
driver *the_driver;
bool on_archive_member(qel_link_info *, qel *member, const char *, qel **);

const qel_link_callback_table callbacks = [] {
  qel_link_callback_table t{};
  t.on_archive_member = on_archive_member;
  t.on_multiple_definition = on_multiple_definition;
  t.on_multiple_common = on_multiple_common;
  t.on_set_element = on_set_element;
  t.on_constructor = on_constructor;
  t.on_warning = on_warning;
  t.on_undefined_symbol = on_undefined;
  t.on_reloc_overflow = on_overflow;
  t.on_reloc_dangerous = on_dangerous;
  t.on_unattached_reloc = on_unattached;
  t.fatal_message = fatal_message;
  t.error_message = error_message;
  t.info_message = info_message;
  t.map_message = info_message;
  return t;
}();

bool prefix(const std::string &s, const char *p, std::string *rest) {
  const size_t n = strlen(p);
  if (s.size() < n || strncasecmp(s.c_str(), p, n) != 0) return false;
  *rest = s.substr(n);
  return true;
}

bool parse_sizes(const std::string &text, uint64_t *reserve, uint64_t *commit) {
  char *end;
  *reserve = strtoull(text.c_str(), &end, 0);
  if (end == text.c_str()) return false;
  if (*end == ',') *commit = strtoull(end + 1, &end, 0);
  return *end == 0;
}

// /export:NAME[=INTERNAL][,@N][,NONAME][,DATA], also from directives.
bool parse_export(const std::string &text, pe_export *e) {
  std::string spec = text;
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t comma = spec.find(',', from);
    parts.push_back(spec.substr(from, comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  std::string name = parts[0];
  if (!name.empty() && name.front() == '"' && name.back() == '"' && name.size() >= 2)
    name = name.substr(1, name.size() - 2);
  size_t eq = name.find('=');
  e->name = name.substr(0, eq);
  e->internal = eq == std::string::npos ? e->name : name.substr(eq + 1);
  for (size_t i = 1; i < parts.size(); i++) {
    if (parts[i].size() > 1 && parts[i][0] == '@') e->ordinal = uint32_t(strtoul(parts[i].c_str() + 1, nullptr, 0));
    else if (strcasecmp(parts[i].c_str(), "NONAME") == 0) e->noname = true;
    else if (strcasecmp(parts[i].c_str(), "DATA") == 0) e->data = true;
    else return false;
  }
  return !e->name.empty();
}

// One word of a directive text: quoted or up to a blank.
std::vector<std::string> directive_words(const std::string &text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == 0)) i++;
    std::string w;
    bool quoted = false;
    while (i < text.size() && (quoted || (text[i] != ' ' && text[i] != '\t' && text[i] != 0))) {
      if (text[i] == '"') quoted = !quoted;
      else w += text[i];
      i++;
    }
    if (!w.empty()) words.push_back(w);
  }
  return words;
}

struct driver {
  pe_link_config config;
  qel_link_info link{};
  qel *output = nullptr;
  std::vector<qel *> objects;   // in link order
  std::vector<qel *> archives;  // searched until nothing new
  std::vector<qel *> fresh;     // members whose directives wait
  std::set<qel *> added;        // members already in the link
  std::set<std::string> library_names;
  std::vector<std::string> search_dirs{"."};
  qel_hash_table keep_list{};

  bool parse(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
      std::string a = argv[i], v;
      if (a.empty()) continue;
      // An absolute path is an input, not an option, when no option
      // takes the word (as the reference linker reads it).
      if ((a[0] != '/' && a[0] != '-') ||
          (a[0] == '/' && a.find(':') == std::string::npos && access(a.c_str(), F_OK) == 0)) {
        config.inputs.push_back(a);
        continue;
      }
      std::string o = "/" + a.substr(1);
      if (prefix(o, "/out:", &v)) config.out = v;
      else if (prefix(o, "/entry:", &v)) { config.entry = v; config.entry_given = true; }
      else if (strcasecmp(o.c_str(), "/noentry") == 0) config.no_entry = true;
      else if (prefix(o, "/subsystem:", &v)) {
        std::string kind = v.substr(0, v.find(','));
        if (strcasecmp(kind.c_str(), "console") == 0) config.subsystem = 3;
        else if (strcasecmp(kind.c_str(), "windows") == 0) config.subsystem = 2;
        else if (strcasecmp(kind.c_str(), "native") == 0) config.subsystem = 1;
        else return bad(a);
      } else if (strcasecmp(o.c_str(), "/dll") == 0) config.dll = true;
      else if (prefix(o, "/base:", &v)) { config.base = strtoull(v.c_str(), nullptr, 0); config.base_given = true; }
      else if (prefix(o, "/export:", &v)) {
        pe_export e;
        if (!parse_export(v, &e)) return bad(a);
        add_export(e);
      } else if (prefix(o, "/include:", &v)) config.includes.push_back(v);
      else if (prefix(o, "/def:", &v)) {
        std::vector<pe_export> exports;
        std::string error;
        if (v.empty() || !pe_read_module_definition(v, &config, &exports, &error)) {
          say("%s", v.empty() ? "/def: names no file" : error.c_str());
          return false;
        }
        for (pe_export e : exports) {
          e.origin = v;
          add_export(e);
        }
      } else if (strcasecmp(o.c_str(), "/nodefaultlib") == 0) config.no_default_libs = true;
      else if (prefix(o, "/nodefaultlib:", &v)) {
        if (v.find('.') == std::string::npos) v += ".lib";
        library_names.insert(v);
      }
      else if (prefix(o, "/opt:", &v)) {
        // Identical code is never folded here: noicf changes nothing, and
        // icf is taken with a warning.
        for (size_t from = 0; from <= v.size();) {
          size_t comma = v.find(',', from);
          const std::string word = v.substr(from, comma - from);
          if (strcasecmp(word.c_str(), "ref") == 0) config.opt_ref = true;
          else if (strcasecmp(word.c_str(), "noref") == 0) config.opt_ref = false;
          else if (strcasecmp(word.c_str(), "icf") == 0)
            say("warning: %s: identical code is not folded", a.c_str());
          else if (strcasecmp(word.c_str(), "noicf") != 0)
            return bad(a);
          if (comma == std::string::npos) break;
          from = comma + 1;
        }
        config.opt_ref_given = true;
      } else if (strcasecmp(o.c_str(), "/debug:dwarf") == 0) config.debug_dwarf = true;
      else if (prefix(o, "/machine:", &v)) {
        if (strcasecmp(v.c_str(), "arm64") != 0) return bad(a);
      } else if (prefix(o, "/merge:", &v)) {
        size_t eq = v.find('=');
        if (eq == std::string::npos) return bad(a);
        config.merges.emplace_back(v.substr(0, eq), v.substr(eq + 1));
      } else if (strcasecmp(o.c_str(), "/dynamicbase") == 0) config.dynamic_base = true;
      else if (strcasecmp(o.c_str(), "/dynamicbase:no") == 0) config.dynamic_base = false;
      else if (prefix(o, "/stack:", &v)) {
        if (!parse_sizes(v, &config.stack_reserve, &config.stack_commit)) return bad(a);
      } else if (prefix(o, "/heap:", &v)) {
        if (!parse_sizes(v, &config.heap_reserve, &config.heap_commit)) return bad(a);
      } else if (prefix(o, "/timestamp:", &v)) config.timestamp = int64_t(strtoull(v.c_str(), nullptr, 0));
      else if (strcasecmp(o.c_str(), "/brepro") == 0) config.reproducible = true;
      else if (strcasecmp(o.c_str(), "/relocatable") == 0) config.relocatable = true;
      else return bad(a);
    }
    if (config.out.empty() || config.inputs.empty()) {
      say("usage: qel-ld-pe /out:FILE [options] INPUT...");
      return false;
    }
    if (config.relocatable) {
      config.no_entry = true;
      config.opt_ref = false;
      config.dynamic_base = false;
      return true;
    }
    // The reference linker's default merges come after the user's.
    for (const char *from : {".idata", ".didat", ".edata", ".xdata"})
      config.merges.emplace_back(from, ".rdata");
    config.merges.emplace_back(".bss", ".data");
    if (!config.subsystem) config.subsystem = config.dll ? 2 : 3;
    if (!config.base_given) config.base = config.dll ? 0x180000000 : 0x140000000;
    if (!config.entry_given && !config.no_entry)
      config.entry = config.dll ? "_DllMainCRTStartup" : config.subsystem == 2 ? "WinMainCRTStartup" : "mainCRTStartup";
    if (config.debug_dwarf && !config.opt_ref_given) config.opt_ref = false;
    return true;
  }

  bool bad(const std::string &a) {
    say("unknown or malformed option: %s", a.c_str());
    return false;
  }

  void add_export(const pe_export &e) {
    for (const pe_export &x : config.exports)
      if (x.name == e.name) return;
    config.exports.push_back(e);
  }

  bool make_output() {
    if (config.relocatable) return make_object();
    const unsigned since = library_reports;
    output = output_file.open(config.out, "pei-aarch64-little");
    if (!output || !qel_start_format(output, FORMAT_OBJECT)) {
      library_error(config.out, since);
      return false;
    }
    pe_file_data *pe = pe_data(output);
    pe_optional_extras &x = pe->extras;
    x.magic = PE32PLUS_MAGIC;
    x.major_linker_version = 14;
    x.image_base = config.base;
    x.section_alignment = 0x1000;
    x.file_alignment = 0x200;
    x.major_os_version = 6;
    x.major_subsystem_version = 6;
    x.subsystem = config.subsystem;
    x.dll_characteristics = 0x100;  // NX compatible
    if (config.dynamic_base) x.dll_characteristics |= 0x40 | 0x20;
    if (!config.dll) x.dll_characteristics |= 0x8000;
    x.stack_reserve = config.stack_reserve;
    x.stack_commit = config.stack_commit;
    x.heap_reserve = config.heap_reserve;
    x.heap_commit = config.heap_commit;
    pe->dll = config.dll;
    pe->real_file_flags |= 0x20;  // large address aware
    pe->coff.timestamp = config.reproducible ? 0 : config.timestamp;
    if (config.debug_dwarf) pe->coff.long_section_names = 1;
    output->flags |= FILE_EXECUTABLE;
    if (!output->target->set_machine(output, ARCH_AARCH64, 0)) {
      library_error(config.out, since);
      return false;
    }

    return start_link();
  }

  bool make_object() {
    const unsigned since = library_reports;
    output = output_file.open(config.out, "pe-aarch64-little");
    if (!output || !qel_start_format(output, FORMAT_OBJECT) ||
        !output->target->set_machine(output, ARCH_AARCH64, 0)) {
      library_error(config.out, since);
      return false;
    }
    coff_data(output)->timestamp = config.reproducible ? 0 : config.timestamp;
    coff_data(output)->long_section_names = 1;
    output->flags |= FILE_HAS_RELOCS | FILE_HAS_SYMBOLS;
    return start_link();
  }

  bool start_link() {
    link.callbacks = &callbacks;
    link.output_file = output;
    link.flags = config.relocatable ? LINK_OUTPUT_RELOCATABLE
                 : config.dll       ? LINK_OUTPUT_SHARED
                                    : LINK_OUTPUT_EXECUTABLE;
    // Debugging information goes without /debug:dwarf; an object keeps
    // its other symbols.
    if (!config.debug_dwarf) link.flags |= uint64_t(config.relocatable ? 1 : 3) << LINK_STRIP_SHIFT;
    const unsigned since = library_reports;
    link.hash = output->target->new_link_table(output);
    if (!link.hash) {
      library_error(config.out, since);
      return false;
    }
    qel_hash_init(&keep_list, qel_hash_new_entry, sizeof(qel_hash_entry));
    link.keep_list = &keep_list;
    qel_once_only_init();
    return true;
  }

  void undefined(const std::string &name) {
    qel_link_hash_entry *h = nullptr;
    qel_hash_find(&keep_list, name.c_str(), true, true);
    _qel_generic_link_add_one_symbol(&link, nullptr, name.c_str(), 0, QEL_UND_SECTION, 0,
                                     nullptr, true, false, &h);
  }

  // The library resolves COMDAT duplicates as each input comes in,
  // keeping the first; "largest" COMDATs are settled after reading.
  void prepare(qel *file) {
    for (asection *s = file->sections_first; s; s = s->next)
      file->target->duplicate_section_check(file, s, &link);
    for (const comdat &c : comdats(file)) {
      const coff_section_data *cs = coff_section_data_of(c.section);
      if (c.selection == 6)
        largest[cs && cs->comdat ? cs->comdat->name : c.section->name].push_back(c.section);
    }
  }
  std::map<std::string, std::vector<asection *>> largest;

  // Of each "largest" COMDAT the biggest copy stays, its symbols taking
  // over the definitions of the copy kept first.
  void settle_largest() {
    for (auto &[name, copies] : largest) {
      asection *kept = nullptr, *biggest = nullptr;
      for (asection *s : copies) {
        if (!gone(s)) kept = s;
        if (!biggest || s->size > biggest->size) biggest = s;
      }
      if (!kept || biggest == kept) continue;
      struct move { asection *from, *to; } m{kept, biggest};
      qel_link_symbols_walk(link.hash, [](qel_link_hash_entry *h, void *data) {
        auto *mv = static_cast<move *>(data);
        if ((h->kind == LINK_HASH_DEFINED || h->kind == LINK_HASH_DEFWEAK) &&
            h->u.def.section == mv->from)
          h->u.def.section = mv->to;
        return true;
      }, &m);
      kept->output_section = QEL_ABS_SECTION;
      kept->kept_section = biggest;
      biggest->output_section = nullptr;
      biggest->kept_section = nullptr;
    }
  }

  qel *open_input(const std::string &path) {
    qel *file = ld_open_input(path);
    if (!file) return nullptr;
    if (qel_identify_format(file, FORMAT_OBJECT)) return file;
    qel_close_file(file);
    file = ld_open_input(path);
    if (!file) return nullptr;
    file->state.mapless_link = 1;
    file->state.linker_input = 1;
    if (qel_identify_format(file, FORMAT_ARCHIVE)) return file;
    qel_set_error(QEL_E_WRONG_FORMAT);
    qel_close_file(file);
    return nullptr;
  }

  // COFF objects, and objects of the library's other formats whose
  // sections and symbols the link copies as they are (an ELF object is
  // refused: its symbols need an ELF link table).
  bool add_object(qel *file) {
    if (file->target->flavour == FLAVOUR_ELF) {
      say("%s: not a COFF object", file_name(file).c_str());
      return false;
    }
    const unsigned since = library_reports;
    if (file->target->flavour == FLAVOUR_COFF) prepare(file);
    if (!file->target->add_link_symbols(file, &link)) {
      library_error(file_name(file), since);
      return false;
    }
    objects.push_back(file);
    return directives(file);
  }

  // The directives a linker program honours: exports, default libraries
  // and included symbols.
  bool directives(qel *file) {
    asection *d = qel_section_named(file, ".drectve");
    if (!d || !(d->flags & SECTION_HAS_CONTENTS) || !d->size) return true;
    qel_byte *bytes = nullptr;
    const unsigned since = library_reports;
    if (!qel_read_whole_section(file, d, &bytes)) {
      library_error(file_name(file), since);
      return false;
    }
    std::string text(reinterpret_cast<char *>(bytes), d->size);
    free(bytes);
    for (const std::string &w : directive_words(text)) {
      if (w.size() < 2 || (w[0] != '/' && w[0] != '-')) continue;
      std::string o = "/" + w.substr(1), v;
      if (prefix(o, "/export:", &v)) {
        pe_export e;
        if (!parse_export(v, &e)) {
          say("%s: malformed directive %s", file_name(file).c_str(), w.c_str());
          return false;
        }
        e.origin = file_name(file);
        add_export(e);
        undefined(e.internal);
      } else if (prefix(o, "/include:", &v)) {
        undefined(v);
      } else if (prefix(o, "/defaultlib:", &v)) {
        if (!config.no_default_libs) default_library(v);
      } else if (prefix(o, "/aligncomm:", &v)) {
        // NAME,POWER: the common NAME is aligned to 2^POWER at least.
        const size_t comma = v.rfind(',');
        char *end = nullptr;
        const unsigned long power =
            comma == std::string::npos ? 0 : strtoul(v.c_str() + comma + 1, &end, 10);
        if (comma == 0 || comma == std::string::npos || !end || *end || power > 13) {
          say("%s: malformed directive %s", file_name(file).c_str(), w.c_str());
          return false;
        }
        unsigned &kept = common_alignments[v.substr(0, comma)];
        kept = std::max(kept, unsigned(power));
      }
    }
    return true;
  }
  std::map<std::string, unsigned> common_alignments;  // from -aligncomm:

  void default_library(std::string name) {
    if (name.find('.') == std::string::npos) name += ".lib";
    if (!library_names.insert(name).second) return;
    for (const std::string &dir : search_dirs) {
      std::string path = dir + "/" + name;
      if (access(path.c_str(), R_OK) != 0) continue;
      if (qel *a = open_input(path)) {
        if (qel_format_of(a) == FORMAT_ARCHIVE) archives.push_back(a);
        else qel_close_file(a);
      }
      return;
    }
  }

  // The large-object form of COFF (more than 65279 sections), which
  // identification does not probe for.  Only a regular file is looked at
  // again: a pipe's bytes are gone.
  static bool large_object(const std::string &path) {
    static const qel_byte class_id[16] = {0xc7, 0xa1, 0xba, 0xd1, 0xee, 0xba, 0xa9, 0x4b,
                                          0xaf, 0x20, 0xfa, 0xf6, 0x6a, 0xa4, 0xdc, 0xb8};
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    qel_byte header[28];
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    const bool whole = fread(header, 1, sizeof header, f) == sizeof header;
    fclose(f);
    return whole && header[0] == 0 && header[1] == 0 && header[2] == 0xff && header[3] == 0xff &&
           header[4] == 2 && header[5] == 0 && memcmp(header + 12, class_id, 16) == 0;
  }

  bool read_inputs() {
    undefined_roots();
    for (const std::string &path : config.inputs) {
      if (size_t slash = path.find_last_of('/'); slash != std::string::npos)
        search_dirs.push_back(path.substr(0, slash));
      const unsigned since = library_reports;
      qel *file = open_input(path);
      if (!file) {
        if (large_object(path)) say("%s: large-object COFF files are not linked", path.c_str());
        else library_error(path, since);
        failed = true;
        return false;
      }
      if (qel_format_of(file) == FORMAT_ARCHIVE) {
        archives.push_back(file);
        library_names.insert(path.substr(path.find_last_of('/') + 1));
      } else if (!add_object(file)) {
        return false;
      }
    }
    for (bool more = true; more;) {
      more = false;
      for (size_t i = 0; i < archives.size(); i++) {
        const unsigned since = library_reports;
        if (!_qel_link_search_archive(archives[i], &link, coff_link_check_archive_element)) {
          library_error(archives[i]->filename, since);
          return false;
        }
        std::vector<qel *> loaded;
        loaded.swap(fresh);
        for (qel *m : loaded) {
          objects.push_back(m);
          if (!directives(m)) return false;
          more = true;
        }
      }
    }
    qel *last = nullptr;
    for (qel *f : objects) {
      f->link_next = nullptr;
      if (last) last->link_next = f;
      else link.input_files = f;
      last = f;
    }
    return true;
  }

  void undefined_roots() {
    if (!config.no_entry) undefined(config.entry);
    for (const std::string &s : config.includes) undefined(s);
    for (const pe_export &e : config.exports) undefined(e.internal);
  }

  // The COMDAT selection of each section of an input that has one, and
  // for associative ones (selection 5) the section they are tied to.
  struct comdat {
    asection *section;
    unsigned selection;
    asection *parent;
  };
  // Read once per input: every pass over the COMDATs asks again.
  std::map<qel *, std::vector<comdat>> comdat_lists;
  const std::vector<comdat> &comdats(qel *f) {
    auto [at, fresh] = comdat_lists.try_emplace(f);
    if (fresh) at->second = read_comdats(f);
    return at->second;
  }
  // The selections the reader kept with each section.
  std::vector<comdat> read_comdats(qel *f) {
    std::vector<comdat> out;
    if (f->target->flavour != FLAVOUR_COFF) return out;
    for (asection *s = f->sections_first; s; s = s->next) {
      const coff_section_data *cs = coff_section_data_of(s);
      if (!cs || !cs->pe || !cs->pe->selection) continue;
      out.push_back({s, cs->pe->selection,
                     cs->pe->selection == 5 && cs->pe->associated
                         ? coff_section_from_index(f, cs->pe->associated)
                         : nullptr});
    }
    return out;
  }

  static bool gone(const asection *s) {
    return (s->flags & SECTION_EXCLUDED) ||
           (s->output_section && qel_is_abs_section(s->output_section));
  }

  // Associative COMDAT sections follow the section they are tied to.
  void drop_orphaned_associates() {
    for (bool changed = true; changed;) {
      changed = false;
      for (qel *f : objects)
        for (const comdat &c : comdats(f))
          if (c.parent && gone(c.parent) && !gone(c.section)) {
            asection *s = c.section;
            s->output_section = QEL_ABS_SECTION;
            s->flags |= SECTION_EXCLUDED;
            changed = true;
          }
    }
  }

  // Common symbols go with the .bss of the input that declared them, as
  // the reference linker lays them out: each occurrence of a common in an
  // input, in its symbol order, takes its own piece aligned to its size
  // (at most 32 bytes), also one whose size another input's larger or
  // earlier occurrence outdid; the symbol is defined in the piece of that
  // winning occurrence, which an -aligncomm: directive may align further.
  bool place_commons() {
    for (qel *f : objects) {
      if (f->target->flavour != FLAVOUR_COFF) continue;
      coff_file_data *data = coff_data(f);
      if (!data->link_entries) continue;
      const unsigned since = library_reports;
      if (!data->external_symbols && !_qel_coff_get_external_symbols(f)) {
        library_error(file_name(f), since);
        return false;
      }
      if (!data->external_symbols) continue;
      const coff_swap_table *bk = coff_backend(f);
      const uint32_t size = bk->symbol_entry_size;
      for (uint64_t i = 0; i < data->raw_symbol_count; i++) {
        // Only an external symbol (its class the entry's last byte but one)
        // can be common.
        const qel_byte *raw = data->external_symbols + i * size;
        if (raw[size - 2] != C_EXT) {
          i += raw[size - 1];
          continue;
        }
        internal_syment sym;
        bk->swap_symbol_in(f, raw, &sym);
        const uint64_t here = i;
        i += sym.aux_count;
        if (sym.storage_class != C_EXT || sym.section_number != 0 || sym.value == 0) continue;
        qel_link_hash_entry *h = data->link_entries[here];
        while (h && (h->kind == LINK_HASH_INDIRECT || h->kind == LINK_HASH_WARNING)) h = h->u.i.link;
        const bool wins = h && h->kind == LINK_HASH_COMMON && h->u.c.p &&
                          h->u.c.p->section && h->u.c.p->section->owner == f &&
                          h->u.c.size == sym.value;
        if (!h || (h->kind != LINK_HASH_COMMON && !placed_commons.count(h))) continue;
        unsigned power = 0;
        while (power < 5 && (qel_vma(1) << power) < sym.value) power++;
        if (wins)
          if (auto a = common_alignments.find(h->root.string); a != common_alignments.end())
            power = std::max(power, a->second);
        const unsigned since = library_reports;
        asection *piece = qel_add_section_with_flags(f, "COMMON", SECTION_ALLOCATED);
        if (!piece) {
          library_error(file_name(f), since);
          return false;
        }
        piece->size = sym.value;
        piece->alignment_power = power;
        if (wins) {
          placed_commons.insert(h);
          h->kind = LINK_HASH_DEFINED;
          h->u.def.section = piece;
          h->u.def.value = 0;
        }
      }
      // The common section the table made holds nothing now.
      for (asection *s = f->sections_first; s; s = s->next)
        if (s->size == 0 && s->name[0] == 'C' && strcmp(s->name, "COMMON") == 0)
          s->output_section = QEL_ABS_SECTION;
    }
    return true;
  }
  std::set<qel_link_hash_entry *> placed_commons;

  void define(const char *name, asection *section, qel_vma value) {
    qel_link_hash_entry *h = qel_link_symbol_lookup(link.hash, name, true, true, false);
    if (!h) return;
    h->kind = LINK_HASH_DEFINED;
    h->u.def.section = section;
    h->u.def.value = value;
  }

  // The symbols the import directories are filled from: the start of each
  // import piece.
  void define_import_symbols() {
    static const char *const pieces[] = {".idata$2", ".idata$4", ".idata$5", ".idata$6"};
    asection *first[4] = {};
    for (qel *f : objects)
      for (asection *s = f->sections_first; s; s = s->next)
        for (int k = 0; k < 4 && s->name[0] == '.' && s->name[1] == 'i' &&
                        strncmp(s->name, ".idata$", 7) == 0;
             k++)
          if (strcmp(s->name, pieces[k]) == 0 && s->output_section &&
              !qel_is_abs_section(s->output_section) &&
              (!first[k] || s->output_section->vma + s->output_offset <
                                first[k]->output_section->vma + first[k]->output_offset))
            first[k] = s;
    if (!first[0]) return;
    for (int k = 0; k < 4; k++)
      if (first[k]) define(pieces[k], first[k], 0);
  }

  // The base-relocation table: loaded, not kept in memory by the loader.
  asection *table_section(const char *name, qel_size_type size) {
    qel_vma vma = 0;
    for (asection *s = output->sections_first; s; s = s->next)
      vma = std::max(vma, (s->vma + std::max<qel_vma>(s->size, 1) + 0xfff) & ~qel_vma(0xfff));
    if (!vma) vma = config.base + 0x1000;
    asection *s = qel_new_section_with_flags(
        output, name, SECTION_LOADED | SECTION_HAS_CONTENTS | SECTION_READ_ONLY | SECTION_DATA);
    if (!s) return nullptr;
    s->vma = s->lma = vma;
    s->alignment_power = 2;
    qel_section_set_size(s, size);
    return s;
  }

  int run(int argc, char **argv) {
    if (!parse(argc, argv) || !make_output() || !read_inputs()) return finish(1);
    settle_largest();
    drop_orphaned_associates();
    if (config.relocatable) return link_object();
    {
      // Only COMDAT sections may go (every section with /opt:noref), and
      // import stubs nothing calls.
      for (qel *f : objects) {
        // 1: a COMDAT section, 2: one tied to another, by section index.
        std::vector<uint8_t> kind(f->section_count, 0);
        for (const comdat &c : comdats(f))
          if (c.section->owner == f && c.section->index < kind.size())
            kind[c.section->index] = c.parent ? 2 : 1;
        for (asection *s = f->sections_first; s; s = s->next) {
          const bool stub = f->target->flavour == FLAVOUR_COFF && coff_data(f)->ilf_block &&
                            (s->flags & SECTION_CODE);
          const uint8_t k = s->index < kind.size() ? kind[s->index] : 0;
          if (stub || k == 2)
            s->flags &= ~SECTION_KEEP;
          else if ((!config.opt_ref || k == 0) && (s->flags & SECTION_ALLOCATED))
            s->flags |= SECTION_KEEP;
        }
      }
      link.flags |= LINK_GC_SECTIONS;
      const unsigned since = library_reports;
      if (!output->target->collect_garbage_sections(output, &link)) {
        library_error(config.out, since);
        return finish(1);
      }
    }
    drop_orphaned_associates();
    if (failed || !place_commons()) return finish(1);
    asection *edata = nullptr;
    qel_vma edata_offset = 0;
    const qel_size_type edata_size = config.exports.empty() ? 0 : pe_export_table_size(config);
    if (!pe_lay_out(output, &link, config, edata_size, &edata, &edata_offset)) return finish(1);
    if (edata) {
      pe_data_directory &d = pe_data(output)->extras.directories[0];
      d.address = edata->vma + edata_offset - config.base;
      d.size = edata_size;
    }
    std::vector<pe_base_place> places;
    if (config.dynamic_base) {
      const unsigned since = library_reports;
      if (!pe_scan_base_relocs(&link, &places)) {
        library_error(config.out, since);
        return finish(1);
      }
    }
    std::vector<std::pair<uint32_t, uint16_t>> rvas;
    for (const pe_base_place &p : places)
      rvas.emplace_back(uint32_t(p.section->output_section->vma + p.section->output_offset +
                                 p.offset - config.base),
                        p.type);
    std::vector<qel_byte> blocks = pe_base_reloc_blocks(rvas);
    asection *reloc = nullptr;
    if (!blocks.empty() && !(reloc = table_section(".reloc", blocks.size())))
      return finish(1);

    define_import_symbols();
    if (qel_link_hash_entry *h = qel_link_symbol_lookup(link.hash, "__ImageBase", false, false, true);
        h && h->kind == LINK_HASH_UNDEFINED)
      define("__ImageBase", QEL_ABS_SECTION, config.base);
    if (!config.no_entry) {
      qel_vma entry;
      if (!pe_symbol_address(&link, config.entry.c_str(), &entry)) {
        if (const qel *f = pe_local_definer(&link, config.entry))
          say("%s: undefined symbol: %s (entry point; not external in this input)",
              file_name(f).c_str(), config.entry.c_str());
        else
          say("%s: undefined symbol: %s (entry point)", config.out.c_str(), config.entry.c_str());
        return finish(1);
      }
      output->start_address = entry;
    }

    FILE *base_file = config.dynamic_base ? tmpfile() : nullptr;
    link.base_relocation_file = base_file;
    const unsigned since = library_reports;
    const bool linked = output->target->finish_link(output, &link);
    if (!linked) {
      library_error(config.out, since);
      if (base_file) fclose(base_file);
      return finish(1);
    }
    if (base_file) {
      std::vector<std::pair<uint32_t, uint16_t>> written;
      rewind(base_file);
      uint64_t place;
      while (fread(&place, sizeof place, 1, base_file) == 1) written.emplace_back(uint32_t(place), 0);
      fclose(base_file);
      std::sort(written.begin(), written.end());
      std::sort(rvas.begin(), rvas.end());
      bool same = written.size() == rvas.size();
      for (size_t i = 0; same && i < rvas.size(); i++) same = written[i].first == rvas[i].first;
      if (!same) {
        base_relocation_mismatch(written, rvas);
        return finish(1);
      }
      for (size_t i = 0; i < rvas.size(); i++) written[i].second = rvas[i].second;
      blocks = pe_base_reloc_blocks(written);
      if (reloc && !qel_section_store_contents(output, reloc, blocks.data(), 0, blocks.size())) {
        library_error(config.out, since);
        return finish(1);
      }
    }
    if (edata) {
      bool ok;
      std::vector<qel_byte> table = pe_export_table(
          &link, config, config.base, uint32_t(edata->vma + edata_offset - config.base), &ok);
      if (!ok ||
          !qel_section_store_contents(output, edata, table.data(), edata_offset, table.size()))
        return finish(1);
    }
    return finish(failed ? 1 : 0);
  }

  // The link and the layout's scan disagree on the places an image needs
  // rebased: the first place only one of them has, by the input section
  // that holds it.
  void base_relocation_mismatch(const std::vector<std::pair<uint32_t, uint16_t>> &written,
                                const std::vector<std::pair<uint32_t, uint16_t>> &scanned) {
    std::vector<uint32_t> a, b, only;
    for (const auto &w : written) a.push_back(w.first);
    for (const auto &r : scanned) b.push_back(r.first);
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only));
    const uint32_t rva = only.empty() ? 0 : only.front();
    for (qel *f : objects)
      for (asection *s = f->sections_first; s; s = s->next) {
        const asection *o = s->output_section;
        if (!o || qel_is_abs_section(o)) continue;
        const qel_vma start = o->vma + s->output_offset - config.base;
        if (only.empty() || rva < start || rva - start >= s->size) continue;
        say("%s: base relocation at %s+0x%" PRIx64 " %s", file_name(f).c_str(), s->name,
            qel_vma(rva - start),
            std::binary_search(a.begin(), a.end(), rva) ? "made by the link has no relocation to rebase"
                                                        : "is not made by the link");
        return;
      }
    say("%s: base relocations of the link (%zu) differ from the layout's (%zu)", config.out.c_str(),
        written.size(), scanned.size());
  }

  // The relocatable link: every input section kept, laid out by its own
  // name, symbols and relocations written for a later link.
  int link_object() {
    std::set<const asection *> kept_comdats;
    for (qel *f : objects)
      for (const comdat &c : comdats(f)) kept_comdats.insert(c.section);
    if (failed || !pe_lay_out(output, &link, config, 0, nullptr, nullptr, kept_comdats))
      return finish(1);
    const unsigned since = library_reports;
    if (!output->target->finish_link(output, &link)) {
      library_error(config.out, since);
      return finish(1);
    }
    return finish(failed ? 1 : 0);
  }

  int finish(int status) {
    if (output) {
      if (link.hash) link.hash->free_table(output);
      link.hash = nullptr;
      // A failed link leaves its output unwritten: the image of a link
      // that failed is never laid out, filled or checksummed.
      const unsigned since = library_reports;
      if (status != 0) {
        qel_close_without_writing(output);
      } else if (!qel_close_file(output)) {
        library_error(config.out, since);
        status = 1;
      }
      output = nullptr;
    }
    if (link.keep_list) qel_hash_release(&keep_list);
    qel_once_only_release();
    for (qel *f : objects)
      if (!f->container) qel_close_file(f);
    for (qel *a : archives) qel_close_file(a);
    // The inputs are closed before an output named like one replaces it;
    // a failed link leaves an older file of the name as it was.
    if (status != 0) {
      output_file.discard();
    } else if (!output_file.commit(!config.relocatable)) {
      // An error reported anywhere in the run keeps no output; its
      // report said why.
      if (!ld_output_file::errors_reported())
        say("cannot write %s: %s", config.out.c_str(), strerror(errno));
      status = 1;
    }
    return status;
  }
};

bool on_archive_member(qel_link_info *, qel *member, const char *, qel **) {
  // A member that did not define the symbol its index promised is not
  // read again on the next pass.
  if (!the_driver->added.insert(member).second) return false;
  the_driver->prepare(member);
  the_driver->fresh.push_back(member);
  return true;
}

// A link builds tens of thousands of small records (sections, symbols,
// hash entries) on the heap; faulting that in 4 KiB pages costs about a
// third of the run.  Grow the heap in one step and ask for huge pages
// over it, where the kernel grants them on request; untouched pages stay
// unbacked, so the peak memory stays what the link uses.
void prefer_huge_heap_pages() {
  const size_t huge = size_t(2) << 20, pad = size_t(64) << 20;
  if (!mallopt(M_TOP_PAD, int(pad))) return;
  // A block the heap's free top cannot hold makes it grow by the pad.
  void *first = malloc(size_t(96) << 10);
  if (!first) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(first) + huge - 1) & ~(huge - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0)) & ~(huge - 1);
  // Only a block inside the grown heap says where it lies.
  if (end > start && end - start <= pad) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
  free(first);
}

}  // namespace

void pe_report(const char *format, ...) {
  va_list args;
  va_start(args, format);
  emit(vformat(format, args));
  va_end(args);
}

int main(int argc, char **argv) {
  prefer_huge_heap_pages();
  qel_set_program_name("qel-ld-pe");
  qel_set_report_handler(library_report);
  driver d;
  the_driver = &d;
  return d.run(argc, argv);
}
