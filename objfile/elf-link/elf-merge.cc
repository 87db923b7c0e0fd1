// Merged sections: every mergeable input section of a link joins a group
// of compatible sections; a group's distinct entities (constants, or
// strings with tails shared) become the contents of its first section, the
// representative, and every offset into a member is translated into it.
#include "objfile/elf-link/elf-merge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-hooks.h"
#include "objfile/qel-section.h"
#include "objfile/qel-util.h"

namespace {

// One distinct entity, shared by every input offset whose bytes equal it. The map of each input
// section points here, so an entry stays allocated after it becomes a suffix and leaves the output
// list.
struct merge_entry {
  uint32_t length;     // with the terminating entity for strings
  uint32_t alignment;  // bytes; 0 once it became a suffix of another
  // The two members share storage. For strings, longer is valid only between the suffix search and
  // the final offset pass of merge_strings, which reads it before writing offset.
  union {
    qel_vma offset;       // output offset
    merge_entry *longer;  // the entity it is a suffix of
  } u;
  merge_entry *next;  // order of first appearance
  std::vector<qel_byte> bytes;
};

// Open-addressed hash table plus a list in order of first appearance. The list later drops
// suffixes, so the entities vector is what lets the destructor free them too. slot_count must stay
// a power of two because slots are found by masking.
struct merge_table {
  std::vector<merge_entry *> entities;  // owner of the entities
  merge_entry *first = nullptr, *last = nullptr;
  uint32_t entity_size;
  bool strings;
  uint32_t slot_count = 8192;
  std::vector<uint64_t> keys;  // hash << 32 | length; length 0 = empty
  std::vector<merge_entry *> values;
  ~merge_table() {
    for (merge_entry *e : entities) delete e;
  }
};

struct merge_input;
// The first input on the chain is the representative. tail points at the link to fill next, so
// inputs are appended in the order they were added.
struct merge_group {
  merge_group *next;
  merge_input *chain;
  merge_input **tail;
  merge_table *table;
};

// Translation data for one input section. map_offsets and map_entities run in parallel and ascend
// by input offset; offset_count leaves out their closing sentinel.
struct merge_input {
  merge_input *next;
  asection *section;
  merge_group *group;
  asection *representative;
  merge_entry *first_entity;  // on the representative only
  uint32_t offset_count;
  std::vector<uint32_t> map_offsets;  // input offsets, then a sentinel
  std::vector<merge_entry *> map_entities;
  std::vector<qel_vma> map_targets;  // output offsets once prepared
  std::vector<uint32_t> low_bounds;
  int lookup_state;  // 0 not prepared, 1 prepared without bounds, 2 ready
};

// link_info is untyped, so its kind is checked before the cast. Null means the section is not
// merged and its offsets stay as they are.
merge_input *input_of(const asection *s) {
  return s->link_info_kind == LINK_INFO_MERGED
             ? static_cast<merge_input *>(s->link_info)
             : nullptr;
}

void forget(asection *s) {
  QEL_ASSERT(s->link_info_kind == LINK_INFO_MERGED);
  s->link_info = nullptr;
  s->link_info_kind = LINK_INFO_NONE;
}

uint32_t load32(const qel_byte *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
         uint32_t(p[3]) << 24;
}

uint32_t mix(uint64_t r) { return uint32_t(r) ^ uint32_t(r >> 32); }

// ---- the entity table ----

merge_entry *find_or_add(merge_table &t, const qel_byte *bytes,
                         uint32_t length, uint32_t hash, uint32_t alignment) {
  // The slots are allocated at the first insertion, so a group whose sections are all dropped
  // costs no table.
  if (t.keys.empty()) {
    t.keys.assign(t.slot_count, 0);
    t.values.assign(t.slot_count, nullptr);
  }
  const uint64_t key = uint64_t(hash) << 32 | length;
  uint32_t slot = hash & (t.slot_count - 1);
  while (t.keys[slot] != 0) {
    merge_entry *e = t.values[slot];
    // Equal keys imply equal lengths, so memcmp stays within the stored bytes; it is still needed
    // because different contents can share a hash.
    if (t.keys[slot] == key && memcmp(e->bytes.data(), bytes, length) == 0) {
      // A shared copy has to suit its strictest user, so the alignment only ever rises here.
      if (e->alignment < alignment) e->alignment = alignment;
      return e;
    }
    slot = (slot + 1) & (t.slot_count - 1);
  }
  // Keeps the table at most about two thirds full, which also guarantees that probing meets an
  // empty slot. With 8192 slots the limit is 8192 / 3 * 2 = 5460 entities; the next one doubles
  // the table.
  if (t.entities.size() + 1 > t.slot_count / 3 * 2) {
    uint32_t slots = t.slot_count;
    while (t.entities.size() + 1 > slots / 3 * 2) {
      if (slots >= (uint32_t(1) << 31)) return nullptr;
      slots *= 2;
    }
    std::vector<uint64_t> keys(slots, 0);
    std::vector<merge_entry *> values(slots, nullptr);
    for (uint32_t i = 0; i < t.slot_count; i++) {
      if (t.keys[i] == 0) continue;
      // The hash is kept in the upper half of the key, so entries move without their bytes being
      // hashed again.
      uint32_t s = uint32_t(t.keys[i] >> 32) & (slots - 1);
      while (keys[s] != 0) s = (s + 1) & (slots - 1);
      keys[s] = t.keys[i];
      values[s] = t.values[i];
    }
    t.keys.swap(keys);
    t.values.swap(values);
    t.slot_count = slots;
    // The slot found earlier belongs to the old mask and layout, so the probe is repeated in the
    // larger table.
    slot = hash & (slots - 1);
    while (t.keys[slot] != 0) slot = (slot + 1) & (slots - 1);
  }
  auto *e = new merge_entry{length, alignment, {0}, nullptr,
                            std::vector<qel_byte>(bytes, bytes + length)};
  t.entities.push_back(e);
  t.keys[slot] = key;
  t.values[slot] = e;
  if (t.last)
    t.last->next = e;
  else
    t.first = e;
  t.last = e;
  return e;
}

// ---- recording one section ----

bool record_section(qel *output, merge_input *in) {
  asection *s = in->section;
  merge_table &t = *in->group->table;
  const uint32_t entity = t.entity_size;
  const qel_size_type size = s->size;
  // The extra zero entity terminates a last string that has no terminator of its own in the
  // section.
  std::vector<qel_byte> buffer(size + (t.strings ? entity : 0), 0);
  qel_byte *contents = buffer.data();
  if (!qel_read_whole_section(s->owner, s, &contents)) return false;
  // The size of the representative is later overwritten with the merged size. rawsize keeps the
  // input size, against which lookups check their offsets.
  s->rawsize = size;
  const uint32_t max_alignment = uint32_t(1) << s->alignment_power;
  for (qel_size_type offset = 0; offset < size;) {
    const qel_byte *p = buffer.data() + offset;
    qel_size_type room = buffer.size() - offset;
    uint32_t length = entity;
    if (t.strings) {
      if (entity == 1) {
        length = uint32_t(strnlen(reinterpret_cast<const char *>(p), room)) + 1;
      } else {
        length = 0;
        // Wide strings end only at a whole entity of zeros on an entity boundary; zero bytes
        // inside or across characters do not count.
        while (length + entity <= room) {
          bool zero = std::all_of(p + length, p + length + entity,
                                  [](qel_byte b) { return b == 0; });
          length += entity;
          if (zero) break;
        }
      }
    }
    if (length > room) length = uint32_t(room);
    // The lowest set bit of the offset is the alignment the entity really had. In a section
    // aligned to 8, offset 12 gives 4, offset 24 gives 8, and offset 16 gives 16, which is capped
    // to 8. Offset 0 has no set bit and takes the section's alignment.
    uint32_t alignment = uint32_t(offset & -offset);
    if (offset == 0 || alignment > max_alignment) alignment = max_alignment;
    merge_entry *e =
        find_or_add(t, p, length, _qel_merge_hash(p, length), alignment);
    if (!e) return false;
    in->map_offsets.push_back(uint32_t(offset));
    in->map_entities.push_back(e);
    offset += length;
  }
  in->offset_count = uint32_t(in->map_offsets.size());
  // The sentinel marks the end of the input and has no entity; offset_count was taken before it,
  // so searches stop short of it.
  in->map_offsets.push_back(uint32_t(size));
  in->map_entities.push_back(nullptr);
  in->map_offsets.shrink_to_fit();
  in->map_entities.shrink_to_fit();
  (void)output;
  return true;
}

// Compares from the last byte backwards, with the shorter first on a tie. Strings with a common
// ending thus become neighbours: "bc" sorts just before "abc". Callers have already taken the
// terminator off the lengths.
int compare_tail(const merge_entry *a, const merge_entry *b) {
  uint32_t n = std::min(a->length, b->length);
  const qel_byte *pa = a->bytes.data() + a->length;
  const qel_byte *pb = b->bytes.data() + b->length;
  for (uint32_t i = 0; i < n; i++) {
    qel_byte x = *--pa, y = *--pb;
    if (x != y) return x < y ? -1 : 1;
  }
  return a->length < b->length ? -1 : a->length > b->length ? 1 : 0;
}

// Usable only when both entries have the same alignment. A suffix can share storage only if the
// lengths differ by a multiple of that alignment, so strings are first grouped by length modulo
// alignment and candidates end up adjacent.
int compare_tail_aligned(const merge_entry *a, const merge_entry *b) {
  uint32_t mask = a->alignment - 1;
  uint32_t x = a->length & mask, y = b->length & mask;
  if (x != y) return x < y ? -1 : 1;
  return compare_tail(a, b);
}

qel_vma align_up(qel_vma v, qel_vma alignment) {
  return alignment ? (v + alignment - 1) / alignment * alignment : v;
}

// Lays out the strings of a group, storing those that end another string inside the longer one. It
// sorts by tail, marks suffixes, places the remaining strings in order of first appearance, and
// then derives the suffix offsets.
void merge_strings(merge_table &t, asection *representative) {
  const uint32_t entity = t.entity_size;
  std::vector<merge_entry *> array;
  // Holds -2 before the first entry, the alignment while all entries agree, and -1 once they
  // differ.
  int64_t common = -2;
  for (merge_entry *e = t.first; e; e = e->next) {
    if (e->alignment == 0) continue;
    // The terminator is the same for all strings and is left out of the sort. Each length gets it
    // back in the backward walk below, the last entry's just before that walk starts.
    e->length -= entity;
    array.push_back(e);
    if (common == -2)
      common = e->alignment;
    else if (common != e->alignment)
      common = -1;
  }
  if (common > int64_t(entity))
    std::sort(array.begin(), array.end(), [](merge_entry *a, merge_entry *b) {
      return compare_tail_aligned(a, b) < 0;
    });
  else
    std::sort(array.begin(), array.end(), [](merge_entry *a, merge_entry *b) {
      return compare_tail(a, b) < 0;
    });
  if (!array.empty()) {
    merge_entry *candidate = array.back();
    candidate->length += entity;
    for (size_t i = array.size() - 1; i-- > 0;) {
      merge_entry *e = array[i];
      e->length += entity;
      // The suffix must start at an address that meets its own alignment. "bc" with its terminator
      // has length 3 and "abc" has 4, so the difference of 1 is fine for alignment 1 but rules out
      // sharing for alignment 2.
      if (candidate->alignment >= e->alignment &&
          (candidate->length - e->length) % e->alignment == 0 &&
          e->length < candidate->length &&
          memcmp(candidate->bytes.data() + candidate->length - e->length,
                 e->bytes.data(), e->length) == 0) {
        // candidate stays the same after a match, so longer refers to an entity with its own place
        // in the output, not to another suffix.
        e->u.longer = candidate;
        e->alignment = 0;
      } else {
        candidate = e;
      }
    }
  }
  qel_vma end = 0;
  merge_entry **link = &t.first;
  t.last = nullptr;
  std::vector<merge_entry *> suffixes;
  for (merge_entry *e = t.first; e; e = e->next) {
    // Suffixes are unlinked from the list, which afterwards holds just the entities that
    // _qel_write_merged_section has to write.
    if (e->alignment == 0) {
      suffixes.push_back(e);
      continue;
    }
    end = align_up(end, e->alignment);
    e->u.offset = end;
    end += e->length;
    *link = e;
    link = &e->next;
    t.last = e;
  }
  *link = nullptr;
  // This needs a second pass because a suffix may appear in the input before the longer string,
  // whose offset is then not yet known. With "abc" at 16, "bc" lands at 16 + (4 - 3) = 17.
  for (merge_entry *e : suffixes) {
    merge_entry *longer = e->u.longer;
    e->alignment = longer->alignment;
    e->u.offset = longer->u.offset + (longer->length - e->length);
  }
  representative->size = end;
}

// Fills the group's table from all its inputs, assigns output offsets and gives the merged size to
// the representative. It must run after the whole group is collected, since later inputs can add
// entities, raise alignments or supply longer strings.
void merge_group_now(qel *output, merge_group *g) {
  qel_vma unit = 1;
  for (merge_input *in = g->chain; in; in = in->next) {
    asection *s = in->section;
    // A section that is excluded or fails to record loses its merge link, so later lookups leave
    // its offsets untranslated.
    if ((s->flags & SECTION_EXCLUDED) || !record_section(output, in)) {
      forget(s);
      continue;
    }
    // unit stays nonzero only while each recorded size is a multiple of the section alignment. The
    // merged size is then padded the same way: with alignment 4 and inputs of 8 and 12 bytes, an
    // end of 10 becomes 12.
    if (unit != 0) {
      unit = qel_vma(1) << s->alignment_power;
      if ((s->size / qel_octets_per_byte_of(s->owner, s)) % unit != 0) unit = 0;
    }
  }
  merge_table &t = *g->table;
  asection *representative = g->chain->section;
  merge_input *rep = g->chain;
  if (t.first) {
    if (t.strings) {
      merge_strings(t, representative);
    } else {
      qel_vma end = 0;
      for (merge_entry *e = t.first; e; e = e->next) {
        end = align_up(end, e->alignment);
        e->u.offset = end;
        end += e->length;
      }
      representative->size = end;
    }
    QEL_ASSERT(rep->first_entity == nullptr);
    rep->first_entity = t.first;
  }
  if (unit != 0) representative->size = align_up(representative->size, unit);
  // The contents of the other members now live in the representative, so they are excluded from
  // output. Sections that were forgotten above are passed over.
  for (merge_input *in = g->chain->next; in; in = in->next)
    if (in->section->link_info_kind == LINK_INFO_MERGED)
      in->section->flags |= SECTION_EXCLUDED | SECTION_KEEP;
}

bool worth_merging(const asection *s) {
  const qel_size_type entity = s->entity_size;
  if (!(s->flags & SECTION_HAS_CONTENTS) || (s->flags & SECTION_EXCLUDED))
    return false;
  // Offsets are stored in 32 bits, hence the size limit. Relocations would change the bytes after
  // comparison, so sections that have them are left out, as are sizes that do not split into whole
  // entities.
  if (s->size == 0 || s->size >= (qel_size_type(1) << 32) || entity == 0 ||
      s->reloc_count != 0 || s->size % entity != 0)
    return false;
  unsigned int power =
      s->alignment_power * qel_octets_per_byte_of(s->owner, s);
  if (power > 31) return false;
  const qel_size_type a = qel_size_type(1) << power;
  const bool strings = s->flags & SECTION_MERGE_STRINGS;
  // Constants must be at least as large as the alignment, while strings may be smaller if their
  // entity size is a power of two. An entity larger than the alignment must be a multiple of it:
  // 12 with alignment 4 passes, 6 with alignment 4 does not.
  if (!(entity >= a || (strings && (entity & (entity - 1)) == 0))) return false;
  return a >= entity || entity % a == 0;
}

constexpr flagword MERGE_KIND = SECTION_MERGEABLE | SECTION_MERGE_STRINGS;

// Puts a section into the group it is compatible with, or a new one. True also covers sections
// left unmerged as unsuitable; false means memory ran out.
bool add_merge_section(qel *output, qel_link_info *link, asection *s) {
  if ((output->flags & FILE_DYNAMIC_OBJECT) ||
      !(s->flags & SECTION_MERGEABLE))
    QEL_INTERNAL_ERROR();
  if (!worth_merging(s)) return true;
  auto *in = new (std::nothrow) merge_input{};
  if (!in) {
    qel_set_error(QEL_E_NO_MEMORY);
    s->link_info = nullptr;
    return false;
  }
  in->section = s;
  auto *&groups = reinterpret_cast<merge_group *&>(link->hash->merge_info);
  merge_group *g = groups;
  for (; g; g = g->next) {
    // Comparing with the first member is enough, as each later one had to match it. The output
    // section is part of the test because the members' contents are moved into the representative.
    const asection *r = g->chain->section;
    if ((r->flags & MERGE_KIND) == (s->flags & MERGE_KIND) &&
        r->entity_size == s->entity_size &&
        r->alignment_power == s->alignment_power &&
        r->output_section == s->output_section)
      break;
  }
  if (!g) {
    g = new (std::nothrow) merge_group{};
    merge_table *t = g ? new (std::nothrow) merge_table{} : nullptr;
    if (!t) {
      delete g;
      delete in;
      qel_set_error(QEL_E_NO_MEMORY);
      return false;
    }
    t->entity_size = uint32_t(s->entity_size);
    t->strings = (s->flags & SECTION_MERGE_STRINGS) != 0;
    g->table = t;
    // The first append goes through this pointer into chain, which makes that section the
    // representative.
    g->tail = &g->chain;
    g->next = groups;
    groups = g;
  }
  *g->tail = in;
  g->tail = &in->next;
  in->group = g;
  in->representative = g->chain->section;
  s->link_info = in;
  s->link_info_kind = LINK_INFO_MERGED;
  return true;
}

// Runs at the first lookup in a section and copies the final entity offsets, so the group must
// already be laid out.
bool prepare_lookup(merge_input *in) {
  in->map_targets.resize(in->map_entities.size());
  for (size_t i = 0; i < in->map_entities.size(); i++)
    in->map_targets[i] = in->map_entities[i] ? in->map_entities[i]->u.offset : 0;
  in->lookup_state = 1;
  const qel_size_type size = in->section->rawsize;
  in->low_bounds.resize(size / 32 + 1);
  size_t index = 0;
  // Each bound is the index of the first entity starting beyond k * 32. For entities at 0, 10 and
  // 40 in 50 bytes the bounds are 1 and 2, so a lookup scans only from its 32-byte block onwards.
  for (size_t k = 0; k < in->low_bounds.size(); k++) {
    while (index < in->offset_count && in->map_offsets[index] <= k * 32) index++;
    in->low_bounds[k] = uint32_t(index);
  }
  in->lookup_state = 2;
  return true;
}

// The constructor of the static object installs the hooks during program start-up, letting other
// code reach merging through qel_merge_hooks.
struct install_hooks {
  install_hooks() {
    qel_merge_hooks.merged_offset_lookup = _qel_merged_offset_lookup;
    qel_merge_hooks.write_merged_section = _qel_write_merged_section;
    qel_merge_hooks.release_merge_info = _qel_release_merge_info;
  }
} installed;

}  // namespace

