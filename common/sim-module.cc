// Modules: the fixed install order, the five hook lists and their runs,
// and teardown.
#include <cstdlib>

#include "common/sim-hw.h"
#include "common/sim-main.h"
#include "common/sim-serial.h"
#include "support/alloc.h"
#include "support/paths.h"

// Installed first, by sim_module_install_all.
static const sim_module_installer sim_early_installers[] = {
    sim_options_install_standard, sim_events_install_module, sim_model_install_module,
    sim_core_install_module,      sim_memopt_install_module, sim_watch_install_module,
};

// Then these.
const sim_module_installer sim_module_installers[SIM_MODULE_NR_INSTALLERS] = {
    sockser_install_module,
    sim_engine_install_module,
    sim_hw_install_module,
    sim_profile_install_module,
    sim_trace_install_module,
};

// Guards the hook functions: they dereference sd->modules, which exists only between
// sim_module_install_all and sim_module_teardown.
static void check_modules(sim_state* sd) {
  SIM_CHECK_MAGIC(sd);
  SIM_ASSERT_TEXT(sd, sd->modules != nullptr, "STATE_MODULES (sd) != NULL");
}

// Must run while no modules are installed. It sets the names and the default configuration first,
// so installers can rely on them, then runs the early installers and after them the table. On
// failure the hook lists are gone again.
sim_outcome sim_module_prepare(sim_state* sd, const char* argv0) {
  SIM_CHECK_MAGIC(sd);
  SIM_ASSERT_TEXT(sd, sd->modules == nullptr, "STATE_MODULES (sd) == NULL");
  free(sd->instance_name);
  sd->instance_name = strdup_or_exit(path_base_name(argv0 != nullptr ? argv0 : ""));
  sim_processor* cpu = sd->processor;
  if (cpu != nullptr) {
    free(cpu->name);
    cpu->name = asprintf_or_exit("cpu%d", 0);
  }
  sim_config_default(sd);
  // No teardown is needed here, since sim_module_install_all has already done it when it fails.
  if (sim_module_install_all(sd) != SIM_OUTCOME_OK) return SIM_OUTCOME_FAIL;
  for (sim_module_installer installer : sim_module_installers) {
    if (installer == nullptr) continue;
    if (installer(sd) != SIM_OUTCOME_OK) {
      sim_module_teardown(sd);
      SIM_ASSERT_TEXT(sd, sd->modules == nullptr, "STATE_MODULES (sd) == NULL");
      return SIM_OUTCOME_FAIL;
    }
  }
  return SIM_OUTCOME_OK;
}

// Expects sd->modules to be allocated. A failing entry tears down all modules, including those
// installed before this list, not just the ones it added.
sim_outcome sim_module_install_list(sim_state* sd, const sim_module_installer* list,
                                    int count) {
  for (int i = 0; i < count; ++i) {
    if (list[i] == nullptr) continue;
    if (list[i](sd) != SIM_OUTCOME_OK) {
      sim_module_teardown(sd);
      return SIM_OUTCOME_FAIL;
    }
  }
  return SIM_OUTCOME_OK;
}

sim_outcome sim_module_install_all(sim_state* sd) {
  SIM_CHECK_MAGIC(sd);
  SIM_ASSERT_TEXT(sd, sd->modules == nullptr, "STATE_MODULES (sd) == NULL");
  // Has to precede the installers, because the functions that add hooks check for it. The zeroed
  // memory makes the five lists start empty.
  sd->modules = static_cast<sim_module_hook_lists*>(sim_zalloc(sizeof(sim_module_hook_lists)));
  for (sim_module_installer installer : sim_early_installers) {
    if (installer(sd) != SIM_OUTCOME_OK) {
      sim_module_teardown(sd);
      SIM_ASSERT_TEXT(sd, sd->modules == nullptr, "STATE_MODULES (sd) == NULL");
      return SIM_OUTCOME_FAIL;
    }
  }
  return SIM_OUTCOME_OK;
}

