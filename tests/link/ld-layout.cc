// The default layout of qel-ld.  Output sections come in this order, the
// writable ones starting on a new page: text (from -Ttext, default
// 0x400000, or 0 for PIE and shared outputs) and read-only data (.interp,
// the dynamic symbol, string, hash, version and relocation tables, notes,
// .rodata, .eh_frame) in one read-and-execute segment, then the writable
// segment: TLS data (.tdata, .tbss), the init/fini/preinit arrays, other
// RELRO data and .dynamic, the GOT, the PLT's GOT, .data, .bss (a static
// link's GOT after .data);
// unallocated sections (debug information) last, at address 0.  The
// RELRO part runs from the TLS data through the GOT (and the PLT's GOT
// under -z now).  In a dynamic link the linker-made relocation sections
// of data go to .rela.dyn (.rel.dyn on machines with REL relocations),
// the copy-relocation space to .bss, and the indirect-function PLT, GOT
// and relocations to .plt, .got.plt and .rela.plt (.rel.dyn); dynamic sections left empty after sizing are dropped.  A section named by --section-start keeps its own output section
// and is placed there; the sections of its group that follow it come
// after it.  "--section-start=.tdata=ADDR" moves the whole TLS block:
// ".tbss" follows ".tdata", or starts at ADDR when there is no ".tdata".
#include "tests/link/ld-layout.h"

#include <algorithm>
#include <optional>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <cstdint>
#include <string>

#include "objfile/elf-link/elf-eh-frame.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf-link/elf-merge.h"
#include "tests/link/ld-arm.h"
#include "tests/link/ld-eh-frame.h"
#include "tests/link/ld-gc.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/link/link-report.h"

