// Writing PE images and COFF objects: laying out the file, the section
// contents, the section table, relocations, the file and optional
// headers and the image checksum.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "objfile/coff/coff-bytes.h"
#include "objfile/coff/coff-write.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"

using namespace coff_bytes;

// Matching is by prefix alone, so ".debug_info" and ".stabstr" count while ".text" does not.
// section_characteristics lets the answer override the section's own flags, and write_contents
// uses it to decide whether the file header says that debug information was stripped.
bool coff_debug_section_name(const char *name) {
  static constexpr const char *prefixes[] = {".debug", ".zdebug", ".gnu.linkonce.wi.",
                                             ".gnu.linkonce.wt.", ".stab"};
  for (const char *p : prefixes)
    if (strncmp(name, p, strlen(p)) == 0) return true;
  return false;
}

namespace {

constexpr file_ptr ALL_ONES = ~file_ptr(0);

// `x` rounded up to a multiple of `to` (a power of two or any positive
// value), all ones when that overflows.
file_ptr round_up(file_ptr x, uint64_t to) {
  // An alignment of 0 or 1 changes nothing, and returning here keeps the division below away from
  // zero. For x = 1000 and to = 512, (1000 + 511) / 512 is 2, so the result is 1024.
  if (to <= 1) return x;
  uint64_t r = (uint64_t(x) + to - 1) / to * to;
  // A sum that wrapped past 64 bits leaves r below x, which is how the overflow shows.
  return r < uint64_t(x) ? ALL_ONES : file_ptr(r);
}


// Rebuilds the doubly linked section list in the given order. `order` has to hold all the file's
// sections: one left out would drop from the list while section_count still counted it. An empty
// order leaves both ends null.
void relink_sections(qel *file, const std::vector<asection *> &order) {
  asection *prev = nullptr;
  file->sections_first = nullptr;
  for (asection *s : order) {
    s->prev = prev;
    s->next = nullptr;
    if (prev) prev->next = s; else file->sections_first = s;
    prev = s;
  }
  file->sections_last = prev;
}

// FILE_EXECUTABLE must be settled before this is called, as it decides whether the optional header
// gets room. Room is counted for empty sections too, although an image later writes no header for
// them.
file_ptr headers_end(qel *file) {
  const coff_swap_table *t = coff_backend(file);
  file_ptr pos = t->file_header_size;
  if (file->flags & FILE_EXECUTABLE) pos += t->optional_header_size;
  return pos + file_ptr(file->section_count) * t->section_header_size;
}

// The bytes of a linked image section that the file holds: zero-fill
// pieces (input sections without contents) after the last piece with
// bytes take no file space.  Room no piece covers (tables the linker
// program stores itself) counts as bytes.
qel_size_type file_bytes(const qel *file, const asection *s) {
  // Outside a link, or without a list of pieces, nothing tells zero fill from data, so the full
  // size counts.
  if (!coff_data(file)->link || !s->link_order_head) return s->size;
  qel_size_type covered = 0, filled = 0;
  for (const qel_link_order *o = s->link_order_head; o; o = o->next) {
    const qel_size_type end = o->offset + o->size;
    covered = std::max(covered, end);
    // Only a piece taken from an input section can be zero fill, and only if that section has no
    // contents. Other kinds of piece count as bytes.
    const bool zero_fill = o->kind == LINK_ORDER_INDIRECT && o->u.indirect.section &&
                           !(o->u.indirect.section->flags & SECTION_HAS_CONTENTS);
    if (!zero_fill) filled = std::max(filled, end);
  }
  // With data at 0 to 0x200 and zero fill at 0x200 to 0x300 in a section of size 0x300, covered is
  // 0x300 and filled is 0x200, so 0x200 bytes go to the file. If the section were 0x400 long, the
  // uncovered tail would make all 0x400 count.
  return covered < s->size ? s->size : std::min(filled, s->size);
}

// Places the sections of an image from `pos` on, `page` apart when the
// image is executable; notes whether the last one was padded.
bool place_image_sections(qel *file, file_ptr &pos, uint64_t page, bool &padded) {
  const bool exec = file->flags & FILE_EXECUTABLE;
  asection *previous = nullptr;
  padded = false;
  for (asection *s = file->sections_first; s; s = s->next) {
    if (!pe_ensure_section_data(file, s)) return false;
    pe_section_data *pe = coff_section_data_of(s)->pe;
    // Taken before the size is trimmed or padded for the file, so it keeps the size in memory,
    // which write_contents later stores in the section header. A value set earlier is kept.
    if (pe->virtual_size == 0) pe->virtual_size = s->size;
    if (!(s->flags & SECTION_HAS_CONTENTS)) continue;
    s->rawsize = s->size;
    if (s->size == 0) continue;
    const qel_size_type bytes = file_bytes(file, s);
    // A section of nothing but zero fill gets position 0, which makes pei_write_section_contents
    // skip its data. Its size stays as it was, so it still gets a section header, with a file size
    // of 0.
    pe->zeros_only = bytes == 0;
    if (pe->zeros_only) {
      s->file_position = 0;
      continue;
    }
    s->size = bytes;
    if (exec) {
      file_ptr old = pos;
      // An executable's sections end on a page boundary, as their sizes are padded below, so in
      // practice this rounding moves the first section, which follows the headers.
      pos = round_up(pos, page);
      if (previous && (previous->flags & SECTION_LOADED))
        previous->size += qel_size_type(pos - old);
    }
    // Demand paging maps file pages straight into memory, so the file offset and the address must
    // agree modulo the page size. With page 0x1000, vma 0x1200 and pos 0x1000, the remainder is
    // 0x200 and pos becomes 0x1200.
    if ((s->flags & SECTION_ALLOCATED) && (file->flags & FILE_DEMAND_PAGED))
      pos += file_ptr((s->vma - uint64_t(pos)) % page);
    s->file_position = pos;
    const qel_size_type old_size = s->size;
    if (exec) {
      // The end of the section is rounded, not its length, because the start may have been moved
      // off a page boundary just above. The next section then starts on a boundary again.
      file_ptr next = round_up(pos + file_ptr(s->size), page);
      s->size = qel_size_type(next - pos);
    } else {
      // Without the executable flag the start is not aligned, so the length itself is rounded,
      // first to the file alignment and then to the section's own alignment.
      file_ptr padded_size = round_up(file_ptr(s->size), page);
      s->size = qel_size_type(round_up(padded_size, uint64_t(1) << s->alignment_power));
    }
    pos += file_ptr(s->size);
    if (strcmp(s->name, ".lib") == 0) {
      s->vma = s->lma = 0;
      s->user_set_vma = 1;
    }
    // Overwritten for each placed section, so the caller sees the state of the last one. Padding
    // counts both when the size grew here and when the file holds more than the section's size in
    // memory.
    padded = s->size != old_size || pe->virtual_size < s->size;
    previous = s;
  }
  return true;
}

// Ends either layout. `pos` is the first offset after the last section, and the caller must not
// have written any section contents yet, because a zero byte goes to the offset just before it.
bool finish_layout(qel *file, file_ptr pos, bool padded) {
  // The file reaches its full length now: a section read back before the
  // ones after it are written (.pdata, sorted in place) must not meet
  // the end of the file in its padding.
  if (padded || pos > headers_end(file)) {
    // One byte at the last offset is enough to extend the file over all the gaps before it. A file
    // with no placed sections and no padding is not touched.
    qel_byte zero = 0;
    if (qel_seek_to(file, pos - 1, SEEK_SET) != 0 ||
        qel_write_bytes(&zero, 1, file) != 1)
      return false;
  }
  // Relocations of a file made without a link start here, on a multiple of 4. Setting output_begun
  // keeps pei_write_section_contents and write_contents from running the layout again, which would
  // pad the already padded sizes once more.
  coff_data(file)->relocation_base = round_up(pos, 4);
  file->state.output_begun = 1;
  return true;
}

}  // namespace

