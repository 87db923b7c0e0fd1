// Device properties: a per-device list of named, typed values stored as
// bytes in a fixed encoding per kind (32-bit big-endian cells for
// integers, booleans, reg and ranges entries), with typed finds that
// check the kind, and duplicates of another device's property.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/hw-device.h"
#include "common/sim-main.h"

namespace {

// Stores named values on a device as copied bytes and reads them back by kind. The add functions
// encode their argument and pass through hw_property_add, which appends an entry holding an
// initial and a current copy. The typed finds go through find_typed, which aborts on a missing or
// wrongly typed property, then decode the bytes. Reg and ranges entries carry no cell counts of
// their own: they are cut up by the counts of the device and its parent, so these must be the same
// when a property is added and when it is read.
hw_property_entry* find_entry(hw_device* me, const char* name) {
  if (me == nullptr) return nullptr;
  if (name == nullptr || name[0] == '\0') return me->properties;
  for (hw_property_entry* e = me->properties; e != nullptr; e = e->next)
    if (std::strcmp(e->value->name, name) == 0) return e;
  return nullptr;
}

// For properties the caller cannot do without: it returns a node of an accepted type or does not
// return. The text in wrong is used as a format and takes the property name as its one argument.
const hw_device_property* find_typed(hw_device* me, const char* name, bool (*accept)(int),
                                     const char* wrong) {
  const hw_device_property* node = hw_property_lookup(me, name);
  if (node == nullptr) hw_device_abort(me, "property \"%s\" not found", name);
  if (!accept(node->type)) hw_device_abort(me, wrong, name);
  return node;
}

uint32_t load_be(const void* array, unsigned index) {
  uint32_t cell;
  // The index counts cells, not bytes, so index 3 reads bytes 12 to 15. The memcpy allows an
  // unaligned array.
  std::memcpy(&cell, static_cast<const unsigned char*>(array) + 4 * index, 4);
  return sim_endian_from_big_4(cell);
}

void store_cells(std::vector<uint32_t>& out, const hw_cells& unit, int nr_cells,
                 hw_device* me) {
  // The caller's value must have just as many cells as the bus expects, otherwise the entries
  // after it would be read from the wrong place.
  SIM_ASSERT_TEXT(me->system, nr_cells == unit.nr_cells, "nr_cells == unit->nr_cells");
  for (int i = 0; i < nr_cells; ++i) out.push_back(sim_endian_to_big_4(unit.cells[i]));
}

void load_cells(hw_cells* unit, int nr_cells, const void* array, unsigned first) {
  // Cells beyond the count are left zero.
  std::memset(unit, 0, sizeof *unit);
  unit->nr_cells = nr_cells;
  for (int i = 0; i < nr_cells && i < HW_MAX_CELLS; ++i) unit->cells[i] = load_be(array, first + i);
}

// A device with no parent has zero address cells and zero size cells on that side.
int parent_address_cells(hw_device* me) {
  return me->parent != nullptr ? me->parent->nr_address_cells : 0;
}
int parent_size_cells(hw_device* me) {
  return me->parent != nullptr ? me->parent->nr_size_cells : 0;
}

// Entry `index` of a reg or ranges property: each part takes its number
// of cells in turn.  Gives the number of entries, 0 beyond the last.
int load_entry(hw_device* me, const char* name, const hw_device_property* node, unsigned index,
               std::initializer_list<std::pair<hw_cells*, int>> parts) {
  unsigned cells = 0;
  for (const auto& part : parts) cells += unsigned(part.second);
  // The test for zero cells comes first, as it guards the remainder and the division after it.
  if (cells == 0 || node->sizeof_array % (4 * cells) != 0)
    hw_device_abort(me, "property \"%s\" contains an incomplete number of entries", name);
  // With two address cells and one size cell an entry is 12 bytes, so a 36-byte property has 3
  // entries. Index 1 then starts at cell 3, with the address in cells 3 and 4 and the size in cell
  // 5.
  unsigned entries = unsigned(node->sizeof_array) / (4 * cells);
  // The output parts are not touched in this case. An empty property has no entries and ends here
  // for each index.
  if (index >= entries) return 0;
  unsigned first = index * cells;
  for (const auto& part : parts) {
    load_cells(part.first, part.second, node->array, first);
    first += unsigned(part.second);
  }
  return int(entries);
}

}  // namespace

void hw_property_init(hw_device*) {}
void hw_property_release(hw_device*) {}

