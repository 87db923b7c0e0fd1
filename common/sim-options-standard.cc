// The standard options every instance understands: verbosity, byte order,
// environment, alignment, help and version, architecture and target
// selection, load addressing, system root, argv[0] and the program's
// environment.
#include <cstdlib>
#include <cstring>

#include "common/sim-main.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-target.h"
#include "support/alloc.h"
#include "support/arg-vector.h"

// Turns each standard option into a state change, a printed list, or an edit of the simulated
// program's environment. One table is registered at install time, and its entries all lead to a
// single handler that switches on the entry's code. Byte order, alignment and the system root are
// process-wide globals, while the other settings live in the instance. Environment edits work on a
// private vector that starts as a copy of environ, so the host's own variables stay as they are.
extern char** environ;

namespace {

// These codes need to be distinct only within this handler. The model options also start at 130
// without a clash, because the parser numbers the table entries itself and hands this value to the
// entry's own handler.
enum : int {
  OPTION_DEBUG_INSN = 130,
  OPTION_DEBUG_FILE = 131,
  OPTION_DO_COMMAND = 132,
  OPTION_ARCHITECTURE = 133,
  OPTION_TARGET = 134,
  OPTION_TARGET_INFO = 135,
  OPTION_ARCHITECTURE_INFO = 136,
  OPTION_ENVIRONMENT = 137,
  OPTION_ALIGNMENT = 138,
  OPTION_VERBOSE = 139,
  OPTION_ENDIAN = 140,
  OPTION_DEBUG = 141,
  OPTION_HELP = 142,
  OPTION_VERSION = 143,
  OPTION_LOAD_LMA = 144,
  OPTION_LOAD_VMA = 145,
  OPTION_SYSROOT = 146,
  OPTION_ARGV0 = 147,
  OPTION_ENV_SET = 148,
  OPTION_ENV_UNSET = 149,
  OPTION_ENV_CLEAR = 150,
};

// Order and empty fields matter to the help printer. An entry with NULL help text is listed as a
// synonym of the entry before it, so info-target must directly follow target-info. The empty help
// name of load-vma hides it, as the load-lma line already stands for both.
const sim_option standard_options[] = {
    {"verbose", SIM_NO_ARGUMENT, nullptr, OPTION_VERBOSE, 'v', nullptr, "Verbose output",
     sim_options_parse_standard, nullptr},
    {"endian", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_ENDIAN, 'E', "B|big|L|little",
     "Set endianness", sim_options_parse_standard, nullptr},
    {"environment", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_ENVIRONMENT, 0,
     "user|virtual|operating", "Set running environment", sim_options_parse_standard, nullptr},
    {"alignment", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_ALIGNMENT, 0, "strict|nonstrict|forced",
     "Set memory access alignment", sim_options_parse_standard, nullptr},
    {"debug", SIM_NO_ARGUMENT, nullptr, OPTION_DEBUG, 'D', nullptr, "Print debugging messages",
     sim_options_parse_standard, nullptr},
    {"debug-insn", SIM_NO_ARGUMENT, nullptr, OPTION_DEBUG_INSN, 0, nullptr,
     "Print instruction debugging messages", sim_options_parse_standard, nullptr},
    {"debug-file", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_DEBUG_FILE, 0, "FILE NAME",
     "Specify debugging output file", sim_options_parse_standard, nullptr},
    {"do-command", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_DO_COMMAND, 0, "COMMAND", "",
     sim_options_parse_standard, nullptr},
    {"help", SIM_NO_ARGUMENT, nullptr, OPTION_HELP, 'h', nullptr, "Print help information",
     sim_options_parse_standard, nullptr},
    {"version", SIM_NO_ARGUMENT, nullptr, OPTION_VERSION, 0, nullptr,
     "Print version information", sim_options_parse_standard, nullptr},
    {"architecture", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_ARCHITECTURE, 0, "MACHINE",
     "Specify the architecture to use", sim_options_parse_standard, nullptr},
    {"architecture-info", SIM_NO_ARGUMENT, nullptr, OPTION_ARCHITECTURE_INFO, 0, nullptr,
     "List supported architectures", sim_options_parse_standard, nullptr},
    {"info-architecture", SIM_NO_ARGUMENT, nullptr, OPTION_ARCHITECTURE_INFO, 0, nullptr,
     nullptr, sim_options_parse_standard, nullptr},
    {"target", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_TARGET, 0, "QELNAME",
     "Specify the object-code format for the object files", sim_options_parse_standard,
     nullptr},
    {"target-info", SIM_NO_ARGUMENT, nullptr, OPTION_TARGET_INFO, 0, nullptr,
     "List supported targets", sim_options_parse_standard, nullptr},
    {"info-target", SIM_NO_ARGUMENT, nullptr, OPTION_TARGET_INFO, 0, nullptr, nullptr,
     sim_options_parse_standard, nullptr},
    {"load-lma", SIM_NO_ARGUMENT, nullptr, OPTION_LOAD_LMA, 0, nullptr,
     "Use VMA or LMA addresses when loading image (default LMA)", sim_options_parse_standard,
     "load-{lma,vma}"},
    {"load-vma", SIM_NO_ARGUMENT, nullptr, OPTION_LOAD_VMA, 0, nullptr, "",
     sim_options_parse_standard, ""},
    {"sysroot", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_SYSROOT, 0, "SYSROOT",
     "Root for system calls with absolute file-names and cwd at start",
     sim_options_parse_standard, nullptr},
    {"argv0", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_ARGV0, 0, "ARGV0",
     "Set argv[0] to the specified string", sim_options_parse_standard, nullptr},
    {"env-set", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_ENV_SET, 0, "VAR=VAL",
     "Set the variable in the program's environment", sim_options_parse_standard, nullptr},
    {"env-unset", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_ENV_UNSET, 0, "VAR",
     "Unset the variable in the program's environment", sim_options_parse_standard, nullptr},
    {"env-clear", SIM_NO_ARGUMENT, nullptr, OPTION_ENV_CLEAR, 0, nullptr,
     "Clear the program's environment", sim_options_parse_standard, nullptr},
    {nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// The program's environment copy, made from the host's on first edit.
char** environment_copy(sim_state* sd) {
  if (sd->program_envp == nullptr) sd->program_envp = arg_vector_dup(environ);
  // Callers walk the vector up to its NULL end, so when the copy yields nothing it is replaced by
  // an empty vector: a single zeroed slot.
  if (sd->program_envp == nullptr)
    sd->program_envp = static_cast<char**>(sim_zalloc(sizeof(char*)));
  return sd->program_envp;
}

// Removes the first entry with this name and does nothing if there is none.
void unset_env_var(sim_state* sd, const char* name) {
  char** env = environment_copy(sd);
  size_t length = std::strlen(name);
  for (int i = 0; env[i] != nullptr; ++i) {
    // The character after the name must be '=' or the end of the entry, so unsetting FOO leaves
    // FOOBAR=1 alone.
    if (std::strncmp(env[i], name, length) == 0 &&
        (env[i][length] == '=' || env[i][length] == '\0')) {
      free(env[i]);
      // Closes the gap by moving the later pointers, the final NULL included, down one slot.
      // Removing B=2 from A=1, B=2, C=3 leaves A=1, C=3; the array keeps its size.
      for (int j = i; env[j] != nullptr; ++j) env[j] = env[j + 1];
      return;
    }
  }
}

// Takes over the names array and frees it, but not the strings in it. A NULL array prints the
// title alone.
void print_list(sim_state* sd, const char* title, const char** names) {
  sim_io_printf_stdout(sd, "%s", title);
  if (names != nullptr)
    for (const char** p = names; *p != nullptr; ++p) sim_io_printf_stdout(sd, " %s", *p);
  sim_io_printf_stdout(sd, "\n");
  free(names);
}

}  // namespace

sim_outcome sim_options_install_standard(sim_state* sd) {
  SIM_CHECK_MAGIC(sd);
  sim_options_add_table(sd, nullptr, standard_options);
  // The default is set at install time, before options are parsed, so that --load-vma can still
  // override it.
  sd->load_at_lma = 1;
  return SIM_OUTCOME_OK;
}

// Sets or replaces one VAR=VAL entry. The first '=' splits the text, so A=b=c gives A the value
// b=c, and A= stores an empty value instead of removing the variable.
sim_outcome sim_options_set_env_var(sim_state* sd, const char* text) {
  const char* eq = std::strchr(text, '=');
  if (eq == nullptr) {
    sim_io_printf_stderr(sd, "invalid syntax when setting env var `%s': missing value", text);
    return SIM_OUTCOME_FAIL;
  }
  char** env = environment_copy(sd);
  // The length includes the '=': for HOME=/x it is 5, so HOME= is compared and an entry such as
  // HOMEPAGE=y does not match.
  size_t length = size_t(eq - text) + 1;
  int count = 0;
  for (; env[count] != nullptr; ++count) {
    if (std::strncmp(env[count], text, length) == 0) {
      free(env[count]);
      env[count] = strdup_or_exit(text);
      return SIM_OUTCOME_OK;
    }
  }
  // Room for the present entries, the new one and the ending NULL: with 3 entries, 5 slots.
  env = static_cast<char**>(realloc_or_exit(env, sizeof(char*) * size_t(count + 2)));
  env[count] = strdup_or_exit(text);
  env[count + 1] = nullptr;
  // The reallocation may have moved the vector, so the instance must get the new pointer.
  sd->program_envp = env;
  return SIM_OUTCOME_OK;
}

void sim_options_print_version(sim_state* sd, int is_command) {
  sim_io_printf_stdout(sd, "aarch64-sim 1.0\n");
  sim_io_printf_stdout(sd, "This program is free software; you may redistribute it.\n");
  sim_io_printf_stdout(sd, "This program has absolutely no warranty.\n");
  if (is_command) {
    sim_io_printf_stdout(sd, "This SIM was configured as:\n");
    sim_config_print(sd);
    sim_io_printf_stdout(sd, "Report problems to the maintainers of this simulator.\n");
    sim_io_printf_stdout(sd, "Documentation is in the README of its source tree.\n");
  }
}

// Fails on a bad value, an unknown architecture or an environment setting without '='; a code it
// does not know is accepted silently. Options marked as needing an argument rely on the parser to
// supply one, since arg is used without a NULL test.
sim_outcome sim_options_parse_standard(sim_state* sd, sim_processor* cpu, int opt,
                                       const char* arg, int is_command) {
  switch (opt) {
    case OPTION_VERBOSE:
      sd->verbose = 1;
      break;
    case OPTION_ENDIAN:
      // The spelling is matched exactly, including case: B and big are accepted, BIG is not.
      if (std::strcmp(arg, "big") == 0 || std::strcmp(arg, "B") == 0) {
        sim_target_byte_order = SIM_BIG_ENDIAN;
      } else if (std::strcmp(arg, "little") == 0 || std::strcmp(arg, "L") == 0) {
        sim_target_byte_order = SIM_LITTLE_ENDIAN;
      } else {
        sim_io_printf_stderr(sd, "Invalid endian specification `%s'\n", arg);
        return SIM_OUTCOME_FAIL;
      }
      break;
    case OPTION_ENVIRONMENT:
      if (std::strcmp(arg, "user") == 0) {
        sd->environment = USER_ENVIRONMENT;
      } else if (std::strcmp(arg, "virtual") == 0) {
        sd->environment = VIRTUAL_ENVIRONMENT;
      } else if (std::strcmp(arg, "operating") == 0) {
        sd->environment = OPERATING_ENVIRONMENT;
      } else {
        sim_io_printf_stderr(sd, "Invalid environment specification `%s'\n", arg);
        return SIM_OUTCOME_FAIL;
      }
      break;
    case OPTION_ALIGNMENT:
      if (std::strcmp(arg, "strict") == 0) {
        sim_alignment = STRICT_ALIGNMENT;
      } else if (std::strcmp(arg, "nonstrict") == 0) {
        sim_alignment = NONSTRICT_ALIGNMENT;
      } else if (std::strcmp(arg, "forced") == 0) {
        sim_alignment = FORCED_ALIGNMENT;
      } else {
        sim_io_printf_stderr(sd, "Invalid alignment specification `%s'\n", arg);
        return SIM_OUTCOME_FAIL;
      }
      break;
    // The three debug options are accepted with a notice and count as success, so command lines
    // that carry them still run.
    case OPTION_DEBUG:
      sim_io_printf_stderr(sd, "Debugging not compiled in, `-D' ignored\n");
      break;
    case OPTION_DEBUG_INSN:
      sim_io_printf_stderr(sd, "Debugging not compiled in, `--debug-insn' ignored\n");
      break;
    case OPTION_DEBUG_FILE:
      sim_io_printf_stderr(sd, "Debugging not compiled in, `--debug-file' ignored\n");
      break;
    case OPTION_DO_COMMAND:
      // The command's outcome is not passed on: an unknown command prints its message and the scan
      // goes on with the next option.
      sim_command_execute(sd, arg);
      break;
    case OPTION_HELP:
      sim_options_print_help(sd, is_command);
      // From the command line the stand-alone driver is done; a command returns.
      if (sd->open_mode == SIM_OPEN_MODE_STANDALONE && !is_command) {
        fflush(stdout);
        exit(0);
      }
      break;
    case OPTION_VERSION:
      sim_options_print_version(sd, is_command);
      if (sd->open_mode == SIM_OPEN_MODE_STANDALONE && !is_command) {
        fflush(stdout);
        exit(0);
      }
      break;
    case OPTION_ARCHITECTURE: {
      const qel_arch_info* ap = qel_find_arch_by_string(arg);
      if (ap == nullptr) {
        sim_io_printf_stderr(sd, "Architecture `%s' unknown\n", arg);
        return SIM_OUTCOME_FAIL;
      }
      // A later sim_model_init checks the chosen model against this architecture, or picks a
      // default model from it.
      sd->architecture = ap;
      break;
    }
    case OPTION_TARGET:
      free(sd->target_name);
      // Copied because arg can point into the word list of a textual command, which is freed once
      // the command returns.
      sd->target_name = strdup_or_exit(arg);
      break;
    case OPTION_ARCHITECTURE_INFO:
      print_list(sd, "Possible architectures:", qel_list_arch_names());
      break;
    case OPTION_TARGET_INFO:
      print_list(sd, "Possible targets:", qel_list_target_names());
      break;
    case OPTION_LOAD_LMA:
      sd->load_at_lma = 1;
      break;
    case OPTION_LOAD_VMA:
      sd->load_at_lma = 0;
      break;
    case OPTION_SYSROOT: {
      static char empty[1] = "";
      // Only a non-empty argument is copied to the heap; an empty one selects static storage that
      // must not reach free. The test of the first character tells the two apart.
      if (sim_sysroot != nullptr && sim_sysroot[0] != '\0') free(sim_sysroot);
      sim_sysroot = arg[0] != '\0' ? strdup_or_exit(arg) : empty;
      break;
    }
    case OPTION_ARGV0:
      free(sd->argv0);
      // Takes effect at the end of the command line, where parse_words puts it in place of the
      // program's first argument. The file to load is still the one named on the command line.
      sd->argv0 = strdup_or_exit(arg);
      break;
    case OPTION_ENV_SET:
      return sim_options_set_env_var(sd, arg);
    case OPTION_ENV_UNSET:
      unset_env_var(sd, arg);
      break;
    case OPTION_ENV_CLEAR:
      arg_vector_free(sd->program_envp);
      // An empty vector is stored instead of NULL, because environment_copy treats NULL as not yet
      // copied and would bring the host's variables back. Options apply in order, so --env-set
      // before --env-clear is lost, and after it is kept.
      sd->program_envp = static_cast<char**>(sim_zalloc(sizeof(char*)));
      break;
    default:
      break;
  }
  return SIM_OUTCOME_OK;
}
