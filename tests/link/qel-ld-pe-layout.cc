// Layout phase of the test-only PE link driver: groups the kept input
// sections into output sections by the name before '$' (suffixes sorted,
// the import pieces of each DLL kept together), assigns addresses from
// the image base, and builds the linker-made tables: the base-relocation
// blocks of .reloc and the export table of .edata.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "objfile/coff/coff-internal.h"
#include "objfile/coff/coff-link-hash.h"
#include "objfile/qel-section.h"
#include "tests/link/qel-ld-pe.h"

namespace {

constexpr qel_vma SECTION_ALIGNMENT = 0x1000;
constexpr qel_vma IMAGE_LIMIT = 0xffffffff;

qel_vma align_up(qel_vma x, qel_vma to) { return (x + to - 1) & ~(to - 1); }

bool starts(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// Sections that never reach an image.
bool dropped(const asection *s, const pe_link_config &config) {
  const char *n = s->name;
  if (strcmp(n, ".drectve") == 0 || starts(n, ".debug$") || strcmp(n, ".llvm_addrsig") == 0 ||
      strcmp(n, ".llvm.call-graph-profile") == 0 || strcmp(n, ".deplibs") == 0)
    return true;
  if (starts(n, ".debug_")) return !config.debug_dwarf;
  // An object keeps its common symbols common.
  if (config.relocatable && strcmp(n, "COMMON") == 0) return true;
  return !(s->flags & SECTION_ALLOCATED);
}

// The pieces the driver made for common symbols are .bss.
const char *input_name(const asection *s) {
  return strcmp(s->name, "COMMON") == 0 ? ".bss" : s->name;
}

std::string file_of(const qel *f) {
  return f->container ? std::string(f->container->filename) + "(" + f->filename + ")"
                      : std::string(f->filename);
}

std::string file_of(const asection *s, const pe_link_config &config) {
  return s->owner ? file_of(s->owner) : config.out;
}

std::string output_name(const char *name, const pe_link_config &config) {
  std::string n(name);
  if (config.relocatable) return n;
  if (size_t dollar = n.find('$'); dollar != std::string::npos) n.resize(dollar);
  for (int round = 0; round < 8; round++) {
    bool changed = false;
    for (const auto &[from, to] : config.merges)
      if (n == from) {
        n = to;
        changed = true;
      }
    if (!changed) break;
  }
  return n;
}

// Order of output sections in the image: code, read-only data, writable
// data, then the rest; debugging sections last.
int output_rank(const std::string &name, flagword flags) {
  if (starts(name.c_str(), ".debug_")) return 9;
  if (name == ".rsrc") return 6;
  if (name == ".text") return 0;
  if (name == ".rdata") return 2;
  if (name == ".data") return 3;
  if (name == ".pdata") return 4;
  if (flags & SECTION_CODE) return 1;
  return 5;
}

// Within an import piece (.idata$4 or $5) the lists of one DLL stay
// together: its descriptor's start marker, its imports, its terminator.
int import_rank(qel *file, qel_link_info *link) {
  if (file->target->flavour != FLAVOUR_COFF) return 1;
  coff_file_data *data = coff_data(file);
  if (!data || !data->link_entries) return 1;
  for (uint64_t i = 0; i < data->raw_symbol_count; i++) {
    qel_link_hash_entry *h = data->link_entries[i];
    if (!h || (h->kind != LINK_HASH_DEFINED) || h->u.def.section->owner != file) continue;
    const char *n = h->root.string;
    if (starts(n, "__IMPORT_DESCRIPTOR_")) return 0;
    const size_t len = strlen(n);
    if (len > 16 && strcmp(n + len - 16, "_NULL_THUNK_DATA") == 0) return 2;
  }
  return 1;
}

// Imports of one DLL are listed by name, those by ordinal first.
std::string import_name(qel *file) {
  asection *names = qel_section_named(file, ".idata$6");
  if (file->target->flavour != FLAVOUR_COFF || !coff_data(file)->ilf_block || !names || names->size < 3 || !names->contents) return "";
  return std::string(reinterpret_cast<const char *>(names->contents) + 2,
                     strnlen(reinterpret_cast<const char *>(names->contents) + 2, names->size - 2));
}

struct piece {
  asection *section;
  bool zero_fill;  // uninitialised pieces go after the others
  size_t group;    // the archive an import piece came from, by first use
  int rank;
  std::string name;
  size_t order;
};

}  // namespace

bool pe_lay_out(qel *output, qel_link_info *link, const pe_link_config &config,
                qel_size_type edata_size, asection **edata_section, qel_vma *edata_offset,
                const std::set<const asection *> &comdats) {
  // Output sections by key: the output name, or for a COMDAT section
  // that stays alone its name and place among the inputs.
  std::map<std::string, std::vector<piece>> groups;
  std::map<std::string, flagword> group_flags;
  std::map<std::string, std::string> group_names;
  std::map<qel *, size_t> archives;
  size_t order = 0;
  for (qel *f = link->input_files; f; f = static_cast<qel *>(f->link_next))
    for (asection *s = f->sections_first; s; s = s->next) {
      if ((s->flags & SECTION_EXCLUDED) || (s->output_section && qel_is_abs_section(s->output_section)) ||
          dropped(s, config)) {
        s->output_section = QEL_ABS_SECTION;
        continue;
      }
      const std::string name = output_name(input_name(s), config);
      const bool alone = comdats.count(s) != 0;
      std::string key = name;
      if (alone) {
        char place[24];
        snprintf(place, sizeof place, "%c%012zu", 0, order);
        key.append(place, 13);
      }
      group_names[key] = name;
      piece p{s, !(s->flags & SECTION_HAS_CONTENTS), 0, 1, "", order++};
      if (starts(s->name, ".idata$")) {
        qel *key = f->container ? f->container : f;
        p.group = archives.emplace(key, archives.size()).first->second;
        p.rank = import_rank(f, link);
        if (p.rank == 1) p.name = import_name(f);
      }
      groups[key].push_back(p);
      // The selection itself goes with the section symbol's aux entry.
      group_flags[key] |= s->flags;
      if (alone) group_flags[key] |= SECTION_LINK_ONCE;
    }
  if (edata_size) group_flags[".rdata"] |= SECTION_ALLOCATED | SECTION_LOADED |
                                           SECTION_HAS_CONTENTS | SECTION_DATA |
                                           SECTION_READ_ONLY;
  if (edata_size && !groups.count(".rdata")) {
    groups[".rdata"];
    group_names[".rdata"] = ".rdata";
  }

  std::vector<std::string> keys;
  for (auto &[key, pieces] : groups) keys.push_back(key);
  // An object lists its sections as its inputs did, so that the next
  // link lays the pieces of one name out in the same order from it as
  // from the inputs.
  if (config.relocatable)
    std::stable_sort(keys.begin(), keys.end(), [&](const std::string &a, const std::string &b) {
      return groups[a].front().order < groups[b].front().order;
    });
  std::stable_sort(keys.begin(), keys.end(), [&](const std::string &a, const std::string &b) {
    return output_rank(group_names[a], group_flags[a]) < output_rank(group_names[b], group_flags[b]);
  });

  // An object's sections all start at 0.
  const qel_vma image_base = config.relocatable ? 0 : pe_data(output)->extras.image_base;
  qel_vma vma = config.relocatable ? 0 : image_base + SECTION_ALIGNMENT;
  // An image that grows too large is blamed on its largest piece: the one
  // that merely crosses the limit is seldom the one at fault.
  const asection *largest = nullptr;
  for (const std::string &key : keys) {
    const std::string &name = group_names[key];
    std::vector<piece> &pieces = groups[key];
    // The section's own pieces first, then those merged in from other
    // names; within each, by the whole input name ("$" suffixes in order).
    auto merged_in = [&name](const piece &p) {
      const char *n = input_name(p.section);
      return strncmp(n, name.c_str(), name.size()) != 0 ||
             (n[name.size()] != 0 && n[name.size()] != '$');
    };
    std::stable_sort(pieces.begin(), pieces.end(), [&](const piece &a, const piece &b) {
      if (a.zero_fill != b.zero_fill) return b.zero_fill;
      if (merged_in(a) != merged_in(b)) return merged_in(b);
      if (int c = strcmp(input_name(a.section), input_name(b.section))) return c < 0;
      if (a.group != b.group) return a.group < b.group;
      if (a.rank != b.rank) return a.rank < b.rank;
      return a.name < b.name;
    });
    flagword flags = group_flags[key] &
                     (SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS | SECTION_CODE |
                      SECTION_DATA | SECTION_DEBUG_INFO | SECTION_LINK_ONCE);
    // Writable when any piece is.
    bool writable = false;
    for (const piece &p : pieces)
      writable |= !(p.section->flags & SECTION_READ_ONLY) && !starts(p.section->name, ".idata$") &&
                  (p.section->owner->target->flavour != FLAVOUR_COFF ||
                   !coff_data(p.section->owner)->ilf_block);
    if (!writable) flags |= SECTION_READ_ONLY;
    // Data merged into code takes the code's characteristics.
    if (flags & SECTION_CODE) flags &= ~SECTION_DATA;
    if (starts(name.c_str(), ".debug_")) flags = SECTION_HAS_CONTENTS | SECTION_READ_ONLY | SECTION_DEBUG_INFO;
    const size_t length = name.size() + 1;
    auto *copy = static_cast<char *>(qel_arena_alloc(output, length));
    memcpy(copy, name.c_str(), length);
    // In an object, COMDAT sections stand beside the plain one of their name.
    asection *out = config.relocatable ? qel_add_section_with_flags(output, copy, flags)
                                : qel_new_section_with_flags(output, copy, flags);
    if (!out) {
      pe_report("%s: cannot make section %s: %s", config.out.c_str(), copy,
                qel_error_text(qel_last_error()));
      return false;
    }
    qel_vma offset = 0;
    unsigned power = 0;
    // Image offsets (and an object's section sizes) are 32-bit: the input
    // that first goes past them is refused.
    const qel_vma used = config.relocatable ? 0 : vma - image_base;
    const qel_vma room = used < IMAGE_LIMIT ? IMAGE_LIMIT - used : 0;
    if (config.relocatable) largest = nullptr;
    for (const piece &p : pieces) {
      asection *s = p.section;
      // Lookup and address-table pieces, their empty start markers too,
      // sit on 64-bit words.
      const unsigned align = starts(s->name, ".idata$4") || starts(s->name, ".idata$5")
                                 ? std::max(s->alignment_power, 3u)
                                 : s->alignment_power;
      // Data past the end of its file would be written as zeros of any
      // size: the input is refused before the image is.
      if (s->owner && _qel_section_size_implausible(s->owner, s)) {
        pe_report("%s: section %s: its data (%#llx bytes at %#llx) runs past the end of the file",
                  file_of(s, config).c_str(), input_name(s), (unsigned long long)s->size,
                  (unsigned long long)s->file_position);
        return false;
      }
      power = std::max(power, align);
      offset = align_up(offset, qel_vma(1) << align);
      s->output_section = out;
      s->output_offset = offset;
      qel_link_order *o = qel_append_link_order(output, out);
      if (!o) return false;
      o->kind = LINK_ORDER_INDIRECT;
      o->offset = offset;
      o->size = s->size;
      o->u.indirect.section = s;
      offset += s->size;
      if (!largest || s->size >= largest->size) largest = s;
      if (offset > room) {
        pe_report("%s: section %s: image size (%llu) exceeds maximum allowable size (%llu)",
                  file_of(largest, config).c_str(), input_name(largest),
                  (unsigned long long)(offset + used),
                  (unsigned long long)IMAGE_LIMIT);
        return false;
      }
    }
    if (name == ".rdata" && edata_size) {
      // The export table goes at the end of the read-only data.
      offset = align_up(offset, 4);
      *edata_offset = offset;
      *edata_section = out;
      offset += edata_size;
    }
    out->alignment_power = power;
    out->vma = out->lma = vma;
    qel_section_set_size(out, offset);
    // Empty sections take no room in the image.
    if (!config.relocatable) vma = align_up(vma + offset, SECTION_ALIGNMENT);
  }
  return true;
}

bool pe_symbol_address(qel_link_info *link, const char *name, qel_vma *address) {
  qel_link_hash_entry *h = qel_link_symbol_lookup(link->hash, name, false, false, true);
  if (!h || (h->kind != LINK_HASH_DEFINED && h->kind != LINK_HASH_DEFWEAK)) return false;
  asection *s = h->u.def.section;
  *address = h->u.def.value;
  if (!qel_is_abs_section(s)) {
    if (!s->output_section || qel_is_abs_section(s->output_section)) return false;
    *address += s->output_offset + s->output_section->vma;
  }
  return true;
}

const qel *pe_local_definer(qel_link_info *link, const std::string &name) {
  // Built once, at the first undefined name: the link is over by then.
  static std::map<std::string, const qel *> local;
  static bool built = false;
  if (!built) {
    built = true;
    for (qel *f = link->input_files; f; f = static_cast<qel *>(f->link_next)) {
      if (f->target->flavour != FLAVOUR_COFF) continue;
      const coff_file_data *data = coff_data(f);
      // They were read once already: no failure is expected here.
      if (!data->external_symbols && !_qel_coff_get_external_symbols(f)) continue;
      const coff_swap_table *bk = coff_backend(f);
      for (uint64_t i = 0; i < data->raw_symbol_count; i++) {
        internal_syment sym;
        bk->swap_symbol_in(f, data->external_symbols + i * bk->symbol_entry_size, &sym);
        i += sym.aux_count;
        if (sym.storage_class == C_EXT || sym.section_number <= 0) continue;
        char buffer[9];
        if (const char *n = _qel_coff_internal_syment_name(f, &sym, buffer)) local.emplace(n, f);
      }
    }
  }
  const auto found = local.find(name);
  return found == local.end() ? nullptr : found->second;
}

bool pe_scan_base_relocs(qel_link_info *link, std::vector<pe_base_place> *out) {
  std::vector<pe_base_place> &places = *out;
  for (qel *f = link->input_files; f; f = static_cast<qel *>(f->link_next)) {
    if (f->target->flavour != FLAVOUR_COFF) continue;
    coff_file_data *data = coff_data(f);
    const coff_swap_table *bk = coff_backend(f);
    if (!_qel_coff_get_external_symbols(f)) return false;
    for (asection *s = f->sections_first; s; s = s->next) {
      if (!s->reloc_count || !s->output_section || qel_is_abs_section(s->output_section) ||
          !(s->output_section->flags & SECTION_ALLOCATED))
        continue;
      std::vector<internal_reloc> relocs(s->reloc_count);
      if (!_qel_coff_read_internal_relocs(f, s, false, nullptr, true, relocs.data()))
        return false;
      for (const internal_reloc &r : relocs) {
        if (r.type != 14 && r.type != 1) continue;
        if (r.symbol_index < 0 || uint64_t(r.symbol_index) >= data->raw_symbol_count) continue;
        asection *target = nullptr;
        qel_link_hash_entry *h = data->link_entries ? data->link_entries[r.symbol_index] : nullptr;
        while (h && (h->kind == LINK_HASH_INDIRECT || h->kind == LINK_HASH_WARNING)) h = h->u.i.link;
        if (h) {
          if (h->kind == LINK_HASH_DEFINED || h->kind == LINK_HASH_DEFWEAK) target = h->u.def.section;
        } else if (data->external_symbols) {
          internal_syment sym;
          bk->swap_symbol_in(f, data->external_symbols + r.symbol_index * bk->symbol_entry_size, &sym);
          target = coff_section_from_index(f, sym.section_number);
        }
        if (!target || qel_is_abs_section(target) || qel_is_und_section(target)) continue;
        if (target->output_section && qel_is_abs_section(target->output_section)) continue;
        places.push_back({s, r.address - s->vma, uint16_t(r.type == 14 ? 10 : 3)});
      }
    }
  }
  return true;
}

std::vector<qel_byte> pe_base_reloc_blocks(std::vector<std::pair<uint32_t, uint16_t>> places) {
  std::sort(places.begin(), places.end());
  std::vector<qel_byte> out;
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) out[at + i] = qel_byte(v >> (8 * i));
  };
  size_t i = 0;
  while (i < places.size()) {
    const uint32_t page = places[i].first & ~0xfffu;
    const size_t start = out.size();
    out.resize(start + 8);
    put32(start, page);
    size_t count = 0;
    for (; i < places.size() && (places[i].first & ~0xfffu) == page; i++, count++) {
      const uint16_t entry = uint16_t(places[i].second << 12 | (places[i].first & 0xfff));
      out.push_back(qel_byte(entry));
      out.push_back(qel_byte(entry >> 8));
    }
    if (count & 1) {
      out.push_back(0);
      out.push_back(0);
    }
    put32(start + 4, uint32_t(out.size() - start));
  }
  return out;
}

