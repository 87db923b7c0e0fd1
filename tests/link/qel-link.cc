// Test-only link driver (never installed): fills a qel_link_info and runs
// the generic link of the object-file library over raw binary, Intel Hex,
// S-record or Tektronix hex inputs and archives of them into one output
// section.  Reports of the link callbacks go to standard error, one a
// line; with --symbols the link table's entries are printed after the
// link, with --trace each archive member as it is loaded.
//
//   qel-link -o OUT -O TARGET [--address ADDR] [--wrap NAME]...
//            [--undefined NAME]... [--once-only RULE] [--merge-strings]
//            [--symbols] [--trace] [-b TARGET] INPUT... [--fill SIZE:HEX]...
//
// Inputs and fills are laid out in command-line order, the members an
// archive gives in the order they are loaded, in the archive's place;
// "-b default" returns to the default target (which archives need, their
// members being probed; an archive given under a named target takes only
// members of that target); RULE is one of discard, one-only, same-size,
// same-contents.  A failed link leaves no output.
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objfile/elf-link/elf-merge.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel.h"
#include "tests/link/link-report.h"

namespace {

// Section setup of an input before its symbols join the link, and the
// archive being searched: the members loaded from it, the input target it
// was given under (NULL: the default) and whether a member was refused.
struct input_setup {
  asection *out = nullptr;
  bool merge = false, once_only = false, trace = false;
  flagword rule = 0;
  std::vector<qel *> *loaded = nullptr;
  const char *target = nullptr;
  bool refused = false;
} setup;

void prepare_input(qel *file, qel_link_info *link) {
  for (asection *s = file->sections_first; s; s = s->next) {
    s->output_section = setup.out;
    if (setup.merge) {
      s->flags |= SECTION_MERGEABLE | SECTION_MERGE_STRINGS;
      s->entity_size = 1;
    }
    if (setup.once_only) {
      s->flags = (s->flags & ~SECTION_LINK_DUPLICATES) | SECTION_LINK_ONCE |
                 setup.rule;
      file->target->duplicate_section_check(file, s, link);
    }
  }
}

// A member gets the check of an input named directly: under -b TARGET it
// must be of that target.  A named input is identified as TARGET alone,
// while a member, a linker input, is probed with every target.  A refused
// member fails the link.
bool on_archive_member(qel_link_info *link, qel *member, const char *name,
                       qel **) {
  if (setup.target && strcmp(member->target->name, setup.target) != 0) {
    link_report("%X%pB: not of input format %s (file format %s)", member, setup.target,
                member->target->name);
    setup.refused = true;
    return false;
  }
  if (setup.trace)
    printf("load %s(%s) for %s\n", member->container->filename,
           member->filename, name);
  prepare_input(member, link);
  setup.loaded->push_back(member);
  return true;
}
const qel_link_callback_table callbacks =
    link_report_callbacks(on_archive_member);

struct piece {
  qel *file = nullptr;             // an input or archive, or
  const char *target = nullptr;    // the input target it was opened with
  std::vector<qel_byte> fill;      // a fill pattern
  qel_size_type fill_size = 0;
  std::vector<qel *> members;      // loaded from the archive
};

bool is_archive(const qel *file) { return qel_format_of(file) == FORMAT_ARCHIVE; }

// The objects a piece brings: itself, or the members loaded from it.
std::vector<qel *> objects_of(const piece &p) {
  if (!p.file) return {};
  return is_archive(p.file) ? p.members : std::vector<qel *>{p.file};
}

// An input opened with TARGET (NULL: the default) as an object or archive.
qel *open_input(const char *path, const char *target) {
  qel *file = qel_open_read(path, target);
  if (!file) return nullptr;
  if (qel_identify_format(file, FORMAT_OBJECT)) return file;
  qel_close_file(file);
  file = qel_open_read(path, target);
  if (!file) return nullptr;
  // Archives without a symbol map get one built for the link.
  file->state.mapless_link = 1;
  file->state.linker_input = 1;
  if (qel_identify_format(file, FORMAT_ARCHIVE)) return file;
  qel_close_file(file);
  return nullptr;
}

std::vector<qel_byte> parse_hex(const char *text) {
  std::vector<qel_byte> bytes;
  for (size_t i = 0; text[i] && text[i + 1]; i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    bytes.push_back(qel_byte(strtoul(pair, nullptr, 16)));
  }
  return bytes;
}

flagword once_only_rule(const char *name) {
  if (strcmp(name, "one-only") == 0) return SECTION_DUP_ONE_ONLY;
  if (strcmp(name, "same-size") == 0) return SECTION_DUP_SAME_SIZE;
  if (strcmp(name, "same-contents") == 0) return SECTION_DUP_SAME_CONTENTS;
  return SECTION_DUP_DISCARD;
}

bool print_entry(qel_link_hash_entry *h, void *) {
  if (h->kind == LINK_HASH_DEFINED || h->kind == LINK_HASH_DEFWEAK) {
    asection *s = h->u.def.section;
    qel_vma address = h->u.def.value;
    if (s->output_section && !qel_is_abs_section(s))
      address += s->output_section->vma + s->output_offset;
    printf("symbol %s 0x%" PRIx64 "\n", h->root.string, address);
  } else {
    printf("symbol %s kind %u\n", h->root.string, unsigned(h->kind));
  }
  return true;
}

int usage() {
  fprintf(stderr,
          "usage: qel-link -o OUT -O TARGET [--address ADDR] [--wrap NAME] "
          "[--undefined NAME] [--once-only RULE] [--merge-strings] "
          "[--symbols] [--trace] [-b TARGET] INPUT... [--fill SIZE:HEX]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  link_report_set_program("qel-link");
  const char *out_path = nullptr, *out_target = nullptr, *in_target = nullptr;
  qel_vma address = 0;
  bool symbols = false, merge = false, once_only = false, trace = false;
  flagword rule = SECTION_DUP_DISCARD;
  std::vector<const char *> wraps, undefined;
  std::vector<piece> pieces;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
    if (strcmp(a, "-o") == 0) {
      out_path = next();
    } else if (strcmp(a, "-O") == 0) {
      out_target = next();
    } else if (strcmp(a, "-b") == 0) {
      in_target = next();
      if (in_target && strcmp(in_target, "default") == 0) in_target = nullptr;
    } else if (strcmp(a, "--address") == 0) {
      const char *v = next();
      if (!v) return usage();
      address = strtoull(v, nullptr, 0);
    } else if (strcmp(a, "--wrap") == 0) {
      const char *v = next();
      if (!v) return usage();
      wraps.push_back(v);
    } else if (strcmp(a, "--undefined") == 0) {
      const char *v = next();
      if (!v) return usage();
      undefined.push_back(v);
    } else if (strcmp(a, "--trace") == 0) {
      trace = true;
    } else if (strcmp(a, "--once-only") == 0) {
      const char *v = next();
      if (!v) return usage();
      once_only = true;
      rule = once_only_rule(v);
    } else if (strcmp(a, "--merge-strings") == 0) {
      merge = true;
    } else if (strcmp(a, "--symbols") == 0) {
      symbols = true;
    } else if (strcmp(a, "--fill") == 0) {
      const char *v = next();
      const char *colon = v ? strchr(v, ':') : nullptr;
      if (!colon) return usage();
      piece p;
      p.fill_size = strtoull(v, nullptr, 0);
      p.fill = parse_hex(colon + 1);
      pieces.push_back(p);
    } else {
      piece p;
      p.file = open_input(a, in_target);
      p.target = in_target;
      if (!p.file) {
        qel_print_error(a);
        return 1;
      }
      pieces.push_back(p);
    }
  }
  if (!out_path || !out_target) return usage();

  qel *output = qel_open_write(out_path, out_target);
  if (!output || !qel_start_format(output, FORMAT_OBJECT)) {
    qel_print_error(out_path);
    return 1;
  }
  // Links of this driver merge sections when asked, whatever the format.
  qel_target_vector merging_target = *output->target;
  if (merge) {
    merging_target.merges_sections = 1;
    output->target = &merging_target;
  }

  qel_link_info link{};
  link.callbacks = &callbacks;
  // An executable: group members resolve to their kept copies.
  link.flags = LINK_OUTPUT_EXECUTABLE | LINK_RESOLVE_GROUPS;
  link.output_file = output;
  link.hash = output->target->new_link_table(output);
  if (!link.hash) {
    qel_print_error("link table");
    return 1;
  }
  qel_hash_table wrap_list{};
  if (!wraps.empty()) {
    qel_hash_init(&wrap_list, qel_hash_new_entry, sizeof(qel_hash_entry));
    for (const char *w : wraps) qel_hash_find(&wrap_list, w, true, true);
    link.wrap_list = &wrap_list;
  }
  asection *out = qel_new_section_with_flags(
      output, ".data",
      SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS | SECTION_DATA);
  if (!out) {
    qel_print_error(out_path);
    return 1;
  }
  out->vma = out->lma = address;

  int status = 0;
  qel_once_only_init();
  setup.out = out;
  setup.merge = merge;
  setup.once_only = once_only;
  setup.rule = rule;
  setup.trace = trace;
  // Command-line undefined symbols come first, referred to by no file, so
  // that archives are searched for them.
  for (const char *name : undefined) {
    qel_link_hash_entry *h = nullptr;
    if (!_qel_generic_link_add_one_symbol(&link, nullptr, name, SYMBOL_GLOBAL,
                                          QEL_UND_SECTION, 0, name, true,
                                          false, &h)) {
      qel_print_error(name);
      status = 1;
    }
  }
  for (piece &p : pieces) {
    if (!p.file) continue;
    setup.loaded = &p.members;
    setup.target = p.target;
    setup.refused = false;
    const unsigned reports = link_report_library_reports();
    bool added;
    if (is_archive(p.file)) {
      // The archive's own target may have no link adder of its own; the
      // generic one searches the archive and adds members by their targets.
      if (trace) printf("search %s\n", p.file->filename);
      added = _qel_generic_add_link_symbols(p.file, &link);
    } else {
      prepare_input(p.file, &link);
      added = p.file->target->add_link_symbols(p.file, &link);
    }
    // A refused member, or the library, said why already.
    if (!added && !setup.refused && link_report_library_reports() == reports)
      qel_print_error(p.file->filename);
    if (!added || setup.refused) status = 1;
  }
  // The objects of the link, members in their archive's place.
  qel *last = nullptr;
  for (piece &p : pieces)
    for (qel *f : objects_of(p)) {
      if (last)
        last->link_next = f;
      else
        link.input_files = f;
      last = f;
    }
  if (merge && !_qel_merge_link_sections(output, &link)) {
    qel_print_error("merge");
    status = 1;
  }

  qel_vma offset = 0;
  for (piece &p : pieces) {
    if (!p.file) {
      qel_link_order *o = qel_append_link_order(output, out);
      if (!o) return 1;
      o->kind = LINK_ORDER_DATA;
      o->offset = offset;
      o->size = p.fill_size;
      o->u.data.size = uint32_t(p.fill.size());
      o->u.data.contents = static_cast<qel_byte *>(
          qel_arena_alloc(output, p.fill.size() ? p.fill.size() : 1));
      memcpy(o->u.data.contents, p.fill.data(), p.fill.size());
      offset += p.fill_size;
      continue;
    }
    for (qel *f : objects_of(p))
      for (asection *s = f->sections_first; s; s = s->next) {
        if (s->output_section != out || (s->flags & SECTION_EXCLUDED))
          continue;
        qel_vma align = qel_vma(1) << s->alignment_power;
        offset = (offset + align - 1) & ~(align - 1);
        s->output_offset = offset;
        qel_link_order *o = qel_append_link_order(output, out);
        if (!o) return 1;
        o->kind = LINK_ORDER_INDIRECT;
        o->offset = offset;
        o->size = s->size;
        o->u.indirect.section = s;
        offset += s->size;
      }
  }
  qel_section_set_size(out, offset);

  // Inputs that failed go no further: the output would not be kept.
  if (status == 0 && !output->target->finish_link(output, &link)) {
    qel_print_error("link");
    status = 1;
  }
  if (symbols) qel_link_symbols_walk(link.hash, print_entry, nullptr);

  link.hash->free_table(output);
  if (!wraps.empty()) qel_hash_release(&wrap_list);
  qel_once_only_release();
  // A failed link leaves no output behind, nor a half-written one.
  if (status != 0) {
    qel_close_without_writing(output);
    unlink(out_path);
  } else if (!qel_close_file(output)) {
    qel_print_error(out_path);
    unlink(out_path);
    status = 1;
  }
  for (piece &p : pieces)
    if (p.file) qel_close_file(p.file);
  return status;
}
