// Merging the resource trees of a PE link's ".rsrc" section.  The link
// places every input's resource sections in the output's ".rsrc", which
// then holds one tree per input; a loader takes only the first.  Here each
// input's tree is read back out of the output contents, the trees are
// joined into one (equal directories merged, string-table blocks
// combined, default manifests dropped) and the section is laid out again:
// all tables with their entries, then the leaves, the name strings and the
// data, each data block aligned to 8.
//
// An input's tree starts at the first of its ".rsrc" sections (".rsrc" or
// ".rsrc$NN") in the output, and may use everything up to the end of the
// last of them, so padding between inputs and the split form (tables in
// ".rsrc$01", data in ".rsrc$02", whatever order the link placed them in)
// both work.  Leaf data is found by RVA, anywhere in the section.
#include "objfile/coff/pe-rsrc-merge.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "objfile/coff/coff-internal.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"

namespace {

constexpr uint32_t HIGH_BIT = 0x80000000u;
constexpr uint32_t RT_STRING = 6;
constexpr uint32_t RT_MANIFEST = 24;
// Type, name and language: the levels a resource tree has.
constexpr unsigned MAX_DIRECTORY_DEPTH = 3;
constexpr size_t TABLE_SIZE = 16, ENTRY_SIZE = 8, LEAF_SIZE = 16;

size_t align8(size_t n) { return (n + 7) & ~size_t(7); }

// ---- the host tree ----

struct rsrc_tree_directory;

struct rsrc_tree_leaf {
  uint32_t size = 0;
  uint32_t codepage = 0;
  std::vector<qel_byte> data;
};

struct rsrc_tree_entry {
  bool is_name = false;
  uint32_t id = 0;
  std::u16string name;  // UTF-16 units
  bool is_directory = false;
  std::unique_ptr<rsrc_tree_directory> directory;
  std::unique_ptr<rsrc_tree_leaf> leaf;
  rsrc_tree_directory *parent = nullptr;
};

using rsrc_entry_list = std::vector<std::unique_ptr<rsrc_tree_entry>>;

struct rsrc_tree_directory {
  uint32_t characteristics = 0;
  uint32_t timestamp = 0;
  uint32_t major_version = 0;
  uint32_t minor_version = 0;
  rsrc_entry_list names;
  rsrc_entry_list ids;
  rsrc_tree_entry *entry = nullptr;  // the entry leading here; NULL for a root
};

// ---- reading the trees out of the section contents ----

// The section contents and what the trees in it may still claim: every
// table, entry, leaf and data block of a sound tree has bytes of its own,
// so a walk that claims more than the section holds has met a loop or
// shared parts, and stops as corrupt instead of going on for ever.
struct rsrc_contents {
  qel *file;
  const qel_byte *data;
  size_t end;
  size_t budget;

