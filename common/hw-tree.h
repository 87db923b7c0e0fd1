// The device tree's text form: device specifiers (a path, then a property
// value or a port connection) parsed relative to a current device, path
// look-ups of devices and properties, tree walks, finishing every device
// and printing the tree in the same text form.
#ifndef COMMON_HW_TREE_H
#define COMMON_HW_TREE_H

#include <cstdarg>

#include "common/hw-device.h"

inline constexpr int HW_PATH_SPEC_SIZE = 1024;

// Working record of one specifier; the pieces point into buf.
struct hw_path_spec {
  char buf[HW_PATH_SPEC_SIZE];
  char* path;
  char* property;
  char* value;
  char* family;
  char* name;
  char* unit;
  char* args;
  char* last_family;
  char* last_name;
  char* last_unit;
  char* last_args;
};

hw_device* device_tree_add_deviced(hw_device* current, const char* format, va_list ap);
hw_device* device_tree_add_devicef(hw_device* current, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

int split_device_specifier(hw_device* current, const char* text, hw_path_spec* spec);
hw_device* hw_tree_descend(hw_device* me, hw_path_spec* spec);
int hw_tree_next_component(hw_path_spec* spec);
hw_device* hw_tree_fill_path(hw_device* current, const char* text, hw_path_spec* spec);

hw_device* hw_tree_lookup_device(hw_device* me, const char* path);
const hw_device_property* hw_tree_lookup_property(hw_device* me, const char* path);
int hw_tree_lookup_boolean(hw_device* me, const char* path);
int32_t hw_tree_lookup_integer(hw_device* me, const char* path);
const char* hw_tree_lookup_string(hw_device* me, const char* path);

using hw_tree_visit_fn = void (*)(hw_device* me, void* data);
void hw_tree_walk(hw_device* me, hw_tree_visit_fn prefix, hw_tree_visit_fn postfix, void* data);
void hw_tree_finish_all(hw_device* root);

using hw_tree_print_callback = void (*)(void* arg, const char* format, ...);
void hw_tree_print_all(hw_device* root, hw_tree_print_callback print, void* arg);
void hw_tree_print_device(hw_device* me, hw_tree_print_callback print, void* arg);

const char* hw_tree_parse_size(hw_device* current, hw_device* bus, const char* chp,
                               hw_cells* size);

#endif