namespace {

constexpr uint32_t SHT_PROGBITS_ = 1, SHT_NOTE_ = 7, SHT_NOBITS_ = 8,
                   SHT_INIT_ARRAY_ = 14, SHT_FINI_ARRAY_ = 15,
                   SHT_PREINIT_ARRAY_ = 16, SHT_GROUP_ = 17,
                   SHT_LLVM_ADDRSIG_ = 0x6fff4c03;

// A static link's GOT follows .data, as the guests' script places it.
enum rank : int { TEXT, RODATA, TLS, RELRO, GOT, GOTPLT, DATA, STATIC_GOT, BSS, UNALLOCATED };

uint32_t elf_type_of(const asection *s) {
  elf_section_info *d = s->owner && qel_is_elf_file(s->owner)
                            ? elf_section_data(s)
                            : nullptr;
  return d ? d->this_hdr.sh_type : 0;
}

rank rank_of(const std::string &name, flagword flags, uint32_t type, bool dynamic) {
  if (!(flags & SECTION_ALLOCATED)) return UNALLOCATED;
  if (name == ".dynamic") return RELRO;
  if (name == ".got") return dynamic ? GOT : STATIC_GOT;
  if (name == ".got.plt") return dynamic ? GOTPLT : STATIC_GOT;
  if (flags & SECTION_TLS) return TLS;
  if (flags & SECTION_CODE) return TEXT;
  if (flags & SECTION_READ_ONLY) return RODATA;
  if (type == SHT_INIT_ARRAY_ || type == SHT_FINI_ARRAY_ ||
      type == SHT_PREINIT_ARRAY_ || name == ".data.rel.ro")
    return RELRO;
  if (!(flags & SECTION_HAS_CONTENTS)) return BSS;
  return DATA;
}

// The segment of a rank: a change starts a new page.
int segment_of(rank r) {
  switch (r) {
    case TEXT:
    case RODATA: return 0;
    case UNALLOCATED: return 2;
    default: return 1;
  }
}

// Sort key of an init/fini array input: its priority, 65536 without one.
unsigned priority_of(const char *name) {
  const char *dot = strrchr(name, '.');
  if (dot && dot != name && isdigit((unsigned char)dot[1]))
    return unsigned(strtoul(dot + 1, nullptr, 10));
  return 65536;
}

bool is_array(const std::string &name) {
  return name == ".init_array" || name == ".fini_array" ||
         name == ".preinit_array";
}

bool is_c_identifier(const char *name) {
  if (!*name || isdigit((unsigned char)*name)) return false;
  for (const char *p = name; *p; p++)
    if (!isalnum((unsigned char)*p) && *p != '_') return false;
  return true;
}

struct out_section {
  std::string name;
  rank order;
  asection *section = nullptr;
  std::vector<asection *> inputs;
  flagword flags = 0;
  uint32_t elf_type = 0;
  bool grouped = false;  // a group or a group member of a relocatable link
};

// A common symbol placed in .bss: what a second layout needs of it.
struct placed_common {
  qel_link_hash_entry *h;
  qel_size_type bytes;
  unsigned power;
};

// The layout of the link, kept for the linker-defined symbols and for
// laying out again when the link adds sections (branch stubs) or sizes
// its dynamic sections.
struct layout_state {
  bool position_independent = false;
  bool dynamic = false;  // the link has dynamic sections
  std::vector<out_section> sections;
  qel_vma lowest = 0;
  std::optional<qel_vma> headers_at;  // the file header's address when a segment maps it
  std::map<std::string, uint64_t> starts;
  std::vector<placed_common> commons;
  asection *eh_frame_hdr = nullptr;
  // Symbols this layout defined, moved when it is done again.
  std::set<qel_link_hash_entry *> provided;
} state;

qel_vma align_up(qel_vma v, qel_vma a) { return a ? (v + a - 1) & ~(a - 1) : v; }

constexpr uint32_t SHT_ARM_EXIDX_ = 0x70000001;

// An unwinder searches an exception-index table by address: its inputs
// follow the code they cover, in the order of the output sections and of
// the inputs within each.  Tables of code that has no place go last.
void sort_by_covered_code(out_section &table) {
  std::map<const asection *, std::pair<size_t, size_t>> place;
  for (size_t i = 0; i < state.sections.size(); ++i)
    for (size_t j = 0; j < state.sections[i].inputs.size(); ++j)
      place.emplace(state.sections[i].inputs[j], std::make_pair(i, j));
  const auto key = [&](const asection *s) {
    const asection *code =
        elf_type_of(s) == SHT_ARM_EXIDX_ ? elf_section_data(s)->linked_to : nullptr;
    const auto it = code ? place.find(code) : place.end();
    return it == place.end() ? std::make_pair(SIZE_MAX, SIZE_MAX) : it->second;
  };
  std::stable_sort(table.inputs.begin(), table.inputs.end(),
                   [&](const asection *a, const asection *b) { return key(a) < key(b); });
}

// Room before the first section of a dynamic output for the file and
// program headers, which the loader reads from the first segment.
constexpr qel_vma HEADER_ROOM = 0x400;

// The output section of a linker-made section of a dynamic link.
std::string dynamic_output_name(const std::string &name) {
  if (name == ".rela.plt" || name == ".rela.iplt") return ".rela.plt";
  if (name.compare(0, 6, ".rela.") == 0) return ".rela.dyn";
  // DT_PLTRELSZ of an ARM link counts .rel.plt alone: the indirect
  // functions' IRELATIVE relocations go with the others to .rel.dyn.
  if (name == ".rel.plt") return ".rel.plt";
  if (name.compare(0, 5, ".rel.") == 0) return ".rel.dyn";
  if (name == ".dynbss") return ".bss";
  if (name == ".iplt") return ".plt";
  if (name == ".igot.plt") return ".got.plt";
  return name;
}

// A kept group lists the output sections of its members, in their ring.
// Members the link dropped (a damaged group may name any section) are
// left out of the output's ring.
void link_output_groups(const std::vector<qel *> &objects) {
  auto kept = [](asection *s) {
    return s && s->output_section && !qel_is_abs_section(s->output_section) &&
           elf_section_data(s->output_section);
  };
  for (qel *file : objects) {
    if (!qel_is_elf_file(file)) continue;
    for (asection *g = file->sections_first; g; g = g->next) {
      if (!(g->flags & SECTION_IS_GROUP) || !kept(g)) continue;
      std::vector<asection *> members;
      asection *first = elf_section_data(g)->next_in_group;
      for (asection *m = first; m && members.size() <= file->section_count;) {
        if (kept(m)) members.push_back(m);
        m = elf_section_data(m)->next_in_group;
        if (m == first) break;
      }
      elf_section_data(g->output_section)->next_in_group =
          members.empty() ? nullptr : members[0]->output_section;
      for (size_t i = 0; i < members.size(); i++) {
        elf_section_info *om = elf_section_data(members[i]->output_section);
        om->next_in_group = members[(i + 1) % members.size()]->output_section;
        om->group_name = elf_section_data(members[i])->group_name;
        om->group_section = g->output_section;
      }
    }
  }
}

}  // namespace