  size_t corrupt() const { return end + 1; }
  uint32_t u16(size_t at) const { return uint32_t(file->target->data_get16(data + at)); }
  uint32_t u32(size_t at) const { return uint32_t(file->target->data_get32(data + at)); }
  bool fits(size_t at, size_t length) const { return at <= end && length <= end - at; }
  bool claim(size_t bytes) {
    if (bytes > budget) return false;
    budget -= bytes;
    return true;
  }
  // The position of an RVA in a tree that starts at `start` (whose own
  // RVA is `rva_bias`); `end + 1` when it lies outside the section.
  size_t position_of(size_t start, uint32_t rva, qel_vma rva_bias) const {
    const int64_t at = int64_t(start) + int64_t(qel_vma(rva) - rva_bias);
    return at < 0 || uint64_t(at) > end ? corrupt() : size_t(at);
  }
};

size_t rsrc_walk_directory(rsrc_contents &c, size_t start, size_t table, qel_vma rva_bias,
                           unsigned depth, rsrc_tree_directory *into);

// One entry at `entry` of a tree starting at `start`; builds its host form
// into `into` when given.  The furthest position used, or `end + 1`.
size_t rsrc_read_entry(rsrc_contents &c, bool is_name, rsrc_tree_entry *into, size_t start,
                       size_t entry, qel_vma rva_bias, unsigned depth) {
  if (!c.fits(entry, ENTRY_SIZE) || !c.claim(ENTRY_SIZE)) return c.corrupt();
  const uint32_t first = c.u32(entry), value = c.u32(entry + 4);
  size_t furthest = 0;
  if (is_name) {
    // A name is either an offset from the tree's start (top bit) or an RVA.
    const size_t name = (first & HIGH_BIT) ? start + (first & ~HIGH_BIT)
                                           : c.position_of(start, first, rva_bias);
    if (name < start || !c.fits(name, 2)) return c.corrupt();
    const uint32_t length = c.u16(name);
    if (length == 0 || length > 256 || !c.fits(name + 2, 2 * size_t(length)))
      return c.corrupt();
    furthest = name + 2 + 2 * size_t(length);
    if (into)
      for (uint32_t i = 0; i < length; i++)
        into->name.push_back(char16_t(c.u16(name + 2 + 2 * size_t(i))));
  }
  if (into) {
    into->is_name = is_name;
    into->id = is_name ? 0 : first;
  }
  if (value & HIGH_BIT) {
    const size_t offset = value & ~HIGH_BIT;
    if (offset == 0 || offset >= c.end - start || depth + 1 >= MAX_DIRECTORY_DEPTH)
      return c.corrupt();
    rsrc_tree_directory *sub = nullptr;
    if (into) {
      into->is_directory = true;
      into->directory = std::make_unique<rsrc_tree_directory>();
      sub = into->directory.get();
      sub->entry = into;
    }
    return std::max(furthest,
                    rsrc_walk_directory(c, start, start + offset, rva_bias, depth + 1, sub));
  }
  if (value >= c.end - start || !c.fits(start + value, LEAF_SIZE) || !c.claim(LEAF_SIZE))
    return c.corrupt();
  const size_t leaf = start + value;
  const uint32_t size = c.u32(leaf + 4);
  const size_t data = c.position_of(start, c.u32(leaf), rva_bias);
  if (data > c.end || !c.fits(data, size) || !c.claim(size)) return c.corrupt();
  if (into) {
    into->leaf = std::make_unique<rsrc_tree_leaf>();
    into->leaf->size = size;
    into->leaf->codepage = c.u32(leaf + 8);
    into->leaf->data.assign(c.data + data, c.data + data + size);
  }
  return std::max(furthest, data + size);
}

size_t rsrc_walk_directory(rsrc_contents &c, size_t start, size_t table, qel_vma rva_bias,
                           unsigned depth, rsrc_tree_directory *into) {
  if (!c.fits(table, TABLE_SIZE) || !c.claim(TABLE_SIZE)) return c.corrupt();
  const uint32_t named = c.u16(table + 12), ids = c.u16(table + 14);
  if (into) {
    into->characteristics = c.u32(table);
    into->timestamp = c.u32(table + 4);
    into->major_version = c.u16(table + 8);
    into->minor_version = c.u16(table + 10);
  }
  size_t entry = table + TABLE_SIZE, furthest = 0;
  for (uint32_t i = 0; i < named + ids; i++, entry += ENTRY_SIZE) {
    std::unique_ptr<rsrc_tree_entry> e;
    if (into) {
      e = std::make_unique<rsrc_tree_entry>();
      e->parent = into;
    }
    const size_t reached = rsrc_read_entry(c, i < named, e.get(), start, entry, rva_bias, depth);
    if (reached > c.end) return reached;
    furthest = std::max(furthest, reached);
    if (into) (i < named ? into->names : into->ids).push_back(std::move(e));
  }
  return std::max(furthest, entry);
}

// The position just past everything the tree at `table` uses, or a
// position beyond the end when it is corrupt.
size_t rsrc_measure_directory(rsrc_contents &c, size_t start, size_t table, qel_vma rva_bias) {
  return rsrc_walk_directory(c, start, table, rva_bias, 0, nullptr);
}

size_t rsrc_read_directory(rsrc_contents &c, rsrc_tree_directory &directory, size_t start,
                           size_t table, qel_vma rva_bias) {
  return rsrc_walk_directory(c, start, table, rva_bias, 0, &directory);
}

// ---- ordering and joining ----

const char *resource_type_name(uint32_t id) {
  switch (id) {
    case 1: return " (CURSOR)";
    case 2: return " (BITMAP)";
    case 3: return " (ICON)";
    case 4: return " (MENU)";
    case 5: return " (DIALOG)";
    case 7: return " (FONTDIR)";
    case 8: return " (FONT)";
    case 9: return " (ACCELERATOR)";
    case 10: return " (RCDATA)";
    case 11: return " (MESSAGETABLE)";
    case 12: return " (GROUP_CURSOR)";
    case 14: return " (GROUP_ICON)";
    case 16: return " (VERSION)";
    case 17: return " (DLGINCLUDE)";
    case 19: return " (PLUGPLAY)";
    case 20: return " (VXD)";
    case 21: return " (ANICURSOR)";
    case 22: return " (ANIICON)";
    case 23: return " (HTML)";
    case 24: return " (MANIFEST)";
    case 240: return " (DLGINIT)";
    case 241: return " (TOOLBAR)";
    default: return "";
  }
}

// One code point at `i` of a name; `units` says how many it took.
uint32_t code_point_at(const std::u16string &s, size_t i, int *units) {
  const uint32_t u = s[i];
  *units = 1;
  if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
      s[i + 1] <= 0xDFFF) {
    *units = 2;
    return 0x10000 + ((u - 0xD800) << 10) + (uint32_t(s[i + 1]) - 0xDC00);
  }
  return u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u;
}