// Creates the two levels of per-section data on demand and keeps what is there, so repeated calls
// are harmless to stored values. The memory comes from the file's arena and starts zeroed, which
// place_image_sections relies on when it reads a virtual_size of 0 as not set.
bool pe_ensure_section_data(qel *file, asection *s) {
  auto *cs = coff_section_data_of(s);
  if (!cs) {
    cs = static_cast<coff_section_data *>(
        qel_arena_alloc_zeroed(file, sizeof(coff_section_data)));
    if (!cs) return false;
    s->section_data = cs;
  }
  if (!cs->pe) {
    cs->pe = static_cast<pe_section_data *>(
        qel_arena_alloc_zeroed(file, sizeof(pe_section_data)));
    if (!cs->pe) return false;
  }
  return true;
}

// Lays out an image: it fixes the flags, sorts and numbers the sections, then gives them file
// positions. The flags come first because the header size and the placing of sections both depend
// on them.
bool pei_assign_file_positions(qel *file) {
  pe_file_data *data = pe_data(file);
  const coff_swap_table *t = coff_backend(file);
  uint64_t page = 512;
  // A stated alignment is used as it is. A link that states 0 gets 1, which means no alignment,
  // while a file made without a link falls back to 512.
  if (data->extras.file_alignment != 0 || data->coff.link)
    page = std::max<uint64_t>(data->extras.file_alignment, 1);
  if (file->start_address) file->flags |= FILE_EXECUTABLE;
  file_ptr pos = headers_end(file);
  // Offsets can match addresses modulo a 4096-byte page only if both alignments are at least that
  // large, so demand paging is switched off otherwise.
  if (data->extras.section_alignment < 4096 || page < 4096)
    file->flags &= ~FILE_DEMAND_PAGED;

  std::vector<asection *> order;
  for (asection *s = file->sections_first; s; s = s->next) order.push_back(s);
  // The section table of an image runs in ascending address order. The stable sort keeps sections
  // with equal addresses, such as empty ones, in their former order.
  std::stable_sort(order.begin(), order.end(),
                   [](const asection *a, const asection *b) { return a->vma < b->vma; });
  relink_sections(file, order);
  uint32_t next = 1;
  for (asection *s : order) {
    // Empty sections get no header in an image and so take no number. Symbols may still refer to
    // them, so they borrow number 1, a valid index as long as some section is not empty.
    if (s->size == 0) {
      s->target_index = 1;
      continue;
    }
    if (next >= t->max_sections) {
      qel_set_error(QEL_E_TOO_BIG);
      _qel_report_error("%pB: too many sections (%d)", file, int(next));
      return false;
    }
    // Numbers start at 1 and follow the order of the headers that write_contents emits. Both
    // places skip sections of size 0, and that test must stay the same in both, or symbols would
    // name the wrong section.
    s->target_index = next++;
  }
  bool padded;
  if (!place_image_sections(file, pos, page, padded)) return false;
  return finish_layout(file, pos, padded);
}

