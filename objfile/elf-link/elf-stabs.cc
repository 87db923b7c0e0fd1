// Stabs section merging: every input .stab's strings go into one merged
// .stabstr, header-file runs already emitted identically by an earlier
// input shrink to one N_EXCL entry, stabs of discarded functions and
// variables go, and the kept entries are written back compacted.
#include "objfile/elf-link/elf-stabs.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objfile/elf/elf-output-offset.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-section.h"
#include "objfile/qel-target.h"
#include "objfile/qel-util.h"

namespace {

// Merges stabs debug entries across a link while keeping each input's entry numbering until
// output. The merge gives entries a merged string index or a removed mark in their section's
// state, and the discard pass adds more marks. When entries go, the skip table is rebuilt from the
// marks for the output-offset lookup. Emission patches header entries, packs the kept ones and
// writes them. The merged strings are written last, because that step destroys the string table
// whose length emission still needs.
constexpr unsigned STRING_FIELD = 0, TYPE_FIELD = 4, DESC_FIELD = 6,
                   VALUE_FIELD = 8;
constexpr size_t CHARS_STEP = 32 * 1024;

// The link_info pointer is untyped, so its kind is checked before the cast; callers leave a
// section without stabs state as it is.
stab_section_state *state_of(const asection *s) {
  return s->link_info_kind == LINK_INFO_STABS
             ? static_cast<stab_section_state *>(s->link_info)
             : nullptr;
}

void exclude_and_keep(asection *s) { s->flags |= SECTION_EXCLUDED | SECTION_KEEP; }

bool output_is_abs(const asection *s) {
  return s->output_section && qel_is_abs_section(s->output_section);
}

// The contents as read, with a NUL after them so that no string read runs
// past the buffer.
bool read_contents(qel *file, asection *s, qel_size_type size,
                   std::vector<qel_byte> &buffer) {
  buffer.assign(size + 1, 0);
  return qel_section_fetch_contents(file, s, buffer.data(), 0, size);
}

void report_bad_string(qel *file, asection *stab, qel_size_type offset) {
  _qel_report_error("%pB(%pA+%#lx): stabs entry has invalid string index",
                    file, stab, (unsigned long)offset);
  qel_set_error(QEL_E_BAD_VALUE);
}

// Bytes removed before each entry; false when nothing is removed.
bool build_skips(stab_section_state *st, qel_size_type count) {
  qel_size_type offset = 0;
  for (qel_size_type i = 0; i < count; ++i) {
    // The offset is stored before the entry's own removal is added, so it counts earlier entries
    // only: with entries 1 and 2 of four removed the table is 0, 0, 12, 24.
    st->cumulative_skips[i] = offset;
    if (st->string_indices[i] == STAB_REMOVED) offset += STAB_ENTRY_SIZE;
  }
  return offset != 0;
}

bool make_skips(qel *file, stab_section_state *st, qel_size_type count) {
  if (!st->cumulative_skips) {
    st->cumulative_skips = static_cast<qel_size_type *>(
        qel_arena_alloc(file, count * sizeof(qel_size_type)));
    if (!st->cumulative_skips) return false;
  }
  return true;
}

// The characters of a header body's strings at nesting 0, with the digits
// right after a '(' left out: the file numbers of type numbers differ
// between inputs that include the same header.
struct body_chars {
  std::vector<char> chars;
  uint64_t sum = 0;
  void add(const char *text) {
    for (const char *p = text; *p; ++p) {
      if (chars.size() == chars.capacity())
        chars.reserve(chars.capacity() + CHARS_STEP);
      chars.push_back(*p);
      sum += uint64_t(*p);
      // The parenthesis is kept and counted before the digits are skipped, so "(1,2)" and "(7,2)"
      // both become "(,2)" with the sum 40 + 44 + 50 + 41 = 175.
      if (*p == '(') {
        while (isdigit(static_cast<unsigned char>(p[1]))) ++p;
      }
    }
  }
};

// Only the character buffers are heap blocks; the totals records live in the hash table's own
// memory, so this walk has to run before the table is released.
bool free_totals(qel_hash_entry *entry, void *) {
  auto *e = reinterpret_cast<stab_include_entry *>(entry);
  for (stab_include_totals *t = e->totals; t; t = t->next) free(t->chars);
  return true;
}

// Copes with a half-built state, since start_link may fail part-way, and resets both pointers so
// that a later merge starts afresh.
void release(stab_link_info *info) {
  if (info->strings) _qel_strtab_destroy(info->strings);
  info->strings = nullptr;
  if (info->includes) {
    qel_hash_walk(info->includes, free_totals, nullptr);
    qel_hash_release(info->includes);
    free(info->includes);
  }
  info->includes = nullptr;
}

bool start_link(qel *file, stab_link_info *info) {
  info->strings = _qel_strtab_create();
  if (!info->strings) return false;
  if (_qel_strtab_insert(info->strings, "", true, true) == uint64_t(-1))
    return false;
  info->includes = static_cast<qel_hash_table *>(
      qel_heap_alloc_zeroed(sizeof(qel_hash_table)));
  if (!info->includes) return false;
  if (!qel_hash_init(info->includes, stabs_includes_new_entry,
                     sizeof(stab_include_entry))) {
    // Freed and cleared here because release would otherwise walk a table that was never
    // initialised.
    free(info->includes);
    info->includes = nullptr;
    return false;
  }
  info->stabstr = qel_add_section_with_flags(
      file, ".stabstr",
      SECTION_HAS_CONTENTS | SECTION_READ_ONLY | SECTION_DEBUG_INFO |
          SECTION_LINKER_MADE);
  return info->stabstr != nullptr;
}

// Everything the merge of one section reads and changes.
struct merge_walk {
  qel *file;
  asection *stab;
  stab_section_state *st;
  const qel_byte *stabs;
  qel_size_type count;
  const char *strings;
  qel_size_type strings_size;
  const qel_target_vector *target;
  qel_size_type removed = 0;

