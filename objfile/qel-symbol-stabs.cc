// Nearest-line lookup over stabs debugging sections (".stab" with its
// string section ".stabstr"): an index of functions and source files built
// on first use, then a walk over the line entries of one index range.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"
#include "objfile/qel-util.h"
#include "support/paths.h"

namespace {

// Maps an address in a section to a source file, function and line by way of stabs entries. The
// first lookup reads the stab and string sections into heap buffers, relocates the stabs and
// builds an index sorted by address, with an entry per named function and one for a source file
// that has none. Later lookups share that state through *info_slot: the last hit or a binary
// search picks an entry, and the stabs after its opener are walked for the closest line. Returned
// names can point into the string buffer, so they must not be used after _qel_stabs_free_info.
constexpr qel_size_type STAB_SIZE = 12;
constexpr qel_byte N_UNDF = 0x00, N_FUN = 0x24, N_SLINE = 0x44,
                   N_DSLINE = 0x46, N_BSLINE = 0x48, N_SO = 0x64, N_SOL = 0x84;

struct stab_reader {
  const qel_target_vector *target;
  uint32_t strx(const qel_byte *stab) const { return target->data_get32(stab); }
  qel_byte type(const qel_byte *stab) const { return stab[4]; }
  uint16_t desc(const qel_byte *stab) const {
    return uint16_t(target->data_get16(stab + 6));
  }
  uint32_t value(const qel_byte *stab) const {
    return uint32_t(target->data_get32(stab + 8));
  }
};

qel_size_type contents_size(const asection *s) {
  return s->rawsize ? s->rawsize : s->size;
}

// The cached hit points into the index, so it is cleared with it. A null stab_section makes later
// lookups answer "not found" without a rebuild. joined_name is arena memory and stays.
void drop_buffers(qel_stabs_info *info) {
  free(info->stabs);
  free(info->strings);
  free(info->index);
  info->stabs = nullptr;
  info->strings = nullptr;
  info->index = nullptr;
  info->index_count = 0;
  info->cached_index = nullptr;
  info->stab_section = nullptr;
}

// Whole contents of a section in a fresh heap buffer.
qel_byte *read_whole(qel *file, asection *section, qel_size_type size) {
  if (_qel_section_size_implausible(file, section)) return nullptr;
  qel_byte *buffer = static_cast<qel_byte *>(qel_heap_alloc(size));
  if (!buffer) return nullptr;
  if (!qel_section_fetch_contents(file, section, buffer, 0, size)) {
    free(buffer);
    return nullptr;
  }
  return buffer;
}

// Applies the plain absolute 32-bit relocations of the stab section.
bool relocate_stabs(qel *file, qel_stabs_info *info, asymbol **symbols) {
  const qel_target_vector *t = file->target;
  long bytes = t->reloc_table_bytes(file, info->stab_section);
  // A section without relocations (an executable's stabs) needs none, even
  // where the target cannot read relocations.
  if (bytes < 0) return !(info->stab_section->flags & SECTION_HAS_RELOCS);
  if (bytes == 0) return true;
  arelent **relocs = static_cast<arelent **>(qel_heap_alloc(bytes));
  if (!relocs) return false;
  long count = t->read_relocs(file, info->stab_section, relocs, symbols);
  if (count < 0) {
    free(relocs);
    return false;
  }
  unsigned int octets = qel_octets_per_byte_of(file, info->stab_section);
  for (long i = 0; i < count; i++) {
    arelent *r = relocs[i];
    if (!r || !r->howto) continue;
    const reloc_howto_type *h = r->howto;
    if (h->destination_mask == 0) continue;
    qel_vma place = r->address * octets;
    // Only a plain 32-bit store is accepted. stab_size is at least 12 here, so stab_size - 4
    // cannot wrap; with 24 usable bytes the last valid place is 20. Testing address by itself also
    // rejects a huge one whose product with octets wraps.
    if (h->size != 4 || h->bit_size != 32 || h->right_shift != 0 ||
        h->bit_position != 0 || h->pc_relative ||
        h->destination_mask != 0xffffffff || !r->symbol || !*r->symbol ||
        r->address > info->stab_size || place > info->stab_size - 4) {
      _qel_report_error("unsupported .stab relocation");
      qel_set_error(QEL_E_INVALID_OP);
      free(relocs);
      return false;
    }
    asymbol *symbol = *r->symbol;
    qel_byte *field = info->stabs + place;
    // The word already in the field takes part as far as source_mask lets it through. With mask
    // 0xffffffff, word 0x10, symbol value 0x20, section vma 0x1000 and addend 0, the field becomes
    // 0x1030.
    qel_vma value = (t->data_get32(field) & h->source_mask) + symbol->value +
                    (symbol->section ? symbol->section->vma : 0) + r->addend;
    t->data_put32(value, field);
  }
  free(relocs);
  return true;
}

struct index_builder {
  qel_stabs_info *info;
  stab_reader rd;

