// The instance and processor records: creation and destruction, the
// process-wide settings and their settling after option parsing, PC
// accessors, and the small utilities the framework shares.
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

#include "common/sim-main.h"
#include "support/alloc.h"
#include "support/arg-vector.h"
#include "support/paths.h"

// Builds and tears down the instance record and its single processor record, and settles
// process-wide settings that start out as "unset" markers. Creation zeroes a record and fills in
// its owner fields. sim_config_settle then runs after option parsing and replaces each marker with
// a concrete choice. Closing runs the other way: module teardown, program, output, processor and
// finally the instance itself. The byte order, alignment and stdio mode are globals shared by all
// instances, while the environment is kept per instance. The remaining helpers format numbers and
// names and measure CPU time.
sim_byte_order sim_target_byte_order = SIM_UNKNOWN_ENDIAN;
sim_alignment_policy sim_alignment = MIXED_ALIGNMENT;
int sim_stdio_mode = SIM_STDIO_UNSET;
// A writable array with static storage, so sim_sysroot can start as a plain char*. That initial
// pointer must not be passed to free.
static char sim_empty_sysroot[1] = "";
char* sim_sysroot = sim_empty_sysroot;

void sim_assertion_failed(sim_state* sd, const char* file, int line, const char* text) {
  sim_io_fatal_error(sd, "%s:%d: assertion failed - %s", path_base_name(file), line, text);
}

// A zero size is raised to one byte because calloc may return null for an empty request.
void* sim_zalloc(size_t size) { return calloc_or_exit(1, size ? size : 1); }

sim_state* sim_state_create(sim_open_mode mode, host_callback_table* callbacks,
                            size_t extra_size) {
  auto* sd = static_cast<sim_state*>(sim_zalloc(sizeof(sim_state)));
  sd->open_mode = mode;
  sd->host_callbacks = callbacks;
  sd->memopt_mmap_fd = -1;
  if (extra_size != 0) sd->model_data = sim_zalloc(extra_size);
  // The magic number is written last and cleared first thing before the final free, so
  // SIM_CHECK_MAGIC only accepts a record between those two points.
  sd->magic = SIM_MAGIC_NUMBER;
  return sd;
}

// Frees what the record owns, so the strings and vectors stored in these fields must be heap
// allocations. The option and watch releases take the instance itself and must run before it is
// freed. The processor is not freed here; sim_instance_close does that beforehand.
void sim_state_destroy(sim_state* sd) {
  SIM_CHECK_MAGIC(sd);
  free(sd->program_name);
  free(sd->argv0);
  arg_vector_free(sd->program_envp);
  arg_vector_free(sd->program_argv);
  free(sd->instance_name);
  free(sd->target_name);
  free(sd->model_data);
  sim_options_release(sd);
  sim_watch_release(sd);
  sd->magic = 0;
  free(sd);
}

// The order matters: module teardown runs while the program, output and processor still exist, and
// sim_state_destroy comes last because every earlier step reads the instance. The caller's pointer
// is dangling on return.
void sim_instance_close(sim_state* sd, int /*quitting*/) {
  SIM_CHECK_MAGIC(sd);
  sim_module_teardown(sd);
  sim_program_release(sd);
  sim_io_shutdown(sd);
  sim_processors_release(sd);
  sim_state_destroy(sd);
}

void sim_instance_info(sim_state* sd, int verbose) {
  SIM_CHECK_MAGIC(sd);
  sim_module_run_info_hooks(sd, (verbose & 1) ? 1 : (sd->verbose ? 1 : 0));
}

// Returns a zeroed record, so the owner must still set the state pointer and both PC functions
// before the accessors below are used. When model_size equals the register block's size,
// model_data points into the record itself; another nonzero size gets its own allocation, and zero
// leaves it null.
sim_processor* sim_processor_allocate(sim_state* sd, size_t model_size) {
  auto* cpu = static_cast<sim_processor*>(sim_zalloc(sizeof(sim_processor)));
  // The processor model's register block lives inside the record.
  if (model_size == sizeof(aarch64_register_state))
    cpu->model_data = &cpu->registers;
  else if (model_size != 0)
    cpu->model_data = sim_zalloc(model_size);
  return cpu;
}

void sim_processor_release(sim_processor* cpu) {
  if (cpu == nullptr) return;
  // A model block embedded in the record goes away with the record; passing its interior address
  // to free would corrupt the heap.
  if (cpu->model_data != &cpu->registers) free(cpu->model_data);
  for (sim_option_table_link* l = cpu->options; l != nullptr;) {
    // The successor is read before the link is freed. Only the links belong to the processor here;
    // the option tables they refer to are left alone.
    sim_option_table_link* next = l->next;
    free(l);
    l = next;
  }
  free(cpu->name);
  free(cpu);
}

