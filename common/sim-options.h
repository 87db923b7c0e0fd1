// Option tables and command-line parsing: the sim_option entry record, the
// per-instance and per-processor lists of tables, the command-line scan,
// the help printer, textual commands, and the standard option table.
#ifndef COMMON_SIM_OPTIONS_H
#define COMMON_SIM_OPTIONS_H

#include "common/sim-basics.h"

using sim_option_handler_fn = sim_outcome (*)(sim_state* sd, sim_processor* cpu, int opt,
                                              const char* arg, int is_command);

enum sim_option_arg_kind : int {
  SIM_NO_ARGUMENT = 0,
  SIM_REQUIRED_ARGUMENT = 1,
  SIM_OPTIONAL_ARGUMENT = 2,
};

// First code handed to long options by the scan (0-129 are short letters).
inline constexpr int OPTION_FIRST_LONG = 130;

// One table entry; a table ends with an entry whose name is NULL and whose
// short letter is 0.
struct sim_option {
  const char* name;       // long name without "--", or NULL
  int has_arg;            // sim_option_arg_kind
  int* flag;              // always NULL
  int val;                // value handed to the handler (0: the short letter)
  char short_letter;      // 0 for none
  const char* arg_text;   // argument name shown in help
  const char* help_text;  // NULL: synonym of the preceding entry with help
  sim_option_handler_fn handler;
  const char* help_name;  // shown instead of the name; "" hides the entry
};

struct sim_option_table_link {
  sim_option_table_link* next;
  const sim_option* table;
};

int sim_options_add_table(sim_state* sd, sim_processor* cpu, const sim_option* table);
sim_outcome sim_options_parse_argv(sim_state* sd, char** argv);
void sim_options_print_help(sim_state* sd, int is_command);
int sim_options_parse_command(sim_state* sd, const char* text);
void sim_command_execute(sim_state* sd, const char* text);
void sim_command_executef(sim_state* sd, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
char** sim_options_complete(sim_state* sd, const char* text, const char* word);
// Frees the option-table links of the instance and of its processor.
void sim_options_release(sim_state* sd);

// Standard options.
sim_outcome sim_options_install_standard(sim_state* sd);
sim_outcome sim_options_parse_standard(sim_state* sd, sim_processor* cpu, int opt,
                                       const char* arg, int is_command);
sim_outcome sim_options_set_env_var(sim_state* sd, const char* text);
void sim_options_print_version(sim_state* sd, int is_command);

// An on/off option argument: nothing, "yes", "on", "1" or "no", "off", "0".
// Anything else is reported against `--<family><suffix>' and fails.
sim_outcome sim_options_parse_on_off(sim_state* sd, const char* family, const char* suffix,
                                     const char* arg, bool* on);

#endif
