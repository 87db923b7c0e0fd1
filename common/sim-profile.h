// Profiling: the profile categories and per-processor settings, the
// profile option module, PC sampling into address buckets, the profile
// report and the "gmon.out" writer.
#ifndef COMMON_SIM_PROFILE_H
#define COMMON_SIM_PROFILE_H

#include <cstdint>
#include <cstdio>

#include "common/sim-basics.h"

struct sim_event_entry;

enum sim_profile_category : int {
  SIM_PROFILE_INSN = 1,
  SIM_PROFILE_MEMORY = 2,
  SIM_PROFILE_MODEL = 3,
  SIM_PROFILE_PC = 5,
  SIM_PROFILE_CORE = 6,
};

inline constexpr int SIM_PROFILE_FLAG_COUNT = 32;
inline constexpr int SIM_PROFILE_CORE_MAPS = 32;

// Per-processor profile state; zeroed when the module installs.
struct sim_profile_settings {
  uint8_t any;  // set while at least one category is on
  uint8_t flags[SIM_PROFILE_FLAG_COUNT];
  uint32_t* insn_counts;  // one per declared instruction kind
  uint64_t total_insns;
  uint64_t cpu_frequency;  // Hz; 0 when not given
  uint32_t core_counts[SIM_PROFILE_CORE_MAPS];
  uint64_t total_cycles;
  uint64_t branch_stall_cycles;
  uint64_t load_stall_cycles;
  uint64_t taken_branches;
  uint64_t untaken_branches;
  uint32_t pc_frequency;  // ticks between samples; 0 means 257
  uint32_t pc_size;       // buckets, without the overflow bucket
  uint32_t pc_start;
  uint32_t pc_end;        // 0: not given
  uint32_t pc_shift;      // log2 of the bytes per bucket
  uint32_t* pc_buckets;   // pc_size + 1 counters, the last one for overflow
  sim_event_entry* pc_event;
  FILE* file;             // NULL: the error printer
  void (*model_report)(sim_processor* cpu, int verbose);
  void (*processor_report)(sim_state* sd, int verbose);
  // Instruction kinds declared by the processor model (none for AArch64).
  int insn_kind_count;
  const char* (*insn_kind_name)(sim_processor* cpu, int kind);
};

inline bool sim_profile_p(const sim_profile_settings& p, int category) {
  return p.flags[category] != 0;
}

sim_outcome sim_profile_install_module(sim_state* sd);
sim_outcome sim_profile_parse_option(sim_state* sd, sim_processor* cpu, int opt,
                                     const char* arg, int is_command);
sim_outcome sim_profile_set_mask(sim_state* sd, const char* suffix, uint32_t mask,
                                 const char* arg);

// "20MHz", "3k", "1000": digits, an optional k/K or m/M, an optional
// h/H with an optional z/Z.  False for any other text.
bool sim_profile_parse_frequency(const char* text, uint64_t* value);

// The PC sampling event (data = the processor).
void sim_profile_pc_event(sim_state* sd, void* data);

// The report (info hook).
void sim_profile_info(sim_state* sd, int verbose);

// Writes "gmon.out" in the working directory; false when it failed.
bool sim_profile_write_gmon(sim_state* sd, sim_processor* cpu);

#endif
