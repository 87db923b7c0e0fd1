// Locating and loading DWARF data: the debug-section name table, the byte
// readers, the one-time section loader, the joined .debug_info buffer,
// separate and alternate debug files, and the distinct lookup addresses
// given to the sections of relocatable inputs.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "objfile/debug/dwarf-external.h"
#include "objfile/debug/dwarf2-internal.h"

// Rows are picked by position, as state->names[slot], so the order must match the slot numbers.
// The repeated .debug_info and .debug_str rows hold their places: removing one would shift every
// row after it. The row of null pointers ends the table.
const debug_section_name_pair debug_section_name_pairs[] = {
    {".debug_abbrev", ".zdebug_abbrev"},
    {".debug_aranges", ".zdebug_aranges"},
    {".debug_frame", ".zdebug_frame"},
    {".debug_info", ".zdebug_info"},
    {".debug_info", ".zdebug_info"},
    {".debug_line", ".zdebug_line"},
    {".debug_loc", ".zdebug_loc"},
    {".debug_macinfo", ".zdebug_macinfo"},
    {".debug_macro", ".zdebug_macro"},
    {".debug_pubnames", ".zdebug_pubnames"},
    {".debug_pubtypes", ".zdebug_pubtypes"},
    {".debug_ranges", ".zdebug_ranges"},
    {".debug_rnglists", ".zdebug_rnglist"},
    {".debug_static_func", ".zdebug_static_func"},
    {".debug_static_vars", ".zdebug_static_vars"},
    {".debug_str", ".zdebug_str"},
    {".debug_str", ".zdebug_str"},
    {".debug_str_offsets", ".zdebug_str_offsets"},
    {".debug_addr", ".zdebug_addr"},
    {".debug_line_str", ".zdebug_line_str"},
    {".debug_types", ".zdebug_types"},
    {".debug_sfnames", ".zdebug_sfnames"},
    {".debug_srcinfo", ".zebug_srcinfo"},
    {".debug_funcnames", ".zdebug_funcnames"},
    {".debug_typenames", ".zdebug_typenames"},
    {".debug_varnames", ".zdebug_varnames"},
    {".debug_weaknames", ".zdebug_weaknames"},
    {nullptr, nullptr},
};

namespace qel_dwarf {

namespace {
constexpr const char *DEBUG_DIRECTORY = "/system/usr/lib/debug";

// Text beyond 511 characters is cut off. The finished text goes out through "%s", so a percent
// sign inside a section name is not read as a format a second time.
void report_v(const char *format, va_list args) {
  char text[512];
  vsnprintf(text, sizeof text, format, args);
  _qel_report_error("%s", text);
}
}  // namespace

// Leaves the error code alone; a caller that wants one sets it afterwards, as load_debug_section
// does with QEL_E_NO_CONTENTS.
void dwarf_report(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report_v(format, args);
  va_end(args);
}

void dwarf_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report_v(format, args);
  va_end(args);
  qel_set_error(QEL_E_BAD_VALUE);
}

// A file with no target counts as little-endian.
bool big_endian(const qel *file) {
  return file->target && file->target->data_byte_order == QEL_ENDIAN_BIG;
}

// Reads n bytes, at most 8 for the value to fit. Bytes 12 34 with n = 2 give 0x1234 in a
// big-endian file and 0x3412 otherwise. When fewer than n bytes remain, p jumps to end and the
// result is 0, which looks the same as a stored zero.
uint64_t read_n(const qel *file, const qel_byte *&p, const qel_byte *end,
                unsigned n) {
  // The p > end test must come first: a negative difference cast to size_t would look like plenty
  // of room.
  if (p > end || size_t(end - p) < n) {
    p = end;
    return 0;
  }
  uint64_t v = 0;
  if (big_endian(file))
    for (unsigned i = 0; i < n; i++) v = (v << 8) | p[i];
  else
    for (unsigned i = n; i-- > 0;) v = (v << 8) | p[i];
  p += n;
  return v;
}

// Seven bits per byte, lowest group first, until a byte without the top bit: AC 02 gives 0x2c + (2
// << 7) = 300. Input that ends early yields the bits gathered so far.
uint64_t read_uleb(const qel_byte *&p, const qel_byte *end) {
  uint64_t v = 0;
  unsigned shift = 0;
  while (p < end) {
    qel_byte b = *p++;
    // Shifting by 64 or more is undefined, so surplus bytes add nothing, yet they are still
    // consumed to leave p just after the number.
    if (shift < 64) v |= uint64_t(b & 0x7f) << shift;
    shift += 7;
    if (!(b & 0x80)) break;
  }
  return v;
}