bool pe_assign_file_positions(qel *file) {
  if (file->start_address) file->flags |= FILE_EXECUTABLE;
  const coff_swap_table *t = coff_backend(file);
  // Too many sections for the plain object format switch the target to the large-object one and
  // start over. The second pass finds that target already set, so it reports an error instead of
  // looping. Callers must fetch the swap table again afterwards.
  if (file->section_count + 1 >= t->max_sections) {
    if (file->target != &pe_bigobj_aarch64_le_vec) {
      file->target = &pe_bigobj_aarch64_le_vec;
      return pe_assign_file_positions(file);
    }
    qel_set_error(QEL_E_TOO_BIG);
    _qel_report_error("%pB: too many sections (%d)", file, int(file->section_count + 1));
    return false;
  }
  file_ptr pos = headers_end(file);
  uint32_t next = 1;
  // Unlike in an image, empty sections are numbered too, because an object writes a header for
  // each of its sections.
  for (asection *s = file->sections_first; s; s = s->next) s->target_index = next++;
  bool padded = false;
  asection *previous = nullptr;
  for (asection *s = file->sections_first; s; s = s->next) {
    if (!(s->flags & SECTION_HAS_CONTENTS)) continue;
    s->rawsize = s->size;
    if (s->size == 0) continue;
    file_ptr old = pos;
    if (file->flags & FILE_EXECUTABLE) {
      pos = round_up(pos, uint64_t(1) << s->alignment_power);
      // The alignment gap is added to the section before it, so that a loaded section reaches up
      // to the start of the next one.
      if (previous && (previous->flags & SECTION_LOADED))
        previous->size += qel_size_type(pos - old);
    }
    if ((s->flags & SECTION_ALLOCATED) && (file->flags & FILE_DEMAND_PAGED))
      pos += file_ptr((s->vma - uint64_t(pos)) % 4096);
    s->file_position = pos;
    const qel_size_type old_size = s->size;
    // With an alignment power of 4, a size of 0x25 becomes 0x30. The unpadded size stays in
    // rawsize.
    s->size = qel_size_type(round_up(file_ptr(s->size), uint64_t(1) << s->alignment_power));
    pos += file_ptr(s->size);
    if (strcmp(s->name, ".lib") == 0) {
      s->vma = s->lma = 0;
      s->user_set_vma = 1;
    }
    padded = s->size != old_size;
    previous = s;
  }
  return finish_layout(file, pos, padded);
}