// Creates one processor whatever the count says. The previous pointer is overwritten, so an
// existing processor has to be released first.
sim_outcome sim_processors_allocate(sim_state* sd, int /*count*/, size_t model_size) {
  sd->processor = sim_processor_allocate(sd, model_size);
  return SIM_OUTCOME_OK;
}

void sim_processors_release(sim_state* sd) {
  if (sd->processor != nullptr) {
    sim_processor_release(sd->processor);
    sd->processor = nullptr;
  }
}

uint64_t sim_processor_pc_read(sim_processor* cpu) { return cpu->pc_fetch_fn(cpu); }
void sim_processor_pc_write(sim_processor* cpu, sim_address address) {
  cpu->pc_store_fn(cpu, address);
}

// Compares the whole name, case-sensitively. An absent processor, an unnamed one or a null word
// all give null rather than an error.
sim_processor* sim_processor_lookup(sim_state* sd, const char* word) {
  sim_processor* cpu = sd->processor;
  if (cpu != nullptr && cpu->name != nullptr && word != nullptr &&
      std::strcmp(cpu->name, word) == 0)
    return cpu;
  return nullptr;
}

void sim_processor_message(sim_processor* cpu, const char* format, ...) {
  sim_state* sd = cpu->state;
  sim_io_printf_stderr(sd, "%s", "");
  va_list args;
  va_start(args, format);
  sim_io_vprintf_stderr(sd, format, args);
  va_end(args);
}

const char* sim_empty_text() { return ""; }

void sim_config_default(sim_state* sd) { sd->environment = ALL_ENVIRONMENT; }

static const char* byte_order_name(int order) {
  switch (order) {
    case SIM_BIG_ENDIAN: return "BIG_ENDIAN";
    case SIM_LITTLE_ENDIAN: return "LITTLE_ENDIAN";
    default: return "UNKNOWN_ENDIAN";
  }
}

// A byte order found in the program file is adopted only if none was set before; on a conflict the
// earlier setting stays, a message is printed and settling goes on. Failure is returned only when
// neither an option, the file nor the default target supplies an order. The order is a global, so
// one settled for an earlier instance counts as already set.
sim_outcome sim_config_settle(sim_state* sd) {
  SIM_CHECK_MAGIC(sd);
  int file_order = sd->program_file != nullptr ? sim_program_file_byte_order(sd)
                                               : SIM_UNKNOWN_ENDIAN;
  if (file_order == SIM_BIG_ENDIAN || file_order == SIM_LITTLE_ENDIAN) {
    if (sim_target_byte_order == SIM_UNKNOWN_ENDIAN)
      sim_target_byte_order = sim_byte_order(file_order);
    else if (sim_target_byte_order != file_order)
      sim_io_printf_stderr(sd, "Target (%s) and specified (%s) byte order in conflict\n",
                           byte_order_name(sim_target_byte_order),
                           byte_order_name(file_order));
  } else if (sim_target_byte_order == SIM_UNKNOWN_ENDIAN) {
    // Without a program the target the library would open it as decides,
    // so that a command line without a program still reaches its usage.
    int default_order =
        sd->program_file == nullptr ? sim_default_target_byte_order(sd) : SIM_UNKNOWN_ENDIAN;
    if (default_order == SIM_UNKNOWN_ENDIAN) {
      sim_io_printf_stderr(sd, "Target byte order unspecified\n");
      return SIM_OUTCOME_FAIL;
    }
    sim_target_byte_order = sim_byte_order(default_order);
  }
  // From here on the unset markers are replaced. ALL_ENVIRONMENT and MIXED_ALIGNMENT act as
  // markers too, so selecting either explicitly ends up the same as selecting nothing.
  if (sim_stdio_mode == SIM_STDIO_UNSET) sim_stdio_mode = SIM_STDIO_CONSOLE;
  if (sd->environment == ALL_ENVIRONMENT) sd->environment = USER_ENVIRONMENT;
  if (sim_alignment == MIXED_ALIGNMENT) sim_alignment = NONSTRICT_ALIGNMENT;
  return SIM_OUTCOME_OK;
}