int64_t read_sleb(const qel_byte *&p, const qel_byte *end) {
  uint64_t v = 0;
  unsigned shift = 0;
  qel_byte b = 0;
  while (p < end) {
    b = *p++;
    if (shift < 64) v |= uint64_t(b & 0x7f) << shift;
    shift += 7;
    if (!(b & 0x80)) break;
  }
  // Bit 6 of the last byte is the sign. For the single byte 7F, v is 0x7f and shift is 7, so
  // setting all bits from 7 upwards gives -1. Empty input leaves b at 0 and returns 0.
  if (shift < 64 && (b & 0x40)) v |= ~uint64_t(0) << shift;
  return int64_t(v);
}

namespace {

// A section placed in an output file is addressed there; otherwise its own vma counts.
// load_debug_state records these values to notice when sections have moved.
qel_vma section_address(const asection *s) {
  return s->output_section ? s->output_section->vma + s->output_offset
                           : s->vma;
}

// The compressed name is tried only when no section has the plain one.
asection *named_section(qel *file, const debug_section_name_pair &pair) {
  asection *s = qel_section_named(file, pair.uncompressed);
  if (!s && pair.compressed) s = qel_section_named(file, pair.compressed);
  return s;
}

// The first two names must match in full, while the linkonce name is a 17-character prefix with
// anything after it.
bool is_info_name(const dwarf2_debug *state, const char *name) {
  const debug_section_name_pair &info = state->names[SLOT_INFO];
  return strcmp(name, info.uncompressed) == 0 ||
         (info.compressed && strcmp(name, info.compressed) == 0) ||
         strncmp(name, ".gnu.linkonce.wi.", 17) == 0;
}

// With no previous section the choice goes by name: plain, then compressed, then the first
// linkonce section. After that the walk follows file order from previous and accepts any of the
// three. Sections without contents are passed over in both cases.
asection *next_debug_info_section(const dwarf2_debug *state, qel *file,
                                  asection *previous) {
  if (!previous) {
    const debug_section_name_pair &info = state->names[SLOT_INFO];
    asection *s = qel_section_named(file, info.uncompressed);
    if (s && (s->flags & SECTION_HAS_CONTENTS)) return s;
    if (info.compressed) {
      s = qel_section_named(file, info.compressed);
      if (s && (s->flags & SECTION_HAS_CONTENTS)) return s;
    }
    for (s = file->sections_first; s; s = s->next)
      if ((s->flags & SECTION_HAS_CONTENTS) &&
          strncmp(s->name, ".gnu.linkonce.wi.", 17) == 0)
        return s;
    return nullptr;
  }
  for (asection *s = previous->next; s; s = s->next)
    if ((s->flags & SECTION_HAS_CONTENTS) && is_info_name(state, s->name))
      return s;
  return nullptr;
}

// Contents of one debug section: relocated for relocatable inputs.
bool fetch_debug_contents(qel *file, asection *s, asymbol **symbols,
                          qel_byte *buffer);

}  // namespace

}  // namespace qel_dwarf

qel_byte *_qel_relocated_debug_contents(qel *file, asection *section,
                                        qel_byte *buffer, asymbol **symbols);

