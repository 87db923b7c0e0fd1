// qel-ld: the test-only ELF link driver (never installed).  It takes the
// reference ELF linker's option spellings for static AArch64 and 32-bit
// ARM links (the output format follows the first object), turns
// them into one configuration record, and drives the object-file
// library's link operations in their road's order: make the link table,
// add each input's symbols (pulling archive members), collect garbage,
// lay out the output sections (ld-layout.cc), define the linker-provided
// symbols, and run the final link.  Messages go to standard error as
// "qel-ld: ..."; a failed link exits with status 1 and leaves no output.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objfile/aarch64/aarch64-link-options.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel.h"
#include "tests/link/ld-arm-stubs.h"
#include "tests/link/ld-arm.h"
#include "tests/link/ld-config.h"
#include "tests/link/ld-gc.h"
#include "tests/link/ld-layout.h"
#include "tests/link/ld-stubs.h"
#include "tests/link/link-report.h"

namespace {

// The objects of the link in the order their sections are laid out:
// command-line objects and archive members as they are loaded.
std::vector<qel *> objects;
std::vector<qel *> opened;  // everything to close at the end

bool drop_duplicates(qel *file, qel_link_info *link);

bool on_archive_member(qel_link_info *link, qel *member, const char *, qel **) {
  objects.push_back(member);
  return drop_duplicates(member, link);
}

const qel_link_callback_table callbacks =
    link_report_callbacks(on_archive_member);

bool file_exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// -lNAME: libNAME.a in the -L folders in order; -l:FILE names the file.
bool find_library(const ld_config &c, const std::string &name,
                  std::string &path) {
  const std::string file =
      name[0] == ':' ? name.substr(1) : "lib" + name + ".a";
  for (const std::string &dir : c.library_paths) {
    const std::string candidate = dir + "/" + file;
    if (file_exists(candidate)) {
      path = candidate;
      return true;
    }
  }
  link_report("unable to find library -l%s", name.c_str());
  return false;
}

// An input opened as an object, else as an archive (given a symbol map
// when it has none).
qel *open_input(const std::string &path) {
  qel *file = qel_open_read(path.c_str(), nullptr);
  if (!file) {
    link_report("cannot open %s: %E", path.c_str());
    return nullptr;
  }
  if (qel_identify_format(file, FORMAT_OBJECT)) return file;
  qel_close_file(file);
  file = qel_open_read(path.c_str(), nullptr);
  if (!file) return nullptr;
  file->state.mapless_link = 1;
  file->state.linker_input = 1;
  if (qel_identify_format(file, FORMAT_ARCHIVE)) return file;
  link_report("%s: file format not recognized: %E", path.c_str());
  qel_close_file(file);
  return nullptr;
}

bool same_machine(qel *file, qel *output) {
  if (file->target == output->target) return true;
  link_report("%pB: incompatible with %s (file format %s)", file,
              output->target->name, file->target ? file->target->name : "unknown");
  return false;
}

// Sections of COMDAT groups and once-only sections already linked from an
// earlier input are dropped before the input's symbols join the link.  A
// target whose check is not built yet (invalid operation) keeps them all.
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
  if (!same_machine(file, link->output_file)) return false;
  if (!drop_duplicates(file, link)) return false;
  if (!file->target->add_link_symbols(file, link)) {
    link_report("%pB: cannot add symbols: %E", file);
    return false;
  }
  return true;
}

bool add_whole_archive(qel *archive, qel_link_info *link) {
  for (qel *m = qel_next_archive_member(archive, nullptr); m;
       m = qel_next_archive_member(archive, m)) {
    if (!qel_identify_format(m, FORMAT_OBJECT)) {
      link_report("%pB: not an object: %E", m);
      return false;
    }
    objects.push_back(m);
    if (!add_object(m, link)) return false;
  }
  return true;
}

// Adds one input; archives of a group are searched again until a pass
// loads nothing new.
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
      for (bool again = true; again;) {
        again = false;
        const size_t before = objects.size();
        for (qel *archive : group)
          if (!archive->target->add_link_symbols(archive, link)) {
            link_report("%pB: cannot search archive: %E", archive);
            return false;
          }
        again = objects.size() != before;
      }
      in_group = false;
      continue;
    }
    std::string path = in.name;
    if (in.kind == ld_input::LIBRARY && !find_library(c, in.name, path))
      return false;
    qel *file = open_input(path);
    if (!file) return false;
    opened.push_back(file);
    if (qel_format_of(file) == FORMAT_ARCHIVE) {
      if (in.whole_archive) {
        if (!add_whole_archive(file, link)) return false;
        continue;
      }
      if (in_group) group.push_back(file);
      if (!file->target->add_link_symbols(file, link)) {
        link_report("%pB: cannot search archive: %E", file);
        return false;
      }
      continue;
    }
    objects.push_back(file);
    if (!add_object(file, link)) return false;
  }
  if (in_group) {
    link_report("--start-group without --end-group");
    return false;
  }
  return true;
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