// Prints fixed values, not the settled globals: the byte order line stays UNKNOWN_ENDIAN even
// after sim_config_settle has chosen one.
void sim_config_print(sim_state* sd) {
  sim_io_printf_stdout(sd, "WITH_TARGET_BYTE_ORDER = %s\n", "UNKNOWN_ENDIAN");
  sim_io_printf_stdout(sd, "HOST_BYTE_ORDER = %s\n", "LITTLE_ENDIAN");
  sim_io_printf_stdout(sd, "WITH_STDIO = %s\n", "0");
  sim_io_printf_stdout(sd, "WITH_TARGET_WORD_MSB = %d\n", 0);
  sim_io_printf_stdout(sd, "WITH_TARGET_WORD_BITSIZE = %d\n", 32);
  sim_io_printf_stdout(sd, "WITH_TARGET_ADDRESS_BITSIZE = %d\n", 32);
  sim_io_printf_stdout(sd, "WITH_TARGET_CELL_BITSIZE = %d\n", 32);
  sim_io_printf_stdout(sd, "WITH_TARGET_FLOATING_POINT_BITSIZE = %d\n", 64);
  sim_io_printf_stdout(sd, "WITH_ENVIRONMENT = %s\n", "ALL_ENVIRONMENT");
  sim_io_printf_stdout(sd, "WITH_ALIGNMENT = %s\n", "MIXED_ALIGNMENT");
  sim_io_printf_stdout(sd, "WITH_XOR_ENDIAN = %d\n", 0);
  sim_io_printf_stdout(sd, "WITH_RESERVED_BITS = %d\n", 1);
  sim_io_printf_stdout(sd, "WITH_PROFILE = %d\n", -1);
}

// Measures user CPU time of this process in milliseconds, not wall-clock time. Adding 500
// microseconds rounds to the nearest millisecond, and the final 1 keeps the result above zero: 2 s
// and 300000 us give 2300.5, cut to 2300, and return 2301. A failed getrusage returns 1.
unsigned long sim_elapsed_time_get() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 1;
  double ms = usage.ru_utime.tv_sec * 1000.0 + (usage.ru_utime.tv_usec + 500.0) / 1000.0;
  return static_cast<unsigned long>(ms) + 1;
}

unsigned long sim_elapsed_time_since(unsigned long earlier) {
  // The extra 1 is in both readings and cancels out, so two readings within the same millisecond
  // give 0.
  return sim_elapsed_time_get() - earlier;
}

// Fills the buffer from its end and returns a pointer to the first character, which is usually not
// the start of the buffer. With size 16 and value 1234567 the text "1,234,567" occupies indexes 5
// to 13. Nothing checks the lower bound, so the caller must supply room: 28 bytes cover the
// largest 64-bit value, with 20 digits, 6 commas and 2 terminators.
char* sim_add_commas(char* buffer, int size, unsigned long value) {
  char* end = &buffer[size - 1];
  *end = '\0';
  char* p = end - 1;
  *p = '\0';  // the text's own terminator sits at index size - 2
  int digits = 0;
  do {
    // The comma is written before the next digit, and only if there is one, so 123 gets no leading
    // comma. The do-while makes zero print as "0".
    if (digits != 0 && digits % 3 == 0) *--p = ',';
    *--p = char('0' + value % 10);
    value /= 10;
    ++digits;
  } while (value != 0);
  return p;
}

// Known maps return constant strings. Others are formatted into a static buffer that the next
// unknown map overwrites, so copy the result to keep it.
const char* sim_core_map_name(unsigned map) {
  static char buffer[16];
  static const char* const names[] = {"read", "write", "exec", "io"};
  if (map < 4) return names[map];
  snprintf(buffer, sizeof buffer, "(%ld)", long(map));
  return buffer;
}

const char* sim_access_name(unsigned access) {
  static char buffer[16];
  // Indexed by a bit mask: 1 is read, 2 write, 4 exec and 8 io. Access 5 is therefore "read_exec".
  // The order of entries must follow the bits.
  static const char* const names[] = {
      "invalid",    "read",          "write",         "read_write",
      "exec",       "read_exec",     "write_exec",    "read_write_exec",
      "io",         "read_io",       "write_io",      "read_write_io",
      "exec_io",    "read_exec_io",  "write_exec_io", "read_write_exec_io"};
  if (access < 16) return names[access];
  snprintf(buffer, sizeof buffer, "(%ld)", long(access));
  return buffer;
}

const char* sim_transfer_name(int transfer) {
  if (transfer == SIM_TRANSFER_READ) return "read";
  if (transfer == SIM_TRANSFER_WRITE) return "write";
  return "(error)";
}