bool pei_write_section_contents(qel *file, asection *section, const void *data,
                                file_ptr offset, qel_size_type count) {
  // The first write triggers the layout, since no section has a file position before it. Section
  // sizes and flags that affect the layout must therefore be final by then.
  if (!file->state.output_begun) {
    bool laid_out = coff_file_is_image(file) ? pei_assign_file_positions(file)
                                             : pe_assign_file_positions(file);
    if (!laid_out) return false;
  }
  if (strcmp(section->name, ".lib") == 0 && count) {
    // Each entry that fits counts one library.
    const qel_byte *p = static_cast<const qel_byte *>(data);
    qel_size_type words = count / 4, at_word = 0;
    while (at_word < words) {
      // Each entry begins with its own length in 4-byte words. A length of 0 would never advance
      // and one beyond the remaining words would read past the data, so both end the count.
      uint64_t length = file->target->data_get32(p + at_word * 4);
      if (length == 0 || length > words - at_word) break;
      section->lma++;
      at_word += length;
    }
    QEL_ASSERT(at_word * 4 == count);
  }
  // Position 0 is where the file header goes, so here it means that the section has no place in
  // the file. The write then succeeds without storing anything.
  if (section->file_position == 0) return true;
  if (count == 0) return true;
  if (qel_seek_to(file, section->file_position + offset, SEEK_SET) != 0) return false;
  return qel_write_bytes(data, count, file) == count;
}

// Without link information the size is that of a final image, optional header included. Only a
// relocatable link leaves that header out.
int coff_headers_size(qel *file, qel_link_info *link) {
  const coff_swap_table *t = coff_backend(file);
  int size = int(t->file_header_size);
  if (!link || !qel_link_relocatable(link)) size += int(t->optional_header_size);
  return size + int(file->section_count * t->section_header_size);
}

bool pei_write_relocs(qel *file, int first_undefined) {
  const coff_swap_table *t = coff_backend(file);
  const bool pe = coff_data(file)->pe;
  std::vector<qel_byte> buffer(t->relocation_size);
  auto put = [&](const internal_reloc &r) {
    t->swap_relocation_out(file, &r, buffer.data());
    return qel_write_bytes(buffer.data(), buffer.size(), file) == buffer.size();
  };
  for (asection *s = file->sections_first; s; s = s->next) {
    if (s->reloc_count == 0) continue;
    if (qel_seek_to(file, s->reloc_file_position, SEEK_SET) != 0) return false;
    // The section header's count field has 16 bits. From 0xffff relocations on, PE puts an extra
    // entry first whose address holds the real count, itself included: 70000 relocations give
    // 70001. write_contents reserves the room for it.
    if (pe && s->reloc_count >= 0xffff) {
      internal_reloc first{};
      first.address = qel_vma(s->reloc_count) + 1;
      if (!put(first)) return false;
    }
    for (uint32_t i = 0; i < s->reloc_count; i++) {
      arelent *q = s->output_relocations[i];
      internal_reloc r{};
      r.address = q->address + s->vma;
      asymbol *sym = q->symbol ? *q->symbol : nullptr;
      // The index comes from the symbol object, and one owned by another file carries no index for
      // this file's table. The search starts at first_undefined and compares names; without a
      // match the foreign symbol stays in use.
      if (sym && sym->owner != file && file->output_symbols && sym->name) {
        // A symbol of another file: its output twin of that name.
        for (asymbol **p = file->output_symbols + first_undefined; *p; p++)
          if ((*p)->name && strcmp((*p)->name, sym->name) == 0) {
            sym = *p;
            break;
          }
      }
      if (!sym) {
        r.symbol_index = 0;
      } else if (qel_is_abs_section(sym->section) && (sym->flags & SYMBOL_FOR_SECTION)) {
        // A section symbol of the absolute section has no entry of its own in the table, and -1
        // marks that.
        r.symbol_index = -1;
      } else {
        r.symbol_index = int64_t(sym->user_data.i);
        // Stops a relocation whose index lies beyond the conversion table, as for a symbol that
        // never got a place in the output.
        if (r.symbol_index > coff_data(file)->convert_table_size) {
          qel_set_error(QEL_E_BAD_VALUE);
          _qel_report_error("%pB: reloc against a non-existent symbol index: %ld", file,
                            long(r.symbol_index));
          return false;
        }
      }
      r.type = q->howto ? uint16_t(q->howto->type) : 0;
      if (!put(r)) return false;
    }
  }
  return true;
}

