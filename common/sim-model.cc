// Model selection: the model options over the instance's machine table
// and the init hook that ties model and architecture together.  The
// AArch64 model installs no table, so the options only report that.
#include <cstring>

#include "common/sim-main.h"
#include "objfile/qel-arch.h"

namespace {

// Binds a named model to a processor and keeps that choice in agreement with the architecture. The
// installer registers the option table and an init hook. Parsing a model option looks the name up
// in sd->machines and binds it at once, while the hook runs later and settles what parsing left
// open. The two share sd->model_name, sd->architecture and the processor's model and machine
// fields. Installation needs sd->modules to exist already, because the hook is added to its lists.
enum : int { OPTION_MODEL = 130, OPTION_MODEL_INFO = 131 };

// The info-model entry has no help text, so the help printer shows it as a synonym on the
// model-info line. Both carry the same code and reach the same case.
const sim_option model_options[] = {
    {"model", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_MODEL, 0, "MODEL",
     "Specify model to simulate", sim_model_parse_option, nullptr},
    {"model-info", SIM_NO_ARGUMENT, nullptr, OPTION_MODEL_INFO, 0, nullptr,
     "List selectable models", sim_model_parse_option, nullptr},
    {"info-model", SIM_NO_ARGUMENT, nullptr, OPTION_MODEL_INFO, 0, nullptr, nullptr,
     sim_model_parse_option, nullptr},
    {nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// An explicit cpu wins over cpus; when both are NULL nothing is bound. The machine's init runs
// before the model's, so the model's callback sees a processor whose machine part is done. The
// model itself must not be NULL.
void sim_model_set(sim_processor* cpus, sim_processor* cpu, const sim_model* model) {
  sim_processor* target = cpu != nullptr ? cpu : cpus;
  if (target == nullptr) return;
  target->model = model;
  target->machine = model->machine;
  if (model->machine != nullptr && model->machine->init != nullptr)
    model->machine->init(target);
  if (model->init != nullptr) model->init(target);
}

// Searches machine by machine, so the first model with the name wins when two machines share one.
const sim_model* sim_model_lookup(sim_state* sd, const char* name) {
  if (sd->machines == nullptr) return nullptr;
  for (const sim_machine* const* m = sd->machines; *m != nullptr; ++m)
    for (const sim_model* model = (*m)->models; model->name != nullptr; ++model)
      if (std::strcmp(model->name, name) == 0) return model;
  return nullptr;
}

const sim_machine* sim_machine_lookup(sim_state* sd, const char* name) {
  if (sd->machines == nullptr) return nullptr;
  for (const sim_machine* const* m = sd->machines; *m != nullptr; ++m)
    if (std::strcmp((*m)->name, name) == 0) return *m;
  return nullptr;
}

// Several machines may share an architecture name; the first in table order is returned, which
// makes the table order decide the default machine.
const sim_machine* sim_machine_lookup_by_arch_name(sim_state* sd, const char* name) {
  if (sd->machines == nullptr) return nullptr;
  for (const sim_machine* const* m = sd->machines; *m != nullptr; ++m)
    if (std::strcmp((*m)->arch_name, name) == 0) return *m;
  return nullptr;
}

sim_outcome sim_model_parse_option(sim_state* sd, sim_processor* cpu, int opt, const char* arg,
                                   int is_command) {
  switch (opt) {
    case OPTION_MODEL: {
      const sim_model* model = sim_model_lookup(sd, arg);
      if (model == nullptr) {
        sim_io_printf_stderr(sd, "unknown model `%s'\n", arg);
        return SIM_OUTCOME_FAIL;
      }
      sd->model_name = arg;
      sim_model_set(sd->processor, cpu, model);
      return SIM_OUTCOME_OK;
    }
    case OPTION_MODEL_INFO:
      if (sd->machines == nullptr) {
        sim_io_printf_stderr(sd, "This target does not support any models\n");
        return SIM_OUTCOME_FAIL;
      }
      for (const sim_machine* const* m = sd->machines; *m != nullptr; ++m) {
        sim_io_printf_stdout(sd, "Models for architecture `%s':\n", (*m)->name);
        for (const sim_model* model = (*m)->models; model->name != nullptr; ++model)
          sim_io_printf_stdout(sd, " %s", model->name);
        sim_io_printf_stdout(sd, "\n");
      }
      return SIM_OUTCOME_OK;
    default:
      return SIM_OUTCOME_OK;
  }
}

// Works in two directions. Without an architecture it is derived from the bound model; with one, a
// bound model must agree with it, and a processor without a model gets a default.
sim_outcome sim_model_init(sim_state* sd) {
  sim_processor* cpu = sd->processor;
  if (sd->architecture == nullptr) {
    // Covers a name remembered while no processor was there to take the model.
    if (cpu != nullptr && cpu->model == nullptr && sd->model_name != nullptr) {
      const sim_model* model = sim_model_lookup(sd, sd->model_name);
      SIM_ASSERT_TEXT(sd, model != nullptr, "model != NULL");
      sim_model_set(nullptr, cpu, model);
    }
    // Tested again because sim_model_set runs init callbacks, and one of them could have filled
    // the architecture in; the checks below then apply.
    if (sd->architecture == nullptr) {
      if (cpu != nullptr && cpu->model != nullptr)
        sd->architecture = qel_find_arch_by_string(cpu->machine->arch_name);
      return SIM_OUTCOME_OK;
    }
  }
  const char* display = sd->architecture->display_name;
  if (cpu != nullptr && cpu->model != nullptr) {
    // The match is an exact string comparison between the machine's arch_name and the
    // architecture's display name.
    if (std::strcmp(cpu->machine->arch_name, display) != 0) {
      sim_io_printf_stderr(sd, "invalid model `%s' for `%s'\n", cpu->model->name, display);
      return SIM_OUTCOME_FAIL;
    }
  } else if (cpu != nullptr && sd->machines != nullptr) {
    const sim_machine* machine = sim_machine_lookup_by_arch_name(sd, display);
    if (machine == nullptr) {
      sim_io_printf_stderr(sd, "unsupported machine `%s'\n", display);
      return SIM_OUTCOME_FAIL;
    }
    // The default is the first model of the first machine that has this architecture.
    sim_model_set(nullptr, cpu, &machine->models[0]);
  }
  return SIM_OUTCOME_OK;
}

sim_outcome sim_model_install_module(sim_state* sd) {
  SIM_CHECK_MAGIC(sd);
  sim_options_add_table(sd, nullptr, model_options);
  sim_module_add_init_hook(sd, sim_model_init);
  return SIM_OUTCOME_OK;
}
