// Model selection: machines with their timing models, the model options
// and the init hook that settles model and architecture.
#ifndef COMMON_SIM_MODEL_H
#define COMMON_SIM_MODEL_H

#include "common/sim-basics.h"

struct sim_machine;

struct sim_model {
  const char* name;
  const sim_machine* machine;
  void (*init)(sim_processor* cpu);
};

struct sim_machine {
  const char* name;
  const char* arch_name;  // understood by the architecture look-up
  const sim_model* models;  // ended by a NULL name
  void (*init)(sim_processor* cpu);
};

sim_outcome sim_model_install_module(sim_state* sd);
sim_outcome sim_model_parse_option(sim_state* sd, sim_processor* cpu, int opt,
                                   const char* arg, int is_command);
sim_outcome sim_model_init(sim_state* sd);
void sim_model_set(sim_processor* cpus, sim_processor* cpu, const sim_model* model);
const sim_model* sim_model_lookup(sim_state* sd, const char* name);
const sim_machine* sim_machine_lookup(sim_state* sd, const char* name);
const sim_machine* sim_machine_lookup_by_arch_name(sim_state* sd, const char* name);

#endif