  // Null when base lies outside the string buffer or strx reaches past its end. Other results are
  // terminated, because build_index zeroes the buffer's last byte.
  const char *text_at(const char *base, uint32_t strx) const {
    const char *end = info->strings + info->string_size;
    if (base < info->strings || base >= end) return nullptr;
    if (strx >= qel_size_type(end - base)) return nullptr;
    return base + strx;
  }
};

// Counts the index entries of the usable stab entries.
long count_index_entries(const qel_stabs_info *info, const stab_reader &rd) {
  const qel_byte *end = info->stabs + info->stab_size;
  long count = 0;
  // The rules here must match those of build_index, which sizes its array by this count. A file
  // opener counts only when no named function follows it: opener, f, g gives 2, an opener with
  // just line entries gives 1.
  bool pending = false;
  for (const qel_byte *stab = info->stabs; stab < end; stab += STAB_SIZE) {
    qel_byte type = rd.type(stab);
    if (type == N_SO) {
      if (pending) count++;
      if (rd.strx(stab) == 0) {
        pending = false;
      } else {
        pending = true;
        if (stab + STAB_SIZE < end && rd.type(stab + STAB_SIZE) == N_SO)
          stab += STAB_SIZE;
      }
    } else if (type == N_FUN && rd.strx(stab) != 0) {
      count++;
      pending = false;
    }
  }
  if (pending) count++;
  return count;
}

bool build_index(qel *file, qel_stabs_info *info, asymbol **symbols) {
  asection *stab = qel_section_named(file, ".stab");
  asection *strings = qel_section_named(file, ".stabstr");
  if (!stab || !strings) {
    stab = qel_section_named(file, "$RYT_SYMBOLS$");
    strings = qel_section_named(file, "$RYT_STRINGS$");
  }
  // Having no stabs is not an error: stab_section stays null and lookups report nothing found.
  if (!stab || !strings) return true;

  qel_size_type stab_size = contents_size(stab);
  qel_size_type string_size = contents_size(strings);
  if (!(stab->flags & SECTION_HAS_CONTENTS) ||
      !(strings->flags & SECTION_HAS_CONTENTS) || stab_size < STAB_SIZE ||
      string_size == 0)
    return false;
  info->stab_section = stab;
  info->string_section = strings;
  // A trailing partial entry is dropped: 30 bytes leave 24, two whole entries.
  info->stab_size = stab_size - stab_size % STAB_SIZE;
  info->string_size = string_size;

  info->stabs = read_whole(file, stab, stab_size);
  info->strings = reinterpret_cast<char *>(read_whole(file, strings, string_size));
  if (!info->stabs || !info->strings) {
    drop_buffers(info);
    return false;
  }
  info->strings[string_size - 1] = 0;
  if (!relocate_stabs(file, info, symbols)) {
    drop_buffers(info);
    return false;
  }

  stab_reader rd{file->target};
  long count = count_index_entries(info, rd);
  if (count == 0) {
    drop_buffers(info);
    return true;
  }
  info->index = static_cast<stabs_index_entry *>(
      qel_heap_alloc_zeroed(count + 1, sizeof(stabs_index_entry)));
  if (!info->index) {
    drop_buffers(info);
    return false;
  }

  index_builder b{info, rd};
  const qel_byte *end = info->stabs + info->stab_size;
  const char *base = info->strings;
  qel_size_type next_chunk = 0;
  const char *directory = nullptr, *file_name = nullptr;
  // The N_SO that opened the current file, until a function replaces it.
  const qel_byte *pending = nullptr;
  const char *pending_base = nullptr;
  long n = 0;
  auto add = [&](qel_vma start, const qel_byte *opener, const char *chunk,
                 const char *function) {
    stabs_index_entry &e = info->index[n];
    e.start = start;
    e.stab = opener;
    e.chunk_base = chunk;
    e.directory = directory;
    e.file_name = file_name;
    e.function_name = function;
    e.creation_index = int(n);
    n++;
  };
  for (const qel_byte *s = info->stabs; s < end && n < count; s += STAB_SIZE) {
    qel_byte type = rd.type(s);
    uint32_t strx = rd.strx(s);
    // Each N_UNDF entry opens a new chunk of strings, and its value is that chunk's size. With
    // sizes 100 and 60, the first header leaves base at 0 and the second moves it to 100. A step
    // that would reach the end of the buffer is ignored, which keeps base inside it.
    if (type == N_UNDF) {
      const char *strings_end = info->strings + info->string_size;
      if (next_chunk < qel_size_type(strings_end - base)) {
        base += next_chunk;
        next_chunk = rd.value(s);
      }
    } else if (type == N_FUN && strx != 0) {
      add(rd.value(s), s, base, b.text_at(base, strx));
      pending = nullptr;
    } else if (type == N_SO) {
      // The previous file had no named function, so it gets its own entry, before directory and
      // file_name change to those of the new file.
      if (pending) {
        add(rd.value(pending), pending, pending_base, nullptr);
        pending = nullptr;
        if (n >= count) break;
      }
      if (strx != 0) {
        pending = s;
        pending_base = base;
        // Two N_SO entries in a row give the directory and then the file; pending stays on the
        // first of them.
        if (s + STAB_SIZE < end && rd.type(s + STAB_SIZE) == N_SO) {
          directory = b.text_at(base, strx);
          s += STAB_SIZE;
          file_name = b.text_at(base, rd.strx(s));
        } else {
          directory = nullptr;
          file_name = b.text_at(base, strx);
        }
      } else {
        directory = file_name = nullptr;
        pending = nullptr;
      }
    } else if (type == N_SOL) {
      file_name = b.text_at(base, strx);
    }
  }
  if (pending && n < count) add(rd.value(pending), pending, pending_base, nullptr);

  // The creation index settles ties, as std::sort is not stable. With starts 0x10, 0x10, 0x20 the
  // first range is empty, so 0x14 finds the entry created later.
  std::sort(info->index, info->index + n,
            [](const stabs_index_entry &a, const stabs_index_entry &b) {
              if (a.start != b.start) return a.start < b.start;
              return a.creation_index < b.creation_index;
            });
  // The sentinel closes the last range, so the lookup can read the entry after any real one.
  stabs_index_entry &sentinel = info->index[n];
  sentinel = stabs_index_entry{};
  sentinel.start = ~qel_vma(0);
  sentinel.stab = end;
  sentinel.creation_index = int(n);
  info->index_count = n + 1;
  return true;
}

}  // namespace

