// The hardware module: installation, the --hw-* options (devices from the
// command line and from files), start-up, teardown, the core map's device
// access paths, and the services devices take from the instance (abort,
// halt, trace, the processor of the access in progress, console reads).
#include "common/sim-hw.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/hw-device.h"
#include "common/hw-tree.h"
#include "common/sim-main.h"

namespace {

// Builds a device tree for one simulator instance and carries register accesses to its devices.
// Installation creates the binding in sd->hw with a bare root, option parsing hangs devices on
// that root, sim_hw_init finishes the tree and sim_hw_uninstall deletes it. Installation therefore
// has to come first, since the options and the init hook dereference sd->hw. The processor access
// paths record who is accessing and from which address in the binding, and the abort and halt
// services read that record back when a device stops the run.
enum {
  OPTION_HW_INFO = OPTION_FIRST_LONG,
  OPTION_HW_TRACE,
  OPTION_HW_DEVICE,
  OPTION_HW_LIST,
  OPTION_HW_FILE,
};

// Paired spellings share one option code, so "hw-info" and "info-hw" reach the same case in
// sim_hw_parse_option. The entry with a null name ends the table and must stay last.
const sim_option hw_options[] = {
    {"hw-info", SIM_NO_ARGUMENT, nullptr, OPTION_HW_INFO, 0, nullptr,
     "List configurable hw regions", sim_hw_parse_option, nullptr},
    {"info-hw", SIM_NO_ARGUMENT, nullptr, OPTION_HW_INFO, 0, nullptr, nullptr,
     sim_hw_parse_option, nullptr},
    {"hw-trace", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_HW_TRACE, 0, "on|off",
     "Trace all hardware devices", sim_hw_parse_option, nullptr},
    {"trace-hw", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_HW_TRACE, 0, "on|off", nullptr,
     sim_hw_parse_option, nullptr},
    {"hw-device", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_HW_DEVICE, 0, "DEVICE",
     "Add the specified device", sim_hw_parse_option, nullptr},
    {"hw-list", SIM_NO_ARGUMENT, nullptr, OPTION_HW_LIST, 0, nullptr, "List the device tree",
     sim_hw_parse_option, nullptr},
    {"hw-file", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_HW_FILE, 0, "FILE",
     "Add the devices listed in the file", sim_hw_parse_option, nullptr},
    {nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// Adapts the tree printer's callback to the instance's stdout; arg carries the sim_state.
void print_stdout(void* arg, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  sim_io_vprintf_stdout(static_cast<sim_state*>(arg), format, ap);
  va_end(ap);
}

// strchr also matches the terminating null of its string, so '\0' has to be excluded first.
bool is_blank(char c) { return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr; }

// Takes the length getline returned and drops one trailing newline: "abc" plus newline with n = 4
// gives "abc". A last line without a newline comes back whole.
std::string chomp(const char* line, ssize_t n) {
  std::string s(line, size_t(n));
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Adds the specifiers of a file, each relative to the device the line
// before it ended at.
sim_outcome add_file(sim_state* sd, const char* name) {
  FILE* file = std::fopen(name, "r");
  if (file == nullptr) {
    std::perror(name);
    return SIM_OUTCOME_FAIL;
  }
  hw_device* current = sd->hw->root;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t n;
  // The buffer and the stream go even when a specifier aborts the run.
  struct closer {
    FILE* file;
    // getline may move the buffer as it grows, so the guard holds the address of the pointer
    // rather than its value at this point.
    char** line;
    ~closer() {
      free(*line);
      std::fclose(file);
    }
  } guard{file, &line};
  while ((n = getline(&line, &capacity, file)) >= 0) {
    std::string text = chomp(line, n);
    size_t start = 0;
    while (start < text.size() && is_blank(text[start])) ++start;
    // This test sees only the first physical line, before any joining. A comment ending in a
    // backslash does not swallow the next line, and a continuation that starts with '#' is kept as
    // text.
    if (start == text.size() || text[start] == '#' || text[start] == ';') continue;
    // The line "a \" followed by "b" becomes "a b", and joining goes on while the result still
    // ends in a backslash. If the file ends here, the backslash is already gone and the text
    // gathered so far is still added.
    while (!text.empty() && text.back() == '\\') {
      text.pop_back();
      ssize_t more = getline(&line, &capacity, file);
      if (more < 0) break;
      text += chomp(line, more);
    }
    // The text goes through "%s" so that a percent sign in a specifier is not taken as a
    // conversion.
    current = device_tree_add_devicef(current, "%s", text.c_str() + start);
  }
  return SIM_OUTCOME_OK;
}

// Picks the first of path, name and family that is neither null nor empty, so an abort message has
// a prefix even for a device without a path.
const char* device_name(hw_device* me) {
  if (me->path != nullptr && me->path[0] != '\0') return me->path;
  if (me->name != nullptr && me->name[0] != '\0') return me->name;
  if (me->family != nullptr && me->family[0] != '\0') return me->family;
  return "device";
}

}  // namespace

sim_outcome sim_hw_install_module(sim_state* sd) {
  SIM_CHECK_MAGIC(sd);
  sim_options_add_table(sd, nullptr, hw_options);
  sim_module_add_uninstall_hook(sd, sim_hw_uninstall);
  sim_module_add_init_hook(sd, sim_hw_init);
  // Zeroed memory starts the binding with tracing and info off and no current processor.
  sd->hw = static_cast<sim_hw_binding*>(sim_zalloc(sizeof(sim_hw_binding)));
  sd->hw->root = hw_root_create(sd);
  return SIM_OUTCOME_OK;
}

hw_device* hw_root_create(sim_state* sd) {
  return hw_device_create(sd, nullptr, "core", "core", nullptr, nullptr);
}

// Finishing comes before printing, so --hw-info shows the finished tree. --hw-list instead prints
// during option parsing, showing what has been added up to that option.
sim_outcome sim_hw_init(sim_state* sd) {
  hw_tree_finish_all(sd->hw->root);
  if (sd->hw->info) hw_tree_print_all(sd->hw->root, print_stdout, sd);
  return SIM_OUTCOME_OK;
}

// Deletes children before their parent. The loop re-reads me->child instead of stepping along
// siblings, so it depends on hw_device_delete taking the child off its parent.
void hw_tree_delete_all(hw_device* me) {
  while (me->child != nullptr) hw_tree_delete_all(me->child);
  hw_device_delete(me);
}

sim_outcome sim_hw_uninstall(sim_state* sd) {
  if (sd->hw == nullptr) return SIM_OUTCOME_OK;
  // The tree goes while sd->hw is still set, because the device services reach the binding through
  // me->system. Clearing the pointer afterwards makes a second call return at once.
  hw_tree_delete_all(sd->hw->root);
  free(sd->hw);
  sd->hw = nullptr;
  return SIM_OUTCOME_OK;
}

sim_outcome sim_hw_parse_option(sim_state* sd, sim_processor*, int opt, const char* arg, int) {
  switch (opt) {
    case OPTION_HW_INFO:
      sd->hw->info = 1;
      return SIM_OUTCOME_OK;
    case OPTION_HW_TRACE:
      // A bare --hw-trace has a null arg and counts as "on"; this test must come first, as strcmp
      // cannot take null.
      if (arg == nullptr || std::strcmp(arg, "yes") == 0 || std::strcmp(arg, "on") == 0) {
        sd->hw->trace = 1;
        device_tree_add_devicef(sd->hw->root, "/global-trace? true");
        return SIM_OUTCOME_OK;
      }
      if (std::strcmp(arg, "no") == 0 || std::strcmp(arg, "off") == 0) {
        sd->hw->trace = 0;
        return SIM_OUTCOME_OK;
      }
      sim_io_printf_stderr(sd, "Option --hw-trace ignored\n");
      return SIM_OUTCOME_FAIL;
    case OPTION_HW_DEVICE:
      device_tree_add_devicef(sd->hw->root, "%s", arg);
      return SIM_OUTCOME_OK;
    case OPTION_HW_LIST:
      hw_tree_print_all(sd->hw->root, print_stdout, sd);
      return SIM_OUTCOME_OK;
    case OPTION_HW_FILE:
      return add_file(sd, arg);
    default:
      sim_io_printf_stderr(sd, "Unknown hw option %d\n", opt);
      return SIM_OUTCOME_FAIL;
  }
}

// Adds relative to the root on each call, unlike add_file, which continues from the device the
// previous line returned.
hw_device* sim_hw_add_device(sim_state* sd, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  hw_device* me = device_tree_add_deviced(sd->hw->root, format, ap);
  va_end(ap);
  return me;
}

namespace {
struct trampoline_arg {
  sim_state* sd;
  sim_hw_printer print;
};
// Turns a variadic call into the va_list form that sim_hw_printer takes, unpacking both the
// instance and the printer from arg.
void hw_print_trampoline(void* arg, const char* format, ...) {
  auto* t = static_cast<trampoline_arg*>(arg);
  va_list ap;
  va_start(ap, format);
  t->print(t->sd, format, ap);
  va_end(ap);
}
}  // namespace

void sim_hw_print_tree(sim_state* sd, sim_hw_printer print) {
  trampoline_arg t = {sd, print};
  hw_tree_print_all(sd->hw->root, hw_print_trampoline, &t);
}

// --- Access paths -------------------------------------------------------------

int sim_hw_processor_io_read(sim_processor* cpu, sim_address cia, hw_device* device,
                             void* dest, int space, sim_address addr, unsigned nr_bytes) {
  sim_state* sd = cpu->state;
  // Recorded before the device method runs, so an abort or halt raised inside it is reported
  // against this processor and address.
  sd->hw->current_processor = cpu;
  sd->hw->current_cia = cia;
  std::memset(dest, 0, nr_bytes);
  int n = device->io_read(device, dest, space, addr, nr_bytes);
  // A partial transfer is fatal on the processor path: a 4-byte read for which the device returns
  // 2 aborts the run.
  if (n != int(nr_bytes)) sim_engine_abort(sd, cpu, cia, "broken CPU read");
  return n;
}

int sim_hw_processor_io_write(sim_processor* cpu, sim_address cia, hw_device* device,
                              const void* source, int space, sim_address addr,
                              unsigned nr_bytes) {
  sim_state* sd = cpu->state;
  sd->hw->current_processor = cpu;
  sd->hw->current_cia = cia;
  int n = device->io_write(device, source, space, addr, nr_bytes);
  if (n != int(nr_bytes)) sim_engine_abort(sd, cpu, cia, "broken CPU write");
  return n;
}

int sim_hw_io_read(sim_state* sd, hw_device* device, void* dest, int space, sim_address addr,
                   unsigned nr_bytes) {
  // No processor is behind this access, so the one left by an earlier access is cleared. A short
  // count is returned to the caller here instead of aborting.
  sd->hw->current_processor = nullptr;
  std::memset(dest, 0, nr_bytes);
  return device->io_read(device, dest, space, addr, nr_bytes);
}

int sim_hw_io_write(sim_state* sd, hw_device* device, const void* source, int space,
                    sim_address addr, unsigned nr_bytes) {
  sd->hw->current_processor = nullptr;
  return device->io_write(device, source, space, addr, nr_bytes);
}

// --- Services -------------------------------------------------------------------

void hw_device_vabort(hw_device* me, const char* format, va_list ap) {
  char* text = nullptr;
  // If formatting fails, text is reset because its value is then unspecified, and the raw format
  // string serves as the message.
  if (vasprintf(&text, format, ap) < 0) text = nullptr;
  std::string message = text != nullptr ? text : format;
  free(text);
  // Without a device there is no instance to stop: the report ends the
  // program with status 1 rather than a core dump, since it is a user's
  // error (a specifier too long for its buffer).
  if (me == nullptr) {
    std::fflush(stdout);
    std::fprintf(stderr, "device: %s\nQuit\n", message.c_str());
    std::fflush(stderr);
    std::exit(1);
  }
  sim_state* sd = me->system;
  sim_hw_binding* hw = sd->hw;
  sim_engine_abort(sd, hw != nullptr ? hw->current_processor : nullptr,
                   hw != nullptr ? hw->current_cia : 0, "%s: %s", device_name(me),
                   message.c_str());
  abort();  // the engine abort does not return
}

void hw_device_abort(hw_device* me, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  hw_device_vabort(me, format, ap);
}

void sim_hw_device_abort(sim_state* sd, hw_device* device, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // Only one of the two calls consumes ap, since hw_device_vabort does not return.
  if (device != nullptr) hw_device_vabort(device, format, ap);
  sim_engine_vabort(sd, nullptr, 0, format, ap);
  abort();
}

void hw_device_halt(hw_device* me, int reason, int status) {
  sim_hw_binding* hw = me->system->hw;
  sim_halt(me->system, hw->current_processor, nullptr, hw->current_cia, reason, status);
}

// Gives the processor of the latest access, which stays recorded after that access ends. It is
// null after sim_hw_io_read or sim_hw_io_write.
sim_processor* hw_device_current_processor(hw_device* me) {
  return me->system->hw->current_processor;
}

void hw_device_trace(hw_device* me, const char* format, ...) {
  if (!me->trace) return;
  sim_io_printf_stderr(me->system, "%s: ", me->path);
  va_list ap;
  va_start(ap, format);
  sim_io_vprintf_stderr(me->system, format, ap);
  va_end(ap);
  sim_io_printf_stderr(me->system, "\n");
}

// Folds the reader's result into a count, -1 for end of input or error, or -2 for no data yet. A
// zero count means end of input unless zero bytes were asked for. The -2 case relies on the reader
// leaving its errno in last_errno, as sim_io_poll_read does.
int hw_device_poll_read(hw_device* me, hw_reader_fn reader, int fd, char* buffer, int size) {
  int n = reader(me->system, fd, buffer, size);
  if (n > 0) return n;
  if (n == 0) return size == 0 ? 0 : -1;
  return me->system->host_callbacks->last_errno == EAGAIN ? -2 : -1;
}
