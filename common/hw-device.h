// The simulated-hardware device record (hw_device) and everything a device
// carries: unit addresses and sizes (hw_cells), typed properties, ports and
// their edges, scheduled events, handles, instances and device memory; the
// family table and the default methods.  The tree parser is in
// common/hw-tree.h, the binding to a simulator instance in common/sim-hw.h.
#ifndef COMMON_HW_DEVICE_H
#define COMMON_HW_DEVICE_H

#include <cstdarg>
#include <cstdint>

#include "common/sim-basics.h"

// Models simulated hardware as a tree of records whose behaviour sits in function pointers, which
// a family's finish function replaces where it needs its own. A child reaches its bus through
// parent and calls the bus's methods with the bus as first argument and itself as client, while
// register accesses come in through io_read and io_write. Port levels take another path: the
// sender calls hw_port_signal on one of its own ports, and the receiver's port event method gets
// the level. Properties, ports, events, handles and instances hang off the record as separate
// structures, each with an init and a release function that brackets its use.
struct hw_device;
struct hw_device_instance;
struct hw_device_event;
struct sim_event_entry;

// A unit address or a size on a bus: up to four cells, most significant
// first; only the first nr_cells count.
inline constexpr int HW_MAX_CELLS = 4;
struct hw_cells {
  int nr_cells;
  // With nr_cells 2, the cells {0x1, 0x80000000} stand for 0x180000000. With nr_cells 1, only
  // cells[0] is read, so code that fills a unit must set the count along with the values.
  uint32_t cells[HW_MAX_CELLS];
};

// --- Methods ----------------------------------------------------------------

using hw_io_read_method = int (*)(hw_device* me, void* dest, int space, uint32_t addr,
                                  unsigned nr_bytes);
using hw_io_write_method = int (*)(hw_device* me, const void* source, int space,
                                   uint32_t addr, unsigned nr_bytes);
using hw_dma_read_method = hw_io_read_method;
using hw_dma_write_method = int (*)(hw_device* me, const void* source, int space,
                                    uint32_t addr, unsigned nr_bytes, int violate_read_only);
using hw_attach_address_method = void (*)(hw_device* me, int level, int space, uint32_t addr,
                                          uint32_t nr_bytes, hw_device* client);
using hw_ioctl_method = int (*)(hw_device* me, int request, va_list ap);
using hw_unit_decode_method = int (*)(hw_device* bus, const char* encoded, hw_cells* unit);
using hw_unit_encode_method = int (*)(hw_device* bus, const hw_cells* unit, char* buffer,
                                      int size);
using hw_unit_address_to_attach_method = int (*)(hw_device* bus, const hw_cells* address,
                                                 int* space, uint32_t* attach_address,
                                                 hw_device* client);
using hw_unit_size_to_attach_method = int (*)(hw_device* bus, const hw_cells* size,
                                              uint32_t* nr_bytes, hw_device* client);
using hw_finish_method = void (*)(hw_device* me);
using hw_delete_method = void (*)(hw_device* me);
using hw_port_event_method = void (*)(hw_device* me, int my_port, hw_device* source,
                                      int source_port, int level);
using hw_event_callback = void (*)(hw_device* me, void* data);

// --- Properties -------------------------------------------------------------

enum hw_property_type : int {
  // The zero value is a real type, so a zero-filled property reads as an array property and not as
  // one without a type.
  array_property = 0,
  boolean_property = 1,
  integer_property = 2,
  range_array_property = 3,
  reg_array_property = 4,
  string_property = 5,
  string_array_property = 6,
};

enum hw_disposition : int {
  // Zero means permanent, so a record in zero-filled device memory is permanent unless its creator
  // sets the disposition.
  permanent_object = 0,
  temporary_object = 1,
};

// The value is raw bytes plus a type tag. A property has no next pointer of its own; owner is the
// field that leads back to the device whose list holds it.
struct hw_device_property {
  hw_device* owner;
  const char* name;  // a heap copy of its own
  hw_property_type type;
  // Counts bytes, not elements: a property made of two 32-bit cells has 8 here. The glue family
  // compares it with 8 before it copies the cells out.
  int sizeof_array;
  // Cells are kept in big-endian order, so a reader converts each one to host order after copying
  // it out, as glue_device_finish does for interrupt-ranges.
  const void* array;  // device memory, NULL when empty
  const hw_device_property* original;  // the master of a duplicate
  hw_disposition disposition;
};

// The list link and the initial bytes live here and not in the property, so code that holds only
// an hw_device_property can reach neither of them directly.
struct hw_property_entry {
  hw_property_entry* next;
  hw_device_property* value;
  const void* init_array;
  unsigned sizeof_init_array;
};

