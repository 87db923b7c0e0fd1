// Sections: the standard sections, creation through the file's section
// table, lookups, changes, and reading and writing of contents.
#include "objfile/qel-section.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"
#include "objfile/qel-util.h"

// Keeps each file's sections in two structures at once: a doubly linked list in creation order and
// a name hash table whose entries embed the section itself. Creation looks up or adds a table
// entry, names it, then runs the target's hook and appends the section to the list; a null section
// name marks an entry that is not yet a section. Contents and relocations go through the file's
// target vector after checks here, and the default hooks do plain seeks and transfers. The first
// successful store sets output_begun, after which sections can no longer be created or resized, so
// layout must be finished before contents are written.
uint32_t section_id_counter = 16;

// Shared by all files and kept outside every section table. Their ids are 0 to 3, below the
// counter's starting value of 16, so they never equal the id of a created section.
asection qel_standard_sections[4];
asymbol qel_standard_section_symbols[4] = {
    {nullptr, "*COM*", 0, SYMBOL_FOR_SECTION, &qel_standard_sections[0], {}},
    {nullptr, "*UND*", 0, SYMBOL_FOR_SECTION, &qel_standard_sections[1], {}},
    {nullptr, "*ABS*", 0, SYMBOL_FOR_SECTION, &qel_standard_sections[2], {}},
    {nullptr, "*IND*", 0, SYMBOL_FOR_SECTION, &qel_standard_sections[3], {}},
};

namespace {

// The order must match qel_standard_section_symbols, because the same index selects the name, the
// section and its symbol.
const char *const standard_names[4] = {"*COM*", "*UND*", "*ABS*", "*IND*"};

// Fills the standard sections before any other start-up code can use them.
struct standard_sections_setup {
  // Leaves owner null, which is how qel_section_set_size comes to refuse these sections. Each one
  // is its own output section.
  standard_sections_setup() {
    for (int i = 0; i < 4; i++) {
      asection &s = qel_standard_sections[i];
      s.name = standard_names[i];
      s.id = i;
      s.output_section = &s;
      s.section_symbol = &qel_standard_section_symbols[i];
      s.gc_keep = 1;
    }
    qel_standard_sections[0].flags = SECTION_COMMON;
  }
};
__attribute__((init_priority(101))) standard_sections_setup setup_standard;

asection *standard_section_named(const char *name) {
  for (int i = 0; i < 4; i++)
    if (strcmp(name, standard_names[i]) == 0) return &qel_standard_sections[i];
  return nullptr;
}

// Steps back from the embedded section to the table entry around it. Valid only for sections that
// live in such an entry; a standard section is a plain array element, so callers must rule it out
// first.
qel_section_hash_entry *entry_of(asection *section) {
  return reinterpret_cast<qel_section_hash_entry *>(
      reinterpret_cast<char *>(section) -
      offsetof(qel_section_hash_entry, section));
}

// With create set, a name not seen before yields an entry whose section is all zero, so callers
// test section.name to tell new from existing.
qel_section_hash_entry *lookup(qel *file, const char *name, bool create) {
  return reinterpret_cast<qel_section_hash_entry *>(
      qel_hash_find(&file->section_table, name, create, false));
}

// Takes a never-initialised entry out of the file's table again.
void forget_entry(qel *file, qel_section_hash_entry *entry) {
  qel_hash_table *table = &file->section_table;
  if (table->size == 0) return;
  // Walking a pointer to the link, rather than the entry, lets the bucket head and a later link be
  // replaced by the same assignment.
  qel_hash_entry **link = &table->buckets[entry->root.hash % table->size];
  for (; *link; link = &(*link)->next)
    if (*link == &entry->root) {
      *link = entry->root.next;
      table->count--;
      return;
    }
}

// Answers true, with the error set, when the creation must be abandoned.
bool refuse_after_output(qel *file) {
  if (file->state.output_begun) {
    qel_set_error(QEL_E_INVALID_OP);
    return true;
  }
  return false;
}

// Size that reads of a section may reach.
qel_size_type read_limit(const qel *file, const asection *section) {
  // A nonzero rawsize takes precedence only when an object is being read. With size 0x80 and
  // rawsize 0x100, such a read may reach 0x100, while a file opened for writing or a core file
  // stops at 0x80.
  if (qel_format_of(file) == FORMAT_CORE ||
      file->state.direction == OPEN_WRITE || section->rawsize == 0)
    return section->size;
  return section->rawsize;
}

bool range_outside(qel_size_type limit, file_ptr offset, qel_size_type count) {
  if (offset < 0) return true;
  qel_size_type start = qel_size_type(offset);
  // Subtracting from the limit avoids the wraparound that start + count could suffer. With limit
  // 16 and offset 12, a count of 4 fits and 5 does not; offset 16 with count 0 is still inside.
  return start > limit || count > limit - start;
}

qel_group_key_index_fn group_key_index_hook = nullptr;

}  // namespace

