// The .dynamic names of a shared input, its RELRO sections, the as-needed
// snapshot and the passes over an input's entries after its symbols.
#include "objfile/elf-link/elf-shared-input.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objfile/elf-link/elf-merge-symbol.h"
#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-strtab-builder.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-util.h"
#include "support/object-pool.h"

namespace {

constexpr uint64_t DT_NULL = 0, DT_NEEDED = 1, DT_SONAME = 14, DT_RPATH = 15, DT_RUNPATH = 29,
                   DT_AUDIT = 0x6ffffefc, DT_FLAGS_1 = 0x6ffffffb;
constexpr uint64_t DF_1_PIE = 0x08000000;

// The copy takes the terminating zero too and lives in the arena of `file`; null means the
// allocation failed.
const char *arena_copy(qel *file, const char *text) {
  const size_t n = strlen(text) + 1;
  auto *copy = static_cast<char *>(qel_arena_alloc(file, n));
  if (copy) memcpy(copy, text, n);
  return copy;
}

// Appends {input, copy of name} at the end of `*list`.
bool append_named(qel_link_info *link, elf_needed_entry **list, qel *input, const char *name) {
  // Entry and name are both allocated on the output file rather than on the input they describe.
  // Nothing touches the list until both exist, so a failed allocation leaves it as it was.
  auto *e = static_cast<elf_needed_entry *>(
      qel_arena_alloc(link->output_file, sizeof(elf_needed_entry)));
  const char *copy = arena_copy(link->output_file, name);
  if (!e || !copy) return false;
  e->next = nullptr;
  e->file = input;
  e->name = copy;
  while (*list) list = &(*list)->next;
  *list = e;
  return true;
}

}  // namespace

// The strings put in `out` are the pointers the string lookup returned, while names that join the
// table's lists are copied by append_named().
bool _qel_elf_read_shared_dynamic(qel *input, qel_link_info *link, elf_shared_dynamic *out) {
  *out = elf_shared_dynamic{};
  elf_linker_hash_table *htab = elf_link_table_of(link);
  asection *s = qel_section_named(input, ".dynamic");
  // Having no readable .dynamic is no error: the caller gets an empty `out` and true.
  if (!htab || !s || s->size == 0 || !(s->flags & SECTION_HAS_CONTENTS)) return true;
  const elf_class_info *c = elf_class_of(input);
  const unsigned strings = elf_section_data(s)->this_hdr.sh_link;
  qel_byte *bytes = nullptr;
  if (!_qel_elf_fetch_section_contents(input, s, &bytes)) return false;
  // Gives the section bytes back on every return below, including the failures inside the loop.
  struct release {
    asection *s;
    qel_byte *b;
    ~release() { _qel_elf_release_section_contents(s, b); }
  } release_bytes{s, bytes};

  std::vector<const char *> runpath, rpath;
  // The bound drops a partial entry at the end: with 16-byte entries and a size of 40, those at 0
  // and 16 are read and the last 8 bytes are ignored.
  for (uint64_t at = 0; at + c->dyn_bytes <= s->size; at += c->dyn_bytes) {
    Elf_Internal_DynEntry e{};
    c->decode_dyn(input, bytes + at, &e);
    if (e.d_tag == DT_NULL) break;
    // Only these tags hold a string table offset in d_val. A new string tag must be added here as
    // well as to the switch, or its case sees a null `text`.
    const bool named = e.d_tag == DT_SONAME || e.d_tag == DT_NEEDED || e.d_tag == DT_RUNPATH ||
                       e.d_tag == DT_RPATH || e.d_tag == DT_AUDIT;
    const char *text = nullptr;
    if (named) {
      text = qel_elf_lookup_string(input, strings, e.d_val);
      if (!text) {
        if (qel_last_error() == QEL_E_OK) qel_set_error(QEL_E_BAD_VALUE);
        return false;
      }
    }
    switch (e.d_tag) {
      case DT_SONAME:
        // An empty name would become a DT_NEEDED no loader can follow.
        if (!*text) {
          _qel_report_error("%pB(%pA): DT_SONAME names an empty string", input, s);
          qel_set_error(QEL_E_BAD_VALUE);
          return false;
        }
        out->soname = text;
        break;
      case DT_NEEDED:
        if (!append_named(link, &htab->needed_list, input, text)) return false;
        break;
      case DT_RUNPATH:
        runpath.push_back(text);
        break;
      case DT_RPATH:
        // An rpath met before any runpath is still collected here; the choice after the loop drops
        // it if a runpath follows, so the order of the two tags does not matter.
        if (runpath.empty()) rpath.push_back(text);
        break;
      case DT_AUDIT:
        out->audit = text;
        break;
      case DT_FLAGS_1:
        elf_tdata(input)->dyn_is_pie = (e.d_val & DF_1_PIE) != 0;
        break;
      default:
        break;
    }
  }
  // Paths are appended only once the whole table is read, because a late DT_RUNPATH overrides all
  // DT_RPATH strings.
  for (const char *path : runpath.empty() ? rpath : runpath)
    if (!append_named(link, &htab->runpath_list, input, path)) return false;
  return true;
}