// False means a failure such as lack of memory; an address without an entry returns true with
// *found false.
bool _qel_stabs_nearest_line(qel *file, asymbol **symbols,
                             asection *section, qel_vma offset, bool *found,
                             const char **file_name,
                             const char **function_name, unsigned int *line,
                             void **info_slot) {
  *found = false;
  *file_name = file->filename;
  *function_name = nullptr;
  *line = 0;

  qel_stabs_info *info = static_cast<qel_stabs_info *>(*info_slot);
  if (!info) {
    info = static_cast<qel_stabs_info *>(
        qel_arena_alloc_zeroed(file, sizeof(qel_stabs_info)));
    if (!info) return false;
    *info_slot = info;
    // The info stays in the slot after a failed build, so the failure is reported once and later
    // calls find nothing without trying again.
    if (!build_index(file, info, symbols)) {
      info->stab_section = nullptr;
      return false;
    }
  }
  if (!info->stab_section || !info->index) return true;

  stab_reader rd{file->target};
  index_builder b{info, rd};
  qel_vma sought = offset + section->vma;
  long entries = info->index_count - 1;  // without the sentinel

  stabs_index_entry *entry = nullptr;
  const qel_byte *walk;
  const char *name;
  // The cache covers addresses from the last line hit up to the next entry's start. The walk
  // resumes on the cached line entry itself, so *line gets set again.
  if (info->cached_index && sought >= info->cached_start &&
      sought < (info->cached_index + 1)->start) {
    entry = info->cached_index;
    walk = info->cached_line;
    name = info->cached_file_name;
  } else {
    long low = 0, high = entries;
    while (low < high) {
      long middle = (low + high) / 2;
      if (sought >= info->index[middle].start &&
          sought < info->index[middle + 1].start) {
        entry = &info->index[middle];
        break;
      }
      if (sought < info->index[middle].start)
        high = middle;
      else
        low = middle + 1;
    }
    if (!entry) return true;
    walk = entry->stab + STAB_SIZE;
    name = entry->file_name;
  }

  const qel_byte *stop = (entry + 1)->stab;
  const qel_byte *usable_end = info->stabs + info->stab_size;
  if (stop > usable_end) stop = usable_end;
  bool saw_line = false, saw_function = false;
  for (; walk < stop; walk += STAB_SIZE) {
    qel_byte type = rd.type(walk);
    if (type == N_SOL) {
      // A change of source file counts only if it starts at or before the address, and it voids
      // the line found under the earlier name.
      if (rd.value(walk) <= sought) {
        name = b.text_at(entry->chunk_base, rd.strx(walk));
        *line = 0;
      }
    } else if (type == N_SLINE || type == N_DSLINE || type == N_BSLINE) {
      // Line values are offsets from the function's start inside a function, else absolute: start
      // 0x1000 and value 0x14 give 0x1014.
      qel_vma address = rd.value(walk) + (entry->function_name ? entry->start : 0);
      // The first line is taken even if it lies past the address, so there is one to report. After
      // that the last line not beyond it wins: with lines at 0x1000, 0x1008 and 0x1010, address
      // 0x100c gets the second.
      if (!saw_line || address <= sought) {
        *line = rd.desc(walk);
        info->cached_index = entry;
        info->cached_start = address;
        info->cached_line = walk;
        info->cached_file_name = name;
      }
      if (address > sought) break;
      saw_line = true;
    } else if (type == N_FUN || type == N_SO) {
      // One such entry is passed over before any line, as the walk for a directory and file pair
      // begins on its second N_SO. Another one, or one after a line, belongs to a different range.
      if (saw_line || saw_function) break;
      saw_function = true;
    }
  }
  *found = true;

  if (name && name[0] != '/' && entry->directory) {
    size_t dir_length = strlen(entry->directory);
    size_t name_length = strlen(name);
    bool reuse = false;
    // The length test comes first so that joined_name + dir_length stays inside the string. Reuse
    // avoids taking new arena memory on repeated lookups in the same file.
    if (info->joined_name && strlen(info->joined_name) == dir_length + name_length &&
        file_name_ncompare(info->joined_name, entry->directory, dir_length) == 0 &&
        file_name_compare(info->joined_name + dir_length, name) == 0)
      reuse = true;
    if (!reuse) {
      char *joined = static_cast<char *>(
          qel_arena_alloc(file, dir_length + name_length + 1));
      if (!joined) return false;
      memcpy(joined, entry->directory, dir_length);
      memcpy(joined + dir_length, name, name_length + 1);
      info->joined_name = joined;
      info->joined_room = dir_length + name_length + 1;
    }
    *file_name = info->joined_name;
  } else {
    *file_name = name;
  }

  if (entry->function_name) {
    // Cuts the type text off in the string buffer itself, so "main:F1" becomes "main" for later
    // lookups too.
    char *function = const_cast<char *>(entry->function_name);
    if (char *colon = strchr(function, ':')) *colon = 0;
    *function_name = function;
  }
  return true;
}

// Only the heap buffers go; the info record remains in its slot.
void _qel_stabs_free_info(qel *, void **info_slot) {
  qel_stabs_info *info = static_cast<qel_stabs_info *>(*info_slot);
  if (info) drop_buffers(info);
}