// ---- creation ----

qel_hash_entry *_qel_section_new_entry(qel_hash_entry *entry,
                                       qel_hash_table *table,
                                       const char *key) {
  // A caller that passes an entry has already allocated it, so memory is taken from the table only
  // for a null one.
  if (!entry) {
    entry = static_cast<qel_hash_entry *>(
        qel_hash_alloc(table, sizeof(qel_section_hash_entry)));
    if (!entry) return nullptr;
  }
  // The section is cleared after the base part is set up; the resulting null name is what the
  // creation functions read as "not made yet".
  entry = qel_hash_new_entry(entry, table, key);
  if (entry)
    memset(&reinterpret_cast<qel_section_hash_entry *>(entry)->section, 0,
           sizeof(asection));
  return entry;
}

asection *_qel_section_init(qel *file, asection *section) {
  // The lock covers the id counter, which all files share, and stays held while the target's hook
  // runs. Both the refusal and the success path must release it.
  if (!_qel_lock()) return nullptr;
  section->id = section_id_counter;
  section->index = file->section_count;
  section->owner = file;
  // The hook already sees id, index and owner, but the section is not yet in the list. A refusal
  // therefore leaves the list, the section count and the id counter as they were, and the next
  // section reuses the same id.
  if (!file->target->section_created(file, section)) {
    _qel_unlock();
    return nullptr;
  }
  section->next = nullptr;
  section_id_counter++;
  file->section_count++;
  section->prev = file->sections_last;
  if (file->sections_last)
    file->sections_last->next = section;
  else
    file->sections_first = section;
  file->sections_last = section;
  if (!_qel_unlock()) return nullptr;
  return section;
}

namespace {

// Names and initialises the section of a fresh entry; a failure takes the
// entry out of the table so that lookups never find a half-made section.
asection *finish_new_section(qel *file, qel_section_hash_entry *entry,
                             const char *name, flagword flags,
                             bool in_table) {
  // Name and flags are set before initialisation because the target's hook may read them;
  // _qel_default_section_created copies the name pointer into the section symbol. The string
  // itself is not copied, so it must outlive the section.
  asection *section = &entry->section;
  section->name = name;
  section->flags = flags;
  if (_qel_section_init(file, section)) return section;
  // A duplicate-name entry was never counted in the table, so it passes in_table as false and its
  // creator unlinks it instead.
  if (in_table) forget_entry(file, entry);
  section->name = nullptr;
  return nullptr;
}

}  // namespace

// Answers the existing section when the name is taken, including a standard one. New sections
// start with no flags.
asection *qel_get_or_make_section(qel *file, const char *name) {
  if (!file || !name) {
    qel_set_error(QEL_E_INVALID_OP);
    return nullptr;
  }
  if (refuse_after_output(file)) return nullptr;
  if (asection *standard = standard_section_named(name)) return standard;
  qel_section_hash_entry *entry = lookup(file, name, true);
  if (!entry) return nullptr;
  if (entry->section.name) return &entry->section;
  return finish_new_section(file, entry, name, 0, true);
}