std::string ld_output_section_name(const char *input_name, bool relocatable) {
  const std::string name = input_name;
  if (relocatable) return name;
  static const char *const prefixes[] = {
      ".text",         ".rodata",     ".data.rel.ro", ".data",
      ".bss.rel.ro",   ".bss",        ".tdata",       ".tbss",
      ".init_array",   ".fini_array", ".preinit_array", ".gcc_except_table",
      ".ctors",        ".dtors",      ".sdata",       ".sbss"};
  for (const char *p : prefixes) {
    const size_t n = strlen(p);
    if (name.compare(0, n, p) == 0 && (name.size() == n || name[n] == '.'))
      return p;
  }
  // One unwind table for the loader's PT_ARM_EXIDX: the compiler names the
  // table of code section X ".ARM.exidxX" (".ARM.exidx.text.f" for
  // ".text.f", ".ARM.exidxfarcode" for "farcode").
  for (const char *p : {".ARM.exidx", ".ARM.extab"})
    if (name.compare(0, strlen(p), p) == 0) return p;
  // ARM interworking glue and erratum veneers are code of ".text".
  static const char *const arm_glue[] = {".glue_7", ".glue_7t", ".v4_bx", ".vfp11_veneer"};
  for (const char *g : arm_glue)
    if (name == g) return ".text";
  return name;
}

namespace {

// An output section that runs past the end of the address space (4 GiB
// for a 32-bit output) would wrap its addresses: the input section that
// first ends past it is named.
bool fits_address_space(qel *output, const out_section &o, const asection *out) {
  if (!qel_is_elf_file(output)) return true;
  const unsigned bits = elf_class_of(output)->address_bits;
  const qel_vma last = bits >= 64 ? ~qel_vma(0) : (qel_vma(1) << bits) - 1;
  auto fits = [last](qel_vma at, qel_vma size) {
    return at <= last && (size == 0 || size - 1 <= last - at);
  };
  if (fits(out->vma, out->size)) return true;
  for (asection *s : o.inputs) {
    if ((s->flags & SECTION_EXCLUDED) || s->output_section != out) continue;
    const qel_vma at = out->vma + s->output_offset;
    if (at < out->vma || !fits(at, s->size) || s == o.inputs.back()) {
      link_report("%pB: section `%pA' at %#llx of size %#llx is past the end of the "
                  "address space",
                  s->owner, s, (unsigned long long)at, (unsigned long long)s->size);
      return false;
    }
  }
  link_report("%pB: output section %s at %#llx of size %#llx is past the end of the "
              "address space",
              output, o.name.c_str(), (unsigned long long)out->vma,
              (unsigned long long)out->size);
  return false;
}

// Offsets of the inputs in their output sections (with their link
// orders), then the addresses of the output sections.
bool place_sections(qel *output, const ld_config &config) {
  const qel_vma page = config.max_page_size;
  qel_vma dot = config.text_address      ? *config.text_address
                : config.image_base      ? *config.image_base
                : state.position_independent ? 0
                                         : 0x400000;
  if (config.relocatable) dot = 0;
  // Room for the headers in the first segment: a dynamic link's loader
  // reads them, and a static program may read its own through __ehdr_start.
  auto *table = static_cast<qel_link_symbol_table *>(output->link_table);
  const bool headers_read =
      state.dynamic ||
      (table && qel_link_symbol_lookup(table, "__ehdr_start", false, false, false));
  state.headers_at.reset();
  if (headers_read && !config.text_address && !config.relocatable) {
    state.headers_at = dot;
    dot += HEADER_ROOM;
  }
  state.lowest = dot;
  int segment = -1;
  bool moved = false;  // following an explicitly placed section
  qel_vma saved_dot = 0;
  rank moved_rank = TEXT;
  for (out_section &o : state.sections) {
    asection *out = o.section;
    if (!out) continue;
    out->link_order_head = out->link_order_tail = nullptr;  // laid out anew
    if (is_array(o.name))
      std::stable_sort(o.inputs.begin(), o.inputs.end(),
                       [](const asection *a, const asection *b) {
                         return priority_of(a->name) < priority_of(b->name);
                       });
    if (o.elf_type == SHT_ARM_EXIDX_) sort_by_covered_code(o);
    unsigned power = 0;
    for (asection *s : o.inputs)
      if (!(s->flags & SECTION_EXCLUDED) && s->output_section == out)
        power = std::max(power, s->alignment_power);
    qel_size_type size = 0;
    // .eh_frame entries follow each other (a gap would end the table):
    // an input's larger alignment only moves the output section.
    const unsigned inner_limit = o.name == ".eh_frame" && !config.relocatable
                                     ? EH_FRAME_ENTRY_ALIGNMENT_POWER
                                     : 63;
    for (asection *s : o.inputs) {
      if ((s->flags & SECTION_EXCLUDED) || s->output_section != out) continue;
      const qel_vma at = align_up(size, qel_vma(1) << std::min(s->alignment_power, inner_limit));
      // (a damaged size that wraps the output section's would hide it)
      if (at < size || s->size > ~qel_vma(0) - at) {
        link_report("%pB: section `%pA' of size %#llx is past the end of the address space",
                    s->owner, s, (unsigned long long)s->size);
        return false;
      }
      size = at;
      s->output_offset = size;
      qel_link_order *order = qel_append_link_order(output, out);
      if (!order) return false;
      order->kind = LINK_ORDER_INDIRECT;
      order->offset = size;
      order->size = s->size;
      order->u.indirect.section = s;
      size += s->size;
    }
    if (o.name == ".bss" && !config.relocatable)
      for (placed_common &c : state.commons) {
        power = std::max(power, c.power);
        size = align_up(size, qel_vma(1) << c.power);
        c.h->kind = LINK_HASH_DEFINED;
        c.h->u.def.section = out;
        c.h->u.def.value = size;
        size += c.bytes;
      }
    if (out == state.eh_frame_hdr) {
      // Sized by the discard pass.
      power = out->alignment_power;
      size = out->size;
    }
    out->alignment_power = power;
    qel_section_set_size(out, size);

    if (config.relocatable || o.order == UNALLOCATED) {
      out->vma = out->lma = 0;
      continue;
    }
    auto start = state.starts.find(o.name);
    if (start != state.starts.end()) {
      if (!moved) saved_dot = dot;
      moved = true;
      moved_rank = o.order;
      out->vma = start->second;
    } else {
      if (moved && o.order != moved_rank) {
        moved = false;
        dot = saved_dot;
      }
      if (!moved && segment_of(o.order) != segment) {
        if (segment >= 0) dot = align_up(dot, page);
        segment = segment_of(o.order);
      }
      out->vma = align_up(dot, qel_vma(1) << power);
    }
    out->lma = out->vma;
    out->user_set_vma = 1;
    if (!fits_address_space(output, o, out)) return false;
    // The TLS zero block keeps its own room, so that it stays in loaded,
    // zero-filled memory.
    dot = out->vma + size;
    state.lowest = std::min(state.lowest, out->vma);
  }
  return true;
}

}  // namespace

