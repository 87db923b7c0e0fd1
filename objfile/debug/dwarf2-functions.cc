// Functions, variables and inlined callers of a unit: its preparation (line
// program, then one walk over its DIEs), abstract origins and
// specifications, the language rule for linkage names, the nearest-function
// search, symbol-line answers and the name indexes.
#include <algorithm>
#include <cstring>

#include "objfile/debug/dwarf2-internal.h"

namespace qel_dwarf {

// Prepares a unit on demand and answers questions about its functions and variables.
// comp_unit_prepare decodes the line program first and then walks the DIEs once, filling
// unit->functions and unit->variables; the walk needs the line table because file numbers become
// paths as they are read. References to other DIEs are resolved during the walk and can prepare
// further units. The address search, the symbol search and the name indexes prepare the unit
// before reading its lists, and the records they hand out are pointers into its deques.
bool language_has_linkage_names(int32_t language) {
  // True means a plain DW_AT_name also counts as the linkage name; otherwise has_linkage is set by
  // a linkage-name attribute alone.
  switch (language) {
    case 0x1: case 0x2: case 0x5: case 0x6: case 0x7: case 0x9: case 0xc:
    case 0xf: case 0x12: case 0x1d: case 0x2c: case 0x2d: case 0x31:
    case 0x3e: case 0x3f: case 0x8001: case 0x8004: case 0x8006:
    case 0x8007: case 0x8765:
      return true;
    default:
      return false;
  }
}

namespace {

// The abbreviation number last reported missing by the DIE walk.
uint32_t last_missing_abbrev = ~0u;

// The path is interned in the state's set, whose strings do not move, so records can keep the bare
// pointer. Gives null while the unit has no line table.
const char *path_of(comp_unit *unit, uint64_t number) {
  if (!unit->lines) return nullptr;
  return unit->state->intern(line_file_path(*unit->lines, number));
}

// The pointers aim at fields of the caller's own record, so a name already found there can be seen
// and kept.
struct origin_slots {
  const char **name;
  bool *has_linkage;
  const char **file;
  uint32_t *line;
};

// Follows a reference to another DIE and copies its name, linkage flag and declaration place into
// the slots. A name already present is kept unless a linkage name turns up, which replaces it.
// Slots written before a failure stay written.
bool resolve_abstract_origin(comp_unit *unit, const attribute_value &attr,
                             unsigned depth, origin_slots out) {
  // Specifications are followed by recursion, so DIEs that refer to each other in a circle would
  // not end without this limit.
  if (depth == 100) {
    dwarf_error("DWARF error: abstract instance recursion detected");
    return false;
  }
  dwarf2_debug *state = unit->state;
  uint64_t offset = attr.u;
  debug_file_part *part = unit->part;
  uint64_t position;
  comp_unit *target = unit;
  if (attr.form == DW_FORM_ref_addr || attr.form == DW_FORM_GNU_ref_alt) {
    if (attr.form == DW_FORM_ref_addr) {
      // A zero section offset names no DIE and counts as success with nothing filled in.
      if (offset == 0) return true;
      if (offset >= part->info.size) {
        dwarf_error("DWARF error: invalid abstract instance DIE ref");
        return false;
      }
    } else {
      part = &state->alt;
      // Noted before the load, so that a part already loaded keeps its reading position and is not
      // rewound by a later reference.
      bool first = !part->info.loaded;
      if (!open_alt_file(state) ||
          !load_debug_section(state, part, SLOT_ALT_INFO, offset, part->info)) {
        dwarf_error("DWARF error: unable to read alt ref %lu",
                    (unsigned long)offset);
        return false;
      }
      if (first) {
        part->info_pos = 0;
        part->has_info = true;
      }
    }
    position = offset;
    if (part != unit->part || position < unit->start || position >= unit->end) {
      target = unit_at_info_position(*part, position);
      // The DIE may lie in a unit that has not been read yet, so units are read one by one until
      // one spans the position or none is left.
      while (!target) {
        comp_unit *next = stash_comp_unit(state, part);
        if (!next) break;
        if (position >= next->start && position < next->end) target = next;
      }
      if (!target) {
        dwarf_error("DWARF error: unable to locate abstract instance DIE ref "
                    "%lu",
                    (unsigned long)offset);
        return false;
      }
    }
  } else {
    // Other forms count from the unit's start: with start 0x100, offset 0x2e gives position 0x12e.
    // Offset 0 would be the unit header, and an offset of the unit's length or more would leave
    // the unit.
    if (offset == 0 || offset >= unit->end - unit->start) {
      dwarf_error("DWARF error: invalid abstract instance DIE ref");
      return false;
    }
    position = unit->start + offset;
  }
  // From here on the target's own abbreviations, language and end apply, since the DIE may belong
  // to another unit or file.
  const qel_byte *p = target->part->info.begin() + position;
  const qel_byte *end = target->part->info.begin() + target->end;
  uint32_t number = uint32_t(read_uleb(p, end));
  if (number == 0) return true;
  auto decl = target->abbrevs->find(number);
  if (decl == target->abbrevs->end()) {
    dwarf_error("DWARF error: could not find abbrev number %u", number);
    return false;
  }
  for (const abbrev_attribute &spec : decl->second.attributes) {
    attribute_value v;
    p = read_attribute(v, spec, target, p, end);
    // An unreadable attribute ends the loop, but what was gathered is kept and the call succeeds.
    if (!p) break;
    switch (v.name) {
      case DW_AT_name:
        if (!*out.name && form_is_string(v) && v.str) {
          *out.name = v.str;
          *out.has_linkage = language_has_linkage_names(target->language);
        }
        break;
      case DW_AT_specification:
        // The same slots are passed on, so a definition can take its name from the declaration it
        // refers to.
        if (form_is_integer(v) &&
            !resolve_abstract_origin(target, v, depth + 1, out))
          return false;
        break;
      case DW_AT_linkage_name: case DW_AT_MIPS_linkage_name:
        if (form_is_string(v) && v.str) {
          *out.name = v.str;
          *out.has_linkage = true;
        }
        break;
      case DW_AT_decl_file:
        // The file number indexes the target's line table, so that unit must be prepared first. If
        // the target is itself being walked, its lines are already set and the call returns at
        // once, which keeps units that refer to each other from recursing forever.
        if (!comp_unit_prepare(target)) return false;
        if (form_is_integer(v)) *out.file = path_of(target, v.u);
        break;
      case DW_AT_decl_line:
        if (form_is_integer(v)) *out.line = uint32_t(v.u);
        break;
      default:
        break;
    }
  }
  return true;
}

// Walks the DIEs in stored order without recursion. The level counts nesting below the unit DIE;
// the null entry that closes the unit's children takes it to -1 and ends the walk. Data that runs
// out earlier makes the walk fail.
bool scan_unit_for_symbols(comp_unit *unit) {
  const qel_byte *begin = unit->part->info.begin();
  const qel_byte *p = begin + unit->first_die;
  const qel_byte *end = begin + unit->end;
  // Entry i is the function last seen at level i, or null if the last DIE there was something
  // else. The pointers stay valid because a deque does not move its elements on emplace_back.
  std::vector<function_entry *> stack(1, nullptr);
  int level = 0;
  while (level >= 0) {
    if (p >= end) return false;
    uint64_t die_offset = uint64_t(p - begin) - unit->start;
    uint32_t number = uint32_t(read_uleb(p, end));
    if (number == 0) {
      level--;
      continue;
    }
    auto decl = unit->abbrevs->find(number);
    if (decl == unit->abbrevs->end()) {
      // A number repeated in a row is reported once, but the walk fails and sets the error code
      // each time.
      if (number != last_missing_abbrev) {
        last_missing_abbrev = number;
        dwarf_report("DWARF error: could not find abbrev number %u", number);
      }
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    }
    uint32_t tag = decl->second.tag;
    function_entry *function = nullptr;
    variable_entry *variable = nullptr;
    if (tag == DW_TAG_subprogram || tag == DW_TAG_entry_point ||
        tag == DW_TAG_inlined_subroutine) {
      function = &unit->functions.emplace_back();
      function->tag = tag;
      function->die_offset = die_offset;
      // The caller is the nearest enclosing function. With a subprogram at level 0, a lexical
      // block at 1 and this DIE at 2, stack[1] is null and stack[0] is taken.
      if (tag == DW_TAG_inlined_subroutine)
        for (int i = level - 1; i >= 0; i--)
          if (stack[i]) {
            function->caller = stack[i];
            break;
          }
      stack[level] = function;
    } else {
      if (tag == DW_TAG_variable || tag == DW_TAG_member) {
        variable = &unit->variables.emplace_back();
        variable->tag = tag;
        variable->die_offset = die_offset;
      }
      stack[level] = nullptr;
    }
    pc_bounds pc;
    // Attributes are decoded even for DIEs that are not recorded, because decoding is what moves p
    // to the next DIE.
    for (const abbrev_attribute &spec : decl->second.attributes) {
      attribute_value v;
      p = read_attribute(v, spec, unit, p, end);
      if (!p) return false;
      bool integer = form_is_integer(v);
      bool string = form_is_string(v);
      if (function) {
        switch (v.name) {
          case DW_AT_name:
            if (!function->name && string && v.str) {
              function->name = v.str;
              function->has_linkage = language_has_linkage_names(unit->language);
            }
            break;
          case DW_AT_low_pc:
            if (integer) pc.take_low(v);
            break;
          case DW_AT_high_pc:
            if (integer) pc.take_high(v);
            break;
          case DW_AT_abstract_origin: case DW_AT_specification:
            // A failed origin ends the walk, and comp_unit_prepare then marks the whole unit as
            // bad.
            if (integer &&
                !resolve_abstract_origin(
                    unit, v, 0,
                    {&function->name, &function->has_linkage,
                     &function->decl_file, &function->decl_line}))
              return false;
            break;
          case DW_AT_decl_file:
            if (integer) function->decl_file = path_of(unit, v.u);
            break;
          case DW_AT_decl_line:
            if (integer) function->decl_line = uint32_t(v.u);
            break;
          case DW_AT_ranges:
            if (integer && !read_ranges_attribute(unit, v, function->ranges))
              return false;
            break;
          case DW_AT_call_file:
            if (integer) function->call_file = path_of(unit, v.u);
            break;
          case DW_AT_call_line:
            if (integer) function->call_line = uint32_t(v.u);
            break;
          case DW_AT_linkage_name: case DW_AT_MIPS_linkage_name:
            if (string && v.str) {
              // Replaces a plain name whatever the order of the attributes, since DW_AT_name fills
              // an empty name only.
              function->name = v.str;
              function->has_linkage = true;
            }
            break;
          default:
            break;
        }
      } else if (variable) {
        switch (v.name) {
          case DW_AT_location:
            if ((v.form == DW_FORM_block1 || v.form == DW_FORM_block2 ||
                 v.form == DW_FORM_block4 || v.form == DW_FORM_block ||
                 v.form == DW_FORM_exprloc) &&
                v.block && v.block_size) {
              const qel_byte *q = v.block + 1;
              const qel_byte *block_end = v.block + v.block_size;
              if (v.block[0] == 0x03) {  // DW_OP_addr
                variable->on_stack = false;
                // The operand must be exactly one address, for example 9 bytes in all with 8-byte
                // addresses. A longer expression computes something else, so the address stays 0.
                if (v.block_size == unit->address_size + 1u)
                  variable->address =
                      read_n(unit->file, q, block_end, unit->address_size);
              } else if (v.block[0] == 0xa1) {
                // DW_OP_addrx, the form DWARF 5 gives static addresses.
                variable->on_stack = false;
                uint64_t index = read_uleb(q, block_end);
                // The index must use up the block; bytes left over would be further operations on
                // the address.
                if (q == block_end)
                  variable->address = address_by_index(index, unit);
              }
            }
            break;
          case DW_AT_name:
            if (string) variable->name = v.str;
            break;
          case DW_AT_decl_file:
            if (integer) variable->file = path_of(unit, v.u);
            break;
          case DW_AT_decl_line:
            if (integer) variable->line = uint32_t(v.u);
            break;
          case DW_AT_external:
            // An external variable has static storage, even when its location is absent.
            if (integer && v.u) variable->on_stack = false;
            break;
          case DW_AT_specification:
            if (integer && v.u) {
              bool discarded = false;
              // Unlike for functions, a failure is reported and the walk goes on. The linkage flag
              // has no place in a variable record, so it goes to a throwaway.
              if (!resolve_abstract_origin(unit, v, 0,
                                           {&variable->name, &discarded,
                                            &variable->file, &variable->line}))
                dwarf_report("DWARF error: could not find variable "
                             "specification at offset 0x%lx",
                             (unsigned long)v.u);
            }
            break;
          default:
            break;
        }
      }
    }
    if (decl->second.has_children) {
      level++;
      // The size goes 1, 3, 7, 15; one step is enough because the level rises by one at a time.
      if (size_t(level) >= stack.size()) stack.resize(stack.size() * 2 + 1);
      stack[level] = nullptr;
    }
    // Done after the attribute loop because a relative high value needs the low one, which may
    // come later: low 0x1000 and high 0x40 give [0x1000, 0x1040). An end of 0 means no bounds were
    // given.
    if (function && pc.end() != 0 &&
        !add_pc_range(unit, function->ranges, true, pc.low, pc.end()))
      return false;
  }
  return true;
}

// Builds the search list for nearest_function, one span per function from its lowest to its
// highest address. Gaps between ranges are covered too, so a span is a hint and the ranges decide.
void build_spans(comp_unit *unit) {
  unit->spans_built = true;
  uint32_t position = 0;
  for (function_entry &f : unit->functions) {
    uint32_t at = position++;
    if (f.ranges.empty()) continue;
    qel_vma low = ~qel_vma(0), high = 0;
    for (const pc_range &r : f.ranges.ranges) {
      low = std::min(low, r.low);
      high = std::max(high, r.high);
    }
    unit->spans.push_back({&f, low, high, at});
  }
  std::sort(unit->spans.begin(), unit->spans.end(),
            [](const function_span &a, const function_span &b) {
              if (a.low != b.low) return a.low < b.low;
              if (a.high != b.high) return a.high < b.high;
              return a.position < b.position;
            });
  // Each high becomes the largest so far, so highs never fall and a binary search works on nested
  // spans. Highs 0x80, 0x30, 0x60 become 0x80, 0x80, 0x80.
  for (size_t i = 1; i < unit->spans.size(); i++)
    unit->spans[i].high = std::max(unit->spans[i].high, unit->spans[i - 1].high);
}

// Finds the function whose range holding the address is shortest, which is the innermost inlined
// call where ranges nest. The spans are built at first use, after the DIE walk has filled the
// functions.
function_entry *nearest_function(comp_unit *unit, qel_vma address) {
  if (!unit->spans_built) build_spans(unit);
  const auto &spans = unit->spans;
  // After the running maximum, the last high is the largest of all.
  if (spans.empty() || spans.back().high <= address) return nullptr;
  size_t low = 0, high = spans.size(), first = spans.size();
  while (low < high) {
    size_t mid = (low + high) / 2;
    if (address < spans[mid].low)
      high = mid;
    else if (address >= spans[mid].high)
      low = mid + 1;
    else {
      // A hit does not end the search: it goes on to the left for the first span that may reach
      // the address, and the scan below starts there.
      first = mid;
      high = mid;
    }
  }
  function_entry *best = nullptr;
  qel_vma best_length = 0;
  uint32_t best_position = 0;
  for (size_t i = first; i < spans.size() && spans[i].low <= address; i++) {
    for (const pc_range &r : spans[i].function->ranges.ranges) {
      if (address < r.low || address >= r.high) continue;
      qel_vma length = r.high - r.low;
      // On equal lengths the later DIE wins, so an inlined call that fills its caller's whole
      // range is preferred to the caller.
      if (!best || length < best_length ||
          (length == best_length && spans[i].position > best_position)) {
        best = spans[i].function;
        best_length = length;
        best_position = spans[i].position;
      }
    }
  }
  return best;
}

}  // namespace

// Runs at most once per unit: error records a failure for good, and lines marks success. The error
// test comes first because a failed DIE walk leaves lines set.
bool comp_unit_prepare(comp_unit *unit) {
  if (unit->error) return false;
  if (unit->lines) return true;
  if (!unit->has_line_program || !decode_line_program(unit)) {
    unit->error = true;
    return false;
  }
  if (unit->first_die < unit->end && !scan_unit_for_symbols(unit)) {
    unit->error = true;
    return false;
  }
  return true;
}

// Succeeds if either a row or a function is found, so the file name can be null on success and the
// line left untouched.
bool unit_find_nearest_line(comp_unit *unit, qel_vma address,
                            const char **file_name, function_entry **function,
                            unsigned int *line, unsigned int *discriminator) {
  if (!comp_unit_prepare(unit)) return false;
  function_entry *f = nearest_function(unit, address);
  *function = f;
  // Stored as the start of the caller chain; for a function that is not inlined, the earlier value
  // stays.
  if (f && f->tag == DW_TAG_inlined_subroutine) unit->state->inline_chain = f;
  bool found_line = line_table_lookup(*unit->lines, address, file_name, line,
                                      discriminator);
  return found_line || f;
}

bool unit_find_symbol_line(comp_unit *unit, asymbol *symbol, qel_vma address,
                           const char **file_name, unsigned int *line) {
  if (!comp_unit_prepare(unit)) return false;
  // The DIE name need only occur within the symbol's name, so a symbol "_foo" matches "foo". The
  // shortest range wins, and on a tie the later DIE, as the list is read backwards.
  if (symbol->flags & SYMBOL_FUNCTION) {
    const function_entry *best = nullptr;
    qel_vma best_length = 0;
    for (auto it = unit->functions.rbegin(); it != unit->functions.rend(); ++it)
      for (const pc_range &r : it->ranges.ranges)
        if (r.low <= address && address < r.high &&
            (!best || r.high - r.low < best_length) && it->decl_file &&
            it->name && strstr(symbol->name, it->name)) {
          best = &*it;
          best_length = r.high - r.low;
        }
    if (!best) return false;
    *file_name = best->decl_file;
    *line = best->decl_line;
    return true;
  }
  // Variables have no range, so the address must match exactly; those still marked as on the stack
  // are passed over.
  for (auto it = unit->variables.rbegin(); it != unit->variables.rend(); ++it)
    if (it->address == address && !it->on_stack && it->file && it->name &&
        strstr(symbol->name, it->name)) {
      *file_name = it->file;
      *line = it->line;
      return true;
    }
  return false;
}

// Continues from units_indexed, so repeated calls add new units without entering old ones twice.
// Units that cannot be prepared are passed over and not tried again.
bool update_name_indexes(dwarf2_debug *state) {
  auto &units = state->main.units;
  for (; state->units_indexed < units.size(); state->units_indexed++) {
    comp_unit *unit = units[state->units_indexed].get();
    if (unit->error) continue;
    if (!comp_unit_prepare(unit)) continue;
    for (function_entry &f : unit->functions)
      if (f.name) {
        auto &list = state->function_index[f.name];
        // Inserted at the front, so the last entry read comes first in its list.
        list.insert(list.begin(), &f);
      }
    for (variable_entry &v : unit->variables)
      if (!v.on_stack && v.file && v.name) {
        auto &list = state->variable_index[v.name];
        list.insert(list.begin(), &v);
      }
    unit->entered_in_indexes = true;
  }
  return true;
}

}  // namespace qel_dwarf