// Insists on a new name: a standard or existing name gives null, and this function sets no error
// for that case.
asection *qel_new_section_with_flags(qel *file, const char *name,
                                     flagword flags) {
  if (!file || !name) {
    qel_set_error(QEL_E_INVALID_OP);
    return nullptr;
  }
  if (refuse_after_output(file)) return nullptr;
  if (standard_section_named(name)) return nullptr;
  qel_section_hash_entry *entry = lookup(file, name, true);
  if (!entry) return nullptr;
  if (entry->section.name) return nullptr;
  return finish_new_section(file, entry, name, flags, true);
}

asection *qel_new_section(qel *file, const char *name) {
  return qel_new_section_with_flags(file, name, 0);
}

// Makes a new section even when the name exists, and does not treat the standard names specially.
asection *qel_add_section_with_flags(qel *file, const char *name,
                                     flagword flags) {
  if (!file || !name) {
    qel_set_error(QEL_E_INVALID_OP);
    return nullptr;
  }
  if (refuse_after_output(file)) return nullptr;
  qel_section_hash_entry *entry = lookup(file, name, true);
  if (!entry) return nullptr;
  if (!entry->section.name)
    return finish_new_section(file, entry, name, flags, true);

  // A further section of the same name: it shares the chain right after
  // the existing entry, where qel_next_section_named finds it.
  qel_section_hash_entry *twin = static_cast<qel_section_hash_entry *>(
      qel_hash_alloc(&file->section_table, sizeof(qel_section_hash_entry)));
  if (!twin) return nullptr;
  qel_hash_new_entry(&twin->root, &file->section_table, name);
  memset(&twin->section, 0, sizeof(asection));
  // Copying the whole root gives the twin the same string, hash and successor, so it must happen
  // before the existing entry is linked to it. Later twins go in directly behind the first entry:
  // adding A, B and C under one name leaves the chain as A, C, B.
  twin->root = entry->root;
  entry->root.next = &twin->root;
  asection *section = finish_new_section(file, twin, name, flags, false);
  // The twin's successor is what followed the first entry before, so this restores the chain.
  if (!section) entry->root.next = twin->root.next;
  return section;
}

asection *qel_add_section(qel *file, const char *name) {
  return qel_add_section_with_flags(file, name, 0);
}

// Gives the section a symbol of value 0 that shares its name pointer. Failing to get a symbol
// makes the whole section creation fail.
bool _qel_default_section_created(qel *file, asection *section) {
  asymbol *symbol = file->target->new_symbol(file);
  if (!symbol) return false;
  symbol->section = section;
  symbol->name = section->name;
  symbol->value = 0;
  symbol->flags = SYMBOL_FOR_SECTION;
  section->section_symbol = symbol;
  return true;
}

char *qel_get_unique_section_name(qel *file, const char *templ, int *counter) {
  size_t length = strlen(templ);
  // Eight extra bytes hold the longest suffix: a dot, six digits for 999999 and the terminating
  // zero. The limit check in the loop keeps the number within that.
  char *name = static_cast<char *>(qel_arena_alloc(file, length + 8));
  if (!name) return nullptr;
  memcpy(name, templ, length);
  int number = counter ? *counter : 1;
  do {
    if (number >= 1000000) QEL_INTERNAL_ERROR();
    char suffix[16];
    snprintf(suffix, sizeof suffix, ".%d", number++);
    memcpy(name + length, suffix, strlen(suffix) + 1);  // at most 8 bytes
  } while (qel_section_named(file, name));
  // Stores the number after the one used, so a following call with the same counter does not retry
  // names already tried. If ".1" is taken and ".2" is free, the counter becomes 3.
  if (counter) *counter = number;
  return name;
}

// ---- lookups ----

asection *qel_section_named(qel *file, const char *name) {
  // Finds the first entry of that name. The standard sections are not in the table, so this does
  // not answer them by their names.
  if (!name) return nullptr;
  qel_section_hash_entry *entry = lookup(file, name, false);
  return entry ? &entry->section : nullptr;
}