uint16_t pei_compute_checksum(qel *file, uint64_t *length) {
  // The chunk size is even, so a 16-bit word does not straddle two full reads.
  constexpr size_t chunk = 256u << 10;
  std::unique_ptr<qel_byte[]> buffer(new (std::nothrow) qel_byte[chunk]);
  *length = 0;
  if (!buffer) {
    qel_set_error(QEL_E_NO_MEMORY);
    return 0;
  }
  if (qel_seek_to(file, 0, SEEK_SET) != 0) return 0;
  uint32_t total = 0;
  for (;;) {
    qel_size_type got = qel_read_bytes(buffer.get(), chunk, file);
    if (got == 0 || got == qel_size_type(-1)) break;
    for (qel_size_type i = 0; i < got; i += 2) {
      uint32_t word = buffer[i];
      // An odd last byte counts as the low half of a word whose high half is zero.
      if (i + 1 < got) word |= uint32_t(buffer[i + 1]) << 8;
      total += word;
      // The carry is folded back after each word, which keeps the total within 16 bits: 0xffff +
      // 0x0002 is 0x10001, which folds to 0x0002.
      total = (total + (total >> 16)) & 0xffff;
    }
    *length += got;
    if (got < chunk) break;
  }
  return uint16_t(total);
}

// Needs the finished file, readable as well as writable, because it sums what is already stored.
// Any byte changed afterwards makes the checksum stale.
bool pei_apply_checksum(qel *file) {
  qel_byte raw[4] = {};
  // The DOS header stores the offset of the PE signature at byte 60. The checksum field lies 88
  // bytes after that signature: 4 for the signature itself, 20 for the file header and 64 into the
  // optional header. With a signature at 128 the field is at 216.
  if (qel_seek_to(file, 60, SEEK_SET) != 0) return false;
  qel_size_type got = qel_read_bytes(raw, 2, file);
  if (got == 0 || got == qel_size_type(-1)) return false;
  uint32_t header = got == 1 ? raw[0] : raw[0] | uint32_t(raw[1]) << 8;
  memset(raw, 0, 4);
  // The field is cleared first because the checksum is defined over the file with this field as
  // zero.
  if (qel_seek_to(file, header + 88, SEEK_SET) != 0 || qel_write_bytes(raw, 4, file) != 4)
    return false;
  uint64_t length;
  uint16_t sum = pei_compute_checksum(file, &length);
  if (length == 0) return false;
  // The PE checksum is the folded 16-bit sum plus the file length in bytes.
  put32(file, uint64_t(sum) + length, raw, 0);
  return qel_seek_to(file, header + 88, SEEK_SET) == 0 && qel_write_bytes(raw, 4, file) == 4;
}