namespace {

// An output section is what all its inputs are: allocated, code or
// writable when one of them is, read-only when all are, and placed by
// those flags, not by its first input's alone.  Thread-local storage and
// ordinary data cannot share an output section: the input whose flag
// differs from most of the others is named; on a tie, the one whose flag
// the output section's name does not imply.
bool thread_local_name(const std::string &name) {
  for (const char *prefix : {".tdata", ".tbss"}) {
    const size_t n = strlen(prefix);
    if (name.compare(0, n, prefix) == 0 && (name.size() == n || name[n] == '.')) return true;
  }
  return false;
}

bool settle_output_flags(std::vector<out_section> &sections) {
  for (out_section &o : sections) {
    if (o.inputs.empty()) continue;
    flagword any = 0, all = ~flagword(0);
    size_t tls = 0;
    for (const asection *s : o.inputs) {
      any |= s->flags;
      all &= s->flags;
      if (s->flags & SECTION_TLS) tls++;
    }
    if ((any & SECTION_ALLOCATED) && tls != 0 && tls != o.inputs.size()) {
      const bool odd_is_tls = tls * 2 == o.inputs.size() ? !thread_local_name(o.name)
                                                          : tls * 2 < o.inputs.size();
      for (const asection *s : o.inputs)
        if (((s->flags & SECTION_TLS) != 0) == odd_is_tls) {
          link_report("%pB: section `%pA' is %s, unlike the other inputs of output section "
                      "`%s'",
                      s->owner, s, odd_is_tls ? "thread-local (SHF_TLS)" : "not thread-local",
                      o.name.c_str());
          return false;
        }
    }
    flagword flags = (any & (SECTION_ALLOCATED | SECTION_CODE | SECTION_TLS |
                             SECTION_HAS_CONTENTS)) |
                     (all & SECTION_READ_ONLY);
    o.order = rank_of(o.name, flags, o.elf_type, state.dynamic);
  }
  return true;
}

}  // namespace

