// The link-time merge of program properties: choosing the owner among the
// inputs, the properties the link itself adds (indirect external access,
// memory sealing, stack size), the pairwise merge of each input's list
// into the owner's by property class, and the owner's note contents.
#include "objfile/elf/elf-props-merge.h"

#include <cstring>
#include <vector>

#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-props-write.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace {

// Merges the program properties of a link's inputs into one input, the owner, and gives its note
// section the combined contents. The link routine picks the owner, adds properties requested by
// link options, then feeds a copy of each other input's list to the list merge. That merge first
// pairs the owner's properties with the input's, then considers what only the input has. Options,
// the back end's fix-ups and the removal of zero values come after all merging, because the note's
// size and bytes are computed from the final list. A null result means that no note was produced.
constexpr const char *NOTE_NAME = ".note.gnu.property";

qel *next_input(qel *file) { return static_cast<qel *>(file->link_next); }

bool is_and_set(uint32_t type) {
  return type >= GNU_PROPERTY_UINT32_AND_LO && type <= GNU_PROPERTY_UINT32_AND_HI;
}
bool is_or_set(uint32_t type) {
  return type >= GNU_PROPERTY_UINT32_OR_LO && type <= GNU_PROPERTY_UINT32_OR_HI;
}
bool is_processor(uint32_t type) {
  return type >= GNU_PROPERTY_LOPROC && type <= GNU_PROPERTY_HIPROC;
}

// An input whose properties take part: ELF, not a shared object, of the
// output's machine and class.
bool merging_input(qel *file, qel *output) {
  // The ELF test comes first because the back-end data read below exists for ELF files only.
  if (!qel_is_elf_file(file) || (file->flags & FILE_DYNAMIC_OBJECT))
    return false;
  const elf_backend_data *in = get_elf_backend_data(file);
  const elf_backend_data *out = get_elf_backend_data(output);
  return in->machine_number == out->machine_number &&
         in->class_info->address_bits == out->class_info->address_bits;
}

// Gives a file its own property note so that it can become the owner. Null is returned after the
// fatal message, and the caller then gives up the merge.
asection *make_note_section(qel_link_info *link, qel *file) {
  asection *s = qel_add_section_with_flags(
      file, NOTE_NAME,
      SECTION_ALLOCATED | SECTION_LOADED | SECTION_READ_ONLY | SECTION_DATA |
          SECTION_HAS_CONTENTS | SECTION_CONTENTS_IN_MEMORY);
  if (!s) {
    link->callbacks->fatal_message(link, "%P: failed to create %s\n",
                                   NOTE_NAME);
    return nullptr;
  }
  // The power is an exponent: 3 for 8-byte alignment, 2 for 4-byte.
  s->alignment_power = _qel_elf_property_alignment(file) == 8 ? 3 : 2;
  s->elf_type = SHT_NOTE;
  if (elf_section_info *data = elf_section_data(s))
    data->this_hdr.sh_type = SHT_NOTE;
  return s;
}

void discard(asection *s) {
  if (s) s->output_section = QEL_ABS_SECTION;
}

// Takes out the first node of the type without freeing it. Walking the links rather than the nodes
// makes removing the head no special case.
void unlink_type(elf_property_list **list, uint32_t type) {
  for (elf_property_list **at = list; *at; at = &(*at)->next)
    if ((*at)->property.pr_type == type) {
      *at = (*at)->next;
      return;
    }
}

bool writes_map(const qel_link_info *link) {
  return link->map_file && link->callbacks && link->callbacks->map_message;
}

// One owner property against the input's of the same type (or none);
// true when the owner's changed.
bool merge_pair(qel_link_info *link, qel *owner, qel *input, elf_property *p,
                elf_property *q) {
  const elf_backend_data *bed = get_elf_backend_data(owner);
  const uint32_t type = p->pr_type;
  // The back end decides processor-specific types first, and its answer is final.
  if (is_processor(type) && bed->merge_machine_property)
    return bed->merge_machine_property(link, owner, input, p, q);
  if (type == GNU_PROPERTY_NO_COPY_ON_PROTECTED ||
      type == GNU_PROPERTY_MEMORY_SEAL)
    return false;
  if (type == GNU_PROPERTY_STACK_SIZE) {
    // The largest stack size asked for wins; an input without one changes nothing.
    if (q && q->value > p->value) {
      p->value = q->value;
      return true;
    }
    return false;
  }
  if (is_and_set(type)) {
    // An AND property holds only if every input has it, so an input that lacks it removes it.
    if (!q) {
      p->pr_kind = property_remove;
      return true;
    }
    const uint64_t before = p->value;
    // Only bits set on both sides survive: 3 and 1 leave 1, while 2 and 1 leave 0, which removes
    // the property.
    p->value = uint32_t(p->value & q->value);
    if (p->value == 0) p->pr_kind = property_remove;
    return p->value != before || p->pr_kind == property_remove;
  }
  if (is_or_set(type)) {
    const uint64_t before = p->value;
    // Bits accumulate: 1 and 2 give 3. A missing input property adds nothing, and only a zero
    // result is removed.
    if (q) p->value = uint32_t(p->value | q->value);
    if (p->value == 0) p->pr_kind = property_remove;
    return p->value != before || p->pr_kind == property_remove;
  }
  QEL_INTERNAL_ERROR();
}