// Both arrays are copied, so callers may pass locals. A name that is already present leaves the
// list as it was and gives no error.
void hw_property_add(hw_device* me, const char* name, hw_property_type type,
                     const void* init_array, unsigned sizeof_init_array, const void* array,
                     unsigned sizeof_array, const hw_device_property* original,
                     hw_disposition disposition) {
  // The loop leaves link at the null pointer that ends the list, so the new entry goes last and
  // hw_property_next follows the order of adding.
  hw_property_entry** link = &me->properties;
  for (; *link != nullptr; link = &(*link)->next)
    if (std::strcmp((*link)->value->name, name) == 0) return;  // the first value wins
  auto* entry = static_cast<hw_property_entry*>(sim_zalloc(sizeof(hw_property_entry)));
  auto* value = static_cast<hw_device_property*>(sim_zalloc(sizeof(hw_device_property)));
  value->owner = me;
  char* name_copy = static_cast<char*>(sim_zalloc(std::strlen(name) + 1));
  std::strcpy(name_copy, name);
  value->name = name_copy;
  value->type = type;
  value->original = original;
  value->disposition = disposition;
  value->sizeof_array = int(sizeof_array);
  // An empty value keeps a null array, so readers have to look at the size before the bytes.
  if (sizeof_array > 0) {
    void* copy = hw_device_zalloc(me, sizeof_array);
    std::memcpy(copy, array, sizeof_array);
    value->array = copy;
  }
  entry->value = value;
  // The initial value has its own copy, which hw_property_set_array leaves alone when it replaces
  // the current one.
  if (sizeof_init_array > 0) {
    void* copy = hw_device_zalloc(me, sizeof_init_array);
    std::memcpy(copy, init_array, sizeof_init_array);
    entry->init_array = copy;
    entry->sizeof_init_array = sizeof_init_array;
  }
  *link = entry;
}

void hw_property_add_array(hw_device* me, const char* name, const void* array,
                           unsigned sizeof_array) {
  hw_property_add(me, name, array_property, array, sizeof_array, array, sizeof_array, nullptr,
                  permanent_object);
}

void hw_property_add_boolean(hw_device* me, const char* name, int value) {
  // All ones reads the same in either byte order, so no conversion is needed.
  uint32_t cell = value ? 0xffffffffu : 0;
  hw_property_add(me, name, boolean_property, &cell, 4, &cell, 4, nullptr, permanent_object);
}

void hw_property_add_integer(hw_device* me, const char* name, int32_t value) {
  // The sign survives the trip through unsigned: -1 is stored as four 0xff bytes and comes back as
  // -1.
  uint32_t cell = sim_endian_to_big_4(uint32_t(value));
  hw_property_add(me, name, integer_property, &cell, 4, &cell, 4, nullptr, permanent_object);
}

void hw_property_add_string(hw_device* me, const char* name, const char* string) {
  // The final null is part of the value, so "abc" takes 4 bytes. hw_property_find_string checks
  // this.
  unsigned n = unsigned(std::strlen(string) + 1);
  hw_property_add(me, name, string_property, string, n, string, n, nullptr, permanent_object);
}

void hw_property_add_string_array(hw_device* me, const char* name, const char* const* strings,
                                  unsigned nr_strings) {
  // An empty list has no encoding here, as the reader insists on at least one byte.
  if (nr_strings == 0) hw_device_abort(me, "property \"%s\" must be non-null", name);
  // The strings are joined, each with its null: "ab" and "c" become 5 bytes, with "c" at offset 3.
  std::string bytes;
  for (unsigned i = 0; i < nr_strings; ++i) {
    bytes += strings[i];
    bytes.push_back('\0');
  }
  hw_property_add(me, name, string_array_property, bytes.data(), unsigned(bytes.size()),
                  bytes.data(), unsigned(bytes.size()), nullptr, permanent_object);
}

// The parent must be attached and have its cell counts set before this call, since they fix the
// layout of each entry. Address and size cells alternate, as hw_property_find_reg expects.
void hw_property_add_reg_array(hw_device* me, const char* name, const hw_reg_spec* regs,
                               unsigned nr_regs) {
  std::vector<uint32_t> cells;
  for (unsigned i = 0; i < nr_regs; ++i) {
    store_cells(cells, regs[i].address, parent_address_cells(me), me);
    store_cells(cells, regs[i].size, parent_size_cells(me), me);
  }
  // Checks the total against the layout the reader will assume.
  SIM_ASSERT_TEXT(me->system,
                  cells.size() == nr_regs * unsigned(parent_address_cells(me) + parent_size_cells(me)),
                  "cell == &cells[nr_reg_property_cells (me, nr_regs)]");
  unsigned n = unsigned(cells.size() * 4);
  hw_property_add(me, name, reg_array_property, cells.data(), n, cells.data(), n, nullptr,
                  permanent_object);
}