bool ld_lay_out(qel *output, qel_link_info *link, const ld_config &config,
                const std::vector<qel *> &objects) {
  state = layout_state{};
  std::map<std::string, size_t> by_name;
  auto target_of = [&](const std::string &name, flagword flags, uint32_t type,
                       const asection *grouped = nullptr) -> out_section & {
    // A COMDAT group and its members keep output sections of their own.
    const std::string key =
        grouped ? name + '\0' + std::to_string(uintptr_t(grouped)) : name;
    auto it = by_name.find(key);
    if (it != by_name.end()) return state.sections[it->second];
    by_name[key] = state.sections.size();
    out_section o;
    o.name = name;
    o.grouped = grouped != nullptr;
    o.order = rank_of(name, flags, type, state.dynamic);
    state.sections.push_back(o);
    return state.sections.back();
  };

  elf_linker_hash_table *table = elf_link_table_of(link);
  state.dynamic = table && table->dynamic_sections_made;
  state.position_independent = config.pie || config.shared;
  for (qel *file : objects)
    for (asection *s = file->sections_first; s; s = s->next) {
      if (s->flags & SECTION_EXCLUDED) continue;
      if (s->output_section && qel_is_abs_section(s->output_section)) continue;
      // The dynamic sections, and in dynamic links the ARM glue, are sized
      // after they have their places.
      const bool dynamic_made = state.dynamic && (s->flags & SECTION_LINKER_MADE) &&
                                (file == table->dynamic_object || ld_arm_is_glue_file(file));
      if ((s->flags & SECTION_LINKER_MADE) && s->size == 0 && !dynamic_made) continue;
      const uint32_t type = elf_type_of(s);
      const bool group = type == SHT_GROUP_ || (s->flags & SECTION_IS_GROUP);
      if (group && !config.relocatable) continue;
      const bool grouped =
          config.relocatable && (group || (qel_is_elf_file(file) &&
                                           elf_section_data(s)->group_section));
      if (type == SHT_LLVM_ADDRSIG_) {
        // The table the link drops holds symbol numbers, never memory of
        // the program: an allocated one is a damaged section type, whose
        // code or data would vanish under its symbols.
        if (s->flags & SECTION_ALLOCATED) {
          link_report("%pB: section `%pA' is allocated but typed as an address-significance "
                      "table (SHT_LLVM_ADDRSIG)",
                      file, s);
          return false;
        }
        continue;
      }
      if ((config.strip_debug || config.strip_all) &&
          !(s->flags & SECTION_ALLOCATED) &&
          strncmp(s->name, ".debug", 6) == 0)
        continue;
      if (!config.relocatable && strcmp(s->name, ".note.GNU-stack") == 0)
        continue;
      std::string name = config.section_start.count(s->name)
                             ? std::string(s->name)
                             : ld_output_section_name(s->name,
                                                      config.relocatable);
      if (state.dynamic && (s->flags & SECTION_LINKER_MADE))
        name = dynamic_output_name(name);
      out_section &o = target_of(name, s->flags, type, grouped ? s : nullptr);
      o.inputs.push_back(s);
      o.flags |= s->flags;
      if (!o.elf_type || o.elf_type == SHT_NOBITS_) o.elf_type = type;
    }
  if (!settle_output_flags(state.sections)) return false;

  // The unwind search table goes just before .eh_frame.
  if (ld_wants_eh_frame_hdr(config, by_name.count(".eh_frame") != 0)) {
    const size_t at = by_name[".eh_frame"];
    out_section o;
    o.name = ".eh_frame_hdr";
    o.order = RODATA;
    state.sections.insert(state.sections.begin() + at, o);
    for (auto &[name, index] : by_name)
      if (index >= at) ++index;
    by_name[o.name] = at;
  }

  // Common symbols still common after the inputs go into .bss.
  std::vector<qel_link_hash_entry *> commons;
  if (!config.relocatable)
    qel_link_symbols_walk(
        link->hash,
        [](qel_link_hash_entry *h, void *data) {
          if (h->kind == LINK_HASH_COMMON)
            static_cast<std::vector<qel_link_hash_entry *> *>(data)->push_back(h);
          return true;
        },
        &commons);
  if (!commons.empty())
    target_of(".bss", SECTION_ALLOCATED, SHT_NOBITS_).flags |= SECTION_ALLOCATED;

  // The TLS block moves as one.
  std::map<std::string, uint64_t> &starts = state.starts;
  starts = config.section_start;
  if (starts.count(".tdata") && !by_name.count(".tdata") && !starts.count(".tbss"))
    starts[".tbss"] = starts[".tdata"];
  for (qel_link_hash_entry *h : commons)
    state.commons.push_back({h, h->u.c.size, h->u.c.p ? h->u.c.p->alignment_power : 0u});

  std::stable_sort(state.sections.begin(), state.sections.end(),
                   [](const out_section &a, const out_section &b) {
                     return a.order < b.order;
                   });

  // Output sections first, so that merging finds every input's place.
  asection *&eh_frame_hdr = state.eh_frame_hdr;
  eh_frame_hdr = nullptr;
  for (out_section &o : state.sections) {
    if (o.name == ".eh_frame_hdr" && o.inputs.empty()) {
      o.section = eh_frame_hdr = ld_make_eh_frame_hdr(output, link);
      if (!o.section) return false;
      continue;
    }
    flagword flags = 0;
    bool read_only = true, has_contents = false;
    for (asection *s : o.inputs) {
      read_only &= (s->flags & SECTION_READ_ONLY) != 0;
      has_contents |= (s->flags & SECTION_HAS_CONTENTS) != 0;
      flags |= s->flags & (SECTION_ALLOCATED | SECTION_LOADED | SECTION_CODE |
                           SECTION_DATA | SECTION_TLS | SECTION_DEBUG_INFO |
                           SECTION_MERGEABLE | SECTION_MERGE_STRINGS |
                           SECTION_KEEP);
    }
    if (o.inputs.empty()) flags |= SECTION_ALLOCATED;  // the commons' .bss
    if (read_only && !o.inputs.empty()) flags |= SECTION_READ_ONLY;
    if (has_contents) flags |= SECTION_HAS_CONTENTS | SECTION_LOADED;
    if (config.relocatable) flags |= o.flags & (SECTION_LINK_ONCE | SECTION_IS_GROUP);
    // Sections of groups share their names with others: always new ones.
    o.section = o.grouped ? nullptr
                          : qel_new_section_with_flags(output, o.name.c_str(), flags);
    if (!o.section) o.section = qel_add_section_with_flags(output, o.name.c_str(), flags);
    if (!o.section) {
      link_report("%pB: cannot create output section %s: %E", output, o.name.c_str());
      return false;
    }
    asection *out = o.section;
    out->elf_type = o.elf_type ? o.elf_type
                    : has_contents ? SHT_PROGBITS_ : SHT_NOBITS_;
    out->entity_size = o.inputs.empty() ? 0 : o.inputs[0]->entity_size;
    out->use_rela = !ld_is_arm_output(output);  // ARM links use REL
    // The alignment is known before the discard pass, which pads .eh_frame
    // inputs to it.
    for (asection *s : o.inputs)
      out->alignment_power = std::max(out->alignment_power, s->alignment_power);
    // Symbols the link defines on an output section find it as their own.
    out->output_section = out;
    out->output_offset = 0;
    for (asection *s : o.inputs) s->output_section = out;
    // What the dynamic sizing asks of .init_array and its kin before
    // DT_INIT_ARRAY and the others are made.
    out->has_link_input = !o.inputs.empty();
  }
  if (config.relocatable) link_output_groups(objects);
  // Mergeable inputs collapse into one representative each.
  const unsigned errors = link_report_library_errors();
  if (output->target->merges_sections && !_qel_merge_link_sections(output, link)) {
    link_report_failure(errors, "%pB: merging sections failed: %E", output);
    return false;
  }
  // The header is kept or dropped before the discard pass sizes it.
  if (eh_frame_hdr) {
    bool kept = false;
    // A dynamic link settles it in its dynamic sizing, after the layout.
    if (state.dynamic)
      kept = true;
    else if (!ld_settle_eh_frame_hdr(output, link, eh_frame_hdr, kept))
      return false;
    if (!kept) {
      for (out_section &o : state.sections)
        if (o.section == eh_frame_hdr) o.section = nullptr;
      eh_frame_hdr = nullptr;
    }
  }
  // A dynamic link runs the discard pass after its dynamic sizing, which
  // settles .eh_frame_hdr.
  if (!state.dynamic && !ld_discard_unneeded(output, link)) return false;

  return place_sections(output, config);
}