  uint32_t get32(qel_size_type i, unsigned field) const {
    return uint32_t(target->data_get32(stabs + i * STAB_ENTRY_SIZE + field));
  }
  uint8_t type(qel_size_type i) const {
    return stabs[i * STAB_ENTRY_SIZE + TYPE_FIELD];
  }
  void remove(qel_size_type i) {
    // The count sets the section's new size, so an entry that is already marked must not be
    // counted twice.
    if (st->string_indices[i] == STAB_REMOVED) return;
    st->string_indices[i] = STAB_REMOVED;
    ++removed;
  }
  // The entry's string, or NULL (reported) when its index is out of range.
  const char *string(qel_size_type i, qel_size_type base) {
    qel_size_type at = base + get32(i, STRING_FIELD);
    if (at < base || at >= strings_size) {
      report_bad_string(file, stab, i * STAB_ENTRY_SIZE);
      return nullptr;
    }
    return strings + at;
  }
  bool header_file(stab_link_info *info, qel_size_type i, qel_size_type base,
                   const char *name);
};

// Decides whether the header run opened by entry i was already emitted. It gathers the run's
// strings outside nested headers, then looks under the same name for a body with equal sum, length
// and bytes; one name can hold several bodies. A new body is recorded and its run kept, while a
// known one has its run removed. False means a bad string index or no memory.
bool merge_walk::header_file(stab_link_info *info, qel_size_type i,
                             qel_size_type base, const char *name) {
  body_chars body;
  unsigned nest = 0;
  for (qel_size_type j = i + 1; j < count; ++j) {
    uint8_t t = type(j);
    if (t == 0) break;
    if (t == STAB_N_EXCL) continue;
    if (t == STAB_N_EINCL) {
      // At nesting 0 this is the end of the run itself; deeper ones close nested headers, which
      // the merge loop judges on their own when it reaches them.
      if (nest == 0) break;
      --nest;
    } else if (t == STAB_N_BINCL) {
      ++nest;
    } else if (nest == 0) {
      const char *text = string(j, base);
      if (!text) return false;
      body.add(text);
    }
  }

  auto *entry = reinterpret_cast<stab_include_entry *>(
      qel_hash_find(info->includes, name, true, true));
  if (!entry) return false;
  stab_include_totals *found = entry->totals;
  for (; found; found = found->next)
    if (found->sum_chars == body.sum && found->num_chars == body.chars.size() &&
        (body.chars.empty() ||
         memcmp(found->chars, body.chars.data(), body.chars.size()) == 0))
      break;

  // Either outcome needs a record: the kept N_BINCL and a later N_EXCL get the same sum as their
  // value, by which a stabs reader pairs the two.
  auto *excl = static_cast<stab_exclusion_record *>(
      qel_arena_alloc(file, sizeof(stab_exclusion_record)));
  if (!excl) return false;
  *excl = {st->exclusions, i * STAB_ENTRY_SIZE, body.sum, STAB_N_BINCL};
  st->exclusions = excl;

  if (!found) {
    auto *t = static_cast<stab_include_totals *>(
        qel_hash_alloc(info->includes, sizeof(stab_include_totals)));
    if (!t) return false;
    // The added byte keeps the request above zero for an empty body.
    char *chars = static_cast<char *>(qel_heap_alloc(body.chars.size() + 1));
    if (!chars) return false;
    // An include run of no characters has no storage to copy from.
    if (!body.chars.empty()) memcpy(chars, body.chars.data(), body.chars.size());
    *t = {entry->totals, body.sum, body.chars.size(), chars};
    entry->totals = t;
    return true;
  }

  // Emitted before: the run keeps only its nested headers and exclusions.
  excl->type = STAB_N_EXCL;
  nest = 0;
  for (qel_size_type j = i + 1; j < count; ++j) {
    uint8_t t = type(j);
    if (t == STAB_N_EINCL) {
      if (nest == 0) {
        // An N_EXCL entry stands alone, so the matching end entry goes too and ends the walk.
        remove(j);
        break;
      }
      --nest;
    } else if (t == STAB_N_BINCL) {
      ++nest;
    } else if (t == STAB_N_EXCL) {
      continue;
    } else if (nest == 0) {
      remove(j);
    }
  }
  return true;
}

// The constructor of the static object installs the lookup during static initialisation, so no
// caller has to register it.
struct install_hooks {
  install_hooks() { qel_elf_output_offset_hooks.stabs = _qel_stab_output_offset; }
} installed;

}  // namespace