namespace qel_dwarf {
namespace {

// The data lands in the caller's buffer, so the returned pointer is used only as a success flag.
bool fetch_debug_contents(qel *file, asection *s, asymbol **symbols,
                          qel_byte *buffer) {
  return _qel_relocated_debug_contents(file, s, buffer, symbols) != nullptr;
}

}  // namespace

// Fills the buffer on the first successful call; later calls only check the offset. A failed load
// leaves out untouched, so the next call tries again. For a size of 16, offset 15 passes and 16
// fails.
bool load_debug_section(dwarf2_debug *state, debug_file_part *part,
                        unsigned slot, uint64_t offset, section_buffer &out) {
  const debug_section_name_pair &pair = state->names[slot];
  if (!out.loaded) {
    asection *s = named_section(part->file, pair);
    if (!s) {
      dwarf_error("DWARF error: can't find %s section.", pair.uncompressed);
      return false;
    }
    if (!(s->flags & SECTION_HAS_CONTENTS)) {
      dwarf_report("DWARF error: section %s has no contents", s->name);
      qel_set_error(QEL_E_NO_CONTENTS);
      return false;
    }
    // Checked before the allocation below, so a damaged size field does not lead to a huge
    // request.
    if (_qel_section_size_implausible(part->file, s)) {
      dwarf_report("DWARF error: section %s is too big", s->name);
      return false;
    }
    uint64_t size = qel_section_limit(part->file, s);
    // The largest 64-bit size would wrap to a zero-byte buffer once the extra byte is added.
    if (size + 1 == 0) {
      qel_set_error(QEL_E_NO_MEMORY);
      return false;
    }
    std::vector<qel_byte> bytes(size + 1, 0);
    if (size && !fetch_debug_contents(part->file, s, part->symbols,
                                      bytes.data()))
      return false;
    // The extra byte ends a string that runs up to the end of the section. It is written again
    // after the fetch, whatever the fetch left there.
    bytes[size] = 0;
    out.bytes = std::move(bytes);
    out.size = size;
    out.loaded = true;
  }
  // Offset 0 is let through even for an empty section, so a caller can ask just for the load.
  if (offset != 0 && offset >= out.size) {
    dwarf_error("DWARF error: offset (%lu) greater than or equal to %s size "
                "(%lu)",
                (unsigned long)offset, pair.uncompressed,
                (unsigned long)out.size);
    return false;
  }
  return true;
}

namespace {

// Takes ownership of path and frees it whether or not the open succeeds. A null path means the
// search found nothing, which lets callers pass a search result straight in. The caller must close
// the returned file.
qel *open_debug_file(char *path) {
  if (!path) return nullptr;
  qel *f = qel_open_read(path, nullptr);
  free(path);
  if (!f) return nullptr;
  f->flags |= FILE_DECOMPRESS_DEBUG;
  if (!qel_identify_format(f, FORMAT_OBJECT)) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    qel_close_file(f);
    return nullptr;
  }
  return f;
}

// Sections of a relocatable file often all start at address 0, so one address could mean several
// places. This lays them end to end by overwriting vma, which restore_section_addresses must undo
// after the lookup. In placement_count, 0 means not yet decided, -1 nothing to place, and a
// positive value the number of saved sections.
bool assign_lookup_addresses(qel *file, dwarf2_debug *state) {
  if (state->placement_count != 0) {
    if (state->placement_count > 0)
      for (section_placement &p : state->placement)
        p.section->vma = p.lookup_address;
    return true;
  }
  qel *debug_file = state->main.file;
  // A section already mapped into another output section keeps that address unless it holds debug
  // info. Allocated sections count only when they come from the file itself, not from a separate
  // debug file.
  auto qualifies = [&](asection *s, bool own) {
    if (s->output_section && s->output_section != s &&
        !(s->flags & SECTION_DEBUG_INFO))
      return false;
    return is_info_name(state, s->name) ||
           (own && (s->flags & SECTION_ALLOCATED));
  };
  std::vector<std::pair<asection *, bool>> candidates;
  for (asection *s = file->sections_first; s; s = s->next)
    if (qualifies(s, true)) candidates.push_back({s, is_info_name(state, s->name)});
  if (debug_file != file)
    for (asection *s = debug_file->sections_first; s; s = s->next)
      if (qualifies(s, false))
        candidates.push_back({s, is_info_name(state, s->name)});
  // A single section cannot overlap another, so its address stays.
  if (candidates.size() <= 1) {
    state->placement_count = -1;
    return true;
  }
  // Info sections and the others run in two independent sequences, both starting at 0.
  qel_vma next_info = 0, next_other = 0;
  for (auto [s, info] : candidates) {
    qel_vma &running = info ? next_info : next_other;
    uint64_t size = s->rawsize ? s->rawsize : s->size;
    uint64_t align = s->alignment_power < 64 ? uint64_t(1) << s->alignment_power : 1;
    // Rounds up to the alignment: with running at 0x13 and align 16, (0x13 + 0xf) & ~0xf gives
    // 0x20.
    qel_vma address = (running + align - 1) & ~(align - 1);
    running = address + size;
    state->placement.push_back({s, address, s->vma});
    s->vma = address;
  }
  // Sections of the separate file are paired with the originals by position up to its first
  // debug-info section. This has to follow the loop above, so that the new addresses are the ones
  // copied.
  if (debug_file != file) {
    asection *d = debug_file->sections_first;
    for (asection *s = file->sections_first; s && d; s = s->next, d = d->next) {
      if (d->flags & SECTION_DEBUG_INFO) break;
      if (strcmp(s->name, d->name) == 0) {
        d->output_section = s->output_section;
        d->output_offset = s->output_offset;
        d->vma = s->vma;
      }
    }
  }
  state->placement_count = int(state->placement.size());
  return true;
}

}  // namespace

// The placement list is kept, so the next lookup can put the same addresses back without computing
// them again.
void restore_section_addresses(dwarf2_debug *state) {
  if (state->placement_count > 0)
    for (section_placement &p : state->placement)
      p.section->vma = p.original_address;
}

// A failed search is remembered, so it runs only once per state.
bool open_alt_file(dwarf2_debug *state) {
  if (state->alt.file) return true;
  if (state->alt_open_failed) return false;
  qel *f = open_debug_file(
      find_alt_debug_file(state->main.file, DEBUG_DIRECTORY));
  if (!f) {
    state->alt_open_failed = true;
    return false;
  }
  state->alt.file = f;
  return true;
}