bool ld_relay_out(qel *output, const ld_config &config) {
  return place_sections(output, config);
}

bool ld_drop_empty_dynamic_sections(qel *output, bool relr_sized, bool symbols_sized) {
  bool dropped = false;
  for (out_section &o : state.sections) {
    asection *out = o.section;
    // The symbol, string, hash and version tables are sized after the
    // dynamic symbols are numbered (which needs the output sections
    // final), packed relative relocations with the addresses.
    static const char *const sized_later[] = {".dynsym", ".dynstr", ".hash", ".gnu.hash",
                                              ".gnu.version"};
    // The common symbols' .bss stays whatever became of .dynbss.
    if (o.name == ".bss" && !state.commons.empty()) continue;
    if (!out || o.inputs.empty() || (o.name == ".relr.dyn" && !relr_sized) ||
        (!symbols_sized && std::find(std::begin(sized_later), std::end(sized_later),
                                     o.name) != std::end(sized_later)))
      continue;
    bool empty = true;
    for (asection *s : o.inputs)
      if (!(s->flags & SECTION_LINKER_MADE) ||
          (!(s->flags & SECTION_EXCLUDED) && s->size != 0))
        empty = false;
    if (!empty) continue;
    for (asection *s : o.inputs) {
      s->flags |= SECTION_EXCLUDED;
      s->output_section = QEL_ABS_SECTION;
    }
    qel_unlink_section(output, out);
    o.section = nullptr;
    dropped = true;
  }
  return dropped;
}

