// Archive searching of the generic linker: passes over the archive's
// index that load the members defining a symbol the link still lacks,
// repeated until a pass adds no new undefined symbol, and the generic
// check that decides whether one member is needed.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "objfile/qel-archive.h"
#include "objfile/qel-core.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"

namespace {

// One index entry's member, named by its header position or (for an index
// built in memory) by its record.
struct member_key {
  file_ptr position = -1;
  qel *record = nullptr;
  bool operator==(const member_key &o) const {
    return position == o.position && record == o.record;
  }
};

member_key key_of(const qel_archive_index_entry &e, bool in_memory) {
  member_key k;
  if (in_memory)
    k.record = e.member;
  else
    k.position = e.position;
  return k;
}

// The link-table entry an index name stands for, or NULL.
qel_link_hash_entry *index_entry_symbol(qel_link_info *link,
                                        const char *name) {
  qel_link_hash_entry *h =
      qel_link_symbol_lookup(link->hash, name, false, false, true);
  if (!h && link->automatic_import && strncmp(name, "__imp_", 6) == 0)
    h = qel_link_symbol_lookup(link->hash, name + 6, false, false, true);
  return h;
}

}  // namespace

bool _qel_link_archive_ensure_index(qel *archive, bool *empty) {
  *empty = false;
  if (archive->state.has_index) return true;
  qel_set_error(QEL_E_OK);
  qel *first = qel_next_archive_member(archive, nullptr);
  if (!first) {
    // Only the end of the members means an empty archive; a damaged first
    // header is a failure.
    if (qel_last_error() != QEL_E_NO_MORE_MEMBERS &&
        qel_last_error() != QEL_E_OK)
      return false;
    *empty = true;
    return true;
  }
  return _qel_index_mapless_archive(archive, first);
}

qel_archive_data *_qel_link_archive_passes_start(
    qel *archive, std::unique_ptr<bool[]> *included, bool *ok) {
  *ok = true;
  bool empty = false;
  if (!_qel_archive_check_members(archive) ||
      !_qel_link_archive_ensure_index(archive, &empty)) {
    *ok = false;
    return nullptr;
  }
  if (empty) return nullptr;
  qel_archive_data *data = qel_archive_data_of(archive);
  if (!data || data->index_count == 0) return nullptr;
  included->reset(new (std::nothrow) bool[data->index_count]());
  if (!*included) {
    qel_set_error(QEL_E_NO_MEMORY);
    *ok = false;
    return nullptr;
  }
  return data;
}

bool _qel_link_search_archive(
    qel *archive, qel_link_info *link,
    bool (*member_check)(qel *member, qel_link_info *link,
                         qel_link_hash_entry *entry, const char *name,
                         bool *needed)) {
  std::unique_ptr<bool[]> included;
  bool ok = true;
  qel_archive_data *data = _qel_link_archive_passes_start(archive, &included, &ok);
  if (!data) return ok;
  const uint64_t count = data->index_count;
  const bool in_memory = data->flags & QEL_ARCHIVE_INDEX_IN_MEMORY;
  qel_link_symbol_table *table = link->hash;

  bool again = true;
  while (again) {
    again = false;
    member_key last;           // the member checked last in this pass
    bool last_needed = false;  // ... and whether it was loaded
    bool have_last = false;
    for (uint64_t i = 0; i < count; i++) {
      const qel_archive_index_entry &e = data->index[i];
      const member_key key = key_of(e, in_memory);
      if (included[i]) continue;
      if (have_last && key == last) {
        // The member was looked at for an earlier entry of this pass.
        if (last_needed) included[i] = true;
        continue;
      }
      if (!e.name) {
        qel_set_error(QEL_E_BAD_ARCHIVE);
        return false;
      }
      qel_link_hash_entry *h = index_entry_symbol(link, e.name);
      if (!h) continue;
      if (h->kind == LINK_HASH_UNDEFWEAK) continue;
      if (h->kind != LINK_HASH_UNDEFINED && h->kind != LINK_HASH_COMMON) {
        included[i] = true;  // defined already: never needed for it
        continue;
      }
      qel *member = in_memory ? e.member
                              : _qel_member_at_position(archive, e.position,
                                                        link);
      if (!member || !qel_identify_format(member, FORMAT_OBJECT)) {
        if (member && qel_last_error() == QEL_E_OK)
          qel_set_error(QEL_E_WRONG_FORMAT);
        return false;
      }
      qel_link_hash_entry *tail = table->undefs_tail;
      bool needed = false;
      if (!member_check(member, link, h, e.name, &needed)) return false;
      have_last = true;
      last = key;
      last_needed = needed;
      if (!needed) continue;
      // This entry and the entries of the same member just before it.
      for (uint64_t j = i + 1;
           j-- > 0 && key_of(data->index[j], in_memory) == key;)
        included[j] = true;
      if (table->undefs_tail != tail) again = true;
    }
  }
  return true;
}

bool _qel_generic_check_archive_member(qel *member, qel_link_info *link,
                                       qel_link_hash_entry *, const char *,
                                       bool *needed) {
  *needed = false;
  if (!qel_link_load_symbols(member)) return false;
  for (uint32_t i = 0; i < member->symbol_count; i++) {
    asymbol *p = member->output_symbols[i];
    const bool common = p->section->flags & SECTION_COMMON;
    if (!common &&
        !(p->flags & (SYMBOL_GLOBAL | SYMBOL_INDIRECT | SYMBOL_WEAK)))
      continue;
    qel_link_hash_entry *h =
        qel_link_symbol_lookup(link->hash, p->name, false, false, true);
    if (!h || (h->kind != LINK_HASH_UNDEFINED && h->kind != LINK_HASH_COMMON))
      continue;
    if (!common || (h->kind == LINK_HASH_UNDEFINED && !h->u.undef.file)) {
      *needed = true;
      qel *add = member;
      if (!link->callbacks->on_archive_member(link, member, p->name, &add))
        return false;
      return add->target->add_link_symbols(add, link);
    }
    if (h->kind == LINK_HASH_UNDEFINED) {
      // A common definition meets an undefined reference: the entry
      // becomes common without loading the member, its section made in
      // the referring file.
      qel *referrer = h->u.undef.file;
      h->u.c.p = nullptr;
      if (!_qel_link_set_common(link, referrer, h, p->section, p->value)) {
        h->u.undef.file = referrer;
        return false;
      }
      h->kind = LINK_HASH_COMMON;
    } else if (p->value > h->u.c.size) {
      h->u.c.size = p->value;
    }
  }
  return true;
}