// Allocates when no entry is passed in, lets the base set up its part, then adds this type's
// field. The list must start out null because header_file walks it even on a fresh entry.
qel_hash_entry *stabs_includes_new_entry(qel_hash_entry *entry,
                                         qel_hash_table *table,
                                         const char *key) {
  if (!entry) {
    entry = static_cast<qel_hash_entry *>(
        qel_hash_alloc(table, sizeof(stab_include_entry)));
    if (!entry) return nullptr;
  }
  entry = qel_hash_new_entry(entry, table, key);
  if (entry) reinterpret_cast<stab_include_entry *>(entry)->totals = nullptr;
  return entry;
}

// Merges one input .stab and its strings into the link-wide state. A section that does not qualify
// is left untouched with a true result, and emission later writes it unmerged. Entries are handled
// in order, and a header run can mark entries ahead of the loop, which then passes over them. Only
// sizes and state change here; the entries themselves are rewritten at emission.
bool _qel_merge_stab_section(qel *file, stab_link_info *info, asection *stab,
                             asection *stabstr, qel_size_type *string_offset) {
  if (stab->size == 0 || stabstr->size == 0) return true;
  if (stab->size % STAB_ENTRY_SIZE != 0 ||
      !(stab->flags & SECTION_HAS_CONTENTS))
    return true;
  if (!(stabstr->flags & SECTION_HAS_CONTENTS) ||
      (stabstr->flags & SECTION_HAS_RELOCS) || stabstr->reloc_count)
    return true;
  if (output_is_abs(stab) || output_is_abs(stabstr)) return true;
  // Merged once only; a second pass would drop its own header entry.
  if (stab->link_info_kind != LINK_INFO_NONE) return true;

  bool first = false;
  // The string table doubles as the sign that the link state exists, so first becomes true only
  // for the section that creates it.
  if (!info->strings) {
    if (!start_link(file, info)) {
      release(info);
      return false;
    }
    first = true;
  }

  const qel_size_type count = stab->size / STAB_ENTRY_SIZE;
  auto *st = static_cast<stab_section_state *>(
      qel_arena_alloc_zeroed(file, sizeof(stab_section_state)));
  if (!st) return false;
  st->string_indices = static_cast<qel_size_type *>(
      qel_arena_alloc_zeroed(file, count * sizeof(qel_size_type)));
  if (!st->string_indices) return false;
  st->stab_size = stab->size;

  std::vector<qel_byte> stabs, strings;
  if (!read_contents(file, stab, stab->size, stabs) ||
      !read_contents(file, stabstr, stabstr->size, strings))
    return false;
  stab->rawsize = stab->size;
  stab->link_info = st;
  stab->link_info_kind = LINK_INFO_STABS;

  merge_walk w{file,          stab,          st,          stabs.data(),
               count,         reinterpret_cast<const char *>(strings.data()),
               stabstr->size, file->target};
  qel_size_type base = 0, next = string_offset ? *string_offset : 0;
  for (qel_size_type i = 0; i < count; ++i) {
    // Only removed marks are found here, because an entry's index is written when the loop reaches
    // it; a merged index of 0 therefore causes no confusion.
    if (st->string_indices[i] != 0) continue;
    uint8_t t = w.type(i);
    if (t == 0) {
      // A part header: later indices count from its start.
      base = next;
      // With string_offset starting at 0 and parts of 100 and 40 bytes, the bases are 0 and 100,
      // and string_offset ends at 140 for the next call.
      next += w.get32(i, VALUE_FIELD);
      if (string_offset) *string_offset = next;
      // The link keeps a single header, from the section that started it; emission fills in its
      // totals.
      if (!first) {
        w.remove(i);
        continue;
      }
      first = false;
    }
    const char *text = w.string(i, base);
    if (!text) return false;
    uint64_t index = _qel_strtab_insert(info->strings, text, true, true);
    if (index == uint64_t(-1)) return false;
    st->string_indices[i] = index;
    if (t == STAB_N_BINCL && !w.header_file(info, i, base, text)) return false;
  }

  stab->size = (count - w.removed) * STAB_ENTRY_SIZE;
  if (stab->size == 0) exclude_and_keep(stab);
  // The input's strings now live in the merged table, so its own .stabstr is dropped even when
  // every stab stays.
  exclude_and_keep(stabstr);
  info->stabstr->size = _qel_strtab_length(info->strings);
  if (w.removed) {
    if (!make_skips(file, st, count)) return false;
    if (!build_skips(st, count)) QEL_ASSERT_FAILED();
  }
  return true;
}

