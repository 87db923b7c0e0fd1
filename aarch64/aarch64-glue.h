// How the AArch64 model reaches the framework: its register block inside
// the processor record, the instance, the trace flags and the maps.
#ifndef AARCH64_AARCH64_GLUE_H
#define AARCH64_AARCH64_GLUE_H

#include "aarch64/aarch64-registers.h"
#include "common/sim-main.h"

inline aarch64_register_state *aarch64_regs(sim_processor *cpu) {
  return &cpu->registers;
}
inline sim_state *aarch64_cpu_state(sim_processor *cpu) { return cpu->state; }

// Trace categories the model writes.
inline constexpr int TRACE_INSN_IDX = SIM_TRACE_INSN;
inline constexpr int TRACE_DISASM_IDX = SIM_TRACE_DISASM;
inline constexpr int TRACE_DECODE_IDX = SIM_TRACE_DECODE;
inline constexpr int TRACE_MEMORY_IDX = SIM_TRACE_MEMORY;
inline constexpr int TRACE_EVENTS_IDX = SIM_TRACE_EVENTS;
inline constexpr int TRACE_BRANCH_IDX = SIM_TRACE_BRANCH;
inline constexpr int TRACE_SYSCALL_IDX = SIM_TRACE_SYSCALL;
inline constexpr int TRACE_REGISTER_IDX = SIM_TRACE_REGISTER;

// The executors are compiled twice: as written, and with
// AARCH64_UNTRACED defined, where every trace test is known to fail.  The
// run loop takes the second set while no trace category is on (the
// processor's any-flag is clear), so the common path carries no trace
// tests at all.  Definitions that differ between the two live in their
// own namespace in the untraced build.
#ifdef AARCH64_UNTRACED
#define AARCH64_TRACED_BEGIN namespace aarch64_untraced {
#define AARCH64_TRACED_END \
  }                        \
  using namespace aarch64_untraced;
#define AARCH64_VARIANT_NAME(name) name##_untraced
#else
#define AARCH64_TRACED_BEGIN
#define AARCH64_TRACED_END
#define AARCH64_VARIANT_NAME(name) name
#endif

AARCH64_TRACED_BEGIN
inline bool aarch64_trace_on(sim_processor *cpu, int category) {
#ifdef AARCH64_UNTRACED
  return false;
#else
  return sim_trace_p(cpu->trace, category);
#endif
}
AARCH64_TRACED_END
inline bool aarch64_any_trace(sim_processor *cpu) { return sim_trace_any_p(cpu->trace); }

#define aarch64_trace_printf(cpu, category, ...) \
  sim_trace_category_printf(aarch64_cpu_state(cpu), (cpu), (category), __VA_ARGS__)

// Ticks counted by the untraced loop but not yet given to the event
// queue.  The loop takes a batch of at most `size` ticks that the queue
// would have answered "not due" one by one (never while work is pending),
// counts `left` down in place of the per-instruction test (a batch of n
// starts at n + 1: the turn that brings it to 0 is ticked by the queue
// itself, so the empty batch is 1; the predecoded walk keeps `left` in a
// host register and stores it back where it ends or calls out), and settles
// the batch before anything that may look at the time or schedule: the
// generic routine of the system and pseudo-instruction groups, a traced
// turn, an access that leaves the memory windows (a device may look), the
// real tick and the end of the run.
struct aarch64_tick_batch {
  uint32_t left = 1;
  uint32_t size = 1;
};
extern aarch64_tick_batch aarch64_ticks;

inline void aarch64_settle_ticks(sim_state *sd) {
  sd->events.time_from_event -= aarch64_ticks.size - aarch64_ticks.left;
  aarch64_ticks = aarch64_tick_batch{};
}

inline constexpr unsigned AARCH64_READ_MAP = SIM_CORE_READ_MAP;
inline constexpr unsigned AARCH64_WRITE_MAP = SIM_CORE_WRITE_MAP;

// First region of a map of the processor that covers the address.
inline const sim_core_region *aarch64_find_region(sim_processor *cpu, unsigned map,
                                                  uint32_t address) {
  for (const sim_core_region *r = cpu->core.map[map]; r != nullptr; r = r->next)
    if (r->base <= address && address <= r->bound)
      return r;
  return nullptr;
}

#endif