asection *qel_next_section_named(qel *file, asection *section) {
  // Looks first for a further section of the same name in the owner's chain, then in the files
  // linked after the given one. A null file confines the search to the owner. The order is that of
  // the chain, not of creation.
  if (!qel_is_standard_section(section) && section->owner) {
    qel_section_hash_entry *entry = entry_of(section);
    for (qel_hash_entry *e = entry->root.next; e; e = e->next)
      if (e->hash == entry->root.hash && strcmp(e->string, section->name) == 0)
        return &reinterpret_cast<qel_section_hash_entry *>(e)->section;
  }
  if (!file) return nullptr;
  for (qel *f = static_cast<qel *>(file->link_next); f;
       f = static_cast<qel *>(f->link_next))
    if (asection *found = qel_section_named(f, section->name)) return found;
  return nullptr;
}

asection *qel_section_named_if(qel *file, const char *name,
                               qel_section_predicate predicate, void *data) {
  if (!name) return nullptr;
  qel_section_hash_entry *entry = lookup(file, name, false);
  if (!entry) return nullptr;
  for (qel_hash_entry *e = &entry->root; e; e = e->next) {
    // A bucket chain also holds other names that fall into the same bucket, so they are skipped
    // rather than ending the search. The hash comparison spares most string comparisons.
    if (e->hash != entry->root.hash || strcmp(e->string, name) != 0) continue;
    asection *section = &reinterpret_cast<qel_section_hash_entry *>(e)->section;
    if (predicate(file, section, data)) return section;
  }
  return nullptr;
}

namespace {
bool is_linker_made(qel *, asection *section, void *) {
  return (section->flags & SECTION_LINKER_MADE) != 0;
}
}  // namespace

asection *qel_linker_section_named(qel *file, const char *name) {
  return qel_section_named_if(file, name, is_linker_made, nullptr);
}

asection *qel_section_search(qel *file, qel_section_predicate predicate,
                             void *data) {
  for (asection *s = file->sections_first; s; s = s->next)
    if (predicate(file, s, data)) return s;
  return nullptr;
}

void qel_map_over_sections(qel *file, qel_section_operation operation,
                           void *data) {
  uint32_t visited = 0;
  // The next link is read after the operation returns, so a section appended by it is visited too.
  // An operation that unlinks its section makes the count come out one short of the visits, which
  // the check below catches.
  for (asection *s = file->sections_first; s; s = s->next, visited++)
    operation(file, s, data);
  if (visited != file->section_count) QEL_INTERNAL_ERROR();
}

void qel_clear_sections(qel *file) {
  // Drops the references only: no section memory is released here, and the bucket array keeps its
  // size for reuse.
  file->section_count = 0;
  file->sections_first = file->sections_last = nullptr;
  qel_hash_table *table = &file->section_table;
  // Identification clears the table before each probe of the target
  // list; one no probe filled holds nothing to clear.
  if (table->buckets && table->count)
    memset(table->buckets, 0, size_t(table->size) * sizeof(qel_hash_entry *));
  table->count = 0;
}

// Changes the list and the count only. The section keeps its own links and its table entry, so a
// lookup by name still finds it, and the others keep their indexes.
void qel_unlink_section(qel *file, asection *s) {
  if (s->prev)
    s->prev->next = s->next;
  else
    file->sections_first = s->next;
  if (s->next)
    s->next->prev = s->prev;
  else
    file->sections_last = s->prev;
  file->section_count--;
}

// ---- changes ----

bool qel_section_set_flags(asection *section, flagword flags) {
  section->flags = flags;
  return true;
}

void qel_section_rename(asection *section, const char *name) {
  // The table files entries by name, so the entry must be renamed along with the field. Standard
  // sections have no entry around them and get only the new pointer. The string must outlive the
  // section.
  if (section->owner && !qel_is_standard_section(section))
    qel_hash_rename(&section->owner->section_table, name,
                    &entry_of(section)->root);
  section->name = name;
}

bool qel_section_set_size(asection *section, qel_size_type size) {
  // Once output has begun, file positions may already depend on the sizes, so they are frozen.
  // Sections without an owner are refused as well.
  if (!section->owner || section->owner->state.output_begun) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  section->size = size;
  return true;
}

