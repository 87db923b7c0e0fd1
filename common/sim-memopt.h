// Memory options: create, alias, fill, map from a file, delete and list
// the RAM regions of the simulated machine.
#ifndef COMMON_SIM_MEMOPT_H
#define COMMON_SIM_MEMOPT_H

#include <cstdint>

#include "common/sim-basics.h"

struct sim_memopt_region {
  int level;
  int space;
  uint32_t address;
  uint32_t size;
  uint32_t modulo;
  void* buffer;           // shared by the aliases
  uint64_t munmap_length; // mapped file length, 0 for a heap buffer
  sim_memopt_region* aliases;
  sim_memopt_region* next;
};

sim_outcome sim_memopt_install_module(sim_state* sd);
sim_outcome sim_memopt_init(sim_state* sd);
sim_outcome sim_memopt_uninstall(sim_state* sd);
sim_outcome sim_memopt_parse_option(sim_state* sd, sim_processor* cpu, int opt,
                                    const char* arg, int is_command);
// Size syntax NUMBER[kmg][b][%MODULO]; returns the rest of the text, or
// NULL when the size does not fit in 32 bits or is 0.
const char* sim_memopt_parse_size(const char* text, uint32_t* size, uint32_t* modulo);
sim_memopt_region* sim_memopt_add(sim_state* sd, int level, int space, sim_address addr,
                                  sim_address size, unsigned modulo,
                                  sim_memopt_region** list, void* shared_buffer);
sim_outcome sim_memopt_delete(sim_state* sd, int level, int space, sim_address addr);
void sim_memopt_info(sim_state* sd);

#endif
