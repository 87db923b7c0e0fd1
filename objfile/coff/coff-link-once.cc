// COMDAT groups of COFF sections in a link: the group name of a section
// and keeping one copy of each link-once section.
#include <cstring>

#include "objfile/coff/coff-internal.h"
#include "objfile/coff/coff-link-once.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-link.h"

namespace {

// Null both for a section without COFF data and for one whose data has no COMDAT record, so
// callers treat the two alike.
const coff_comdat_info *comdat_of(const asection *section) {
  const coff_section_data *data = coff_section_data_of(section);
  return data ? data->comdat : nullptr;
}

// A section may have no owner, so that is tested before the owner's flags are read.
bool is_plugin_input(const asection *section) {
  return section->owner && (section->owner->flags & FILE_PLUGIN_OBJECT);
}

bool sizes_must_match(const asection *section) {
  const flagword rule = section->flags & SECTION_LINK_DUPLICATES;
  return rule == SECTION_DUP_SAME_SIZE || rule == SECTION_DUP_SAME_CONTENTS;
}

}  // namespace

const char *coff_section_group_name(qel *file, const asection *section) {
  // The flavour is checked first because the section's private data is read as COFF data below.
  if (!file || file->target->flavour != FLAVOUR_COFF) return nullptr;
  const coff_comdat_info *comdat = comdat_of(section);
  return comdat ? comdat->name : nullptr;
}

const char *coff_link_once_key(const asection *section) {
  if (const coff_comdat_info *comdat = comdat_of(section)) return comdat->name;
  static constexpr char prefix[] = ".gnu.linkonce.";
  const char *name = section->name;
  // ".gnu.linkonce.t.foo" gives "foo", the same key as a COMDAT named foo. With no dot after the
  // prefix, as in ".gnu.linkonce.foo", the whole section name is the key.
  if (strncmp(name, prefix, sizeof prefix - 1) == 0) {
    if (const char *dot = strchr(name + sizeof prefix - 1, '.')) return dot + 1;
  }
  return name;
}

bool coff_duplicate_section_check(qel *, asection *section, qel_link_info *link) {
  // A section already sent to the absolute section has been discarded, so it is neither compared
  // nor recorded.
  if (section->output_section && qel_is_abs_section(section->output_section))
    return false;
  if (!(section->flags & SECTION_LINK_ONCE) || (section->flags & SECTION_IS_GROUP))
    return false;
  qel_section_already_linked_hash_entry *entry =
      qel_once_only_lookup(coff_link_once_key(section));
  if (!entry) {
    link->callbacks->fatal_message(link, "%P: already_linked_table: %E\n");
    return false;
  }
  // Sections of different kinds or names can share a key, so both are compared before two count as
  // copies. A plugin object on either side matches by key alone.
  const bool has_comdat = comdat_of(section) != nullptr;
  for (qel_section_already_linked *kept = entry->entry; kept; kept = kept->next) {
    asection *other = kept->section;
    if ((has_comdat == (comdat_of(other) != nullptr) &&
         strcmp(section->name, other->name) == 0) ||
        is_plugin_input(section) || is_plugin_input(other)) {
      // A kept copy from a plugin object is exempt from the size comparison.
      if (sizes_must_match(section) && !is_plugin_input(other) && section->size != other->size) {
        // An error that names both copies; the later one goes.
        link->callbacks->error_message(
            link, "%X%pB: duplicate section `%pA' has different size from the one in %pB\n",
            section->owner, section, other->owner);
        // kept_section leads to the surviving copy, and the absolute output section marks this one
        // as discarded.
        section->kept_section = other;
        section->output_section = QEL_ABS_SECTION;
        return true;
      }
      return _qel_resolve_duplicate_section(section, kept, link);
    }
  }
  // No copy was found, so this section is recorded for later ones to be compared with, and false
  // keeps it in the link.
  if (!qel_once_only_insert(entry, section))
    link->callbacks->fatal_message(link, "%P: already_linked_table: %E\n");
  return false;
}