// One entry of a reg property, still in bus cells. It becomes a space, a 32-bit address and a byte
// count only through the parent's unit_address_to_attach and unit_size_to_attach, because the
// meaning of the cells belongs to the bus.
struct hw_reg_spec {
  hw_cells address;
  hw_cells size;
};

// One window between two address spaces. The child and parent addresses carry their own cell
// counts, since the two buses may use different widths.
struct hw_range_spec {
  hw_cells child_address;
  hw_cells parent_address;
  hw_cells size;
};

// --- Ports and events -------------------------------------------------------

enum hw_port_direction : int {
  bidirect_port = 0,
  input_port = 1,
  output_port = 2,
};

// A family's port table ends with an entry whose name is NULL.
struct hw_port_spec {
  const char* name;
  // First port number of the entry. The glue table pairs number 0 with nr_ports 2048, which covers
  // ports 0 to 2047.
  int number;
  int nr_ports;  // 0 or less: one port with exactly this name
  hw_port_direction direction;
};

// One outgoing connection, kept in the list of the sending device. my_port is numbered by that
// device and dest_port by dest, so the two numbers need not match. A port wired to several
// destinations has one edge for each.
struct hw_port_edge {
  int my_port;
  hw_device* dest;
  int dest_port;
  hw_port_edge* next;
  hw_disposition disposition;
};

struct hw_port_set {
  // Called on the receiving device: my_port is the receiver's own port, while source and
  // source_port tell where the level came from. A family that accepts signals installs it with
  // hw_device_set_port_event.
  hw_port_event_method port_event;
  const hw_port_spec* ports;
  hw_port_edge* edges;
};

// Ties a callback to an entry in the simulator's event queue. The callback gets me and data
// exactly as stored here, so whatever data points to must stay valid until the event runs or is
// cancelled.
struct hw_device_event {
  void* data;
  hw_device* me;
  hw_event_callback callback;
  // The type is only declared in this header, so code that includes nothing else can pass the
  // pointer on but cannot look inside it.
  sim_event_entry* entry;
  hw_device_event* self;
  hw_device_event* next;
};

// --- Handles and instances --------------------------------------------------

struct hw_handle_mapping {
  int external;
  hw_device* phandle;
  hw_device_instance* ihandle;
  hw_handle_mapping* next;
};

struct hw_handle_table {
  int nr_handles;
  hw_handle_mapping* mappings;
};

using hw_instance_finish_method = void (*)(hw_device* me, hw_device_instance* instance);
using hw_instance_read_method = int (*)(hw_device_instance* instance, void* buffer,
                                        unsigned length);
using hw_instance_write_method = int (*)(hw_device_instance* instance, const void* buffer,
                                         unsigned length);
using hw_instance_seek_method = int (*)(hw_device_instance* instance, unsigned long high,
                                        unsigned long low);

// An opened use of a device, as distinct from the device itself: several instances can share one
// owner while each has its own arguments, parent instance and read, write and seek methods.
struct hw_device_instance {
  char* args;
  char* path;
  hw_device* owner;
  hw_device_instance* sibling;
  hw_device_instance* parent;
  hw_device_instance* child_of_instance;
  hw_instance_read_method read;
  hw_instance_write_method write;
  // The position arrives as two halves, high and low, so that an offset wider than one argument
  // can be passed.
  hw_instance_seek_method seek;
};

struct hw_instance_set {
  hw_instance_finish_method finish;
  hw_device_instance* instances;
};

// --- The device record ------------------------------------------------------

struct hw_device_type {
  const char* family;
  hw_finish_method finish;
};

// Lifetime state, kept apart from the public record so that callers use hw_device_is_finished and
// hw_device_set_delete instead of touching the fields.
struct hw_device_base {
  int finished;
  const hw_device_type* type;
  hw_delete_method to_delete;
};

// Each block obtained for a device has a node here. The chain is what lets hw_alloc_free_all
// release them together, so family code need not free its private record itself.
struct hw_alloc_node {
  void* alloc;
  hw_alloc_node* next;
};

struct hw_device {
  hw_device* parent;
  hw_device* sibling;
  hw_device* child;
  const char* name;
  const char* family;
  const char* args;
  const char* path;
  // Private record of the family, with no type information. The family's callbacks cast it back
  // unchecked, so they must be installed only on a device whose data holds the matching record.
  void* data;
  hw_device* root;
  sim_state* system;
  hw_cells unit_address;
  int nr_address_cells;
  int nr_size_cells;
  // Returns the number of bytes handled; the glue family returns 4 for its 32-bit registers.
  hw_io_read_method io_read;
  hw_io_write_method io_write;
  hw_dma_read_method dma_read;
  // Has a signature of its own because of the extra violate_read_only argument, whereas dma_read
  // shares the type of io_read.
  hw_dma_write_method dma_write;
  hw_attach_address_method attach_address;
  hw_attach_address_method detach_address;
  hw_ioctl_method ioctl;
  int trace;
  // This and the next three methods are called on the bus, not on the device being addressed. A
  // device therefore writes me->parent->unit_decode(me->parent, ...), and a bus that changes its
  // address format changes it for its children.
  hw_unit_decode_method unit_decode;
  hw_unit_encode_method unit_encode;
  hw_unit_address_to_attach_method unit_address_to_attach;
  hw_unit_size_to_attach_method unit_size_to_attach;
  hw_property_entry* properties;
  hw_port_set* ports;
  hw_device_base* base;
  hw_alloc_node* allocs;
  hw_device_event* events;
  hw_handle_table* handles;
  hw_instance_set* instances;
};