namespace {

constexpr char base64_digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The section-table name of a section; long names go to the string table
// at `*string_offset`, which moves past them.
bool section_header_name(qel *file, asection *s, uint64_t *string_offset,
                         char name[8]) {
  memset(name, 0, 8);
  size_t length = strlen(s->name);
  // A name of exactly 8 bytes fills the field without a terminating zero. Longer names are cut to
  // 8 bytes when long names are off.
  if (!coff_data(file)->long_section_names || length <= 8) {
    memcpy(name, s->name, std::min<size_t>(length, 8));
    return true;
  }
  uint64_t offset = *string_offset;
  // The offset has to fit in 32 bits, counting the name and its terminating zero.
  if (offset + length + 1 > 0xFFFFFFFEu) {
    qel_set_error(QEL_E_TOO_BIG);
    _qel_report_error("%pB: section %pA: string table overflow at offset %ld", file, s,
                      long(offset));
    return false;
  }
  char text[16];
  // Seven decimal digits are the most that fit behind the slash. A name of 11 characters at offset
  // 4 is stored as "/4" and moves the next offset to 16.
  if (offset <= 9999999) {
    snprintf(text, sizeof text, "/%" PRIu64, offset);
    memcpy(name, text, std::min<size_t>(strlen(text), 8));
  } else {
    // Larger offsets are written as two slashes and six base64 digits, the most significant first.
    // Six digits hold 36 bits, enough for any 32-bit offset.
    name[0] = name[1] = '/';
    for (int i = 0; i < 6; i++)
      name[2 + i] = base64_digits[(offset >> (30 - 6 * i)) & 0x3f];
  }
  *string_offset = offset + length + 1;
  return true;
}

uint32_t section_characteristics(const asection *s, bool image) {
  flagword flags = s->flags;
  const bool debug = coff_debug_section_name(s->name);
  // Debug sections are recognised by name, and their other flags are dropped, so they come out as
  // read-only, discardable data. An object keeps the link-once flags, since a later link still has
  // to choose among duplicates.
  if (debug) {
    flagword keep = image ? 0 : flags & (SECTION_LINK_ONCE | SECTION_LINK_DUPLICATES);
    flags = SECTION_DEBUG_INFO | SECTION_READ_ONLY | keep;
  }
  uint32_t c = 0;
  // In an object, a section that is debug information by its flags but
  // not by its name holds directives for the linker (".drectve"): it keeps
  // its link-info mark, or the linker would not read them.
  const bool link_info = !image && !debug && (flags & SECTION_DEBUG_INFO) &&
                         strcmp(s->name, ".comment") != 0;
  if (link_info) flags &= ~SECTION_DEBUG_INFO;
  if (link_info) c |= 0x200;
  if (flags & SECTION_CODE) c |= 0x20 | 0x20000000;
  if (flags & (SECTION_DATA | SECTION_DEBUG_INFO)) c |= 0x40;
  // Allocated but not loaded means uninitialized data, such as ".bss".
  if ((flags & SECTION_ALLOCATED) && !(flags & SECTION_LOADED)) c |= 0x80;
  if (flags & SECTION_DEBUG_INFO) c |= 0x02000000;
  if ((flags & (SECTION_EXCLUDED | SECTION_NEVER_LOAD)) && !debug)
    c |= image ? 0x02000000 : 0x800;
  if (!image && (flags & (SECTION_COMMON | SECTION_LINK_ONCE | SECTION_LINK_DUPLICATES)))
    c |= 0x1000;
  if (!(flags & SECTION_COFF_NOREAD)) c |= 0x40000000;
  if (!(flags & SECTION_READ_ONLY)) c |= 0x80000000;
  if (flags & SECTION_COFF_SHARED) c |= 0x10000000;
  return c;
}

// Sets the COMDAT selection of a link-once section and moves its COMDAT
// symbol to the place of the section's first symbol.
void settle_comdat_symbol(qel *file, asection *s) {
  asymbol **list = file->output_symbols;
  if (!list) return;
  asymbol **first = nullptr, **comdat = nullptr;
  // Finds the section's first symbol and its own section symbol: a static one with the section's
  // name, type 0 and an auxiliary entry. The auxiliary entry holds the selection, so without such
  // a symbol there is nothing to set.
  for (asymbol **p = list; *p; p++) {
    if ((*p)->section != s) continue;
    if (!first) first = p;
    if (!coff_symbol_is_native(*p) || !(*p)->name || strcmp((*p)->name, s->name) != 0)
      continue;
    combined_entry_type *native = coff_symbol_of(*p)->native;
    if (native && native->u.syment.storage_class == C_STAT &&
        native->u.syment.type == 0 && native->u.syment.aux_count > 0) {
      comdat = p;
      break;
    }
  }
  if (!comdat) return;
  combined_entry_type *aux = coff_symbol_of(*comdat)->native + 1;
  QEL_ASSERT(!aux->is_sym);
  uint8_t selection = 2;
  switch (s->flags & SECTION_LINK_DUPLICATES) {
    case SECTION_DUP_DISCARD: selection = 2; break;
    case SECTION_DUP_ONE_ONLY: selection = 1; break;
    case SECTION_DUP_SAME_SIZE: selection = 3; break;
    case SECTION_DUP_SAME_CONTENTS: selection = 4; break;
  }
  // An associative section keeps its rule.
  if (aux->u.auxent.section.selection != 5) aux->u.auxent.section.selection = selection;
  asymbol *moved = *comdat;
  // The symbols in between move up one place, which keeps their relative order. This has to happen
  // before coff_renumber_symbols, as the order in the list is what gets numbered.
  for (asymbol **p = comdat; p > first; p--) *p = p[-1];
  *first = moved;
}

bool write_contents(qel *file, bool image) {
  // Set in advance, so that a failed seek or write below, which returns plain false, leaves a
  // fitting error.
  qel_set_error(QEL_E_SYSCALL);
  const coff_swap_table *t = coff_backend(file);
  coff_file_data *data = coff_data(file);
  // Sets the sections' line counts that the layout below uses.
  coff_count_linenumbers(file);
  if (!file->state.output_begun &&
      !(image ? pei_assign_file_positions(file) : pe_assign_file_positions(file)))
    return false;
  t = coff_backend(file);  // an object may have become a large object

  // A final link laid its tables out and wrote them there; a function
  // whose lines it dropped leaves room unused, not a different layout.
  if (!data->link) {
    file_ptr pos = data->relocation_base;
    for (asection *s = file->sections_first; s; s = s->next) {
      if (s->reloc_count == 0) continue;
      s->reloc_file_position = pos;
      // Must agree with pei_write_relocs, which writes one extra entry from 0xffff relocations on.
      // Without that room the entries would run into the next table.
      uint64_t n = s->reloc_count + (data->pe && s->reloc_count >= 0xffff ? 1 : 0);
      pos += file_ptr(n * t->relocation_size);
    }
    for (asection *s = file->sections_first; s; s = s->next) {
      if (s->line_number_count == 0) continue;
      s->line_file_position = pos;
      pos += file_ptr(uint64_t(s->line_number_count) * t->line_number_size);
    }
    data->symbol_table_position = pos;
  }

  const bool exec = file->flags & FILE_EXECUTABLE;
  // The section headers are written first, and the file header only at the end, once the symbol
  // table position and count are known.
  if (qel_seek_to(file, t->file_header_size + (exec ? t->optional_header_size : 0),
                  SEEK_SET) != 0)
    return false;

  asection *text = nullptr, *dat = nullptr, *bss = nullptr;
  bool has_reloc_section = false, any_lines = false, any_relocs = false,
       any_debug = false;
  uint32_t header_count = 0;
  // The string table starts with its own 4-byte size, so the first name can sit at offset 4. A
  // later value above 4 shows that at least one long name was used.
  uint64_t string_offset = 4;
  std::vector<qel_byte> buffer(t->section_header_size);
  for (asection *s = file->sections_first; s; s = s->next) {
    if (strcmp(s->name, ".reloc") == 0) {
      has_reloc_section = true;
      if (image) pe_data(file)->has_reloc_section = 1;
    }
    internal_section_header h{};
    if (!section_header_name(file, s, &string_offset, h.name)) return false;
    const bool lib = strcmp(s->name, ".lib") == 0;
    h.virtual_address = lib ? 0 : s->vma;
    coff_section_data *cs = coff_section_data_of(s);
    h.physical_address = image && cs && cs->pe ? cs->pe->virtual_size : 0;
    const bool zeros_only = image && cs && cs->pe && cs->pe->zeros_only;
    h.size = zeros_only ? 0 : s->size;
    if (h.size && (s->flags & (SECTION_LOADED | SECTION_HAS_CONTENTS)))
      h.contents_offset = s->file_position;
    h.reloc_offset = s->reloc_count ? s->reloc_file_position : 0;
    h.line_offset = s->line_number_count ? s->line_file_position : 0;
    h.reloc_count = s->reloc_count;
    h.line_count = s->line_number_count;
    h.characteristics = section_characteristics(s, image);
    if (!(file->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT))) {
      unsigned power = s->alignment_power;
      if (power > 13) {
        qel_link_info *link = data->link;
        const bool final_link = link && !qel_link_relocatable(link);
        _qel_report_error("%pB:%s section %s: alignment 2**%u not representable", file,
                          final_link ? " warning:" : "", s->name, power);
        if (!final_link) {
          qel_set_error(QEL_E_UNREPRESENTABLE);
          return false;
        }
      }
      // The alignment is stored as power + 1 from bit 20 on: 2**4 gives 5 << 20, or 0x500000. The
      // largest value is 14, for 2**13, so a final link clamps higher powers after its warning.
      h.characteristics |= (std::min(power, 13u) + 1) << 20;
    }
    if (!image || s->size != 0) {
      if (t->swap_section_header_out(file, &h, buffer.data(), s) == 0 ||
          qel_write_bytes(buffer.data(), buffer.size(), file) != buffer.size())
        return false;
      header_count++;
    }
    if (s->flags & SECTION_LINK_ONCE) settle_comdat_symbol(file, s);
    if (strcmp(s->name, ".text") == 0) text = s;
    else if (strcmp(s->name, ".data") == 0) dat = s;
    else if (strcmp(s->name, ".bss") == 0) bss = s;
    if (s->line_number_count) any_lines = true;
    if (s->reloc_count) any_relocs = true;
    if (coff_debug_section_name(s->name)) any_debug = true;
  }

