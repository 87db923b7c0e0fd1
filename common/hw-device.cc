// Device records: the family table, creation, finishing and deletion, the
// default methods (most pass the request to the parent), attaching a
// device's register regions, the generic unit-address codec, device paths
// and device memory.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/hw-device.h"
#include "common/sim-main.h"

// Creates, finishes and deletes the devices of a tree. Creation links a record under its parent,
// fills in default methods and looks its family up in this table; finishing reads the common
// properties and runs the family's own function, which replaces the methods it needs. Requests a
// device does not handle climb from parent to parent until one does. Memory taken through the
// device functions hangs on a list in the record and goes with it at deletion. The null entry ends
// the lookup, so new families go before it.
const hw_device_type hw_device_types[] = {
    {"cfi", cfi_device_finish},
    {"core", core_device_finish},
    {"pal", pal_device_finish},
    {"glue", glue_device_finish},
    {"glue-and", glue_device_finish},
    {"glue-nand", glue_device_finish},
    {"glue-or", glue_device_finish},
    {"glue-xor", glue_device_finish},
    {"glue-nor", glue_device_finish},
    {"glue-not", glue_device_finish},
    {nullptr, nullptr},
};

namespace {

int default_io_read(hw_device* me, void*, int, uint32_t, unsigned) {
  hw_device_abort(me, "no io-read method");
}
int default_io_write(hw_device* me, const void*, int, uint32_t, unsigned) {
  hw_device_abort(me, "no io-write method");
}
// Passes the request up with the parent as the new receiver. A parent that also has the default
// repeats this, until a device with its own method answers or the root is reached.
int default_dma_read(hw_device* me, void* dest, int space, uint32_t addr, unsigned n) {
  if (me->parent == nullptr) hw_device_abort(me, "no parent dma-read method");
  return me->parent->dma_read(me->parent, dest, space, addr, n);
}
int default_dma_write(hw_device* me, const void* source, int space, uint32_t addr, unsigned n,
                      int violate_read_only) {
  if (me->parent == nullptr) hw_device_abort(me, "no parent dma-write method");
  return me->parent->dma_write(me->parent, source, space, addr, n, violate_read_only);
}
void default_attach_address(hw_device* me, int level, int space, uint32_t addr, uint32_t n,
                            hw_device* client) {
  // The message names the client, the device that asked to be attached, rather than the one where
  // the climb ended.
  if (me->parent == nullptr) hw_device_abort(client, "hw_attach_address: no parent attach method");
  me->parent->attach_address(me->parent, level, space, addr, n, client);
}
void default_detach_address(hw_device* me, int level, int space, uint32_t addr, uint32_t n,
                            hw_device* client) {
  if (me->parent == nullptr) hw_device_abort(client, "hw_attach_address: no parent attach method");
  me->parent->detach_address(me->parent, level, space, addr, n, client);
}
void default_delete(hw_device*) {}

// Reads one unsigned number with base prefixes; false when there is none.
bool read_number(const char* text, const char** end, unsigned long* value) {
  char* stop;
  *value = std::strtoul(text, &stop, 0);
  *end = stop;
  // strtoul leaves stop at the start when it finds no digits; that is how an empty text is told
  // from a real 0.
  return stop != text;
}

// strchr also finds the closing NUL of its list, so '\0' has to be excluded first.
bool is_blank(char c) { return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr; }

}  // namespace

// Parses numbers separated by commas into the bus's address cells, and stops at a blank or the end
// of the text. Returns the cell count, 0 for no text, or -1 for a malformed one. In the last two
// cases phys is left all zero with no cells.
int generic_unit_decode(hw_device* bus, const char* unit, hw_cells* phys) {
  std::memset(phys, 0, sizeof *phys);
  if (unit == nullptr) return 0;
  int nr_cells = bus->nr_address_cells;
  if (nr_cells <= 0 || nr_cells > HW_MAX_CELLS) return -1;
  unsigned long values[HW_MAX_CELLS];
  int count = 0;
  const char* pos = unit;
  while (true) {
    const char* end;
    unsigned long value;
    if (!read_number(pos, &end, &value) || count == nr_cells) return -1;
    values[count++] = value;
    pos = end;
    if (*pos == ',') {
      pos += 1;
      continue;
    }
    if (*pos == '\0' || is_blank(*pos)) break;
    return -1;
  }
  phys->nr_cells = nr_cells;
  // Fewer numbers than cells are aligned to the right, with zeros in front: on a two-cell bus
  // "0x1000" gives 0,0x1000 and "1,0x20" gives 1,0x20.
  for (int i = 0; i < count; ++i)
    phys->cells[nr_cells - count + i] = uint32_t(values[i]);
  return nr_cells;
}