// The family table, searched in order by exact name.
extern const hw_device_type hw_device_types[];

// --- Device lifetime (common/hw-device.cc) ----------------------------------

hw_device* hw_device_create(sim_state* sd, hw_device* parent, const char* family,
                            const char* name, const char* unit, const char* args);
// Runs the family's setup, which reads properties such as reg and interrupt-ranges. They must have
// been added before this call, or the family sees them as absent.
void hw_device_finish(hw_device* me);
int hw_device_is_finished(hw_device* me);
void hw_device_delete(hw_device* me);
void hw_device_set_delete(hw_device* me, hw_delete_method method);
void hw_device_attach_regs(hw_device* me);
const hw_cells* hw_device_unit_address(hw_device* me);
// Collects the variable arguments into a va_list, the form the ioctl method takes, since C++
// cannot pass an ellipsis on to another function. Caller and method must agree on the argument
// types for each request, as nothing checks them.
int hw_device_ioctl(hw_device* me, int request, ...);
const char* hw_device_path_build(hw_device* me, char* buffer, int size);

int generic_unit_decode(hw_device* bus, const char* unit, hw_cells* phys);
int generic_unit_encode(hw_device* bus, const hw_cells* unit, char* buffer, int size);
int generic_unit_address_to_attach(hw_device* bus, const hw_cells* address, int* space,
                                   uint32_t* attach_address, hw_device* client);
int generic_unit_size_to_attach(hw_device* bus, const hw_cells* size, uint32_t* nr_bytes,
                                hw_device* client);

// Device memory: zero-filled blocks freed with the device.
void* hw_device_zalloc(hw_device* me, unsigned size);
void* hw_device_malloc(hw_device* me, unsigned size);
// Allocations are chained per device, so me must be the device the block was obtained for.
void hw_device_free(hw_device* me, void* block);
char* hw_device_strdup(hw_device* me, const char* text);
void hw_alloc_init(hw_device* me);
void hw_alloc_free_all(hw_device* me);

// --- Services of the binding (common/sim-hw.cc) -----------------------------