// An entry is a child address, a parent address and a size. The first and last use this device's
// own cell counts and the middle one its parent's, in the same order as in hw_property_find_range.
void hw_property_add_range_array(hw_device* me, const char* name, const hw_range_spec* ranges,
                                 unsigned nr_ranges) {
  std::vector<uint32_t> cells;
  for (unsigned i = 0; i < nr_ranges; ++i) {
    store_cells(cells, ranges[i].child_address, me->nr_address_cells, me);
    store_cells(cells, ranges[i].parent_address, parent_address_cells(me), me);
    store_cells(cells, ranges[i].size, me->nr_size_cells, me);
  }
  SIM_ASSERT_TEXT(me->system,
                  cells.size() == nr_ranges * unsigned(me->nr_address_cells +
                                                       parent_address_cells(me) +
                                                       me->nr_size_cells),
                  "cell == &cells[nr_range_property_cells (me, nr_ranges)]");
  unsigned n = unsigned(cells.size() * 4);
  hw_property_add(me, name, range_array_property, cells.data(), n, cells.data(), n, nullptr,
                  permanent_object);
}

// The new property gets copies of both the initial and the current bytes and keeps a pointer to
// the original. A later hw_property_set_array on the original therefore does not change the
// duplicate.
void hw_property_add_duplicate(hw_device* me, const char* name,
                               const hw_device_property* original) {
  if (original->disposition != permanent_object)
    hw_device_abort(me, "Can only duplicate permanent objects");
  hw_property_entry* master = nullptr;
  // The initial bytes are held by the list entry and not by the property, so the entry is searched
  // for by address. The original must still be on its owner's list.
  for (hw_property_entry* e = original->owner->properties; e != nullptr; e = e->next)
    if (e->value == original) master = e;
  SIM_ASSERT_TEXT(me->system, master != nullptr, "master != NULL");
  hw_property_add(me, name, original->type, master->init_array, master->sizeof_init_array,
                  original->array, unsigned(original->sizeof_array), original,
                  permanent_object);
}

void hw_property_set_array(hw_device* me, const char* name, const void* array,
                           int sizeof_array) {
  SIM_ASSERT_TEXT(me->system, name != nullptr, "property != NULL");
  hw_property_entry* entry = find_entry(me, name);
  if (entry == nullptr) {
    // A property first made here has no initial value and is temporary, so
    // hw_property_add_duplicate refuses it.
    hw_property_add(me, name, array_property, nullptr, 0, array,
                    unsigned(sizeof_array > 0 ? sizeof_array : 0), nullptr, temporary_object);
    return;
  }
  hw_device_property* value = entry->value;
  // Only plain arrays can be replaced; values of the other kinds keep the bytes they were added
  // with.
  if (value->type != array_property)
    hw_device_abort(me, "conflict between type of new and old value for property %s", name);
  // The property record stays the same and just its bytes change. Pointers to the record remain
  // good, but a bytes pointer taken from it earlier does not.
  if (value->array != nullptr) hw_device_free(me, const_cast<void*>(value->array));
  value->array = nullptr;
  value->sizeof_array = sizeof_array;
  if (sizeof_array > 0) {
    void* copy = hw_device_zalloc(me, unsigned(sizeof_array));
    std::memcpy(copy, array, size_t(sizeof_array));
    value->array = copy;
  }
}

// Gives null for a missing property, unlike the typed finds. A null or empty name gives the first
// property, which is where a walk with hw_property_next can begin.
const hw_device_property* hw_property_lookup(hw_device* me, const char* name) {
  hw_property_entry* e = find_entry(me, name);
  return e != nullptr ? e->value : nullptr;
}

const hw_device_property* hw_property_find_array(hw_device* me, const char* name) {
  return find_typed(me, name, [](int t) { return t == array_property; },
                    "property \"%s\" of wrong type (array)");
}

int hw_property_find_boolean(hw_device* me, const char* name) {
  const hw_device_property* node =
      find_typed(me, name, [](int t) { return t == boolean_property; },
                 "property \"%s\" of wrong type (boolean)");
  SIM_ASSERT_TEXT(me->system, node->sizeof_array == 4, "sizeof (boolean) == node->sizeof_array");
  // The stored all-ones cell comes back as plain 1.
  return load_be(node->array, 0) != 0;
}

int32_t hw_property_find_integer(hw_device* me, const char* name) {
  const hw_device_property* node =
      find_typed(me, name, [](int t) { return t == integer_property; },
                 "property \"%s\" of wrong type (integer)");
  SIM_ASSERT_TEXT(me->system, node->sizeof_array == 4, "sizeof (integer) == node->sizeof_array");
  return int32_t(load_be(node->array, 0));
}