// Hashes eight bytes per round, then folds in a tail of up to seven. Bytes are loaded in a fixed
// little-endian order, so the result does not depend on the host. Equal hashes are only a hint;
// find_or_add compares the bytes.
uint32_t _qel_merge_hash(const qel_byte *p, uint32_t n) {
  constexpr uint32_t M = 0xA08228AD;
  uint32_t h = 0;
  if (n >= 8) {
    uint32_t acc = n * 0x9E3779B1u;
    while (n >= 8) {
      uint32_t a = load32(p) ^ (0x396CFEB8u + n);
      uint32_t b = load32(p + 4) ^ (0xBE4BA423u + n);
      n -= 8;
      p += 8;
      acc += mix(uint64_t(a) * b);
    }
    acc ^= acc >> 7;
    h = mix(uint64_t(M) * acc);
    if (n == 0) return h;
  }
  if (n >= 4) {
    // For 4 to 7 remaining bytes the two loads overlap as needed: with 5 left they cover bytes 0-3
    // and 1-4, without reading past the end.
    uint32_t a = load32(p), b = load32(p + n - 4);
    a = (a + n) ^ (a >> 7);
    b ^= b >> 7;
    h += mix(uint64_t(M) * a + b);
  } else if (n >= 1) {
    // For 1 to 3 bytes, the middle, first and last positions cover them all; with a single byte
    // all three are the same one.
    uint32_t a = uint32_t(p[n / 2]) << 24 | uint32_t(p[0]) << 16 | n << 8 |
                 p[n - 1];
    a ^= a >> 7;
    h += mix(uint64_t(M) * a);
  }
  return h;
}