// The reverse of generic_unit_decode: leading zero cells are dropped, since decoding puts them
// back. 0,0x1000 becomes "0x1000", 1,0 stays "1,0", and all zeros become "0". An address without
// cells gives an empty text and returns 0.
int generic_unit_encode(hw_device* bus, const hw_cells* unit, char* buffer, int size) {
  std::string text;
  int i = 0;
  while (i < unit->nr_cells && unit->cells[i] == 0) ++i;
  if (unit->nr_cells > 0 && i == unit->nr_cells) text = "0";
  for (int first = i; i < unit->nr_cells; ++i) {
    char cell[24];
    // Values below 10 have no prefix, as they read the same in decimal and hexadecimal.
    if (unit->cells[i] < 10)
      std::snprintf(cell, sizeof cell, "%ld", long(unit->cells[i]));
    else
      std::snprintf(cell, sizeof cell, "0x%lx", (unsigned long)unit->cells[i]);
    if (i > first) text += ",";
    text += cell;
  }
  if (text.size() + 1 > size_t(size < 0 ? 0 : size))
    hw_device_abort(nullptr, "generic_unit_encode - buffer overflow\n");
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return int(text.size());
}

int generic_unit_address_to_attach(hw_device* bus, const hw_cells* address, int* space,
                                   uint32_t* attach_address, hw_device* client) {
  // The last cell is the address and the one before it the space; cells further left must be zero
  // because an attach address has 32 bits.
  for (int i = 0; i < address->nr_cells - 2; ++i)
    if (address->cells[i] != 0) hw_device_abort(bus, "Only 32bit addresses supported");
  *space = address->nr_cells >= 2 ? int(address->cells[address->nr_cells - 2]) : 0;
  *attach_address = address->nr_cells >= 1 ? address->cells[address->nr_cells - 1] : 0;
  return 1;
}

int generic_unit_size_to_attach(hw_device* bus, const hw_cells* size, uint32_t* nr_bytes,
                                hw_device* client) {
  for (int i = 0; i < size->nr_cells - 1; ++i)
    if (size->cells[i] != 0) hw_device_abort(bus, "Only 32bit sizes supported");
  *nr_bytes = size->nr_cells >= 1 ? size->cells[size->nr_cells - 1] : 0;
  // The size doubles as the result, so an empty size returns 0 and hw_device_attach_regs skips the
  // entry.
  return int(*nr_bytes);
}

// --- Device memory ----------------------------------------------------------

void hw_alloc_init(hw_device*) {}

// Each block gets a list node of its own that remembers it, so the caller may keep the pointer and
// never free it: hw_device_delete does so at the end.
void* hw_device_zalloc(hw_device* me, unsigned size) {
  auto* node = static_cast<hw_alloc_node*>(sim_zalloc(sizeof(hw_alloc_node)));
  node->alloc = sim_zalloc(size);
  node->next = me->allocs;
  me->allocs = node;
  return node->alloc;
}

void* hw_device_malloc(hw_device* me, unsigned size) { return hw_device_zalloc(me, size); }

void hw_device_free(hw_device* me, void* block) {
  // Walks the links rather than the nodes, so removing the first node needs no special case.
  for (hw_alloc_node** link = &me->allocs; *link != nullptr; link = &(*link)->next) {
    if ((*link)->alloc == block) {
      hw_alloc_node* node = *link;
      *link = node->next;
      free(node->alloc);
      free(node);
      return;
    }
  }
  hw_device_abort(me, "free of memory not belonging to a device");
}

void hw_alloc_free_all(hw_device* me) {
  while (hw_alloc_node* node = me->allocs) {
    me->allocs = node->next;
    free(node->alloc);
    free(node);
  }
}

char* hw_device_strdup(hw_device* me, const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(hw_device_zalloc(me, unsigned(n)));
  std::memcpy(copy, text, n);
  return copy;
}