namespace {

std::string base_name(const std::string &path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct export_layout {
  std::vector<const pe_export *> by_ordinal;
  std::vector<const pe_export *> named;  // sorted by name
  uint32_t base = 1, count = 0;
};

export_layout plan_exports(const pe_link_config &config) {
  export_layout l;
  uint32_t low = UINT32_MAX, high = 0;
  for (const pe_export &e : config.exports)
    if (e.ordinal) {
      low = std::min(low, e.ordinal);
      high = std::max(high, e.ordinal);
    }
  for (const pe_export &e : config.exports)
    if (!e.noname) l.named.push_back(&e);
  std::sort(l.named.begin(), l.named.end(),
            [](const pe_export *a, const pe_export *b) { return a->name < b->name; });
  l.base = low == UINT32_MAX ? 1 : low;
  l.count = high ? high - l.base + 1 : 0;
  return l;
}

}  // namespace

// Ordinals of exports without one are given in name order after the
// highest one given (from 1 when none is).
static void assign_ordinals(pe_link_config &config) {
  uint32_t next = 0;
  for (const pe_export &e : config.exports) next = std::max(next, e.ordinal);
  std::vector<pe_export *> sorted;
  for (pe_export &e : config.exports) sorted.push_back(&e);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const pe_export *a, const pe_export *b) { return a->name < b->name; });
  for (pe_export *e : sorted)
    if (!e->ordinal) e->ordinal = ++next;
}

