// The event queue: simulated time in ticks (one per instruction), timers,
// watches on memory, host variables, the PC and host CPU time, and the two
// held slots a host signal handler may fill.  The per-instruction test
// sim_events_tick_due is inline (see the end of common/sim-main.h).
#ifndef COMMON_SIM_EVENTS_H
#define COMMON_SIM_EVENTS_H

#include <cstdarg>
#include <cstdint>

#include "common/sim-basics.h"

using sim_event_handler_fn = void (*)(sim_state* sd, void* data);

enum sim_event_watch_kind : int {
  SIM_EVENTS_WATCH_CORE_TARGET_1 = 1,   // 1..4: 1, 2, 4, 8 bytes, target order
  SIM_EVENTS_WATCH_CORE_BIG_1 = 5,      // 5..8: big-endian
  SIM_EVENTS_WATCH_CORE_LITTLE_1 = 9,   // 9..12: little-endian
  SIM_EVENTS_WATCH_HOST_1 = 13,         // 13..16: host memory, host order
  SIM_EVENTS_WATCH_HOST_BIG_1 = 17,     // 17..20
  SIM_EVENTS_WATCH_HOST_LITTLE_1 = 21,  // 21..24
  SIM_EVENTS_WATCH_PC = 25,
  SIM_EVENTS_WATCH_CLOCK = 26,
  SIM_EVENTS_WATCH_TIMER = 27,
};

struct sim_event_entry {
  int watching;  // sim_event_watch_kind
  void* data;
  sim_event_handler_fn handler;
  int64_t time_of_event;  // timers: absolute; held slots: the delay
  uint32_t wallclock;
  uint32_t core_addr;
  uint32_t core_map;
  void* host_addr;
  int is_within;
  uint32_t ub, lb;
  uint64_t ub64, lb64;
  char* trace;
  sim_event_entry* next;
};

inline constexpr int SIM_EVENTS_NR_HELD = 2;

struct sim_event_queue {
  int nr_ticks_to_process;
  sim_event_entry* queue;
  sim_event_entry* watchpoints;
  sim_event_entry* watchedpoints;
  sim_event_entry* free_list;
  volatile int work_pending;
  sim_event_entry* held;  // SIM_EVENTS_NR_HELD slots
  volatile int nr_held;
  int64_t elapsed_wallclock;
  int64_t resume_wallclock;
  int64_t time_of_event;
  int64_t time_from_event;
};

sim_outcome sim_events_install_module(sim_state* sd);

int64_t sim_events_time(sim_state* sd);
int64_t sim_events_elapsed_time(sim_state* sd);
int64_t sim_events_remain_time(sim_state* sd, sim_event_entry* tag);

sim_event_entry* sim_events_schedule_ticks(sim_state* sd, int64_t delta,
                                           sim_event_handler_fn handler, void* data);
sim_event_entry* sim_events_schedule_tracef(sim_state* sd, int64_t delta,
                                            sim_event_handler_fn handler, void* data,
                                            const char* format, ...)
    __attribute__((format(printf, 5, 6)));
sim_event_entry* sim_events_schedule_vtracef(sim_state* sd, int64_t delta,
                                             sim_event_handler_fn handler, void* data,
                                             const char* format, va_list args);
// The only entry point that may run inside a host signal handler.
void sim_events_schedule_after_signal(sim_state* sd, int64_t delta,
                                      sim_event_handler_fn handler, void* data);

sim_event_entry* sim_events_watch_clock(sim_state* sd, unsigned milliseconds,
                                        sim_event_handler_fn handler, void* data);
sim_event_entry* sim_events_watch_pc(sim_state* sd, int is_within, uint64_t lb,
                                     uint64_t ub, sim_event_handler_fn handler,
                                     void* data);
sim_event_entry* sim_events_watch_sim(sim_state* sd, void* host_addr, int nr_bytes,
                                      sim_byte_order byte_order, int is_within,
                                      uint64_t lb, uint64_t ub,
                                      sim_event_handler_fn handler, void* data);
sim_event_entry* sim_events_watch_core(sim_state* sd, sim_address core_addr,
                                       unsigned core_map, int nr_bytes,
                                       sim_byte_order byte_order, int is_within,
                                       uint64_t lb, uint64_t ub,
                                       sim_event_handler_fn handler, void* data);

void sim_events_cancel(sim_state* sd, sim_event_entry* tag);

// Inline, defined at the end of common/sim-main.h.
inline int sim_events_tick_due(sim_state* sd);
int sim_events_tick_many(sim_state* sd, int n);
void sim_events_slip(sim_state* sd, int ticks);

void sim_events_dispatch_due(sim_state* sd);
void sim_events_preprocess(sim_state* sd, int events_were_last, int events_were_next);

// The poll handler: reschedules itself every 4096 ticks.
void sim_events_poll(sim_state* sd, void* data);

#include "common/sim-main.h"

#endif