// --- Paths --------------------------------------------------------------------

namespace {

// The path without the root's "/": parent path, "/", name, "@unit".
void append_path(hw_device* me, std::string& out) {
  // The root adds nothing, and the recursion puts the ancestors' names in front.
  if (me->parent == nullptr) return;
  append_path(me->parent, out);
  out += "/";
  out += me->name;
  char unit[1023];
  // The parent encodes the unit address because it is written in the parent's cells. An empty
  // result leaves out the "@".
  if (me->parent->unit_encode(me->parent, &me->unit_address, unit, sizeof unit) > 0) {
    out += "@";
    out += unit;
  }
}

}  // namespace

const char* hw_device_path_build(hw_device* me, char* buffer, int size) {
  // Without a buffer the path goes into device memory and lives as long as the device.
  if (buffer == nullptr) {
    size = 1024;
    buffer = static_cast<char*>(hw_device_zalloc(me, unsigned(size)));
  }
  std::string path;
  append_path(me, path);
  if (path.empty()) path = "/";
  if (path.size() + 1 > size_t(size)) hw_device_abort(me, "buffer overflow");
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return buffer;
}

// --- Lifetime -----------------------------------------------------------------

hw_device* hw_device_create(sim_state* sd, hw_device* parent, const char* family,
                            const char* name, const char* unit, const char* args) {
  auto* me = static_cast<hw_device*>(sim_zalloc(sizeof(hw_device)));
  // The record comes zeroed, so its memory list is empty and can be used straight away.
  me->family = hw_device_strdup(me, family);
  me->name = hw_device_strdup(me, name);
  me->args = hw_device_strdup(me, args);
  if (sd != nullptr)
    me->system = sd;
  else if (parent != nullptr)
    me->system = parent->system;
  else
    hw_device_abort(nullptr, "No system found");
  me->nr_address_cells = 2;
  me->nr_size_cells = 1;
  me->unit_decode = generic_unit_decode;
  me->unit_encode = generic_unit_encode;
  me->unit_address_to_attach = generic_unit_address_to_attach;
  me->unit_size_to_attach = generic_unit_size_to_attach;
  // The root keeps null parent and root pointers, and hw_device_delete recognises it by the null
  // root.
  if (sd != nullptr && parent == nullptr) {
    me->path = "/";
  } else {
    // Appending at the end keeps children in the order they were created.
    hw_device** link = &parent->child;
    while (*link != nullptr) link = &(*link)->sibling;
    *link = me;
    me->parent = parent;
    me->root = parent;
    while (me->root->parent != nullptr) me->root = me->root->parent;
    // Must come before the path is built, which includes the unit address. When the generic
    // decoder rejects the text, the address has no cells and the path gets no "@" part.
    parent->unit_decode(parent, unit, &me->unit_address);
    me->path = hw_device_path_build(me, nullptr, 0);
  }
  me->base = static_cast<hw_device_base*>(hw_device_zalloc(me, sizeof(hw_device_base)));
  me->base->to_delete = default_delete;
  me->io_read = default_io_read;
  me->io_write = default_io_write;
  me->dma_read = default_dma_read;
  me->dma_write = default_dma_write;
  me->attach_address = default_attach_address;
  me->detach_address = default_detach_address;
  for (const hw_device_type* type = hw_device_types; type->family != nullptr; ++type) {
    if (family != nullptr && std::strcmp(type->family, family) == 0) {
      me->base->type = type;
      break;
    }
  }
  if (me->base->type == nullptr) hw_device_abort(parent, "Unknown device `%s'", family);
  // Names, path and base are already on the memory list here, so this call must not reset the
  // list.
  hw_alloc_init(me);
  hw_property_init(me);
  hw_ports_init(me);
  hw_events_init(me);
  hw_handles_init(me);
  hw_instances_init(me);
  return me;
}

namespace {

// A cell count the fixed four-cell buffers can hold.
int cell_count(hw_device* me, const char* name, int fallback) {
  if (!hw_find_property(me, name)) return fallback;
  int32_t value = hw_property_find_integer(me, name);
  if (value < 0 || value > HW_MAX_CELLS)
    hw_device_abort(me, "property \"%s\" must be between 0 and %d, not %ld", name,
                    HW_MAX_CELLS, long(value));
  return int(value);
}

}  // namespace

