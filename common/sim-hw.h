// The hardware module: binds a device tree to a simulator instance, offers
// the --hw-* options, finishes the tree at start-up, prints and deletes it,
// and is the path by which the core memory map reaches a device's
// register methods.
#ifndef COMMON_SIM_HW_H
#define COMMON_SIM_HW_H

#include <cstdarg>
#include <cstdint>

#include "common/sim-basics.h"

struct hw_device;

struct sim_hw_binding {
  hw_device* root;
  int trace;
  int info;
  sim_processor* current_processor;
  sim_address current_cia;
};

sim_outcome sim_hw_install_module(sim_state* sd);
hw_device* hw_root_create(sim_state* sd);
sim_outcome sim_hw_init(sim_state* sd);
sim_outcome sim_hw_uninstall(sim_state* sd);
void hw_tree_delete_all(hw_device* me);
sim_outcome sim_hw_parse_option(sim_state* sd, sim_processor* cpu, int opt, const char* arg,
                                int is_command);

hw_device* sim_hw_add_device(sim_state* sd, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
using sim_hw_printer = void (*)(sim_state* sd, const char* format, va_list ap);
void sim_hw_print_tree(sim_state* sd, sim_hw_printer print);

// The core map's device paths.  Every read buffer is zeroed before the
// device's method runs.
int sim_hw_processor_io_read(sim_processor* cpu, sim_address cia, hw_device* device,
                             void* dest, int space, sim_address addr, unsigned nr_bytes);
int sim_hw_processor_io_write(sim_processor* cpu, sim_address cia, hw_device* device,
                              const void* source, int space, sim_address addr,
                              unsigned nr_bytes);
int sim_hw_io_read(sim_state* sd, hw_device* device, void* dest, int space, sim_address addr,
                   unsigned nr_bytes);
int sim_hw_io_write(sim_state* sd, hw_device* device, const void* source, int space,
                    sim_address addr, unsigned nr_bytes);

// An abort for the core map's refusals: the device's abort, or the
// engine's when no device is named.
[[noreturn]] void sim_hw_device_abort(sim_state* sd, hw_device* device, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#endif