// Names compare case-blind by code point, an ID by its value.
int compare_entries(const rsrc_tree_entry &a, const rsrc_tree_entry &b, bool is_name) {
  if (!is_name) return a.id < b.id ? -1 : a.id > b.id;
  const size_t common = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < common;) {
    int units_a = 0, units_b = 0;
    const uint32_t ca = code_point_at(a.name, i, &units_a);
    const uint32_t cb = code_point_at(b.name, i, &units_b);
    if (units_a != units_b) return units_a - units_b;
    const wint_t la = std::towlower(wint_t(ca)), lb = std::towlower(wint_t(cb));
    if (la != lb) return la < lb ? -1 : 1;
    i += size_t(units_a);
  }
  return a.name.size() < b.name.size() ? -1 : a.name.size() > b.name.size();
}

// Moves every entry of `from` to the end of `to`, whose directory is `parent`.
void append_entries(rsrc_entry_list &from, rsrc_entry_list &to, rsrc_tree_directory *parent) {
  for (auto &e : from) {
    e->parent = parent;
    to.push_back(std::move(e));
  }
  from.clear();
}

bool is_id(const rsrc_tree_entry *e, uint32_t id) { return e && !e->is_name && e->id == id; }

// A name directory of the manifest type whose only entry is language 0.
bool is_default_manifest(const rsrc_tree_entry &e) {
  const rsrc_tree_directory *d = e.directory.get();
  return d && d->names.empty() && d->ids.size() == 1 && is_id(d->ids[0].get(), 0);
}

std::string entry_text(const rsrc_tree_entry &e) {
  if (!e.is_name) {
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%x", unsigned(e.id));
    return buffer;
  }
  std::string text;
  for (char16_t u : e.name) text += char(u);
  return text;
}

// The slots of a string-table block: 16 counted UTF-16 strings.
bool split_string_block(const std::vector<qel_byte> &data, qel *file,
                        std::vector<std::pair<size_t, size_t>> *slots) {
  size_t at = 0;
  for (int i = 0; i < 16; i++) {
    if (data.size() - at < 2) return false;
    const size_t length = 2 * size_t(file->target->data_get16(data.data() + at));
    if (data.size() - at - 2 < length) return false;
    slots->push_back({at, 2 + length});
    at += 2 + length;
  }
  return true;
}

class rsrc_merger {
 public:
  explicit rsrc_merger(qel *output) : output_(output) {}
  bool failed() const { return failed_; }

  // Sorts one list and joins its duplicates, the later into the earlier.
  void rsrc_merge_sorted_entries(rsrc_entry_list &list, bool is_name,
                                 rsrc_tree_directory *parent) {
    if (list.size() < 2) return;
    std::stable_sort(list.begin(), list.end(), [is_name](const auto &a, const auto &b) {
      return compare_entries(*a, *b, is_name) < 0;
    });
    for (size_t i = 0; i + 1 < list.size();) {
      if (compare_entries(*list[i], *list[i + 1], is_name) != 0) {
        i++;
        continue;
      }
      if (!join(list, i, parent)) return;
      list.erase(list.begin() + ptrdiff_t(i) + 1);
    }
  }

 private:
  qel *output_;
  bool failed_ = false;

  // The merged tree is the output's: the message names it.
  void fail(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    _qel_report_error("%pB: %s", output_, text);
    qel_set_error(QEL_E_TRUNCATED);
    failed_ = true;
  }