void hw_device_finish(hw_device* me) {
  if (me->base->finished) hw_device_abort(me, "Attempt to finish finished device");
  // Set before the family's function runs, so that it sees the final counts.
  me->nr_address_cells = cell_count(me, "#address-cells", 2);
  me->nr_size_cells = cell_count(me, "#size-cells", 1);
  // The device's own "trace?" wins, even when false. The root's "global-trace?" is consulted only
  // without it, and not for the root itself, which has no root pointer.
  if (hw_find_property(me, "trace?"))
    me->trace = hw_property_find_boolean(me, "trace?");
  else if (me->trace == 0 && me->root != nullptr &&
           hw_find_property(me->root, "global-trace?") &&
           hw_property_find_boolean(me->root, "global-trace?"))
    me->trace = 1;
  me->base->type->finish(me);
  // Set after the family's function, so the device still counts as unfinished while that runs.
  me->base->finished = 1;
}

int hw_device_is_finished(hw_device* me) { return me->base->finished; }

void hw_device_set_delete(hw_device* me, hw_delete_method method) {
  me->base->to_delete = method;
}

void hw_device_delete(hw_device* me) {
  bool is_root = me->root == nullptr;
  // The family's hook goes first, while its data and device memory still exist. The releases then
  // undo the inits of hw_device_create in reverse order.
  me->base->to_delete(me);
  hw_instances_release(me);
  hw_handles_release(me);
  hw_events_release(me);
  hw_ports_release(me);
  hw_property_release(me);
  if (me->parent != nullptr) {
    for (hw_device** link = &me->parent->child; *link != nullptr; link = &(*link)->sibling) {
      if (*link == me) {
        *link = me->sibling;
        break;
      }
    }
    // Clearing sibling here lets the check below pass for a device just taken out of its parent's
    // list.
    me->parent = nullptr;
    me->sibling = nullptr;
  }
  // Children hold pointers to their parent, so they have to be deleted before it.
  if (me->child != nullptr) hw_device_abort(me, "attempt to delete device with children");
  if (me->sibling != nullptr) hw_device_abort(me, "attempt to delete device with siblings");
  // Property records and their names live outside device memory.
  while (hw_property_entry* entry = me->properties) {
    me->properties = entry->next;
    free(const_cast<char*>(entry->value->name));
    free(entry->value);
    free(entry);
  }
  // Only the root frees the handle table.
  if (is_root && me->handles != nullptr) {
    while (hw_handle_mapping* mapping = me->handles->mappings) {
      me->handles->mappings = mapping->next;
      free(mapping);
    }
    free(me->handles);
  }
  // Comes last because name, path and base are blocks on this list; the record that holds the list
  // follows.
  hw_alloc_free_all(me);
  free(me);
}

// Attaches each register region to the parent, for families that do not attach their own. An entry
// is skipped if the parent cannot translate its address or if its size is zero.
void hw_device_attach_regs(hw_device* me) {
  static const char* const kNames[] = {"attach-addresses", "assigned-addresses", "reg",
                                       "alternate-reg"};
  for (const char* name : kNames) {
    if (!hw_find_property(me, name)) continue;
    hw_reg_spec reg;
    for (unsigned i = 0; hw_property_find_reg(me, name, i, &reg); ++i) {
      int space;
      uint32_t addr, size;
      if (!me->parent->unit_address_to_attach(me->parent, &reg.address, &space, &addr, me))
        continue;
      if (me->parent->unit_size_to_attach(me->parent, &reg.size, &size, me) == 0) continue;
      me->parent->attach_address(me->parent, 0, space, addr, size, me);
    }
    // When present, "attach-addresses" replaces the other three properties; otherwise all those
    // found are attached.
    if (std::strcmp(name, "attach-addresses") == 0) break;
  }
}

const hw_cells* hw_device_unit_address(hw_device* me) { return &me->unit_address; }

int hw_device_ioctl(hw_device* me, int request, ...) {
  if (me->ioctl == nullptr) hw_device_abort(me, "no ioctl method");
  va_list ap;
  va_start(ap, request);
  int result = me->ioctl(me, request, ap);
  va_end(ap);
  return result;
}
