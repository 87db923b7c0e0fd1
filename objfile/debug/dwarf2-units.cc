// DWARF units: unit headers of versions 2 to 5, abbreviation tables and
// their cache, the decoding of every attribute form, indexed strings and
// addresses, and the attributes of the unit DIE.
#include <cstring>

#include "objfile/debug/dwarf2-internal.h"

namespace qel_dwarf {

namespace {

// Reads the table at `offset`; NULL after a message.
std::unique_ptr<abbrev_table> read_abbrev_table(dwarf2_debug *state,
                                                debug_file_part *part,
                                                uint64_t offset) {
  if (!load_debug_section(state, part, SLOT_ABBREV, offset, part->abbrev))
    return nullptr;
  auto table = std::make_unique<abbrev_table>();
  const qel_byte *p = part->abbrev.begin() + offset;
  const qel_byte *end = part->abbrev.end();
  uint32_t number = uint32_t(read_uleb(p, end));
  while (number != 0) {
    abbrev_decl decl;
    decl.number = number;
    decl.tag = uint32_t(read_uleb(p, end));
    decl.has_children = p < end && *p++ != 0;
    // Name and form pairs run until a name of 0. DW_FORM_implicit_const keeps its value here in
    // the table, not in .debug_info, so it must be read before the next pair; other forms get -1,
    // which decode_value ignores.
    for (;;) {
      uint32_t name = uint32_t(read_uleb(p, end));
      uint32_t form = uint32_t(read_uleb(p, end));
      int64_t implicit = -1;
      if (form == DW_FORM_implicit_const) implicit = read_sleb(p, end);
      if (name == 0) break;
      decl.attributes.push_back({name, form, implicit});
      if (p >= end) break;
    }
    table->emplace(number, std::move(decl));
    if (p >= end) break;
    number = uint32_t(read_uleb(p, end));
    // A table without its terminating 0 ends at the first repeated number.
    if (table->count(number)) break;
  }
  return table;
}

// Units with the same abbreviation offset share one table. A failed read is cached as null, so it
// is not tried again. The cache owns the tables and units keep plain pointers to them, so an entry
// must outlive its units.
const abbrev_table *abbrev_table_at(dwarf2_debug *state, debug_file_part *part,
                                    uint64_t offset) {
  auto it = part->abbrev_cache.find(offset);
  if (it != part->abbrev_cache.end()) return it->second.get();
  std::unique_ptr<abbrev_table> table = read_abbrev_table(state, part, offset);
  const abbrev_table *result = table.get();
  part->abbrev_cache.emplace(offset, std::move(table));
  return result;
}

bool is_string_index_form(uint32_t form) {
  return form == DW_FORM_strx || (form >= DW_FORM_strx1 && form <= DW_FORM_strx4);
}
bool is_address_index_form(uint32_t form) {
  return form == DW_FORM_addrx ||
         (form >= DW_FORM_addrx1 && form <= DW_FORM_addrx4);
}

// Returns a pointer into the section buffer, not a copy. An empty string comes back as null, the
// same as a failure.
const char *string_at(dwarf2_debug *state, debug_file_part *part,
                      unsigned slot, section_buffer &buffer, uint64_t offset) {
  if (!load_debug_section(state, part, slot, offset, buffer)) return nullptr;
  if (offset >= buffer.size) return nullptr;  // only an empty section
  const char *s = reinterpret_cast<const char *>(buffer.begin() + offset);
  return *s ? s : nullptr;
}

uint64_t read_offset(comp_unit *unit, const qel_byte *&p, const qel_byte *end) {
  return read_n(unit->file, p, end, unit->offset_size);
}

}  // namespace

// True for forms whose value is the number in v.u. DW_FORM_data16 is absent because it is stored
// as a block, and DW_FORM_indirect because v.form then holds the real form.
bool form_is_integer(const attribute_value &v) {
  switch (v.form) {
    case DW_FORM_addr: case DW_FORM_data2: case DW_FORM_data4:
    case DW_FORM_data8: case DW_FORM_data1: case DW_FORM_flag:
    case DW_FORM_sdata: case DW_FORM_udata: case DW_FORM_ref_addr:
    case DW_FORM_ref1: case DW_FORM_ref2: case DW_FORM_ref4:
    case DW_FORM_ref8: case DW_FORM_ref_udata: case DW_FORM_sec_offset:
    case DW_FORM_flag_present: case DW_FORM_addrx: case DW_FORM_ref_sig8:
    case DW_FORM_implicit_const: case DW_FORM_addrx1: case DW_FORM_addrx2:
    case DW_FORM_addrx3: case DW_FORM_addrx4: case DW_FORM_GNU_ref_alt:
    // Index forms of range and location lists carry an integer too.
    case DW_FORM_rnglistx: case DW_FORM_loclistx:
      return true;
    default:
      return false;
  }
}

// Tells about the form only: v.str may still be null, for an empty string or one that could not be
// read.
bool form_is_string(const attribute_value &v) {
  switch (v.form) {
    case DW_FORM_string: case DW_FORM_strp: case DW_FORM_strx:
    case DW_FORM_line_strp: case DW_FORM_strx1: case DW_FORM_strx2:
    case DW_FORM_strx3: case DW_FORM_strx4: case DW_FORM_GNU_strp_alt:
      return true;
    default:
      return false;
  }
}

uint64_t read_address(comp_unit *unit, const qel_byte *&p,
                      const qel_byte *end) {
  return read_n(unit->file, p, end, unit->address_size);
}

// Takes two steps: the index selects an entry in .debug_str_offsets, and the entry gives the
// offset in .debug_str. With 4-byte offsets, base 8 and index 5, the entry is at 5 * 4 + 8 = 28.
const char *string_by_index(uint64_t index, comp_unit *unit) {
  dwarf2_debug *state = unit->state;
  debug_file_part *part = unit->part;
  if (!state) return nullptr;
  if (!load_debug_section(state, part, SLOT_STR, 0, part->str) ||
      !load_debug_section(state, part, SLOT_STR_OFFSETS, 0, part->str_offsets))
    return nullptr;
  unsigned size = unit->offset_size;
  if (size != 4 && size != 8) return nullptr;
  if (index > UINT64_MAX / size) return nullptr;
  uint64_t at = index * size;
  if (at + unit->str_offsets_base < at) return nullptr;
  at += unit->str_offsets_base;
  if (at > part->str_offsets.size || part->str_offsets.size - at < size)
    return nullptr;
  const qel_byte *p = part->str_offsets.begin() + at;
  uint64_t offset = read_n(unit->file, p, part->str_offsets.end(), size);
  if (offset >= part->str.size) return nullptr;
  const char *s = reinterpret_cast<const char *>(part->str.begin() + offset);
  return *s ? s : nullptr;
}

// Returns 0 on failure, which a caller cannot tell from a real address of 0. The index counts
// addresses from addr_base: with 8-byte addresses, base 8 and index 2, the value is read at 24.
uint64_t address_by_index(uint64_t index, comp_unit *unit) {
  dwarf2_debug *state = unit->state;
  debug_file_part *part = unit->part;
  if (!state) return 0;
  if (!load_debug_section(state, part, SLOT_ADDR, 0, part->addr)) return 0;
  unsigned size = unit->address_size;
  if (size != 4 && size != 8) return 0;
  if (index > UINT64_MAX / size) return 0;
  uint64_t at = index * size;
  if (at + unit->addr_base < at) return 0;
  at += unit->addr_base;
  if (at > part->addr.size || part->addr.size - at < size) return 0;
  const qel_byte *p = part->addr.begin() + at;
  return read_n(unit->file, p, part->addr.end(), size);
}

namespace {

// Returns the position after the value, or null after a message. The value fields are cleared
// first, so those a form does not fill are 0 or null; v.name is left alone.
const qel_byte *decode_value(attribute_value &v, uint32_t form,
                             int64_t implicit_const, comp_unit *unit,
                             const qel_byte *p, const qel_byte *end,
                             bool indirect_seen) {
  // These two forms take no bytes from .debug_info, so they may stand at the very end of the unit.
  if (form != DW_FORM_flag_present && form != DW_FORM_implicit_const &&
      p >= end) {
    dwarf_error("DWARF error: info pointer extends beyond end of attributes");
    return nullptr;
  }
  v.form = form;
  v.u = 0;
  v.str = nullptr;
  v.block = nullptr;
  v.block_size = 0;
  qel *file = unit->file;
  // The helper advances `p` by reference. A length beyond the end leaves the block null and moves
  // `p` to the end, so a later form that needs bytes fails instead of reading on.
  auto block = [&](uint64_t length) {
    if (p > end || length > uint64_t(end - p)) {
      p = end;
      return;
    }
    v.block = p;
    v.block_size = uint32_t(length);
    p += length;
  };
  // Without a base, v.u keeps the bare index and v.str stays null, so that stash_comp_unit can
  // look the string up once the base is known.
  auto string_index = [&](uint64_t index) {
    v.u = index;
    if (unit->str_offsets_base) v.str = string_by_index(index, unit);
  };
  // v.u is an address or a bare index depending on addr_base; the value itself does not say which.
  auto address_index = [&](uint64_t index) {
    v.u = unit->addr_base ? address_by_index(index, unit) : index;
  };
  switch (form) {
    case DW_FORM_addr: v.u = read_address(unit, p, end); break;
    case DW_FORM_block2: block(read_n(file, p, end, 2)); break;
    case DW_FORM_block4: block(read_n(file, p, end, 4)); break;
    case DW_FORM_data2: case DW_FORM_ref2: v.u = read_n(file, p, end, 2); break;
    case DW_FORM_data4: case DW_FORM_ref4: v.u = read_n(file, p, end, 4); break;
    case DW_FORM_data8: case DW_FORM_ref8: case DW_FORM_ref_sig8:
      v.u = read_n(file, p, end, 8);
      break;
    // An empty string takes one byte and leaves v.str null. Without a NUL before `end` nothing is
    // kept, so v.str, once set here, is terminated inside the given bytes.
    case DW_FORM_string: {
      const qel_byte *nul =
          static_cast<const qel_byte *>(memchr(p, 0, size_t(end - p)));
      if (!nul) {
        p = end;
      } else {
        if (nul != p) v.str = reinterpret_cast<const char *>(p);
        p = nul + 1;
      }
      break;
    }
    case DW_FORM_block: case DW_FORM_exprloc: block(read_uleb(p, end)); break;
    case DW_FORM_block1: block(read_n(file, p, end, 1)); break;
    case DW_FORM_data1: case DW_FORM_flag: case DW_FORM_ref1:
      v.u = read_n(file, p, end, 1);
      break;
    case DW_FORM_sdata: v.u = uint64_t(read_sleb(p, end)); break;
    case DW_FORM_strp: {
      // Remembers the start, because the test below asks whether a whole offset was there before
      // it is used.
      const qel_byte *q = p;
      uint64_t offset = read_offset(unit, p, end);
      if (size_t(end - q) < unit->offset_size) break;
      v.str = string_at(unit->state, unit->part, SLOT_STR, unit->part->str,
                        offset);
      break;
    }
    case DW_FORM_line_strp: {
      const qel_byte *q = p;
      uint64_t offset = read_offset(unit, p, end);
      if (size_t(end - q) < unit->offset_size) break;
      v.str = string_at(unit->state, unit->part, SLOT_LINE_STR,
                        unit->part->line_str, offset);
      break;
    }
    case DW_FORM_GNU_strp_alt: {
      const qel_byte *q = p;
      uint64_t offset = read_offset(unit, p, end);
      if (size_t(end - q) < unit->offset_size) break;
      dwarf2_debug *state = unit->state;
      if (!open_alt_file(state)) break;
      // Offsets into the alternate file's strings are checked like the
      // main file's.
      v.str = string_at(state, &state->alt, SLOT_ALT_STR, state->alt.str,
                        offset);
      break;
    }
    case DW_FORM_udata: case DW_FORM_ref_udata: case DW_FORM_loclistx:
    case DW_FORM_rnglistx:
      v.u = read_uleb(p, end);
      break;
    // DWARF 2 gave this form the size of an address; later versions use the size of an offset.
    case DW_FORM_ref_addr:
      v.u = read_n(file, p, end,
                   unit->version == 2 ? unit->address_size : unit->offset_size);
      break;
    case DW_FORM_sec_offset: case DW_FORM_GNU_ref_alt:
      v.u = read_offset(unit, p, end);
      break;
    // The real form comes first, then its value: bytes 0x0b 0x05 mean DW_FORM_data1 with value 5.
    // An implicit constant has no table entry to live in here, so it follows inline.
    case DW_FORM_indirect: {
      uint32_t real = uint32_t(read_uleb(p, end));
      int64_t constant = 0;
      if (real == DW_FORM_implicit_const) constant = read_sleb(p, end);
      // A second indirection could chain without end.
      if (indirect_seen || real == DW_FORM_indirect) {
        dwarf_error("DWARF error: invalid or unhandled FORM value: %#x", real);
        return nullptr;
      }
      return decode_value(v, real, constant, unit, p, end, true);
    }
    case DW_FORM_flag_present: v.u = 1; break;
    case DW_FORM_strx: string_index(read_uleb(p, end)); break;
    case DW_FORM_addrx: address_index(read_uleb(p, end)); break;
    case DW_FORM_data16:
      if (size_t(end - p) < 16) {
        p = end;
      } else {
        v.block = p;
        v.block_size = 16;
        p += 16;
      }
      break;
    case DW_FORM_implicit_const:
      v.u = uint64_t(implicit_const);
      v.form = DW_FORM_sdata;
      break;
    case DW_FORM_strx1: string_index(read_n(file, p, end, 1)); break;
    case DW_FORM_strx2: string_index(read_n(file, p, end, 2)); break;
    case DW_FORM_strx3: string_index(read_n(file, p, end, 3)); break;
    case DW_FORM_strx4: string_index(read_n(file, p, end, 4)); break;
    case DW_FORM_addrx1: address_index(read_n(file, p, end, 1)); break;
    case DW_FORM_addrx2: address_index(read_n(file, p, end, 2)); break;
    case DW_FORM_addrx3: address_index(read_n(file, p, end, 3)); break;
    case DW_FORM_addrx4: address_index(read_n(file, p, end, 4)); break;
    // The length of an unknown form is unknown too, so the attributes after it cannot be found.
    default:
      dwarf_error("DWARF error: invalid or unhandled FORM value: %#x", form);
      return nullptr;
  }
  return p;
}

}  // namespace

const qel_byte *decode_attribute_value(attribute_value &v, uint32_t form,
                                       int64_t implicit_const,
                                       comp_unit *unit, const qel_byte *p,
                                       const qel_byte *end) {
  return decode_value(v, form, implicit_const, unit, p, end, false);
}

const qel_byte *read_attribute(attribute_value &v,
                               const abbrev_attribute &spec, comp_unit *unit,
                               const qel_byte *p, const qel_byte *end) {
  v.name = spec.name;
  return decode_attribute_value(v, spec.form, spec.implicit_const, unit, p,
                                end);
}

namespace {

// One attribute of the unit DIE; false fails the unit.
bool process_unit_attribute(comp_unit *unit, uint32_t tag,
                            const attribute_value &v, bool resolved_later,
                            pc_bounds &pc) {
  bool integer = resolved_later || form_is_integer(v);
  switch (v.name) {
    case DW_AT_name:
      if (form_is_string(v)) unit->name = v.str;
      break;
    case DW_AT_stmt_list:
      if (integer) {
        unit->has_line_program = true;
        unit->line_offset = v.u;
      }
      break;
    case DW_AT_low_pc:
      if (integer) {
        pc.take_low(v);
        // The range readers start from base_address, so this affects only lists read after it;
        // other unit tags keep the base they had.
        if (tag == DW_TAG_compile_unit) unit->base_address = pc.low;
      }
      break;
    case DW_AT_high_pc:
      if (integer) pc.take_high(v);
      break;
    case DW_AT_language:
      if (integer) unit->language = int32_t(v.u);
      break;
    case DW_AT_comp_dir:
      if (!form_is_string(v)) {
        dwarf_report("DWARF error: DW_AT_comp_dir attribute encountered with "
                     "a non-string form");
        unit->comp_dir = nullptr;
        break;
      }
      unit->comp_dir = v.str;
      if (const char *d = v.str; d && *d) {
        // Drops a prefix that ends in ".:" before a slash: "host.:/usr/src" becomes "/usr/src".
        // The search starts at d + 1, so colon[-1] stays inside the string.
        const char *colon = strchr(d + 1, ':');
        if (colon && colon[-1] == '.' && colon[1] == '/') unit->comp_dir = colon + 1;
      }
      break;
    case DW_AT_ranges:
      // Failure to read the list fails the unit when the attribute is handled in the first pass;
      // one that was set aside is let go. Ranges read before the failure stay either way.
      if (integer && !read_ranges_attribute(unit, v, unit->ranges))
        return resolved_later;
      break;
    case DW_AT_str_offsets_base:
      // A base of 0 also means that none was seen, which is what stash_comp_unit tests.
      unit->str_offsets_base = v.u;
      break;
    case DW_AT_addr_base:
      unit->addr_base = v.u;
      break;
    case DW_AT_rnglists_base:
      unit->rnglists_base = v.u;
      // Needs its own flag because rnglist_offset_by_index picks a default base only when the
      // attribute is absent.
      unit->has_rnglists_base = true;
      break;
    default:
      break;
  }
  return true;
}

// Ends reading of the whole part, not just the unit: later calls of stash_comp_unit return null at
// once. Units read before stay in place.
bool fail_part(debug_file_part *part) {
  part->info_pos = part->info.size;
  part->reading_stopped = true;
  return false;
}

}  // namespace

// Reads the unit at info_pos and moves info_pos past it, so repeated calls walk the section in
// order. Null means either the end of the section or a failure; reading_stopped tells the two
// apart.
comp_unit *stash_comp_unit(dwarf2_debug *state, debug_file_part *part) {
  if (part->reading_stopped || part->info_pos >= part->info.size) return nullptr;
  qel *file = part->file;
  const qel_byte *begin = part->info.begin();
  const qel_byte *end = part->info.end();
  const qel_byte *p = begin + part->info_pos;
  uint64_t unit_start = part->info_pos;
  unsigned offset_size = 4;
  uint64_t length;
  if (end - p < 4) {
    fail_part(part);
    return nullptr;
  }
  length = read_n(file, p, end, 4);
  // The value 0xffffffff announces 64-bit DWARF: the true length follows in 8 bytes, and offsets
  // in the unit are 8 bytes wide.
  if (length == 0xffffffff) {
    if (end - p < 8) return fail_part(part), nullptr;
    length = read_n(file, p, end, 8);
    offset_size = 8;
  } else if (length == 0) {
    // A zero word is taken as the high half of an 8-byte length without that marker. In a
    // big-endian file, 00 00 00 00 00 00 01 20 gives length 0x120 and 8-byte offsets.
    length = read_n(file, p, end, 4);
    offset_size = 8;
  }
  if (length == 0 || length > uint64_t(end - p) || length < 2)
    return fail_part(part), nullptr;
  // The length counts from here, after its own field. Reads of the header and the attributes are
  // bounded by unit_end, which keeps them out of the next unit.
  const qel_byte *unit_end = p + length;
  uint32_t version = uint32_t(read_n(file, p, unit_end, 2));
  if (version < 2 || version > 5) {
    if (version != 0)
      dwarf_error("DWARF error: found dwarf version '%u', this reader only "
                  "handles version 2, 3, 4 and 5 information",
                  version);
    return fail_part(part), nullptr;
  }
  unsigned unit_type = 1;  // DW_UT_compile
  unsigned address_size = 0;
  // DWARF 5 moved the address size ahead of the abbreviation offset and added a unit type, so the
  // order of these reads depends on the version.
  if (version == 5) {
    unit_type = length == 2 ? 0 : unsigned(read_n(file, p, unit_end, 1));
    address_size = unsigned(read_n(file, p, unit_end, 1));
  }
  uint64_t abbrev_offset = read_n(file, p, unit_end, offset_size);
  if (version < 5) address_size = unsigned(read_n(file, p, unit_end, 1));
  // These fields are skipped to reach the first DIE: type units carry an 8-byte signature and a
  // type offset, skeleton units an 8-byte id.
  if (unit_type == 2) {
    read_n(file, p, unit_end, 8);
    read_n(file, p, unit_end, offset_size);
  } else if (unit_type == 4) {
    read_n(file, p, unit_end, 8);
  }
  if (address_size > 8) {
    dwarf_error("DWARF error: found address size '%u', this reader can not "
                "handle sizes greater than '%u'",
                address_size, 8u);
    return fail_part(part), nullptr;
  }
  // Code that reads addresses relies on this check: read_ranges_v4 shifts by 8 * address_size, for
  // one.
  if (address_size != 2 && address_size != 4 && address_size != 8) {
    dwarf_error("DWARF error: found address size '%u', this reader can only "
                "handle address sizes '2', '4' and '8'",
                address_size);
    return fail_part(part), nullptr;
  }
  const abbrev_table *abbrevs = abbrev_table_at(state, part, abbrev_offset);
  if (!abbrevs) return fail_part(part), nullptr;
  uint32_t number = uint32_t(read_uleb(p, unit_end));
  if (number == 0) return fail_part(part), nullptr;
  auto decl = abbrevs->find(number);
  if (decl == abbrevs->end()) {
    dwarf_error("DWARF error: could not find abbrev number %u", number);
    return fail_part(part), nullptr;
  }

  auto owned = std::make_unique<comp_unit>();
  comp_unit *unit = owned.get();
  // Owned by the part from here on: trie entries may point at it even when
  // the unit fails below.
  part->units.push_back(std::move(owned));
  unit->state = state;
  unit->part = part;
  unit->file = file;
  unit->version = version;
  unit->address_size = uint8_t(address_size);
  unit->offset_size = uint8_t(offset_size);
  unit->abbrevs = abbrevs;
  unit->start = unit_start;
  unit->end = uint64_t(unit_end - begin);

  pc_bounds pc;
  std::vector<attribute_value> set_aside;
  for (const abbrev_attribute &spec : decl->second.attributes) {
    attribute_value v;
    p = read_attribute(v, spec, unit, p, unit_end);
    if (!p) {
      unit->error = true;
      return fail_part(part), nullptr;
    }
    // The base attributes may come after the values that need them, as when DW_AT_name with
    // DW_FORM_strx precedes DW_AT_str_offsets_base. Such values wait for the second loop.
    // DW_FORM_rnglistx waits in any case, since a missing DW_AT_rnglists_base cannot be told from
    // one still to come.
    bool later = (is_string_index_form(v.form) && !unit->str_offsets_base) ||
                 (is_address_index_form(v.form) && !unit->addr_base) ||
                 (v.name == DW_AT_ranges && v.form == DW_FORM_rnglistx);
    if (later) {
      set_aside.push_back(v);
      continue;
    }
    if (!process_unit_attribute(unit, decl->second.tag, v, false, pc)) {
      unit->error = true;
      return fail_part(part), nullptr;
    }
  }
  // The bases are now final. One still at 0 makes the index count from the start of its section.
  for (attribute_value &v : set_aside) {
    if (is_string_index_form(v.form))
      v.str = string_by_index(v.u, unit);
    else if (is_address_index_form(v.form))
      v.u = address_by_index(v.u, unit);
    process_unit_attribute(unit, decl->second.tag, v, true, pc);
  }
  // Done after both loops, since either bound may have been set aside.
  if (pc.end() != 0 && !add_pc_range(unit, unit->ranges, true, pc.low, pc.end())) {
    unit->error = true;
    return fail_part(part), nullptr;
  }
  // `p` has passed the unit DIE's attributes, so this is where the DIE after it starts.
  unit->first_die = uint64_t(p - begin);
  if (unit->end <= unit->start || part->unit_tree.count(unit->start)) {
    unit->error = true;
    return fail_part(part), nullptr;
  }
  part->unit_tree.emplace(unit->start, unit);
  // The trie cannot lead to a unit that gave it no ranges, so such units are listed for a separate
  // search.
  if (unit->ranges.empty()) part->units_without_ranges.push_back(unit);
  // Taken from the header's length, not from `p`, so DIEs left unread do not matter.
  part->info_pos = unit->end;
  return unit;
}

}  // namespace qel_dwarf