  // Joins list[i + 1] into list[i]; on false the list's sort ends.  On true
  // list[i + 1] is dropped by the caller.
  bool join(rsrc_entry_list &list, size_t i, rsrc_tree_directory *parent) {
    rsrc_tree_entry &a = *list[i], &b = *list[i + 1];
    const rsrc_tree_entry *type = parent ? parent->entry : nullptr;
    if (a.is_directory && b.is_directory) {
      if (is_id(&a, 1) && is_id(type, RT_MANIFEST)) {
        // One manifest only: a default one gives way to any other.
        if (is_default_manifest(b)) return true;
        if (is_default_manifest(a)) {
          list[i] = std::move(list[i + 1]);
          return true;
        }
        fail(".rsrc merge failure: multiple non-default manifests");
        return false;
      }
      join_directories(a, b);
      return true;
    }
    if (a.is_directory != b.is_directory) {
      fail(".rsrc merge failure: a directory matches a leaf");
      return false;
    }
    // Two leaves: languages of one name of one type.
    const rsrc_tree_entry *name = type;
    type = name && name->parent ? name->parent->entry : nullptr;
    if (!type) {
      fail(".rsrc merge failure: duplicate leaf");
      return false;
    }
    if (is_id(&a, 0) && is_id(name, 1) && is_id(type, RT_MANIFEST)) return true;
    if (is_id(type, RT_STRING)) return join_strings(a, b, *name);
    fail(".rsrc merge failure: duplicate leaf: %s",
         ("type: " + entry_text(*type) + (type->is_name ? "" : resource_type_name(type->id)) +
          " name: " + entry_text(*name) + " lang: " + entry_text(a))
             .c_str());
    return false;
  }

  void join_directories(rsrc_tree_entry &a, rsrc_tree_entry &b) {
    rsrc_tree_directory &da = *a.directory, &db = *b.directory;
    if (da.characteristics != db.characteristics) {
      fail(".rsrc merge failure: dirs with differing characteristics");
      return;
    }
    if (da.major_version != db.major_version || da.minor_version != db.minor_version) {
      fail(".rsrc merge failure: differing directory versions");
      return;
    }
    append_entries(db.names, da.names, &da);
    append_entries(db.ids, da.ids, &da);
    rsrc_merge_sorted_entries(da.names, true, &da);
    rsrc_merge_sorted_entries(da.ids, false, &da);
  }

  // Two blocks of one string-table name: each slot empty in one is taken
  // from the other; a slot set differently in both is a fault.
  bool join_strings(rsrc_tree_entry &a, rsrc_tree_entry &b, const rsrc_tree_entry &name) {
    std::vector<std::pair<size_t, size_t>> slots_a, slots_b;
    const std::vector<qel_byte> &da = a.leaf->data, &db = b.leaf->data;
    if (!split_string_block(da, output_, &slots_a) || !split_string_block(db, output_, &slots_b)) {
      fail(".rsrc merge failure: corrupt string table");
      return false;
    }
    std::vector<qel_byte> joined;
    size_t added = 0;
    for (size_t i = 0; i < 16; i++) {
      const auto [at_a, length_a] = slots_a[i];
      const auto [at_b, length_b] = slots_b[i];
      const bool take_b = length_a == 2 && length_b > 2;
      if (length_a > 2 && length_b > 2 &&
          (length_a != length_b || memcmp(&da[at_a], &db[at_b], length_a) != 0)) {
        if (name.is_name)
          fail(".rsrc merge failure: duplicate string resource");
        else
          fail(".rsrc merge failure: duplicate string resource: %d",
               int((name.id - 1) * 16 + i));
        return false;
      }
      if (take_b) {
        joined.insert(joined.end(), db.begin() + ptrdiff_t(at_b),
                      db.begin() + ptrdiff_t(at_b + length_b));
        added += length_b - 2;
      } else {
        joined.insert(joined.end(), da.begin() + ptrdiff_t(at_a),
                      da.begin() + ptrdiff_t(at_a + length_a));
      }
    }
    if (added) {
      joined.resize(da.size() + added);  // whatever followed the slots stays zero
      a.leaf->data = std::move(joined);
      a.leaf->size = uint32_t(a.leaf->data.size());
    }
    return true;
  }
};

// ---- laying the tree out again ----