[[noreturn]] void hw_device_abort(hw_device* me, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// For callers that are variadic themselves and already hold a va_list. Like hw_device_abort it
// does not return, so code after a failed check may rely on the check having passed.
[[noreturn]] void hw_device_vabort(hw_device* me, const char* format, va_list ap);
void hw_device_trace(hw_device* me, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void hw_device_halt(hw_device* me, int reason, int status);
sim_processor* hw_device_current_processor(hw_device* me);
using hw_reader_fn = int (*)(sim_state* sd, int fd, char* buffer, int size);
int hw_device_poll_read(hw_device* me, hw_reader_fn reader, int fd, char* buffer, int size);

// --- Properties (common/hw-properties.cc) -----------------------------------

void hw_property_init(hw_device* me);
void hw_property_release(hw_device* me);
// General form behind the typed add functions: it takes the initial bytes and the current bytes as
// separate blocks with separate sizes, and original names the master when the property is a
// duplicate.
void hw_property_add(hw_device* me, const char* name, hw_property_type type,
                     const void* init_array, unsigned sizeof_init_array, const void* array,
                     unsigned sizeof_array, const hw_device_property* original,
                     hw_disposition disposition);
void hw_property_add_array(hw_device* me, const char* name, const void* array,
                           unsigned sizeof_array);
void hw_property_add_boolean(hw_device* me, const char* name, int value);
void hw_property_add_integer(hw_device* me, const char* name, int32_t value);
void hw_property_add_string(hw_device* me, const char* name, const char* string);
void hw_property_add_string_array(hw_device* me, const char* name, const char* const* strings,
                                  unsigned nr_strings);
void hw_property_add_reg_array(hw_device* me, const char* name, const hw_reg_spec* regs,
                               unsigned nr_regs);
void hw_property_add_range_array(hw_device* me, const char* name, const hw_range_spec* ranges,
                                 unsigned nr_ranges);
void hw_property_add_duplicate(hw_device* me, const char* name,
                               const hw_device_property* original);
void hw_property_set_array(hw_device* me, const char* name, const void* array,
                           int sizeof_array);
const hw_device_property* hw_property_lookup(hw_device* me, const char* name);
const hw_device_property* hw_property_find_array(hw_device* me, const char* name);
int hw_property_find_boolean(hw_device* me, const char* name);
int32_t hw_property_find_integer(hw_device* me, const char* name);
int hw_property_find_integer_array(hw_device* me, const char* name, unsigned index,
                                   int32_t* value);
int hw_property_find_range(hw_device* me, const char* name, unsigned index,
                           hw_range_spec* range);
// Returns nonzero while entry index exists, so a caller can walk a property by counting up from 0
// until it gets 0, as the glue family does to find its first nonempty region.
int hw_property_find_reg(hw_device* me, const char* name, unsigned index, hw_reg_spec* reg);
const char* hw_property_find_string(hw_device* me, const char* name);
int hw_property_find_string_array(hw_device* me, const char* name, unsigned index,
                                  const char** string);
const hw_device_property* hw_property_next(const hw_device_property* property);
// Tests presence only. A boolean property that was added with value 0 still gives true here; use
// hw_property_find_boolean for its value.
inline int hw_find_property(hw_device* me, const char* name) {
  return hw_property_lookup(me, name) != nullptr;
}

// --- Ports and events (common/hw-ports.cc) ----------------------------------

void hw_ports_init(hw_device* me);
void hw_ports_release(hw_device* me);
void hw_device_set_port_event(hw_device* me, hw_port_event_method method);
void hw_device_set_port_table(hw_device* me, const hw_port_spec* ports);
void hw_port_connect(hw_device* me, int my_port, hw_device* dest, int dest_port,
                     hw_disposition disposition);
// Names an edge by both ends, because my_port alone may belong to several edges.
void hw_port_disconnect(hw_device* me, int my_port, hw_device* dest, int dest_port);
// my_port is a port of me, the sender. The receiver sees the dest_port of the edge instead.
void hw_port_signal(hw_device* me, int my_port, int level);
using hw_port_walk_fn = void (*)(hw_device* me, int my_port, hw_device* dest, int dest_port,
                                 void* data);
void hw_port_walk_edges(hw_device* me, hw_port_walk_fn walker, void* data);
int hw_port_decode_name(hw_device* me, const char* name, hw_port_direction direction);
int hw_port_encode(hw_device* me, int port_number, char* buffer, int sizeof_buffer,
                   hw_port_direction direction);

void hw_events_init(hw_device* me);
void hw_events_release(hw_device* me);
hw_device_event* hw_event_schedule(hw_device* me, int64_t delta_time,
                                   hw_event_callback callback, void* data);
// The attribute lets the compiler check the arguments from the sixth on against the format, the
// fifth parameter. The vtracef form takes a va_list and gets no such check.
hw_device_event* hw_event_schedule_tracef(hw_device* me, int64_t delta_time,
                                          hw_event_callback callback, void* data,
                                          const char* format, ...)
    __attribute__((format(printf, 5, 6)));
hw_device_event* hw_event_schedule_vtracef(hw_device* me, int64_t delta_time,
                                           hw_event_callback callback, void* data,
                                           const char* format, va_list ap);
void hw_event_cancel(hw_device* me, hw_device_event* event);
int64_t hw_event_now(hw_device* me);
int64_t hw_event_remaining(hw_device* me, hw_device_event* event);

// --- Handles and instances (common/hw-handles.cc) ---------------------------

void hw_handles_init(hw_device* me);
void hw_handles_release(hw_device* me);
void hw_handle_add_instance(hw_device* me, hw_device_instance* instance);
void hw_handle_add_device(hw_device* me, hw_device* device);
hw_device_instance* hw_handle_to_instance(hw_device* me, int external);
hw_device* hw_handle_to_device(hw_device* me, int external);
int hw_instance_to_handle(hw_device* me, hw_device_instance* instance);
int hw_device_to_handle(hw_device* me, hw_device* device);
void hw_handle_remove_instance(hw_device* me, hw_device_instance* instance);
void hw_handle_remove_device(hw_device* me, hw_device* device);

void hw_instances_init(hw_device* me);
void hw_instances_release(hw_device* me);
void hw_device_set_instance_finish(hw_device* me, hw_instance_finish_method method);
hw_device_instance* hw_instance_new(hw_device* me, hw_device_instance* parent,
                                    const char* path, const char* args);
// Neither this nor hw_instance_interpose returns, so a caller must finish its own work before
// calling them.
[[noreturn]] void hw_instance_invoke(hw_device_instance* instance);
[[noreturn]] void hw_instance_interpose(hw_device_instance* instance);
int hw_stub_zero();

// --- Families -------------------------------------------------------------

void cfi_device_finish(hw_device* me);
void core_device_finish(hw_device* me);
void pal_device_finish(hw_device* me);
void glue_device_finish(hw_device* me);

#endif