// Collects sections from all non-dynamic inputs first and merges the groups afterwards. Sections
// without an output section, or assigned to the absolute one, are not collected.
bool _qel_merge_link_sections(qel *output, qel_link_info *link) {
  if (!output->target->merges_sections) return true;
  for (qel *file = link->input_files; file;
       file = static_cast<qel *>(file->link_next)) {
    if (file->flags & FILE_DYNAMIC_OBJECT) continue;
    for (asection *s = file->sections_first; s; s = s->next)
      if ((s->flags & SECTION_MERGEABLE) && s->output_section &&
          !qel_is_abs_section(s->output_section) &&
          !add_merge_section(output, link, s))
        return false;
  }
  for (auto *g = static_cast<merge_group *>(link->hash->merge_info); g;
       g = g->next)
    merge_group_now(output, g);
  return true;
}

qel_vma _qel_merged_offset_lookup(qel *, asection **section, qel_vma offset) {
  merge_input *in = input_of(*section);
  if (!in) return offset;
  asection *s = *section;
  // The end of the input maps to the end of the merged contents. An offset beyond it is reported
  // but gets the same answer.
  if (offset >= s->rawsize) {
    if (offset > s->rawsize)
      _qel_report_error("%pB: access beyond end of merged section (%ld)",
                        s->owner, long(offset));
    *section = in->representative;
    return in->representative->size;
  }
  if (in->lookup_state == 0) prepare_lookup(in);
  if (in->lookup_state != 2) return offset;
  *section = in->representative;
  // The scan stops just past the entity containing the offset, and the distance into that entity
  // is kept. If an entity at input offset 4 went to 17, offset 5 becomes 18.
  size_t i = in->low_bounds[offset / 32];
  while (i < in->offset_count && in->map_offsets[i] <= offset) i++;
  if (i == 0) return offset;
  return in->map_targets[i - 1] + (offset - in->map_offsets[i - 1]);
}