void _qel_elf_mark_relro_sections(qel *input) {
  elf_file_data *t = elf_tdata(input);
  const Elf_Internal_ProgramHeader *relro = nullptr;
  for (uint32_t i = 0; t->phdr && i < t->elf_header.e_phnum; i++)
    if (t->phdr[i].p_type == PT_GNU_RELRO) relro = &t->phdr[i];
  if (!relro) return;
  // `end` is exclusive. For a segment at 0x3000 of size 0x1000, a section at 0x3f00 of size 0x100
  // ends at 0x4000 and is marked; one of size 0x200 ends at 0x4100 and is not. The last test in
  // the loop rejects a section whose end wraps round.
  const uint64_t start = relro->p_vaddr, end = relro->p_vaddr + relro->p_memsz;
  for (asection *s = input->sections_first; s; s = s->next)
    if ((s->flags & SECTION_ALLOCATED) && s->vma >= start && s->vma + s->size <= end &&
        s->vma + s->size >= s->vma)
      s->flags |= SECTION_READ_ONLY;
}

bool _qel_elf_soname_loaded(const elf_linker_hash_table *htab, const char *soname) {
  for (const elf_loaded_entry *e = htab->loaded_list; e; e = e->next) {
    // Inputs with no stored soname are on the list too and can never match.
    const char *other = qel_elf_stored_soname(e->file);
    if (other && strcmp(other, soname) == 0) return true;
  }
  return false;
}

// ---- the as-needed snapshot ----

elf_as_needed_snapshot::~elf_as_needed_snapshot() { release(); }

// Clearing `htab_` makes taken() false and restore() do nothing, so the destructor may run this
// again after a restore.
void elf_as_needed_snapshot::release() {
  free(strings_);
  strings_ = nullptr;
  htab_ = nullptr;
}

