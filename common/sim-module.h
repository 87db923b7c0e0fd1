// Modules and their hook lists: every module's installer registers its
// options and the hooks run after parsing (init), around every run (resume,
// suspend), at teardown (uninstall) and on request for information (info).
#ifndef COMMON_SIM_MODULE_H
#define COMMON_SIM_MODULE_H

#include "common/sim-basics.h"

using sim_module_installer = sim_outcome (*)(sim_state* sd);
using sim_module_hook_fn = sim_outcome (*)(sim_state* sd);
using sim_module_info_fn = void (*)(sim_state* sd, int verbose);

struct sim_module_hook_node {
  sim_module_hook_node* next;
  sim_module_hook_fn hook;
};
struct sim_module_info_node {
  sim_module_info_node* next;
  sim_module_info_fn hook;
};

struct sim_module_hook_lists {
  sim_module_hook_node* init;
  sim_module_hook_node* uninstall;
  sim_module_hook_node* resume;
  sim_module_hook_node* suspend;
  sim_module_info_node* info;
};

// The installers run after the six early ones, in this order; NULL
// entries are skipped.
inline constexpr int SIM_MODULE_NR_INSTALLERS = 5;
extern const sim_module_installer sim_module_installers[SIM_MODULE_NR_INSTALLERS];

sim_outcome sim_module_prepare(sim_state* sd, const char* argv0);
sim_outcome sim_module_install_all(sim_state* sd);
sim_outcome sim_module_install_list(sim_state* sd, const sim_module_installer* list,
                                    int count);
sim_outcome sim_module_start(sim_state* sd);
sim_outcome sim_module_run_init_hooks(sim_state* sd);
sim_outcome sim_module_run_resume_hooks(sim_state* sd);
sim_outcome sim_module_run_suspend_hooks(sim_state* sd);
void sim_module_run_info_hooks(sim_state* sd, int verbose);
void sim_module_teardown(sim_state* sd);

void sim_module_add_init_hook(sim_state* sd, sim_module_hook_fn hook);
void sim_module_add_resume_hook(sim_state* sd, sim_module_hook_fn hook);
void sim_module_add_suspend_hook(sim_state* sd, sim_module_hook_fn hook);
void sim_module_add_uninstall_hook(sim_state* sd, sim_module_hook_fn hook);
void sim_module_add_info_hook(sim_state* sd, sim_module_info_fn hook);

#endif
