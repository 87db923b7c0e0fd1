// The simulator instance (sim_state) and its single processor
// (sim_processor), the framework-wide configuration, program inspection
// and loading, small shared utilities, and the inline hot paths: the event
// tick and the buffer fast path of the sized core accesses.  A processor
// model includes this header and gets the whole framework interface.
#ifndef COMMON_SIM_MAIN_H
#define COMMON_SIM_MAIN_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "aarch64/aarch64-registers.h"
#include "common/sim-basics.h"
#include "common/sim-callback.h"
#include "common/sim-core.h"
#include "common/sim-endian.h"
#include "common/sim-engine.h"
#include "common/sim-events.h"
#include "common/sim-io.h"
#include "common/sim-memopt.h"
#include "common/sim-model.h"
#include "common/sim-module.h"
#include "common/sim-options.h"
#include "common/sim-profile.h"
#include "common/sim-trace.h"
#include "common/sim-watch.h"

struct qel;
struct qel_arch_info;
struct asection;
struct sim_hw_binding;

struct sim_processor {
  sim_state* state;
  int index;
  char* name;  // "cpu0"
  sim_core core;  // copy of the instance's list heads, with its own cache
  sim_trace_settings trace;
  FILE* debug_file;
  sim_trace_disasm_state disasm;
  sim_profile_settings profile;
  const sim_machine* machine;
  const sim_model* model;
  sim_option_table_link* options;  // processor-specific option tables
  int (*register_fetch_fn)(sim_processor* cpu, int regno, unsigned char* buffer,
                           int length);
  int (*register_store_fn)(sim_processor* cpu, int regno, const unsigned char* buffer,
                           int length);
  uint64_t (*pc_fetch_fn)(sim_processor* cpu);
  void (*pc_store_fn)(sim_processor* cpu, sim_address address);
  void* model_data;  // points at registers when the model asked for that size
  aarch64_register_state registers;
};

struct sim_state {
  sim_processor* processor;
  char* instance_name;
  int open_mode;  // sim_open_mode
  host_callback_table* host_callbacks;
  int environment;  // sim_environment_kind
  sim_module_hook_lists* modules;
  sim_option_table_link* options;
  int verbose;
  sim_trace_settings trace;
  const qel_arch_info* architecture;
  char* target_name;
  const sim_machine* const* machines;  // NULL: no machine table
  const char* model_name;
  char* program_name;
  char** program_argv;
  char* argv0;
  char** program_envp;
  qel* program_file;
  sim_trace_symbol_table symbols;
  asection* text_section;
  uint64_t text_start;
  uint64_t text_end;
  uint64_t start_address;
  sim_core core;
  sim_memopt_region* memopt_regions;
  int memopt_fill_set;     // memory-fill / memory-clear seen
  uint8_t memopt_fill_value;
  int memopt_mmap_fd;      // pending memory-mapfile descriptor, -1 when none
  sim_event_queue events;
  sim_run_control run_control;
  sim_watch_settings watchpoints;
  sim_hw_binding* hw;
  int load_at_lma;
  void* model_data;
  int magic;
};

// Instance and processor lifetime.
sim_state* sim_state_create(sim_open_mode mode, host_callback_table* callbacks,
                            size_t extra_size);
