// Watchpoints: stops and interrupts when the PC enters or leaves a range,
// after a wall-clock time or after a number of ticks; their option module,
// listing and deletion.
#ifndef COMMON_SIM_WATCH_H
#define COMMON_SIM_WATCH_H

#include <cstdint>

#include "common/sim-basics.h"

struct sim_event_entry;
struct sim_option;

enum sim_watch_type : int {
  SIM_WATCHPOINT_INVALID = -1,
  SIM_WATCHPOINT_PC = 0,
  SIM_WATCHPOINT_CLOCK = 1,
  SIM_WATCHPOINT_CYCLES = 2,
  SIM_WATCHPOINT_TYPE_COUNT = 3,
};

struct sim_watch_entry {
  int32_t ident;
  int32_t type;              // sim_watch_type
  int32_t interrupt_number;  // action number
  int32_t periodic;          // re-armed after it fires
  int32_t is_within;         // 0: fire while the PC is outside the range
  uint64_t arg0;             // address, milliseconds or ticks
  uint64_t arg1;             // end of a PC range; arg0 otherwise
  sim_event_entry* event;
  sim_watch_entry* next;
};

// Called with a pointer to the action's entry in the interrupt names.
typedef void (*sim_watch_interrupt_fn)(sim_state* sd, const char* const* name);

struct sim_watch_settings {
  sim_watch_interrupt_fn interrupt_handler;
  int nr_interrupts;
  const char* const* interrupt_names;  // NULL-terminated
  int32_t last_ident;
  sim_watch_entry* points;  // in creation order
  sim_option* generated_options;  // the watch-TYPE-ACTION table
};

sim_outcome sim_watch_install_module(sim_state* sd);
sim_outcome sim_watch_parse_option(sim_state* sd, sim_processor* cpu, int opt,
                                   const char* arg, int is_command);

// Arms the entry's event or watch and stores its tag.
void handle_watchpoint(sim_state* sd, sim_watch_entry* entry);
// Event handler of every watchpoint (data = the entry).
void sim_watch_event(sim_state* sd, void* data);
// Deletes every entry with the ident (type -1) or of the type (ident -1).
bool sim_watch_delete(sim_state* sd, int ident, int type);
void sim_watch_default_interrupt(sim_state* sd, const char* const* name);
// Frees the entries and the generated option table when the instance goes;
// the event queue is gone by then, so nothing is cancelled.
void sim_watch_release(sim_state* sd);

#endif