// Copies the table's state and sets `htab_` last, so a take() that fails half-way leaves taken()
// false and a later restore() harmless.
bool elf_as_needed_snapshot::take(elf_linker_hash_table *htab) {
  qel_hash_table &table = htab->root.table;
  // The pool must exist now for its state to be kept.
  if (!htab->dynstr && !(htab->dynstr = _qel_elf_strpool_create())) return false;
  strings_ = _qel_elf_strpool_mark(htab->dynstr);
  if (!strings_) return false;
  // The byte itself is never used; its address marks how far the arena had grown, and restore()
  // frees back to it.
  arena_marker_ = object_pool_alloc(table.arena, 1);
  if (!arena_marker_) {
    free(strings_);
    strings_ = nullptr;
    return false;
  }
  // Both the array's address and its contents are kept, since the table may move to another array
  // if it grows during the trial.
  bucket_array_ = table.buckets;
  buckets_.assign(table.buckets, table.buckets + table.size);
  size_ = table.size;
  count_ = table.count;
  entry_size_ = table.entry_size;
  undefs_ = htab->root.undefs;
  undefs_tail_ = htab->root.undefs_tail;
  dynamic_sections_made_ = htab->dynamic_sections_made;
  entries_.clear();
  entry_bytes_.clear();
  entries_.reserve(table.count);
  entry_bytes_.reserve(size_t(table.count) * entry_size_);
  for (uint32_t i = 0; i < table.size; i++)
    for (qel_hash_entry *e = table.buckets[i]; e; e = e->next) {
      entries_.push_back(e);
      auto *bytes = reinterpret_cast<unsigned char *>(e);
      // Copies `entry_size_` bytes, not just the base struct, so the fields of the derived entry
      // are saved. The `next` pointer is among them, which is how restore() gets the chains back.
      entry_bytes_.insert(entry_bytes_.end(), bytes, bytes + entry_size_);
      auto *h = reinterpret_cast<qel_link_hash_entry *>(e);
      // The data of a common symbol lies outside its entry, behind a pointer, so the byte copy
      // above would miss it.
      if (h->kind == LINK_HASH_COMMON && h->u.c.p) commons_.emplace_back(h->u.c.p, *h->u.c.p);
    }
  htab_ = htab;
  return true;
}

void elf_as_needed_snapshot::restore() {
  if (!htab_) return;
  elf_linker_hash_table *htab = htab_;
  qel_hash_table &table = htab->root.table;
  // Entries added since take() drop out of the table here and in the copy below: neither the saved
  // buckets nor the saved chains lead to them.
  table.buckets = bucket_array_;
  std::copy(buckets_.begin(), buckets_.end(), table.buckets);
  table.size = size_;
  table.count = count_;
  htab->root.undefs = undefs_;
  htab->root.undefs_tail = undefs_tail_;
  _qel_elf_strpool_rewind(htab->dynstr, strings_);
  for (size_t i = 0; i < entries_.size(); i++) {
    auto *h = reinterpret_cast<qel_link_hash_entry *>(entries_[i]);
    // Whether a shared input referred to the name is a fact about the
    // inputs, not about this one: it stays.
    const uint8_t kept = h->flags & LINK_HASH_NONPLUGIN_REF_FROM_SHARED;
    memcpy(entries_[i], entry_bytes_.data() + i * entry_size_, entry_size_);
    h->flags = uint8_t((h->flags & ~LINK_HASH_NONPLUGIN_REF_FROM_SHARED) | kept);
  }
  // Writes through the addresses saved by take(), so it works even if the trial turned the common
  // symbol into another kind.
  for (auto &[where, saved] : commons_) *where = saved;
  // Dynamic sections made during the trial stay, and the table keeps
  // pointers to their linker symbols: their memory must stay too.
  if (!htab->dynamic_sections_made || dynamic_sections_made_)
    object_pool_free_to(table.arena, arena_marker_);
  release();
}

// ---- weak aliases and non-default versions ----