// Stops at the first hook that fails; the hooks after it do not run and those before it are not
// undone.
static sim_outcome run_list(sim_state* sd, sim_module_hook_node* node) {
  for (; node != nullptr; node = node->next)
    if (node->hook(sd) != SIM_OUTCOME_OK) return SIM_OUTCOME_FAIL;
  return SIM_OUTCOME_OK;
}

sim_outcome sim_module_start(sim_state* sd) {
  check_modules(sd);
  // The processor is linked to its instance before the init hooks run, so a hook can get from one
  // to the other.
  if (sim_processor* cpu = sd->processor) {
    cpu->state = sd;
    cpu->index = 0;
  }
  return run_list(sd, sd->modules->init);
}

sim_outcome sim_module_run_init_hooks(sim_state* sd) {
  check_modules(sd);
  return run_list(sd, sd->modules->init);
}

sim_outcome sim_module_run_resume_hooks(sim_state* sd) {
  check_modules(sd);
  return run_list(sd, sd->modules->resume);
}

sim_outcome sim_module_run_suspend_hooks(sim_state* sd) {
  check_modules(sd);
  return run_list(sd, sd->modules->suspend);
}

// Hooks receive just the lowest bit of verbose: 2 arrives as 0, and 3 as 1.
void sim_module_run_info_hooks(sim_state* sd, int verbose) {
  check_modules(sd);
  for (sim_module_info_node* node = sd->modules->info; node != nullptr; node = node->next)
    node->hook(sd, verbose & 1);
}

template <typename Node>
static void free_list(Node* node) {
  while (node != nullptr) {
    Node* next = node->next;
    free(node);
    node = next;
  }
}

// Uninstall hooks run while the lists still exist, and their results are ignored so that one
// failure does not keep the others from cleaning up.
void sim_module_teardown(sim_state* sd) {
  check_modules(sd);
  for (sim_module_hook_node* node = sd->modules->uninstall; node != nullptr;
       node = node->next)
    node->hook(sd);
  free_list(sd->modules->init);
  free_list(sd->modules->resume);
  free_list(sd->modules->suspend);
  free_list(sd->modules->uninstall);
  free_list(sd->modules->info);
  free(sd->modules);
  // The NULL marks the instance as having no modules, which sim_module_prepare requires before it
  // can be used again.
  sd->modules = nullptr;
}

// Adds at the tail, so hooks run in the order they were registered: A, B, C run as A, B, C. The
// zeroed node already ends the list.
template <typename Node, typename Fn>
static void append(Node** list, Fn hook) {
  auto* node = static_cast<Node*>(sim_zalloc(sizeof(Node)));
  node->hook = hook;
  while (*list != nullptr) list = &(*list)->next;
  *list = node;
}

// Adds at the head, so suspend and uninstall hooks run newest first: A, B, C run as C, B, A. A
// later module is thus undone before the earlier ones it may build on.
static void prepend(sim_module_hook_node** list, sim_module_hook_fn hook) {
  auto* node = static_cast<sim_module_hook_node*>(sim_zalloc(sizeof(sim_module_hook_node)));
  node->hook = hook;
  node->next = *list;
  *list = node;
}

void sim_module_add_init_hook(sim_state* sd, sim_module_hook_fn hook) {
  check_modules(sd);
  append(&sd->modules->init, hook);
}
void sim_module_add_resume_hook(sim_state* sd, sim_module_hook_fn hook) {
  check_modules(sd);
  append(&sd->modules->resume, hook);
}
void sim_module_add_info_hook(sim_state* sd, sim_module_info_fn hook) {
  check_modules(sd);
  append(&sd->modules->info, hook);
}
void sim_module_add_suspend_hook(sim_state* sd, sim_module_hook_fn hook) {
  check_modules(sd);
  prepend(&sd->modules->suspend, hook);
}
void sim_module_add_uninstall_hook(sim_state* sd, sim_module_hook_fn hook) {
  check_modules(sd);
  prepend(&sd->modules->uninstall, hook);
}