// Marks the stabs of functions and variables whose relocation the callback reports as deleted,
// then shrinks the section again. It rereads the input at its original size, since entry numbers
// refer to that, and passes over entries the merge removed. True means that entries went and the
// size changed; a failed read gives false.
bool _qel_discard_section_stabs(qel *file, asection *stab,
                                qel_stab_reloc_deleted_fn deleted,
                                void *cursor) {
  stab_section_state *st = state_of(stab);
  if (!st || stab->size == 0 || !(stab->flags & SECTION_HAS_CONTENTS) ||
      stab->size % STAB_ENTRY_SIZE != 0 || output_is_abs(stab))
    return false;
  std::vector<qel_byte> stabs;
  if (!read_contents(file, stab, st->stab_size, stabs)) return false;

  const qel_size_type count = st->stab_size / STAB_ENTRY_SIZE;
  enum { OUTSIDE = -1, KEEPING = 0, DELETING = 1 } state = OUTSIDE;
  qel_size_type removed = 0;
  auto remove = [&](qel_size_type i) {
    st->string_indices[i] = STAB_REMOVED;
    ++removed;
  };
  for (qel_size_type i = 0; i < count; ++i) {
    if (st->string_indices[i] == STAB_REMOVED) continue;
    const qel_byte *entry = stabs.data() + i * STAB_ENTRY_SIZE;
    uint8_t t = entry[TYPE_FIELD];
    qel_vma value_at = i * STAB_ENTRY_SIZE + VALUE_FIELD;
    if (t == STAB_N_FUN) {
      if (file->target->data_get32(entry + STRING_FIELD) == 0) {
        // The end of a function goes with the function.
        if (state == DELETING) remove(i);
        state = OUTSIDE;
        continue;
      }
      // The verdict on the opening N_FUN holds up to the closing one, so the entries between need
      // no callback of their own.
      state = deleted(value_at, cursor) ? DELETING : KEEPING;
    }
    if (state == DELETING)
      remove(i);
    else if (state == OUTSIDE && (t == STAB_N_STSYM || t == STAB_N_LCSYM) &&
             deleted(value_at, cursor))
      remove(i);
  }
  if (removed == 0) return false;

  stab->size -= removed * STAB_ENTRY_SIZE;
  if (stab->size == 0) exclude_and_keep(stab);
  if (!make_skips(file, st, count)) return false;
  if (!build_skips(st, count)) QEL_ASSERT_FAILED();
  return true;
}