bool qel_section_store_contents(qel *file, asection *section,
                                const void *data, file_ptr offset,
                                qel_size_type count) {
  if (!(section->flags & SECTION_HAS_CONTENTS)) {
    qel_set_error(QEL_E_NO_CONTENTS);
    return false;
  }
  // Writes are bounded by size, not by rawsize as reads can be.
  if (range_outside(section->size, offset, count)) {
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  if (!qel_is_writable(file)) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  // Keeps an in-memory copy in step with the file. When the caller passes that very copy as data,
  // there is nothing to copy and memcpy must not be given overlapping ranges.
  if (section->contents && count &&
      data != section->contents + offset)
    memcpy(section->contents + offset, data, count);
  if (!file->target->write_section_contents(file, section, data, offset,
                                            count))
    return false;
  // Set only after the target accepts the write, but even for a count of 0, so an empty store also
  // ends creation and resizing.
  file->state.output_begun = 1;
  return true;
}

// ---- reading ----

bool qel_section_fetch_contents(qel *file, asection *section, void *buffer,
                                file_ptr offset, qel_size_type count) {
  // An empty read succeeds before any argument is looked at, even with a null section or buffer.
  if (count == 0) return true;
  if (!section) {
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  if (!buffer) {
    // A null buffer is accepted only for mapped contents, where the target's reader is left to
    // handle it.
    if (section->contents_mapped && file)
      return file->target->read_section_contents(file, section, nullptr,
                                                 offset, count);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  // Sections with nothing stored read as zeros. This comes before the range check, so the buffer
  // is filled for whatever count was asked.
  if ((section->flags & SECTION_CTOR_TABLE) ||
      !(section->flags & SECTION_HAS_CONTENTS)) {
    memset(buffer, 0, count);
    return true;
  }
  if (!file) return false;
  if (range_outside(read_limit(file, section), offset, count)) {
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  if (!(section->flags & SECTION_CONTENTS_IN_MEMORY))
    return file->target->read_section_contents(file, section, buffer, offset,
                                               count);
  if (!section->contents) {
    // The flag promised contents that are not there; clearing it sends later reads to the target
    // instead of back here.
    section->flags &= ~(SECTION_CONTENTS_IN_MEMORY | SECTION_CTOR_TABLE);
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  memcpy(buffer, section->contents + offset, count);
  return true;
}

bool _qel_default_section_contents(qel *file, asection *section,
                                   void *buffer, file_ptr offset,
                                   qel_size_type count) {
  if (count == 0) return true;
  // This reader delivers bytes as they lie in the file, so it refuses a section whose contents
  // would need decompression.
  if (section->compress_state != COMPRESS_NONE) {
    _qel_report_error("%pB: unable to get decompressed section %pA", file,
                      section);
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  if (range_outside(read_limit(file, section), offset, count)) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  file_ptr start;
  // The addition is checked for overflow because a damaged header can hold any file position.
  if (__builtin_add_overflow(section->file_position, offset, &start) ||
      start < 0) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  if (qel_is_member_of_plain_archive(file)) {
    // The read must end inside the member.
    ufile_ptr member_size = qel_file_byte_size(file);
    // A size of 0 is taken as unknown and skips the check. The subtraction is reached only when
    // start is within the member, so it cannot wrap.
    if (member_size && (ufile_ptr(start) > member_size ||
                        count > member_size - ufile_ptr(start))) {
      qel_set_error(QEL_E_INVALID_OP);
      return false;
    }
  }
  if (qel_seek_to(file, start, SEEK_SET) != 0) return false;
  // A short read counts as failure, though part of the buffer may have been filled by then.
  return qel_read_bytes(buffer, count, file) == count;
}

bool _qel_default_write_section(qel *file, asection *section,
                                const void *data, file_ptr offset,
                                qel_size_type count) {
  if (count == 0) return true;
  if (qel_seek_to(file, section->file_position + offset, SEEK_SET) != 0)
    return false;
  return qel_write_bytes(data, count, file) == count;
}

// qel_read_whole_section, which also decompresses, is in qel-compress.cc.

bool qel_malloc_and_get_section(qel *file, asection *section,
                                qel_byte **buffer) {
  if (section->contents_mapped) QEL_INTERNAL_ERROR();
  *buffer = nullptr;
  return qel_read_whole_section(file, section, buffer);
}

qel_size_type qel_section_limit(qel *file, asection *section) {
  // The limit is in octets and the answer in the target's bytes: 0x100 octets at 2 octets per byte
  // give 0x80.
  return read_limit(file, section) / qel_octets_per_byte_of(file, section);
}

// Answers true, with an error set, when the file is too small for what the section claims.
// Sections that do not take their contents from the file, and files of unknown size, are never
// called implausible.
bool _qel_section_size_implausible(qel *file, asection *section) {
  qel_size_type size = read_limit(file, section);
  if (size == 0) return false;
  if (!(section->flags & SECTION_HAS_CONTENTS) ||
      (section->flags & (SECTION_CONTENTS_IN_MEMORY | SECTION_LINKER_MADE)))
    return false;
  if (file->target && file->target->flavour == FLAVOUR_MMO) return false;
  ufile_ptr file_size = qel_file_byte_size(file);
  if (file_size == 0) return false;
  if (section->compress_state == COMPRESS_ZLIB_ON_DISK ||
      section->compress_state == COMPRESS_ZSTD_ON_DISK) {
    // Allows a compressed section to expand to about ten times the size of the whole file: a
    // claimed 1000 bytes needs a file of at least 100. The position check below then uses the
    // compressed size, which is what the file really holds.
    if (file_size < size / 10) {
      qel_set_error(QEL_E_BAD_VALUE);
      return true;
    }
    size = section->compressed_size;
  }
  // The order of the tests keeps the subtraction from wrapping. In a file of 1000 bytes, a section
  // at 900 may have 100 bytes, and 101 is truncated.
  if (section->file_position < 0 ||
      ufile_ptr(section->file_position) > file_size ||
      size > file_size - ufile_ptr(section->file_position)) {
    qel_set_error(QEL_E_TRUNCATED);
    return true;
  }
  return false;
}

// ---- relocations and related queries ----

long qel_reloc_table_bytes(qel *file, asection *section) {
  if (qel_format_of(file) != FORMAT_OBJECT) {
    qel_set_error(QEL_E_INVALID_OP);
    return -1;
  }
  return file->target->reloc_table_bytes(file, section);
}

long qel_read_section_relocs(qel *file, asection *section, arelent **array,
                             asymbol **symbols) {
  if (qel_format_of(file) != FORMAT_OBJECT) {
    qel_set_error(QEL_E_INVALID_OP);
    return -1;
  }
  return file->target->read_relocs(file, section, array, symbols);
}

qel_byte *qel_relocated_section_contents(qel *output, qel_link_info *link,
                                         qel_link_order *link_order,
                                         qel_byte *buffer, bool relocatable,
                                         asymbol **symbols) {
  const qel_target_vector *target = output->target;
  // An input section is handled by the target of the file it came from, since its relocations are
  // in that format, which may differ from the output's. Other link orders use the output's target.
  if (link_order && link_order->kind == LINK_ORDER_INDIRECT &&
      link_order->u.indirect.section &&
      link_order->u.indirect.section->owner)
    target = link_order->u.indirect.section->owner->target;
  return target->relocated_contents(output, link, link_order, buffer,
                                    relocatable, symbols);
}

qel_group_key_index_fn qel_set_group_key_index_hook(
    qel_group_key_index_fn hook) {
  // Returns the earlier hook so that a caller can put it back; a null hook makes
  // qel_group_key_symbol answer null.
  qel_group_key_index_fn previous = group_key_index_hook;
  group_key_index_hook = hook;
  return previous;
}

asymbol *qel_group_key_symbol(asection *section, asymbol **symbols) {
  if (!section->owner || !section->owner->target ||
      section->owner->target->flavour != FLAVOUR_ELF || !group_key_index_hook)
    return nullptr;
  unsigned long index = group_key_index_hook(section);
  // Index 0 means no key symbol, and the array passed in leaves that entry out, so index 1 is
  // symbols[0]. The caller must supply an array that covers the index.
  if (index == 0) return nullptr;
  return symbols[index - 1];
}