// Gives the number of cells in the property, or 0 with the output untouched when the index is past
// the end. A single integer counts as an array of one cell.
int hw_property_find_integer_array(hw_device* me, const char* name, unsigned index,
                                   int32_t* value) {
  const hw_device_property* node =
      find_typed(me, name, [](int t) { return t == array_property || t == integer_property; },
                 "property \"%s\" of wrong type (integer or array)");
  if (node->sizeof_array % 4 != 0)
    hw_device_abort(me, "property \"%s\" contains an incomplete number of cells", name);
  // The product is taken in 64 bits, because an index of 0x40000000 times 4 would wrap to 0 in 32
  // bits and pass the test.
  if (uint64_t(index) * 4 >= unsigned(node->sizeof_array)) return 0;
  *value = int32_t(load_be(node->array, index));
  return node->sizeof_array / 4;
}

// The result is the number of entries, so a caller can count up from index 0 until it gets 0.
int hw_property_find_range(hw_device* me, const char* name, unsigned index,
                           hw_range_spec* range) {
  const hw_device_property* node =
      find_typed(me, name, [](int t) { return t == range_array_property; },
                 "property \"%s\" of wrong type (range array)");
  return load_entry(me, name, node, index,
                    {{&range->child_address, me->nr_address_cells},
                     {&range->parent_address, parent_address_cells(me)},
                     {&range->size, me->nr_size_cells}});
}

int hw_property_find_reg(hw_device* me, const char* name, unsigned index, hw_reg_spec* reg) {
  const hw_device_property* node =
      find_typed(me, name, [](int t) { return t == reg_array_property; },
                 "property \"%s\" of wrong type (reg array)");
  // The parts must be listed in the order in which hw_property_add_reg_array stored them.
  return load_entry(me, name, node, index,
                    {{&reg->address, parent_address_cells(me)},
                     {&reg->size, parent_size_cells(me)}});
}

const char* hw_property_find_string(hw_device* me, const char* name) {
  const hw_device_property* node =
      find_typed(me, name, [](int t) { return t == string_property; },
                 "property \"%s\" of wrong type (string)");
  const char* string = static_cast<const char*>(node->array);
  // Equal lengths mean that the only null is the last byte. The pointer handed back is into the
  // property's own storage, so the caller must not free it.
  SIM_ASSERT_TEXT(me->system, string != nullptr &&
                                  int(std::strlen(string) + 1) == node->sizeof_array,
                  "strlen (string) + 1 == node->sizeof_array");
  return string;
}

// Gives the number of strings and sets the output to the one at the index. Past the end the result
// is 0, and the output is null for the two array kinds but untouched for a single string.
int hw_property_find_string_array(hw_device* me, const char* name, unsigned index,
                                  const char** string) {
  const hw_device_property* node = find_typed(
      me, name,
      [](int t) { return t == string_property || t == string_array_property || t == array_property; },
      "property \"%s\" of wrong type");
  const char* bytes = static_cast<const char*>(node->array);
  if (node->type == string_property) {
    if (index != 0) return 0;
    *string = bytes;
    SIM_ASSERT_TEXT(me->system, int(std::strlen(*string) + 1) == node->sizeof_array,
                    "strlen (*string) + 1 == node->sizeof_array");
    return 1;
  }
  // Plain arrays come in any shape, so the last byte must be a null to keep the strlen walk below
  // inside the bytes. The size test comes first, as an empty array has no last byte to look at.
  if (node->type == array_property &&
      (node->sizeof_array == 0 || bytes[node->sizeof_array - 1] != '\0'))
    hw_device_abort(me, "property \"%s\" invalid for string array", name);
  SIM_ASSERT_TEXT(me->system, node->sizeof_array > 0, "node->sizeof_array > 0");
  SIM_ASSERT_TEXT(me->system, bytes[node->sizeof_array - 1] == '\0',
                  "((char*)node->array)[node->sizeof_array - 1] == '\\0'");
  unsigned count = 0;
  const char* found = nullptr;
  // Steps from one string to the next and goes on after a match, because the full count is needed.
  // The bytes "ab", null, "c", null give positions 0 and 3, then stop at 5 with a count of 2.
  for (int pos = 0; pos < node->sizeof_array; pos += int(std::strlen(bytes + pos)) + 1) {
    if (count == index) found = bytes + pos;
    ++count;
  }
  *string = found;
  return found != nullptr ? int(count) : 0;
}

// Finds the property by address on its owner's list, so it must still be there. The result is null
// after the last one.
const hw_device_property* hw_property_next(const hw_device_property* property) {
  hw_property_entry* e = property->owner->properties;
  while (e != nullptr && e->value != property) e = e->next;
  SIM_ASSERT_TEXT(property->owner->system, e != nullptr, "entry != NULL");
  return e->next != nullptr ? e->next->value : nullptr;
}