  internal_file_header fh{};
  if (image) {
    // 0x1 tells the loader that the image cannot be moved from its preferred base, so it is left
    // off when there is a ".reloc" section or the relocations are to be kept.
    if (!has_reloc_section && !pe_data(file)->keep_relocations) fh.flags |= 0x1;
    if (!any_lines) fh.flags |= 0x4;
    if (exec) fh.flags |= 0x2;
    if (!any_debug) fh.flags |= 0x200;
    if (pe_data(file)->real_file_flags & 0x20) fh.flags |= 0x20;
  } else {
    if (!any_relocs) fh.flags |= 0x1;
    if (!any_lines) fh.flags |= 0x4;
    if (exec) fh.flags |= 0x2;
  }
  fh.machine = qel_arch_of(file) == ARCH_AARCH64 ? PE_MACHINE_AARCH64 : 0;
  fh.section_count = image ? header_count : file->section_count;
  fh.optional_header_size = exec ? uint16_t(t->optional_header_size) : 0;
  fh.timestamp = data->timestamp;

  const bool long_names = string_offset > 4;
  if (file->output_symbols && file->symbol_count) {
    int first_undefined = 0;
    // Renumbering comes first, since symbols and relocations both refer to symbols by index, and
    // it also yields where the undefined symbols start for the search in pei_write_relocs.
    if (!coff_renumber_symbols(file, &first_undefined)) return false;
    coff_mangle_symbols(file);
    if (!coff_write_symbols(file) || !coff_write_linenumbers(file) ||
        !pei_write_relocs(file, first_undefined))
      return false;
    fh.symbol_table_offset = data->symbol_table_position;
  } else {
    // Long section names live in the string table, so it has to be written even if the file has no
    // symbols.
    if (long_names && !data->strings_written && !coff_write_symbols(file)) return false;
    // A final link writes its own relocations.
    if (!data->link && !pei_write_relocs(file, 0)) return false;
    // The table a final link wrote stays reachable from the header.
    const bool table = long_names || data->raw_symbol_count || data->strings_written;
    fh.symbol_table_offset = table ? data->symbol_table_position : 0;
    if (!data->raw_symbol_count) fh.flags |= 0x8;
  }
  fh.symbol_count = data->raw_symbol_count;