// Whether the owner takes over a property it lacks.
bool adopt(qel_link_info *link, qel *owner, qel *input, elf_property *q) {
  const elf_backend_data *bed = get_elf_backend_data(owner);
  const uint32_t type = q->pr_type;
  // The null owner property tells the hook that the owner has none.
  if (is_processor(type) && bed->merge_machine_property)
    return bed->merge_machine_property(link, owner, input, nullptr, q);
  if (type == GNU_PROPERTY_NO_COPY_ON_PROTECTED) {
    // Remembered on the owner because the link routine reads this flag at the very end to set
    // protected_data_rule.
    elf_tdata(owner)->flags |= ELF_HAS_NO_COPY_ON_PROTECTED;
    return true;
  }
  if (type == GNU_PROPERTY_STACK_SIZE || type == GNU_PROPERTY_MEMORY_SEAL)
    return true;
  if (is_or_set(type)) return q->value != 0;
  // The owner's lack of an AND property already settles the result as absent. This also stops one
  // removed by an earlier input from coming back with a later one.
  if (is_and_set(type)) return false;
  QEL_INTERNAL_ERROR();
}

}  // namespace

// Consumes `list`: nodes that match an owner property are unlinked in the first pass, so the
// second pass sees what is left. Callers must pass a list they can spare.
void elf_merge_gnu_property_list(qel_link_info *link, qel *owner, qel *input,
                                 elf_property_list **list) {
  elf_property_list **owner_list = &elf_tdata(owner)->properties;
  for (elf_property_list **at = owner_list; *at;) {
    elf_property &p = (*at)->property;
    // A property already marked as removed stays as it is. Its counterpart remains in the input's
    // list, and the second pass passes over it.
    if (p.pr_kind == property_remove) {
      at = &(*at)->next;
      continue;
    }
    elf_property_list *qnode = _qel_elf_property_lookup(*list, p.pr_type,
                                                        nullptr);
    elf_property *q = qnode ? &qnode->property : nullptr;
    if (qnode) unlink_type(list, p.pr_type);
    const bool was_number = p.pr_kind == property_number;
    // merge_pair overwrites the owner's value, and the map messages need the old one.
    const uint64_t before = p.value;
    const bool changed = merge_pair(link, owner, input, &p, q);
    if (p.pr_kind == property_remove) {
      if (writes_map(link)) {
        auto *cb = link->callbacks;
        if (was_number && q)
          cb->map_message(link,
                          "Removed property %W to merge %pB (0x%v) and %pB "
                          "(0x%v)\n",
                          (qel_vma)p.pr_type, owner, (qel_vma)before, input,
                          (qel_vma)q->value);
        else if (was_number)
          cb->map_message(link,
                          "Removed property %W to merge %pB (0x%v) and %pB "
                          "(not found)\n",
                          (qel_vma)p.pr_type, owner, (qel_vma)before, input);
        else if (q)
          cb->map_message(link, "Removed property %W to merge %pB and %pB\n",
                          (qel_vma)p.pr_type, owner, input);
        else
          cb->map_message(link,
                          "Removed property %W to merge %pB and %pB (not "
                          "found)\n",
                          (qel_vma)p.pr_type, owner, input);
      }
      *at = (*at)->next;
      continue;
    }
    if (changed && was_number && writes_map(link)) {
      if (q && (p.value != before || p.value != q->value))
        link->callbacks->map_message(
            link,
            "Updated property %W (0x%v) to merge %pB (0x%v) and %pB (0x%v)\n",
            (qel_vma)p.pr_type, (qel_vma)p.value, owner, (qel_vma)before,
            input, (qel_vma)q->value);
      else if (!q && p.value != before)
        link->callbacks->map_message(
            link,
            "Updated property %W (%v) to merge %pB (0x%v) and %pB (not "
            "found)\n",
            (qel_vma)p.pr_type, (qel_vma)p.value, owner, (qel_vma)before,
            input);
    }
    // Advances only past a kept node; after a removal *at already names the next one.
    at = &(*at)->next;
  }

  // What the input has and the owner lacks.
  for (elf_property_list *qnode = *list; qnode; qnode = qnode->next) {
    elf_property &q = qnode->property;
    elf_property_list *existing =
        _qel_elf_property_lookup(*owner_list, q.pr_type, nullptr);
    if (existing && existing->property.pr_type != q.pr_type) existing = nullptr;
    // The first pass consumed the counterparts of the owner's live properties, so meeting one here
    // means the lists are inconsistent.
    if (existing && existing->property.pr_kind != property_remove)
      QEL_INTERNAL_ERROR();
    if (!existing && adopt(link, owner, input, &q)) {
      // The fields are copied into a node obtained for the owner, because the input's node sits in
      // the caller's temporary vector and dies with it.
      elf_property *copy = _qel_elf_get_property(owner, q.pr_type, q.pr_datasz);
      copy->pr_datasz = q.pr_datasz;
      copy->value = q.value;
      copy->pr_kind = q.pr_kind;
      continue;
    }
    // What remains was refused by adopt and is worth a map line; properties the owner had marked
    // as removed get none.
    if (existing || !writes_map(link)) continue;
    if (q.pr_kind == property_number)
      link->callbacks->map_message(
          link, "Removed property %W to merge %pB (not found) and %pB (0x%v)\n",
          (qel_vma)q.pr_type, owner, input, (qel_vma)q.value);
    else
      link->callbacks->map_message(link,
                                   "Removed property %W to merge %pB and %pB\n",
                                   (qel_vma)q.pr_type, owner, input);
  }
}

