// Once-only sections: the process-wide table of link-once section names
// and the rules that keep one copy of a section and drop its duplicates.
#include <cstdlib>
#include <cstring>

#include "objfile/qel-core.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"
#include "objfile/qel-util.h"

namespace {

// Records the first link-once section seen under each name and judges later ones against it. The
// generic check looks a section up by name; an empty list means it is the first, so it is recorded
// and kept, and otherwise the resolver decides. Both return true when the new section was dropped
// and false when it stays. The table is shared by the whole process, so it must be initialised
// before the first lookup and released after the last.
qel_hash_table already_linked_table;

// Allocates the entry only when the caller passes null. The list head must start null, because the
// check reads a non-null head as a name already seen.
qel_hash_entry *once_only_new_entry(qel_hash_entry *entry,
                                    qel_hash_table *table, const char *) {
  if (!entry) {
    entry = static_cast<qel_hash_entry *>(qel_hash_alloc(
        table, sizeof(qel_section_already_linked_hash_entry)));
    if (!entry) return nullptr;
  }
  reinterpret_cast<qel_section_already_linked_hash_entry *>(entry)->entry =
      nullptr;
  return entry;
}

void drop(asection *s, asection *kept) {
  s->kept_section = kept;
  s->output_section = QEL_ABS_SECTION;
}

bool is_plugin_object(const asection *s) {
  return s->owner && (s->owner->flags & FILE_PLUGIN_OBJECT);
}

}  // namespace

bool qel_once_only_init() {
  return qel_hash_init_sized(&already_linked_table, once_only_new_entry,
                             sizeof(qel_section_already_linked_hash_entry),
                             42);
}

qel_section_already_linked_hash_entry *qel_once_only_lookup(const char *name) {
  return reinterpret_cast<qel_section_already_linked_hash_entry *>(
      qel_hash_find(&already_linked_table, name, true, false));
}

// Pushes the section on the front of the entry's list. False means there was no memory, and the
// list is then unchanged.
bool qel_once_only_insert(qel_section_already_linked_hash_entry *entry,
                          asection *section) {
  auto *node = static_cast<qel_section_already_linked *>(
      qel_hash_alloc(&already_linked_table, sizeof(qel_section_already_linked)));
  if (!node) return false;
  node->section = section;
  node->next = entry->entry;
  entry->entry = node;
  return true;
}

void qel_once_only_walk(bool (*operation)(qel_hash_entry *, void *),
                        void *data) {
  qel_hash_walk(&already_linked_table, operation, data);
}

void qel_once_only_release() { qel_hash_release(&already_linked_table); }

bool _qel_resolve_duplicate_section(asection *s,
                                    qel_section_already_linked *kept_node,
                                    qel_link_info *link) {
  asection *k = kept_node->section;
  const qel_link_callback_table *cb = link->callbacks;
  static const char different_size[] =
      "%pB: duplicate section `%pA' has different size\n";
  static const char unreadable[] =
      "%pB: could not read contents of section `%pA'\n";
  switch (s->flags & SECTION_LINK_DUPLICATES) {
    case SECTION_DUP_DISCARD:
      // The recorded copy came from a plugin object and this one from the plugin's output, so this
      // one takes over the table node and stays in the link.
      if (s->owner && s->owner->state.plugin_output && is_plugin_object(k)) {
        kept_node->section = s;
        return false;
      }
      break;
    case SECTION_DUP_ONE_ONLY:
      cb->error_message(link, "%pB: ignoring duplicate section `%pA'\n",
                        s->owner, s);
      break;
    case SECTION_DUP_SAME_SIZE:
      if (!is_plugin_object(k) && s->size != k->size)
        cb->error_message(link, different_size, s->owner, s);
      break;
    case SECTION_DUP_SAME_CONTENTS: {
      if (is_plugin_object(k)) break;
      if (s->size != k->size) {
        cb->error_message(link, different_size, s->owner, s);
        break;
      }
      // The sizes are equal from here on, so zero leaves nothing to compare and memcmp below may
      // use either size.
      if (s->size == 0) break;
      const bool s_has = s->flags & SECTION_HAS_CONTENTS;
      const bool k_has = k->flags & SECTION_HAS_CONTENTS;
      if (!s_has && !k_has) break;
      if (!s_has) {
        cb->error_message(link, unreadable, s->owner, s);
        break;
      }
      // Both start null because b is never read when the first read fails or k has no contents,
      // and free accepts null.
      qel_byte *a = nullptr, *b = nullptr;
      if (!qel_malloc_and_get_section(s->owner, s, &a)) {
        cb->error_message(link, unreadable, s->owner, s);
      } else if (!k_has || !qel_malloc_and_get_section(k->owner, k, &b)) {
        cb->error_message(link, unreadable, k->owner, k);
      } else if (memcmp(a, b, s->size) != 0) {
        cb->error_message(
            link, "%pB: duplicate section `%pA' has different contents\n",
            s->owner, s);
      }
      free(a);
      free(b);
      break;
    }
  }
  // A mismatch is reported but does not save the section: sizes 16 and 24 under
  // SECTION_DUP_SAME_SIZE give a message, then s is dropped.
  drop(s, k);
  return true;
}

bool _qel_generic_duplicate_section_check(qel *, asection *section,
                                          qel_link_info *link) {
  if (!(section->flags & SECTION_LINK_ONCE) ||
      (section->flags & SECTION_IS_GROUP))
    return false;
  qel_section_already_linked_hash_entry *entry =
      qel_once_only_lookup(section->name);
  // fatal_message does not return, so entry is non-null below.
  if (!entry) link->callbacks->fatal_message(link, "%P: already_linked_table: %E\n");
  if (entry->entry) return _qel_resolve_duplicate_section(section, entry->entry, link);
  if (!qel_once_only_insert(entry, section))
    link->callbacks->fatal_message(link, "%P: already_linked_table: %E\n");
  return false;
}