bool _qel_elf_link_weak_aliases(qel_link_info *link, elf_link_hash_entry **hashes,
                                uint64_t count, const std::vector<elf_link_hash_entry *> &weak) {
  if (weak.empty()) return true;
  std::vector<elf_link_hash_entry *> sorted;
  // Candidates are strong, non-function definitions. `hashes` may hold nulls and the same entry
  // more than once, and each entry is taken once.
  for (uint64_t i = 0; i < count; i++) {
    elf_link_hash_entry *h = hashes[i];
    if (h && h->root.kind == LINK_HASH_DEFINED &&
        !_qel_elf_link_type_is_function(link, h->type(), h->root.root.string) &&
        std::find(sorted.begin(), sorted.end(), h) == sorted.end())
      sorted.push_back(h);
  }
  // This order must agree with `before` below, value first and then section id, or the binary
  // search lands in the wrong place.
  std::sort(sorted.begin(), sorted.end(), [](elf_link_hash_entry *a, elf_link_hash_entry *b) {
    return elf_weak_alias_order(&a, &b) < 0;
  });
  auto before = [](const elf_link_hash_entry *a, qel_vma value, const asection *section) {
    if (a->root.u.def.value != value) return a->root.u.def.value < value;
    return a->root.u.def.section->id < section->id;
  };
  for (elf_link_hash_entry *h : weak) {
    if (!elf_entry_defined(h)) continue;
    const qel_vma value = h->root.u.def.value;
    const asection *section = h->root.u.def.section;
    // Finds the first candidate at the weak symbol's place. With values 0x10, 0x20, 0x20, 0x30 in
    // one section and a weak symbol at 0x20, `lo` is index 1 and `hi` becomes 3.
    auto lo = std::partition_point(sorted.begin(), sorted.end(), [&](elf_link_hash_entry *e) {
      return before(e, value, section);
    });
    auto hi = lo;
    while (hi != sorted.end() && (*hi)->root.u.def.value == value &&
           (*hi)->root.u.def.section == section)
      hi++;
    elf_link_hash_entry *strong = nullptr;
    // Walks back from `hi`, so the last candidate at that place wins, here index 2, and the symbol
    // is never paired with itself.
    for (auto it = hi; it != lo && !strong;) {
      --it;
      if (*it != h) strong = *it;
    }
    if (!strong) continue;
    h->flags |= ELF_LINK_IS_WEAK_ALIAS;
    // Aliases form a ring. A strong symbol without one first points to itself, then `h` is
    // inserted right after it: strong, h, strong. A second weak symbol h2 gives strong, h2, h,
    // strong.
    if (!strong->alias_or_hash.alias) strong->alias_or_hash.alias = strong;
    h->alias_or_hash.alias = strong->alias_or_hash.alias;
    strong->alias_or_hash.alias = h;
    // Both names stand for one object: dynamic together or not at all.
    if ((h->dynamic_index == -1) != (strong->dynamic_index == -1)) {
      elf_link_hash_entry *other = h->dynamic_index == -1 ? h : strong;
      if (!qel_elf_enter_dynamic_symbol(link, other)) return false;
    }
  }
  return true;
}

void _qel_elf_fold_nondefault_versions(qel_link_info *link, elf_link_hash_entry **hashes,
                                       uint64_t count,
                                       const std::vector<elf_link_hash_entry *> &versioned) {
  const elf_backend_data *bed = get_elf_backend_data(link->output_file);
  for (elf_link_hash_entry *v : versioned) {
    if (!elf_entry_defined(v)) continue;
    const char *name = v->root.root.string;
    const char *at = strchr(name, '@');
    if (!at) continue;
    // Cuts at the first '@', so "foo@V1" gives "foo". The lookup below is told not to create an
    // entry, so an unknown bare name is simply skipped.
    std::string bare(name, size_t(at - name));
    auto *h = reinterpret_cast<elf_link_hash_entry *>(
        qel_link_symbol_lookup(link->hash, bare.c_str(), false, false, false));
    if (!h || h == v || h->root.kind != v->root.kind ||
        h->root.u.def.section != v->root.u.def.section ||
        h->root.u.def.value != v->root.u.def.value)
      continue;
    _qel_elf_output_make_local(link, h, true);
    // The entry becomes indirect only after the comparison above has read its definition, and it
    // points to `v` before the merge step runs.
    h->root.kind = LINK_HASH_INDIRECT;
    h->root.u.i.link = &v->root;
    if (bed->merge_indirect_symbol)
      bed->merge_indirect_symbol(link, v, h);
    else
      _qel_elf_move_indirect_entry(link, v, h);
    // Slots that held the bare entry now name the versioned one, so later users of `hashes` need
    // not follow the indirection.
    for (uint64_t i = 0; i < count; i++)
      if (hashes[i] == h) hashes[i] = v;
  }
}