// --defsym NAME=VALUE (a number) or NAME=SYMBOL[+-NUMBER].
bool define_symbols(const ld_config &c, qel_link_info *link, bool numbers) {
  for (const ld_defsym &d : c.defsyms) {
    asection *section = QEL_ABS_SECTION;
    qel_vma value = 0;
    if (is_number(d.expression)) {
      if (!numbers) continue;
      value = *ld_parse_number(d.expression);
    } else {
      if (numbers) continue;
      std::string base = d.expression;
      int64_t offset = 0;
      const size_t op = base.find_first_of("+-", 1);
      if (op != std::string::npos) {
        std::optional<uint64_t> n = ld_parse_number(base.substr(op + 1));
        if (!n) {
          link_report("--defsym: cannot evaluate %s", d.expression.c_str());
          return false;
        }
        offset = base[op] == '-' ? -int64_t(*n) : int64_t(*n);
        base = base.substr(0, op);
      }
      qel_link_hash_entry *t =
          qel_link_symbol_lookup(link->hash, base.c_str(), false, false, true);
      if (!t || (t->kind != LINK_HASH_DEFINED && t->kind != LINK_HASH_DEFWEAK)) {
        link_report("--defsym: symbol not found: %s", base.c_str());
        return false;
      }
      section = t->u.def.section;
      value = t->u.def.value + offset;
    }
    qel_link_hash_entry *h =
        qel_link_symbol_lookup(link->hash, d.name.c_str(), true, true, true);
    if (!h) {
      link_report("--defsym %s: %E", d.name.c_str());
      return false;
    }
    // A command-line definition overrides the inputs'.
    h->kind = LINK_HASH_DEFINED;
    h->u.def.section = section;
    h->u.def.value = value;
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
// written as local symbols.  (The library's symbol-flag settling does this
// in a later stage of the road that is not built yet; the driver does it
// here through the back end's own operation.)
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
          "[--target1-rel|--target1-abs] [--target2=rel|abs|got-rel] [--pic-veneer] "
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
  link.hash = output->target->new_link_table(output);
  if (!link.hash) {
    link_report("cannot create the link table for %s: %E", output->target->name);
    return false;
  }
  set_machine_options(c, output, link);
  const std::string entry = c.entry ? *c.entry : "_start";
  for (const std::string &u : c.undefined)
    if (!refer(&link, u)) return false;
  if (!c.relocatable && !refer(&link, entry)) return false;
  for (const ld_defsym &d : c.defsyms) {
    if (is_number(d.expression)) continue;
    const std::string base = d.expression.substr(0, d.expression.find_first_of("+-", 1));
    if (!refer(&link, base)) return false;
  }
  if (!define_symbols(c, &link, true)) return false;
  if (!add_inputs(c, &link)) return false;
  if (link_report_failed()) return false;
  if (!ld_arm_set_options(output, &link, c, objects)) return false;
  if (!c.out_implib.empty()) {
    link.import_library = qel_open_write(c.out_implib.c_str(), output->target->name);
    if (!link.import_library) {
      link_report("cannot open the import library %s: %E", c.out_implib.c_str());
      return false;
    }
  }

  qel *last = nullptr;
  for (qel *f : objects) {
    f->link_next = nullptr;
    if (last)
      last->link_next = f;
    else
      link.input_files = f;
    last = f;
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
  for (qel *f : objects)
    if (!f->target->check_link_relocs(f, &link)) {
      link_report("%pB: cannot read relocations: %E", f);
      return false;
    }
  if (qel_is_elf_file(output)) {
    const elf_backend_data *bed = get_elf_backend_data(output);
    if (bed->late_size_sections && !bed->late_size_sections(output, &link)) {
      link_report("cannot size the linker's sections: %E");
      return false;
    }
  }
  if (!ld_lay_out(output, &link, c, objects)) return false;
  if (!ld_plan_stubs(output, &link, c, objects)) return false;
  if (!ld_arm_plan_stubs(output, &link, c, objects)) return false;
  ld_define_linker_symbols(output, &link, c);
  if (!define_symbols(c, &link, false)) return false;
  if (!c.relocatable) localize_hidden_symbols(output, link);
  if (!c.relocatable) {
    qel_vma address = 0;
    if (!ld_symbol_address(&link, entry.c_str(), &address)) {
      if (c.entry && !is_number(entry))
        link_report("warning: cannot find entry symbol %s; not setting start address",
                    entry.c_str());
      else if (c.entry)
        address = *ld_parse_number(entry);
      else
        link_report("warning: cannot find entry symbol _start; not setting start address");
    }
    qel_set_entry_address(output, address | ld_arm_entry_thumb_bit(&link, entry.c_str()));
    if (!_qel_elf_build_segment_map(output, &link, 0)) {
      link_report("cannot build the program headers: %E");
      return false;
    }
  }
  if (!output->target->finish_link(output, &link) || link_report_failed()) {
    if (!link_report_failed()) link_report("final link failed: %E");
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
  if (config.shared || config.pie) {
    link_report("only static links are supported (-shared, -pie)");
    return 1;
  }
  if (config.inputs.empty()) {
    link_report("no input files");
    return 1;
  }
  const std::string &path = config.output;
  const std::string target = ld_output_target(config);
  qel *output = qel_open_write(path.c_str(), target.c_str());
  if (!output || !qel_start_format(output, FORMAT_OBJECT)) {
    link_report("cannot open output file %s: %E", path.c_str());
    if (output) qel_close_without_writing(output);
    unlink(path.c_str());
    return 1;
  }
  output->flags |= config.relocatable ? FILE_HAS_RELOCS | FILE_HAS_SYMBOLS
                                      : FILE_EXECUTABLE | FILE_DEMAND_PAGED;
  qel_link_info link{};
  fill_link_info(config, link, output);
  qel_once_only_init();
  bool ok = link_all(config, output, link);
  if (link.hash && link.hash->free_table) link.hash->free_table(output);
  if (link.import_library) {
    if (!ok)
      qel_close_without_writing(link.import_library);
    else if (!qel_close_file(link.import_library)) {
      link_report("cannot write %s: %E", config.out_implib.c_str());
      ok = false;
    }
    if (!ok) unlink(config.out_implib.c_str());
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
  if (!ok) {
    unlink(path.c_str());  // a failed link leaves no output
    return 1;
  }
  chmod(config.output.c_str(), config.relocatable ? 0644 : 0755);
  return 0;
}