  internal_optional_header oh{};
  oh.magic = PE32PLUS_MAGIC;
  if (text) {
    oh.text_size = text->size;
    if (text->size) oh.text_start = text->vma;
  }
  if (dat) {
    oh.data_size = dat->size;
  }
  if (bss) oh.bss_size = bss->size;
  oh.entry = file->start_address;
  if (image) {
    oh.pe = pe_data(file)->extras;
    // Runs before the checksum is computed, so whatever the hook writes into the file is covered
    // by the sum.
    if (pe_data(file)->build_id_hook) pe_data(file)->build_id_hook(file);
  }

  // One buffer serves both headers in turn, so it has the larger size and is cleared in between to
  // keep file header bytes out of the optional header.
  std::vector<qel_byte> header(std::max(t->file_header_size, t->optional_header_size));
  if (qel_seek_to(file, 0, SEEK_SET) != 0) return false;
  if (t->swap_file_header_out(file, &fh, header.data()) == 0 ||
      qel_write_bytes(header.data(), t->file_header_size, file) != t->file_header_size)
    return false;
  if (!exec) return true;
  std::fill(header.begin(), header.end(), 0);
  if (t->swap_optional_header_out(file, &oh, header.data()) == 0 ||
      qel_write_bytes(header.data(), t->optional_header_size, file) !=
          t->optional_header_size)
    return false;
  // The checksum field is part of the optional header, so it is filled in only for an executable
  // image, and as the very last write.
  return !image || pei_apply_checksum(file);
}

}  // namespace

bool pei_write_contents(qel *file) { return write_contents(file, true); }
bool pe_write_contents(qel *file) { return write_contents(file, false); }