void sim_state_destroy(sim_state* sd);
void sim_instance_close(sim_state* sd, int quitting);
void sim_instance_info(sim_state* sd, int verbose);
sim_outcome sim_processors_allocate(sim_state* sd, int count, size_t model_size);
void sim_processors_release(sim_state* sd);
sim_processor* sim_processor_allocate(sim_state* sd, size_t model_size);
void sim_processor_release(sim_processor* cpu);
uint64_t sim_processor_pc_read(sim_processor* cpu);
void sim_processor_pc_write(sim_processor* cpu, sim_address address);
sim_processor* sim_processor_lookup(sim_state* sd, const char* word);
void sim_processor_message(sim_processor* cpu, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
const char* sim_empty_text();

// Configuration.
void sim_config_default(sim_state* sd);
sim_outcome sim_config_settle(sim_state* sd);
void sim_config_print(sim_state* sd);

// Program inspection and loading.
sim_outcome sim_program_inspect(sim_state* sd, const char* program_name, qel* file);
sim_outcome sim_program_load(sim_state* sd, const char* program_name, qel* file,
                             int from_tty);
using sim_memory_write_fn = int (*)(sim_state* sd, uint64_t address,
                                    const unsigned char* buffer, int length);
qel* sim_program_load_sections(sim_state* sd, const char* caller_name,
                               host_callback_table* callbacks, const char* path,
                               qel* file, int verbose, int at_lma,
                               sim_memory_write_fn write_fn);
// Closes and forgets the program file; data byte order of its target.
void sim_program_release(sim_state* sd);
int sim_program_file_byte_order(sim_state* sd);
// Data byte order of the named target, or of the library's default one.
int sim_default_target_byte_order(sim_state* sd);
int sim_debugger_read_memory(sim_state* sd, uint64_t address, unsigned char* buffer,
                             int length);
int sim_debugger_write_memory(sim_state* sd, uint64_t address,
                              const unsigned char* buffer, int length);

// Utilities.
void* sim_zalloc(size_t size);
unsigned long sim_elapsed_time_get();
unsigned long sim_elapsed_time_since(unsigned long earlier);
char* sim_add_commas(char* buffer, int size, unsigned long value);
const char* sim_core_map_name(unsigned map);
const char* sim_access_name(unsigned access);
const char* sim_transfer_name(int transfer);

// The processor model's open and program setup (defined by the model).
sim_state* sim_instance_open(sim_open_mode mode, host_callback_table* callbacks,
                             qel* file, char* const* argv);
sim_outcome sim_program_setup(sim_state* sd, qel* file, char* const* argv,
                              char* const* envp);

// --- Inline hot paths -----------------------------------------------------

// One flag test and one decrement while nothing is due.
inline int sim_events_tick_due(sim_state* sd) {
  sim_event_queue* events = &sd->events;
  if (events->work_pending == 0 && events->time_from_event != 0) [[likely]] {
    events->time_from_event -= 1;
    return 0;
  }
  events->nr_ticks_to_process += 1;
  return 1;
}

// The cached buffer region when it serves an aligned n-byte access at addr
// in one copy with neither core trace nor core profiling on; else NULL.
inline sim_core_region* sim_core_fast_region(sim_processor* cpu, unsigned map,
                                             sim_address addr, unsigned n) {
  sim_core_region* r = cpu->core.last_hit[map];
  if (r == nullptr || (addr & (n - 1)) != 0 || addr < r->base ||
      addr + (n - 1) > r->bound)
    return nullptr;
  if ((cpu->trace.flags[SIM_TRACE_CORE] | cpu->profile.flags[SIM_PROFILE_CORE]) != 0)
    return nullptr;
  // A modulo region can wrap inside the access: that takes the byte path.
  uint64_t offset = r->mask & (addr - r->base);
  if (offset + n > uint64_t(r->mask) + 1) return nullptr;
  return r;
}

inline unsigned char* sim_core_fast_pointer(sim_core_region* r, sim_address addr) {
  return r->buffer + (r->mask & (addr - r->base));
}

#define SIM_CORE_FAST_ACCESS(N)                                                        \
  inline unsigned_##N sim_core_read_aligned_##N(sim_processor* cpu, sim_address cia,   \
                                                unsigned map, sim_address addr) {      \
    if (sim_core_region* r = sim_core_fast_region(cpu, map, addr, sizeof(unsigned_##N))) { \
      unsigned_##N v;                                                                  \
      std::memcpy(&v, sim_core_fast_pointer(r, addr), sizeof v);                       \
      return sim_endian_target_to_host_##N(v);                                         \
    }                                                                                  \
    return sim_core_read_aligned_##N##_slow(cpu, cia, map, addr);                      \
  }                                                                                    \
  inline void sim_core_write_aligned_##N(sim_processor* cpu, sim_address cia,          \
                                         unsigned map, sim_address addr,               \
                                         unsigned_##N value) {                         \
    if (sim_core_region* r = sim_core_fast_region(cpu, map, addr, sizeof(unsigned_##N))) { \
      unsigned_##N v = sim_endian_host_to_target_##N(value);                           \
      std::memcpy(sim_core_fast_pointer(r, addr), &v, sizeof v);                       \
      return;                                                                          \
    }                                                                                  \
    sim_core_write_aligned_##N##_slow(cpu, cia, map, addr, value);                     \
  }
SIM_CORE_FAST_ACCESS(1)
SIM_CORE_FAST_ACCESS(2)
SIM_CORE_FAST_ACCESS(4)
SIM_CORE_FAST_ACCESS(8)
SIM_CORE_FAST_ACCESS(16)
#undef SIM_CORE_FAST_ACCESS

#define SIM_CORE_FAST_UNALIGNED(N)                                                     \
  inline unsigned_##N sim_core_read_unaligned_##N(sim_processor* cpu, sim_address cia, \
                                                  unsigned map, sim_address addr) {    \
    if ((addr & (sizeof(unsigned_##N) - 1)) == 0)                                      \
      return sim_core_read_aligned_##N(cpu, cia, map, addr);                           \
    return sim_core_read_unaligned_##N##_slow(cpu, cia, map, addr);                    \
  }                                                                                    \
  inline void sim_core_write_unaligned_##N(sim_processor* cpu, sim_address cia,        \
                                           unsigned map, sim_address addr,             \
                                           unsigned_##N value) {                       \
    if ((addr & (sizeof(unsigned_##N) - 1)) == 0)                                      \
      return sim_core_write_aligned_##N(cpu, cia, map, addr, value);                   \
    sim_core_write_unaligned_##N##_slow(cpu, cia, map, addr, value);                   \
  }
SIM_CORE_FAST_UNALIGNED(2)
SIM_CORE_FAST_UNALIGNED(4)
SIM_CORE_FAST_UNALIGNED(8)
SIM_CORE_FAST_UNALIGNED(16)
#undef SIM_CORE_FAST_UNALIGNED

#endif