void ld_set_relro(qel_link_info *link, bool bind_now) {
  qel_vma start = 0, end = 0;
  bool any = false;
  for (const out_section &o : state.sections) {
    const bool relro = o.order == TLS || o.order == RELRO || o.order == GOT ||
                       (bind_now && o.order == GOTPLT);
    if (!o.section || !relro || o.section->size == 0) continue;
    if (!any) start = o.section->vma;
    end = o.section->vma + o.section->size;
    any = true;
  }
  link->relro_start = start;
  link->relro_end = end;
  if (!any) link->flags &= ~uint64_t(LINK_RELRO);
}

namespace {

// Defines NAME at OFFSET in SECTION when the link refers to it.
// Visibility as the reference linker gives them: hidden for the bounds
// and header symbols, default for end/etext/edata, protected for
// __start_/__stop_.
constexpr unsigned STV_DEFAULT_ = 0, STV_HIDDEN_ = 2, STV_PROTECTED_ = 3;

void provide(qel_link_info *link, const char *name, asection *section,
             qel_vma offset, unsigned visibility = STV_HIDDEN_) {
  qel_link_hash_entry *h =
      qel_link_symbol_lookup(link->hash, name, false, false, true);
  // A bound defined for the collector moves to its final place here.
  const bool bound = h && elf_link_table_of(link) &&
                     reinterpret_cast<elf_link_hash_entry *>(h)->has(ELF_LINK_START_STOP);
  if (!h || (h->kind != LINK_HASH_UNDEFINED && h->kind != LINK_HASH_UNDEFWEAK && !bound &&
             !state.provided.count(h)))
    return;
  state.provided.insert(h);
  h->kind = LINK_HASH_DEFINED;
  h->u.def.section = section;
  h->u.def.value = offset;
  if (elf_link_table_of(link)) {
    auto *e = reinterpret_cast<elf_link_hash_entry *>(h);
    e->flags |= ELF_LINK_DEF_IN_OBJECT;
    if (visibility) e->set_other((e->other() & ~3u) | visibility);
    // An object's reference entered it into .dynsym; a hidden definition
    // stays out.
    const elf_backend_data *bed = get_elf_backend_data(link->output_file);
    if (visibility == STV_HIDDEN_ && e->dynamic_index != -1 && bed->make_symbol_local)
      bed->make_symbol_local(link, e, true);
  }
}

const out_section *find(const std::string &name) {
  for (const out_section &o : state.sections)
    if (o.name == name && o.section) return &o;
  return nullptr;
}

}  // namespace

