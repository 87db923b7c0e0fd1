// Address ranges of units and functions, the range-list readers of
// .debug_ranges and .debug_rnglists, the unit address trie, and the map
// from .debug_info positions to units.
#include "objfile/debug/dwarf2-internal.h"

namespace qel_dwarf {

namespace {

constexpr uint32_t LEAF_ROOM = 16;

// Ranges are half-open, so [0x10, 0x20) and [0x20, 0x30) share no address but still give true,
// which lets trie_insert grow one entry instead of storing two.
bool ranges_overlap(qel_vma low1, qel_vma high1, qel_vma low2, qel_vma high2) {
  if (low1 == low2 || high1 == high2) return true;
  if (low1 < low2) return low2 <= high1;  // touching counts
  return low1 <= high2;
}

trie_node *new_leaf(debug_file_part &part, uint32_t room) {
  trie_node &n = part.trie_nodes.emplace_back();
  n.room = room;
  n.entries.reserve(room);
  return &n;
}

// Returns the node that now belongs in place of `node`, which the caller must store, since a full
// leaf gives way to a branch or a larger leaf. `prefix` holds the address bits fixed so far and
// `bits` their number.
trie_node *trie_insert(debug_file_part &part, trie_node *node,
                       qel_vma prefix, unsigned bits, comp_unit *unit,
                       qel_vma low, qel_vma high) {
  // The last address of the bucket, not one past it: prefix 0x400000 with 48 bits gives 0x40ffff.
  qel_vma bucket_end = prefix + (bits >= 64 ? 0 : (~qel_vma(0) >> bits));
  if (node->leaf) {
    for (trie_entry &e : node->entries)
      if (e.unit == unit && ranges_overlap(e.low, e.high, low, high)) {
        if (low < e.low) e.low = low;
        if (high > e.high) e.high = high;
        return node;
      }
    if (node->entries.size() == node->room && bits < 64) {
      bool helps = false;
      // An entry that covers the whole bucket would land in all 256 children and fill them just
      // the same, so the leaf is split only if some entry covers less; otherwise it doubles its
      // room.
      for (const trie_entry &e : node->entries)
        if (e.low > prefix || e.high <= bucket_end) helps = true;
      if (helps) {
        trie_node &branch = part.trie_nodes.emplace_back();
        branch.leaf = false;
        branch.room = 0;
        for (const trie_entry &e : node->entries)
          if (!trie_insert(part, &branch, prefix, bits, e.unit, e.low, e.high))
            return nullptr;
        // The new range is not stored yet; it goes on to the branch code below.
        node = &branch;
      }
    }
    if (node->leaf) {
      if (node->entries.size() == node->room) {
        trie_node *bigger = new_leaf(part, node->room * 2);
        bigger->entries = node->entries;
        node = bigger;
      }
      node->entries.push_back({unit, low, high});
      return node;
    }
  }
  qel_vma clamped_low = low, clamped_high = high;
  if (bits > 0) {
    if (clamped_low < prefix) clamped_low = prefix;
    if (clamped_high > bucket_end) clamped_high = bucket_end;
  }
  // Each level takes one address byte, from the top. For [0x401000, 0x402000) at 48 bits, the
  // shift is 8, first is 0x10 and last 0x1f; high - 1 keeps the exclusive end out of child 0x20.
  unsigned shift = 56 - bits;
  unsigned first = unsigned(clamped_low >> shift) & 0xff;
  unsigned last = unsigned((clamped_high - 1) >> shift) & 0xff;
  for (unsigned c = first; c <= last; c++) {
    trie_node *&child = node->children[c];
    if (!child) child = new_leaf(part, LEAF_ROOM);
    // The range is passed down unclamped because the split test needs to see whether an entry
    // covers its whole bucket.
    child = trie_insert(part, child, prefix + (qel_vma(c) << shift), bits + 8,
                        unit, low, high);
    if (!child) return nullptr;
  }
  return node;
}

}  // namespace

// trie_insert dereferences the root unchecked, so this must run before a range goes to the trie.
void trie_init(debug_file_part &part) {
  part.trie_root = new_leaf(part, LEAF_ROOM);
}

// Null means that no range reached this bucket. The entries are candidates for the whole bucket,
// so the caller still has to compare the address with low and high.
const std::vector<trie_entry> *trie_leaf_for(const debug_file_part &part,
                                             qel_vma address) {
  const trie_node *node = part.trie_root;
  unsigned bits = 0;
  while (node && !node->leaf) {
    node = node->children[(address >> (56 - bits)) & 0xff];
    bits += 8;
  }
  return node ? &node->entries : nullptr;
}

bool add_pc_range(comp_unit *unit, range_list &list, bool to_trie,
                  qel_vma low, qel_vma high) {
  if (low == high) return true;
  if (to_trie) {
    debug_file_part &part = *unit->part;
    part.trie_root = trie_insert(part, part.trie_root, 0, 0, unit, low, high);
    if (!part.trie_root) return false;
  }
  if (list.empty()) {
    list.ranges.push_back({low, high});
    return true;
  }
  // Only exact contact extends a range, and the first match ends the search: with [10, 20) and
  // [30, 40) listed, adding [20, 30) leaves [10, 30) and [30, 40).
  for (pc_range &r : list.ranges) {
    if (r.high == low) {
      r.high = high;
      return true;
    }
    if (r.low == high) {
      r.low = low;
      return true;
    }
  }
  // The list is not sorted; its first range keeps its place.
  list.ranges.insert(list.ranges.begin() + 1, {low, high});
  return true;
}

namespace {

bool read_ranges_v4(comp_unit *unit, range_list &list, bool to_trie,
                    uint64_t offset) {
  debug_file_part *part = unit->part;
  if (!load_debug_section(unit->state, part, SLOT_RANGES, 0, part->ranges))
    return false;
  if (offset > part->ranges.size) return false;
  const qel_byte *p = part->ranges.begin() + offset;
  const qel_byte *end = part->ranges.end();
  qel_vma base = unit->base_address;
  // A low value with all bits set marks a base entry. Eight bytes are a case apart because
  // shifting a 64-bit value by 64 is undefined.
  qel_vma all_ones = unit->address_size == 8
                         ? ~qel_vma(0)
                         : (qel_vma(1) << (8 * unit->address_size)) - 1;
  for (;;) {
    if (size_t(end - p) < 2u * unit->address_size) return false;
    qel_vma low = read_address(unit, p, end);
    qel_vma high = read_address(unit, p, end);
    if (low == 0 && high == 0) return true;
    // Later pairs count from this base: after 0x2000, the pair 0x10, 0x30 gives [0x2010, 0x2030).
    if (low == all_ones && high != all_ones) {
      base = high;
      continue;
    }
    if (!add_pc_range(unit, list, to_trie, base + low, base + high))
      return false;
  }
}

// A kind byte opens each entry and fixes its operands. Base entries affect only the offset pairs
// after them; the other range kinds are absolute. Running out of bytes before the end marker
// fails, but ranges already added stay.
bool read_rnglists(comp_unit *unit, range_list &list, bool to_trie,
                   uint64_t offset) {
  debug_file_part *part = unit->part;
  if (!load_debug_section(unit->state, part, SLOT_RNGLISTS, 0,
                          part->rnglists))
    return false;
  if ((offset >> 63) || offset >= part->rnglists.size) return false;
  const qel_byte *p = part->rnglists.begin() + offset;
  const qel_byte *end = part->rnglists.end();
  qel_vma base = unit->base_address;
  const unsigned asize = unit->address_size;
  auto add = [&](qel_vma low, qel_vma high) {
    return low == high || add_pc_range(unit, list, to_trie, low, high);
  };
  for (;;) {
    if (p >= end) return false;
    switch (*p++) {
      case 0:  // DW_RLE_end_of_list
        return true;
      case 1:  // DW_RLE_base_addressx
        if (p >= end) return false;
        base = address_by_index(read_uleb(p, end), unit);
        break;
      case 2: {  // DW_RLE_startx_endx
        if (p >= end) return false;
        qel_vma low = address_by_index(read_uleb(p, end), unit);
        if (p >= end) return false;
        qel_vma high = address_by_index(read_uleb(p, end), unit);
        if (!add(low, high)) return false;
        break;
      }
      case 3: {  // DW_RLE_startx_length
        if (p >= end) return false;
        qel_vma low = address_by_index(read_uleb(p, end), unit);
        if (p >= end) return false;
        qel_vma length = read_uleb(p, end);
        if (!add(low, low + length)) return false;
        break;
      }
      case 4: {  // DW_RLE_offset_pair
        if (p >= end) return false;
        qel_vma low = read_uleb(p, end);
        if (p >= end) return false;
        qel_vma high = read_uleb(p, end);
        if (!add(base + low, base + high)) return false;
        break;
      }
      case 5:  // DW_RLE_base_address
        if (size_t(end - p) < asize) return false;
        base = read_address(unit, p, end);
        break;
      case 6: {  // DW_RLE_start_end
        if (size_t(end - p) < 2u * asize) return false;
        qel_vma low = read_address(unit, p, end);
        qel_vma high = read_address(unit, p, end);
        if (!add(low, high)) return false;
        break;
      }
      case 7: {  // DW_RLE_start_length
        if (size_t(end - p) < asize) return false;
        qel_vma low = read_address(unit, p, end);
        if (p >= end) return false;
        qel_vma length = read_uleb(p, end);
        if (!add(low, low + length)) return false;
        break;
      }
      default:
        return false;
    }
  }
}

}  // namespace

bool read_pc_range_list(comp_unit *unit, range_list &list, bool to_trie,
                        uint64_t offset) {
  return unit->version <= 4 ? read_ranges_v4(unit, list, to_trie, offset)
                            : read_rnglists(unit, list, to_trie, offset);
}

namespace {

// Offset in .debug_rnglists of list `index` of the unit's offset table.
bool rnglist_offset_by_index(comp_unit *unit, uint64_t index,
                             uint64_t *offset) {
  debug_file_part *part = unit->part;
  if (!load_debug_section(unit->state, part, SLOT_RNGLISTS, 0,
                          part->rnglists))
    return false;
  // Without DW_AT_rnglists_base the table follows the first header.
  uint64_t base = unit->has_rnglists_base ? unit->rnglists_base
                                          : (unit->offset_size == 8 ? 20 : 12);
  unsigned size = unit->offset_size;
  // Keeps index * size + base from wrapping around.
  if (index > (UINT64_MAX - base) / size) return false;
  uint64_t at = base + index * size;
  if (at > part->rnglists.size || part->rnglists.size - at < size)
    return false;
  const qel_byte *p = part->rnglists.begin() + at;
  // Table values count from the table's start: with base 12 and 4-byte offsets, index 3 is read at
  // 24, and 0x40 there gives 12 + 64 = 76.
  uint64_t relative = read_n(unit->file, p, part->rnglists.end(), size);
  if (base + relative < base) return false;
  *offset = base + relative;
  return true;
}

}  // namespace

// DW_FORM_rnglistx holds an index that needs the unit's rnglists_base; other forms hold the
// section offset itself.
bool read_ranges_attribute(comp_unit *unit, const attribute_value &value,
                           range_list &list) {
  uint64_t offset = value.u;
  if (value.form == DW_FORM_rnglistx &&
      !rnglist_offset_by_index(unit, value.u, &offset))
    return false;
  return read_pc_range_list(unit, list, true, offset);
}

// A cheap filter: true means the unit cannot be ruled out, which includes a unit with no ranges or
// with `lines` unset.
bool unit_may_hold_address(const comp_unit *unit, qel_vma address) {
  if (unit->error) return false;
  if (unit->ranges.empty() || !unit->lines) return true;
  return unit->ranges.holds(address);
}

// upper_bound gives the first unit starting after `position`, so the one before it is the
// candidate, and the end test rejects a position in a gap. Units enter the tree as stash_comp_unit
// reads them, so one not read so far gives null.
comp_unit *unit_at_info_position(debug_file_part &part, uint64_t position) {
  auto it = part.unit_tree.upper_bound(position);
  if (it == part.unit_tree.begin()) return nullptr;
  --it;
  comp_unit *unit = it->second;
  return position < unit->end ? unit : nullptr;
}

}  // namespace qel_dwarf