qel_size_type pe_export_table_size(const pe_link_config &config) {
  pe_link_config copy = config;
  assign_ordinals(copy);
  export_layout l = plan_exports(copy);
  qel_size_type size = 40 + 4 * l.count + 6 * l.named.size() + base_name(config.out).size() + 1;
  for (const pe_export *e : l.named) size += e->name.size() + 1;
  return size;
}

std::vector<qel_byte> pe_export_table(qel_link_info *link, const pe_link_config &config_in,
                                      qel_vma image_base, uint32_t rva, bool *ok) {
  pe_link_config config = config_in;
  assign_ordinals(config);
  export_layout l = plan_exports(config);
  std::vector<qel_byte> out(pe_export_table_size(config_in), 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) out[at + i] = qel_byte(v >> (8 * i));
  };
  const size_t addresses = 40, names = addresses + 4 * l.count,
               ordinals = names + 4 * l.named.size(), strings = ordinals + 2 * l.named.size();
  const std::string dll = base_name(config.out);
  memcpy(out.data() + strings, dll.c_str(), dll.size() + 1);
  put32(12, rva + uint32_t(strings));
  put32(16, l.base);
  put32(20, l.count);
  put32(24, uint32_t(l.named.size()));
  put32(28, rva + uint32_t(addresses));
  put32(32, rva + uint32_t(names));
  put32(36, rva + uint32_t(ordinals));
  *ok = true;
  for (const pe_export &e : config.exports) {
    qel_vma address;
    if (!pe_symbol_address(link, e.internal.c_str(), &address)) {
      const qel *local = pe_local_definer(link, e.internal);
      if (!e.origin.empty() && local)
        pe_report("%s: undefined symbol: %s (exported; not external in %s)", e.origin.c_str(),
                  e.internal.c_str(), file_of(local).c_str());
      else if (!e.origin.empty())
        pe_report("%s: undefined symbol: %s (exported)", e.origin.c_str(), e.internal.c_str());
      else
        pe_report("%s: undefined symbol: %s (exported by /export:%s%s)",
                  local ? file_of(local).c_str() : config.out.c_str(), e.internal.c_str(),
                  e.name.c_str(), local ? "; not external in this input" : "");
      *ok = false;
      continue;
    }
    put32(addresses + 4 * (e.ordinal - l.base), uint32_t(address - image_base));
  }
  size_t at = strings + dll.size() + 1;
  for (size_t i = 0; i < l.named.size(); i++) {
    const pe_export *e = l.named[i];
    const pe_export *assigned = nullptr;
    for (const pe_export &x : config.exports)
      if (x.name == e->name) assigned = &x;
    put32(names + 4 * i, rva + uint32_t(at));
    const uint16_t index = uint16_t(assigned->ordinal - l.base);
    out[ordinals + 2 * i] = qel_byte(index);
    out[ordinals + 2 * i + 1] = qel_byte(index >> 8);
    memcpy(out.data() + at, e->name.c_str(), e->name.size() + 1);
    at += e->name.size() + 1;
  }
  return out;
}