// Takes the contents at full input size and packs them in place before writing. Header entries are
// patched first, because their recorded offsets refer to the unpacked layout; after packing they
// would point at other entries.
bool _qel_emit_stab_section(qel *output, stab_link_info *info, asection *stab,
                            qel_byte *contents) {
  stab_section_state *st = state_of(stab);
  if (!st)
    return qel_section_store_contents(output, stab->output_section, contents,
                                      stab->output_offset, stab->size);
  const qel_target_vector *target = output->target;
  for (stab_exclusion_record *e = st->exclusions; e; e = e->next) {
    if (e->offset >= st->stab_size) {
      QEL_ASSERT_FAILED();
      continue;
    }
    target->data_put32(e->value, contents + e->offset + VALUE_FIELD);
    contents[e->offset + TYPE_FIELD] = e->type;
  }

  qel_byte *to = contents;
  const qel_size_type count = st->stab_size / STAB_ENTRY_SIZE;
  for (qel_size_type i = 0; i < count; ++i) {
    if (st->string_indices[i] == STAB_REMOVED) continue;
    qel_byte *from = contents + i * STAB_ENTRY_SIZE;
    // The destination never runs ahead of the source, so packing forward overwrites only entries
    // already dealt with.
    if (to != from) memmove(to, from, STAB_ENTRY_SIZE);
    target->data_put32(st->string_indices[i], to + STRING_FIELD);
    if (to[TYPE_FIELD] == 0) {
      // The one header left: total string size and entry count - 1.
      if (to != contents) QEL_ASSERT_FAILED();
      target->data_put32(_qel_strtab_length(info->strings), to + VALUE_FIELD);
      // The count leaves out the header itself: an output section of 120 bytes holds 10 entries
      // and gets 9.
      target->data_put16(stab->output_section->size / STAB_ENTRY_SIZE - 1,
                         to + DESC_FIELD);
    }
    to += STAB_ENTRY_SIZE;
  }
  if (qel_size_type(to - contents) != stab->size)
    QEL_ASSERT_FAILED();
  return qel_section_store_contents(output, stab->output_section, contents,
                                    stab->output_offset, stab->size);
}

// Writes the merged strings and releases the tables, on failure as well. It has to follow the last
// section emission, which may still ask the string table for its length. A second call finds no
// strings and returns true.
bool _qel_emit_stab_strings(qel *output, stab_link_info *info) {
  asection *s = info->stabstr;
  if (!s || !info->strings) return true;
  if (!s->output_section || qel_is_abs_section(s->output_section)) {
    release(info);
    return true;
  }
  const qel_size_type length = _qel_strtab_length(info->strings);
  if (s->output_offset + length > s->output_section->size) {
    // Writing on would overwrite whatever follows the section.
    QEL_ASSERT_FAILED();
    release(info);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  bool ok = qel_seek_to(output, s->output_section->file_position +
                                    file_ptr(s->output_offset),
                        SEEK_SET) == 0 &&
            _qel_strtab_write(output, info->strings);
  release(info);
  return ok;
}

// Maps an offset in the section as read to one in the packed section, or to -1 when its entry was
// removed. With the middle of three entries removed, offset 32 lies in entry 2 and becomes 32 - 12
// = 20, offset 20 gives -1, and the old end 36 becomes the new end 24.
qel_vma _qel_stab_output_offset(asection *section, qel_vma offset) {
  stab_section_state *st = state_of(section);
  if (!st) return offset;
  if (offset >= st->stab_size) return offset - st->stab_size + section->size;
  if (!st->cumulative_skips) return offset;
  qel_size_type i = offset / STAB_ENTRY_SIZE;
  if (st->string_indices[i] == STAB_REMOVED) return qel_vma(-1);
  return offset - st->cumulative_skips[i];
}