qel *_qel_elf_link_merge_properties(qel_link_info *link) {
  qel *output = link->output_file;
  qel *owner = nullptr, *latest = nullptr;
  bool have_properties = false;
  // The owner is the first eligible input with both properties and a note section. Without one,
  // the loop runs to the end and `latest` is the last eligible input, the fallback that can be
  // given a new note.
  for (qel *f = link->input_files; f; f = next_input(f)) {
    if (!merging_input(f, output)) continue;
    latest = f;
    if (!elf_tdata(f)->properties) continue;
    have_properties = true;
    if (qel_section_named(f, NOTE_NAME)) {
      owner = f;
      break;
    }
  }

  if (link->indirect_extern_access > 0 && latest) {
    if (!owner) {
      if (!make_note_section(link, latest)) return nullptr;
      owner = latest;
    }
    elf_property *p = _qel_elf_get_property(owner, GNU_PROPERTY_1_NEEDED, 4);
    // A property of unknown kind has just been created and holds no value to keep; an existing one
    // keeps its other bits.
    if (p->pr_kind == property_unknown)
      p->value = GNU_PROPERTY_1_NEEDED_INDIRECT_EXTERN_ACCESS;
    else
      p->value |= GNU_PROPERTY_1_NEEDED_INDIRECT_EXTERN_ACCESS;
    p->pr_kind = property_number;
    have_properties = true;
  }

  if (link->flags & LINK_MEMORY_SEAL) {
    if (!owner && latest) {
      if (!make_note_section(link, latest)) return nullptr;
      owner = latest;
    }
    if (owner) {
      // The property has no data; its presence is the whole message.
      elf_property *p = _qel_elf_get_property(owner, GNU_PROPERTY_MEMORY_SEAL, 0);
      p->pr_kind = property_number;
      have_properties = true;
    }
  } else if (qel *from = owner ? owner : latest) {
    unlink_type(&elf_tdata(from)->properties, GNU_PROPERTY_MEMORY_SEAL);
  }

  // A requested stack size alone does not get past this point, so it creates no note.
  if (!have_properties) return nullptr;
  if (link->callbacks && link->callbacks->map_message) {
    link->callbacks->map_message(link, "\n");
    link->callbacks->map_message(link, "Merging program properties\n");
    link->callbacks->map_message(link, "\n");
  }

  const unsigned machine = get_elf_backend_data(output)->machine_number;
  for (qel *f = link->input_files; f; f = next_input(f)) {
    // The owner must not be merged with itself, and shared, linker-created and plugin inputs have
    // no say in the result.
    if (f == owner ||
        (f->flags & (FILE_DYNAMIC_OBJECT | FILE_LINKER_CREATED |
                     FILE_PLUGIN_INPUT)))
      continue;
    // An input without a usable list still goes through the merge with an empty one, since its
    // lack of an AND property has to remove that property from the owner.
    const bool has_list = qel_is_elf_file(f) && elf_tdata(f)->properties &&
                          get_elf_backend_data(f)->machine_number == machine;
    // The merge takes nodes out of the list it is given: give it copies, so
    // that the input keeps what it read.
    std::vector<elf_property_list> copies;
    for (elf_property_list *n = has_list ? elf_tdata(f)->properties : nullptr;
         n; n = n->next)
      copies.push_back(*n);
    // Links are set only after the vector is complete: push_back may move the elements, and the
    // copied pointers still lead into the input's own list.
    for (size_t i = 0; i < copies.size(); ++i)
      copies[i].next = i + 1 < copies.size() ? &copies[i + 1] : nullptr;
    elf_property_list *list = copies.empty() ? nullptr : &copies[0];
    if (owner) elf_merge_gnu_property_list(link, owner, f, &list);
    // The input's note is dropped, as the owner's note now speaks for it.
    if (has_list) discard(qel_section_named(f, NOTE_NAME));
  }

  if (!owner) return nullptr;
  asection *note = qel_section_named(owner, NOTE_NAME);
  if (!note) {
    _qel_assertion_failed(__FILE_NAME__, __LINE__);
    return nullptr;
  }
  elf_property_list **list = &elf_tdata(owner)->properties;
  const unsigned alignment = _qel_elf_property_alignment(owner);

  if (link->stack_size > 0) {
    elf_property *p =
        _qel_elf_get_property(owner, GNU_PROPERTY_STACK_SIZE, alignment);
    // The link's stack size acts as a minimum: a larger merged value stays.
    if (p->pr_kind == property_unknown || p->value < uint64_t(link->stack_size))
      p->value = uint64_t(link->stack_size);
    p->pr_kind = property_number;
  } else if (!*list) {
    discard(note);
    return nullptr;
  }

  const elf_backend_data *out_bed = get_elf_backend_data(output);
  // The back end may change the list, so this comes before zero values are dropped and the note is
  // sized.
  if (out_bed->fix_properties) out_bed->fix_properties(link, list);

  // At 0 the bit is cleared from the result. Below 0 the inputs decide: if the merged property has
  // the bit, the setting becomes 1 and the last step of this routine acts on it.
  if (link->indirect_extern_access <= 0) {
    elf_property_list *n =
        _qel_elf_property_lookup(*list, GNU_PROPERTY_1_NEEDED, nullptr);
    if (n && n->property.pr_type == GNU_PROPERTY_1_NEEDED) {
      if (link->indirect_extern_access == 0)
        n->property.value &= ~uint64_t(GNU_PROPERTY_1_NEEDED_INDIRECT_EXTERN_ACCESS);
      else if (n->property.value & GNU_PROPERTY_1_NEEDED_INDIRECT_EXTERN_ACCESS)
        link->indirect_extern_access = 1;
    }
  }

  for (elf_property_list **at = list; *at;) {
    const elf_property &p = (*at)->property;
    // Zero-valued numbers say nothing and are dropped, including one just emptied by clearing its
    // bit. Properties without data are kept, as they are always zero, and processor types are left
    // to the back end.
    if (!is_processor(p.pr_type) && p.pr_datasz != 0 &&
        p.pr_kind == property_number && p.value == 0)
      *at = (*at)->next;
    else
      at = &(*at)->next;
  }
  if (!*list) {
    discard(note);
    return nullptr;
  }

  // Size and contents must come from the same unchanged list and alignment, since the buffer is
  // exactly this large.
  const uint64_t size = qel_elf_property_list_note_size(*list, alignment);
  auto *buffer = static_cast<qel_byte *>(qel_arena_alloc(owner, size));
  if (!buffer) return nullptr;
  elf_write_gnu_properties(link, owner, buffer, *list, size, alignment);
  note->size = size;
  note->contents = buffer;
  // The buffer belongs to the owner's arena, so it must not be released as a separate heap block.
  note->contents_in_arena = 1;
  note->flags |= SECTION_CONTENTS_IN_MEMORY;
  if (elf_section_info *data = elf_section_data(note))
    data->this_hdr.contents = buffer;

  if (elf_tdata(owner)->flags & ELF_HAS_NO_COPY_ON_PROTECTED)
    link->protected_data_rule = 0;
  // Also true when the setting was switched on above from the inputs' properties, which is why
  // this test has to come last.
  if (link->indirect_extern_access > 0) {
    link->protected_data_rule = 0;
    link->needed_1_features = 2;
  }
  return owner;
}