bool _qel_write_merged_section(qel *output, asection *section) {
  merge_input *in = input_of(section);
  // False tells the caller that nothing was written because the section is not merged. A merged
  // section without an entity list, such as a non-representative member, succeeds with nothing to
  // write.
  if (!in) return false;
  if (!in->first_entity) return true;
  QEL_ASSERT(in->section == section && in->group->chain == in);
  std::vector<qel_byte> image(section->size, 0);
  qel_vma at = 0;
  // Repeats the alignment steps of the layout over the same list, so each entity lands at the
  // offset lookups return. The gaps and the final padding keep the zeros of image.
  for (merge_entry *e = in->first_entity; e; e = e->next) {
    if (e->length == 0) continue;
    QEL_ASSERT(e->alignment != 0);
    at = align_up(at, e->alignment);
    if (at + e->length > image.size()) {
      QEL_ASSERT(false);
      return false;
    }
    memcpy(image.data() + at, e->bytes.data(), e->length);
    at += e->length;
  }
  asection *out = section->output_section;
  return qel_section_store_contents(
      output, out, image.data(),
      file_ptr(section->output_offset * qel_octets_per_byte_of(output, out)),
      image.size());
}

// Frees each group with its inputs and table; the table's destructor frees the entities. Accepts
// null as an empty list.
void _qel_release_merge_info(void *first) {
  for (auto *g = static_cast<merge_group *>(first); g;) {
    for (merge_input *in = g->chain; in;) {
      merge_input *next = in->next;
      delete in;
      in = next;
    }
    merge_group *next = g->next;
    delete g->table;
    delete g;
    g = next;
  }
}
