// Device handles (small integers for devices and device instances, one
// table per tree, owned by the root) and open instances of a device with
// read, write and seek methods.
#include <cstdlib>

#include "common/hw-device.h"
#include "common/sim-main.h"

namespace {

// Maps small integers to devices and open instances, and creates and frees the instances. The root
// allocates one table and its descendants copy the pointer, so a handle made through one device
// resolves through the others of that tree. Adding looks the object up first and aborts on a
// duplicate, then links a new mapping; lookups walk the list and give zero or null on a miss.
// hw_instance_new builds an instance with aborting default methods, registers it and then calls
// the finish method of the device.
hw_handle_table* table_of(hw_device* me) { return me->handles; }

// Numbers start at 1 and the counter never goes down, so 0 stays free to mean "no handle" and the
// number of a removed mapping is not given out again. The zeroed record leaves both object
// pointers null until the caller sets one.
hw_handle_mapping* add_mapping(hw_device* me) {
  hw_handle_table* table = table_of(me);
  auto* mapping = static_cast<hw_handle_mapping*>(sim_zalloc(sizeof(hw_handle_mapping)));
  table->nr_handles += 1;
  mapping->external = table->nr_handles;
  mapping->next = table->mappings;
  table->mappings = mapping;
  return mapping;
}

template <typename Match>
bool remove_mapping(hw_device* me, Match match) {
  // Walks the links rather than the records, so unlinking the head needs no special case. Only the
  // first match is removed.
  for (hw_handle_mapping** link = &table_of(me)->mappings; *link != nullptr;
       link = &(*link)->next) {
    if (match(*link)) {
      hw_handle_mapping* mapping = *link;
      *link = mapping->next;
      free(mapping);
      return true;
    }
  }
  return false;
}

// There is no return statement, so this and its neighbours rely on hw_device_abort not coming
// back.
int default_instance_read(hw_device_instance* instance, void*, unsigned) {
  hw_device_abort(instance->owner, "no read method");
}
int default_instance_write(hw_device_instance* instance, const void*, unsigned) {
  hw_device_abort(instance->owner, "no write method");
}
int default_instance_seek(hw_device_instance* instance, unsigned long, unsigned long) {
  hw_device_abort(instance->owner, "no seek method");
}
void default_instance_finish(hw_device* me, hw_device_instance*) {
  hw_device_abort(me, "no instance finish method");
}

}  // namespace

void hw_handles_init(hw_device* me) {
  // The root must be set up before its descendants, since they copy its table pointer here.
  if (me->root == nullptr)
    me->handles = static_cast<hw_handle_table*>(sim_zalloc(sizeof(hw_handle_table)));
  else
    me->handles = me->root->handles;
}

void hw_handles_release(hw_device*) {}

void hw_handle_add_instance(hw_device* me, hw_device_instance* instance) {
  if (hw_instance_to_handle(me, instance) != 0)
    hw_device_abort(me, "attempting to add an ihandle already in the data base");
  add_mapping(me)->ihandle = instance;
}

void hw_handle_add_device(hw_device* me, hw_device* device) {
  if (hw_device_to_handle(me, device) != 0)
    hw_device_abort(me, "attempting to add a phandle already in the data base");
  add_mapping(me)->phandle = device;
}

// A handle that stands for a device gives null here too, because its mapping holds no instance.
hw_device_instance* hw_handle_to_instance(hw_device* me, int external) {
  for (hw_handle_mapping* m = table_of(me)->mappings; m != nullptr; m = m->next)
    if (m->external == external) return m->ihandle;
  return nullptr;
}

hw_device* hw_handle_to_device(hw_device* me, int external) {
  for (hw_handle_mapping* m = table_of(me)->mappings; m != nullptr; m = m->next)
    if (m->external == external) return m->phandle;
  return nullptr;
}

int hw_instance_to_handle(hw_device* me, hw_device_instance* instance) {
  // Without this test a null instance would match the first mapping made for a device, whose
  // ihandle is null.
  if (instance == nullptr) return 0;
  for (hw_handle_mapping* m = table_of(me)->mappings; m != nullptr; m = m->next)
    if (m->ihandle == instance) return m->external;
  return 0;
}

int hw_device_to_handle(hw_device* me, hw_device* device) {
  if (device == nullptr) return 0;
  for (hw_handle_mapping* m = table_of(me)->mappings; m != nullptr; m = m->next)
    if (m->phandle == device) return m->external;
  return 0;
}

void hw_handle_remove_instance(hw_device* me, hw_device_instance* instance) {
  if (!remove_mapping(me, [&](hw_handle_mapping* m) { return m->ihandle == instance; }))
    hw_device_abort(me, "attempt to remove nonexistant ihandle");
}

void hw_handle_remove_device(hw_device* me, hw_device* device) {
  if (!remove_mapping(me, [&](hw_handle_mapping* m) { return m->phandle == device; }))
    hw_device_abort(me, "attempt to remove nonexistant phandle");
}

void hw_instances_init(hw_device* me) {
  me->instances = static_cast<hw_instance_set*>(hw_device_zalloc(me, sizeof(hw_instance_set)));
  // hw_instance_new calls this method for each instance, so a device that can be opened must first
  // replace the default through hw_device_set_instance_finish.
  me->instances->finish = default_instance_finish;
}

// Instances are heap records linked from the device; they go with it.
void hw_instances_release(hw_device* me) {
  if (me->instances == nullptr) return;
  while (hw_device_instance* instance = me->instances->instances) {
    // The head moves on before the record is freed, because the sibling pointer lives in that
    // record.
    me->instances->instances = instance->sibling;
    free(instance);
  }
}

void hw_device_set_instance_finish(hw_device* me, hw_instance_finish_method method) {
  me->instances->finish = method;
}

hw_device_instance* hw_instance_new(hw_device* me, hw_device_instance* parent,
                                    const char* path, const char* args) {
  auto* instance = static_cast<hw_device_instance*>(sim_zalloc(sizeof(hw_device_instance)));
  // The sibling list belongs to the owning device, newest first, and is what hw_instances_release
  // walks. It is separate from the parent link below.
  instance->sibling = me->instances->instances;
  me->instances->instances = instance;
  instance->owner = me;
  if (parent != nullptr) {
    // An instance can be the parent of one child at most; a second one fails this assertion.
    SIM_ASSERT_TEXT(me->system, parent->child_of_instance == nullptr,
                    "parent->child_of_instance == NULL");
    parent->child_of_instance = instance;
    instance->parent = parent;
  }
  instance->args = hw_device_strdup(me, args);
  instance->path = hw_device_strdup(me, path);
  instance->read = default_instance_read;
  instance->write = default_instance_write;
  instance->seek = default_instance_seek;
  hw_handle_add_instance(me, instance);
  // Runs last, so the finish method gets an instance that already has its handle, path and
  // arguments and can replace the aborting read, write and seek.
  me->instances->finish(me, instance);
  return instance;
}

void hw_instance_invoke(hw_device_instance* instance) {
  hw_device_abort(instance->owner, "not implemented");
}

void hw_instance_interpose(hw_device_instance* instance) {
  hw_device_abort(instance->owner, "not implemented");
}

int hw_stub_zero() { return 0; }