struct rsrc_regions {
  size_t tables = 0, leaves = 0, strings = 0, data = 0;
  bool counts_fit = true;  // every list fits its 16-bit count
};

void rsrc_size_regions(const rsrc_tree_directory &d, rsrc_regions &r) {
  r.tables += TABLE_SIZE + ENTRY_SIZE * (d.names.size() + d.ids.size());
  if (d.names.size() > 0xFFFF || d.ids.size() > 0xFFFF) r.counts_fit = false;
  for (const rsrc_entry_list *list : {&d.names, &d.ids})
    for (const auto &e : *list) {
      if (list == &d.names) r.strings += 2 + 2 * e->name.size();
      if (e->is_directory)
        rsrc_size_regions(*e->directory, r);
      else {
        r.leaves += LEAF_SIZE;
        r.data += align8(e->leaf->size);
      }
    }
}

struct rsrc_writer {
  qel *file;
  std::vector<qel_byte> &out;
  size_t next_table = 0, next_leaf = 0, next_string = 0, next_data = 0;
  qel_vma rva_bias = 0;
  size_t furthest = 0;  // end of the last data block

  void put16(size_t at, uint32_t v) { file->target->data_put16(v & 0xFFFF, out.data() + at); }
  void put32(size_t at, uint32_t v) { file->target->data_put32(v, out.data() + at); }
};

void rsrc_emit_directory(rsrc_writer &w, const rsrc_tree_directory &d);

void rsrc_emit_entry(rsrc_writer &w, size_t entry, const rsrc_tree_entry &e) {
  if (e.is_name) {
    w.put32(entry, uint32_t(w.next_string) | HIGH_BIT);
    w.put16(w.next_string, uint32_t(e.name.size()));
    for (size_t i = 0; i < e.name.size(); i++) w.put16(w.next_string + 2 + 2 * i, e.name[i]);
    w.next_string += 2 + 2 * e.name.size();
  } else {
    w.put32(entry, e.id);
  }
  if (e.is_directory) {
    w.put32(entry + 4, uint32_t(w.next_table) | HIGH_BIT);
    rsrc_emit_directory(w, *e.directory);
    return;
  }
  const rsrc_tree_leaf &leaf = *e.leaf;
  w.put32(entry + 4, uint32_t(w.next_leaf));
  w.put32(w.next_leaf, uint32_t(w.rva_bias + w.next_data));
  w.put32(w.next_leaf + 4, leaf.size);
  w.put32(w.next_leaf + 8, leaf.codepage);
  w.put32(w.next_leaf + 12, 0);
  std::copy(leaf.data.begin(), leaf.data.end(), w.out.begin() + ptrdiff_t(w.next_data));
  w.furthest = w.next_data + leaf.size;
  w.next_data += align8(leaf.size);
  w.next_leaf += LEAF_SIZE;
}

void rsrc_emit_directory(rsrc_writer &w, const rsrc_tree_directory &d) {
  const size_t table = w.next_table;
  w.put32(table, d.characteristics);
  w.put32(table + 4, 0);
  w.put16(table + 8, d.major_version);
  w.put16(table + 10, d.minor_version);
  w.put16(table + 12, uint32_t(d.names.size()));
  w.put16(table + 14, uint32_t(d.ids.size()));
  w.next_table = table + TABLE_SIZE + ENTRY_SIZE * (d.names.size() + d.ids.size());
  size_t entry = table + TABLE_SIZE;
  for (const rsrc_entry_list *list : {&d.names, &d.ids})
    for (const auto &e : *list) {
      if (e->is_name != (list == &d.names)) QEL_ASSERT_FAILED();
      rsrc_emit_entry(w, entry, *e);
      entry += ENTRY_SIZE;
    }
}

// ---- the pieces ----

bool is_resource_section(const char *name) {
  return strncmp(name, ".rsrc", 5) == 0 && (name[5] == '\0' || name[5] == '$');
}

// One input's tree in the output contents: where it starts (its first
// resource section by name, ".rsrc" or ".rsrc$01") and the end of the last
// byte its resource sections cover.
struct rsrc_piece {
  qel *input;
  size_t start;
  size_t limit;
};