// An alternate file that is already open wins, whatever path is given. The path is duplicated
// because open_debug_file frees its argument.
bool adopt_alt_file(dwarf2_debug *state, const char *path) {
  if (state->alt.file) return true;
  qel *f = open_debug_file(strdup(path));
  if (!f) return false;
  state->alt.file = f;
  return true;
}

// The main file is closed only if the state opened it as a separate debug file; otherwise it
// belongs to the caller.
void release_state(dwarf2_debug *state) {
  if (state->close_on_release && state->main.file) qel_close_file(state->main.file);
  if (state->alt.file) qel_close_file(state->alt.file);
  delete state;
}

// Loads or reuses the state of `file`; true when .debug_info is usable.
bool load_debug_state(qel *file, const debug_section_name_pair *names,
                      asymbol **symbols, void **slot, bool place) {
  auto *state = static_cast<dwarf2_debug *>(*slot);
  if (state) {
    // The old state is reused only if the file id, the section count and each section address
    // still match. This runs before lookup addresses are applied, so it compares the original
    // ones.
    bool same = state->file_id == file->id &&
                state->recorded_addresses.size() == file->section_count;
    if (same) {
      size_t i = 0;
      for (asection *s = file->sections_first; s && same; s = s->next, i++)
        same = i < state->recorded_addresses.size() &&
               state->recorded_addresses[i] == section_address(s);
    }
    if (same) {
      // An earlier attempt failed; its state was kept so that the searches are not repeated.
      if (!state->main.has_info) return false;
      if (place) assign_lookup_addresses(file, state);
      return true;
    }
    release_state(state);
    *slot = nullptr;
  }
  // Stored in the slot before anything can fail, so that a failure is remembered too.
  state = new dwarf2_debug;
  *slot = state;
  state->file_id = file->id;
  state->names = names;
  state->main.symbols = symbols;
  for (asection *s = file->sections_first; s; s = s->next)
    state->recorded_addresses.push_back(section_address(s));
  trie_init(state->main);
  trie_init(state->alt);

  qel *debug_file = file;
  asection *info = next_debug_info_section(state, file, nullptr);
  // The build id is tried before the link name. A separate file is kept only if it has both an
  // info section and symbols; otherwise it is closed here.
  if (!info) {
    qel *separate = open_debug_file(
        find_debug_file_by_build_id(file, DEBUG_DIRECTORY));
    if (!separate)
      separate = open_debug_file(
          find_debug_file_by_link(file, DEBUG_DIRECTORY));
    if (!separate) return false;
    info = next_debug_info_section(state, separate, nullptr);
    asymbol **debug_symbols = info ? link_load_symbols(separate) : nullptr;
    if (!info || !debug_symbols) {
      qel_close_file(separate);
      return false;
    }
    state->main.symbols = debug_symbols;
    state->close_on_release = true;
    debug_file = separate;
  }
  state->main.file = debug_file;
  // Addresses are assigned before any contents are fetched, because relocating the contents can
  // depend on them. Later failures must therefore restore them before returning.
  if (place && !assign_lookup_addresses(file, state)) return false;

  asection *second = next_debug_info_section(state, debug_file, info);
  if (!second) {
    if (!load_debug_section(state, &state->main, SLOT_INFO, 0,
                            state->main.info)) {
      restore_section_addresses(state);
      return false;
    }
  } else {
    uint64_t total = 0;
    // The first pass checks and adds up the sizes, the second copies. Sections of 0x40 and 0x30
    // bytes give a 0x70-byte buffer with the second starting at 0x40.
    for (asection *s = info; s; s = next_debug_info_section(state, debug_file, s)) {
      if (_qel_section_size_implausible(debug_file, s)) {
        restore_section_addresses(state);
        return false;
      }
      uint64_t size = qel_section_limit(debug_file, s);
      // An unsigned sum smaller than one of its terms has wrapped.
      if (total + size < total) {
        qel_set_error(QEL_E_NO_MEMORY);
        restore_section_addresses(state);
        return false;
      }
      total += size;
    }
    section_buffer &buffer = state->main.info;
    buffer.bytes.assign(total + 1, 0);
    uint64_t at = 0;
    for (asection *s = info; s; s = next_debug_info_section(state, debug_file, s)) {
      uint64_t size = qel_section_limit(debug_file, s);
      if (size == 0) continue;
      if (!fetch_debug_contents(debug_file, s, state->main.symbols,
                                buffer.bytes.data() + at)) {
        restore_section_addresses(state);
        return false;
      }
      at += size;
    }
    buffer.size = total;
    buffer.loaded = true;
  }
  // Set last, so any failure above leaves it false. On success the lookup addresses stay in force
  // until the caller restores them.
  state->main.has_info = true;
  state->main.info_pos = 0;
  return true;
}

}  // namespace qel_dwarf