void ld_define_linker_symbols(qel *output, qel_link_info *link,
                              const ld_config &config) {
  if (config.relocatable) return;
  const out_section *first = nullptr, *last_text = nullptr,
                    *last_contents = nullptr, *last_alloc = nullptr;
  for (const out_section &o : state.sections) {
    if (!o.section || o.order == UNALLOCATED) continue;
    if (!first || o.section->vma < first->section->vma) first = &o;
    if (o.order == TEXT) last_text = &o;
    if ((o.section->flags & SECTION_HAS_CONTENTS) && !(o.section->flags & SECTION_TLS))
      last_contents = &o;
    if (!(o.section->flags & SECTION_TLS)) last_alloc = &o;
  }
  if (!first) return;
  auto end_of = [](const out_section *o) { return o->section->size; };
  provide(link, "__executable_start", first->section, 0);
  provide(link, "__ehdr_start", first->section,
          state.headers_at ? *state.headers_at - first->section->vma : 0);
  // The module handle of atexit and __cxa_atexit (libc_nonshared.a),
  // which no start file here defines.
  provide(link, "__dso_handle", first->section, 0);
  if (last_text) {
    for (const char *n : {"etext", "_etext", "__etext"})
      provide(link, n, last_text->section, end_of(last_text), STV_DEFAULT_);
  }
  if (last_contents)
    for (const char *n : {"edata", "_edata"})
      provide(link, n, last_contents->section, end_of(last_contents),
              STV_DEFAULT_);
  if (const out_section *bss = find(".bss"))
    provide(link, "__bss_start", bss->section, 0);
  else if (last_contents)
    provide(link, "__bss_start", last_contents->section, end_of(last_contents));
  if (last_alloc)
    for (const char *n : {"end", "_end"})
      provide(link, n, last_alloc->section, end_of(last_alloc), STV_DEFAULT_);
  for (const char *array : {"preinit_array", "init_array", "fini_array"}) {
    const std::string start = std::string("__") + array + "_start";
    const std::string stop = std::string("__") + array + "_end";
    const out_section *o = find(std::string(".") + array);
    // Without the section both bounds are one address: an empty array.
    asection *s = o ? o->section : first->section;
    provide(link, start.c_str(), s, 0);
    provide(link, stop.c_str(), s, o ? end_of(o) : 0);
  }
  for (const out_section &o : state.sections) {
    if (!o.section || !is_c_identifier(o.name.c_str())) continue;
    // The bounds lie in the first and the last input section laid out.
    asection *first_in = nullptr, *last_in = nullptr;
    for (asection *s : o.inputs)
      if (!(s->flags & SECTION_EXCLUDED) && s->output_section == o.section) {
        if (!first_in) first_in = s;
        last_in = s;
      }
    if (!first_in) first_in = last_in = o.section;
    const std::string start = "__start_" + o.name, stop = "__stop_" + o.name;
    if (!output->target->define_bounds_symbol(link, start.c_str(), first_in))
      provide(link, start.c_str(), first_in, 0, STV_PROTECTED_);
    if (qel_link_hash_entry *h =
            output->target->define_bounds_symbol(link, stop.c_str(), last_in))
      h->u.def.value = last_in->size;
    else
      provide(link, stop.c_str(), last_in, last_in->size, STV_PROTECTED_);
  }
}

bool ld_is_c_identifier(const char *name) { return is_c_identifier(name); }

bool ld_symbol_address(qel_link_info *link, const char *name, qel_vma *out) {
  qel_link_hash_entry *h =
      qel_link_symbol_lookup(link->hash, name, false, false, true);
  if (!h || (h->kind != LINK_HASH_DEFINED && h->kind != LINK_HASH_DEFWEAK))
    return false;
  asection *s = h->u.def.section;
  qel_vma address = h->u.def.value;
  if (!qel_is_abs_section(s)) {
    asection *out = s->output_section ? s->output_section : s;
    address += out->vma + (out == s ? 0 : s->output_offset);
  }
  *out = address;
  return true;
}

bool ld_insert_input_after(asection *after, asection *section) {
  for (out_section &o : state.sections)
    for (size_t i = 0; i < o.inputs.size(); i++)
      if (o.inputs[i] == after) {
        o.inputs.insert(o.inputs.begin() + i + 1, section);
        section->output_section = o.section;
        return true;
      }
  return false;
}