// False, after a report, for an input whose resource sections hold no
// tree at all (not even a root directory).
bool find_pieces(qel_link_info *link, const asection *rsrc, size_t end,
                 std::vector<rsrc_piece> &pieces) {
  for (qel *f = link->input_files; f; f = static_cast<qel *>(f->link_next)) {
    const asection *first = nullptr;
    bool placed = false;
    rsrc_piece p{f, 0, 0};
    for (asection *s = f->sections_first; s; s = s->next) {
      if (!is_resource_section(s->name) || s->output_section != rsrc) continue;
      placed = true;
      if (s->size == 0 || s->output_offset >= end) continue;
      if (!first || strcmp(s->name, first->name) < 0) first = s;
      p.limit = std::max(p.limit, size_t(std::min<qel_vma>(s->output_offset + s->size, end)));
    }
    if (!first) {
      if (placed) {
        _qel_report_error("%pB: .rsrc merge failure: empty .rsrc section", f);
        qel_set_error(QEL_E_BAD_VALUE);
        return false;
      }
      continue;
    }
    p.start = size_t(first->output_offset);
    pieces.push_back(p);
  }
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const rsrc_piece &a, const rsrc_piece &b) { return a.start < b.start; });
  return true;
}

}  // namespace

bool _qel_pe_merge_rsrc(qel *output, qel_link_info *link) {
  asection *rsrc = qel_section_named(output, ".rsrc");
  if (!rsrc || !output->format_data || !coff_data(output)->pe) return true;
  const size_t raw = size_t(rsrc->rawsize && rsrc->rawsize < rsrc->size ? rsrc->rawsize
                                                                          : rsrc->size);
  if (raw == 0) return true;
  std::vector<rsrc_piece> pieces;
  if (!find_pieces(link, rsrc, raw, pieces)) return false;
  if (pieces.size() < 2) return true;

  std::vector<qel_byte> contents(raw);
  if (!qel_section_fetch_contents(output, rsrc, contents.data(), 0, raw)) return false;
  const qel_vma section_rva = rsrc->vma - pe_data(output)->extras.image_base;

  // Check every tree before building any.
  rsrc_contents c{output, contents.data(), raw, raw};
  for (const rsrc_piece &p : pieces) {
    const size_t reached = rsrc_measure_directory(c, p.start, p.start, section_rva + p.start);
    if (reached > raw) {
      _qel_report_error("%pB: .rsrc merge failure: corrupt .rsrc section", p.input);
      qel_set_error(QEL_E_TRUNCATED);
      return false;
    }
    if (reached > p.limit) {
      _qel_report_error("%pB: .rsrc merge failure: unexpected .rsrc size", p.input);
      qel_set_error(QEL_E_TRUNCATED);
      return false;
    }
  }

  c.budget = raw;
  std::vector<rsrc_tree_directory> roots(pieces.size());
  for (size_t i = 0; i < pieces.size(); i++)
    rsrc_read_directory(c, roots[i], pieces[i].start, pieces[i].start,
                        section_rva + pieces[i].start);

  rsrc_tree_directory root;
  root.characteristics = roots[0].characteristics;
  root.timestamp = roots[0].timestamp;
  root.major_version = roots[0].major_version;
  root.minor_version = roots[0].minor_version;
  for (rsrc_tree_directory &piece : roots) {
    append_entries(piece.names, root.names, &root);
    append_entries(piece.ids, root.ids, &root);
  }
  rsrc_merger merger(output);
  merger.rsrc_merge_sorted_entries(root.names, true, &root);
  merger.rsrc_merge_sorted_entries(root.ids, false, &root);
  if (merger.failed()) return false;

  rsrc_regions regions;
  rsrc_size_regions(root, regions);
  const size_t data_start = regions.tables + regions.leaves + align8(regions.strings);
  std::vector<qel_byte> merged(std::max(raw, data_start + regions.data));
  rsrc_writer w{output, merged};
  w.next_leaf = regions.tables;
  w.next_string = regions.tables + regions.leaves;
  w.next_data = w.furthest = data_start;
  w.rva_bias = section_rva;
  if (regions.counts_fit) rsrc_emit_directory(w, root);
  if (!regions.counts_fit || w.furthest > raw) {
    _qel_report_error("%pB: .rsrc merge failure: the merged tree does not fit the section",
                      output);
    qel_set_error(QEL_E_TRUNCATED);
    return false;
  }
  // The sizes stay: the section keeps its raw size (and any padding the
  // image layout gave it past that).
  return qel_section_store_contents(output, rsrc, merged.data(), 0, raw);
}
