// Watchpoints: options, arming, firing, listing and deleting.
#include "common/sim-watch.h"

sim_outcome sim_watch_install_module(sim_state*) { return SIM_OUTCOME_OK; }
sim_outcome sim_watch_parse_option(sim_state*, sim_processor*, int, const char*, int) {
  return SIM_OUTCOME_OK;
}
void handle_watchpoint(sim_state*, sim_watch_entry*) {}
void sim_watch_event(sim_state*, void*) {}
bool sim_watch_delete(sim_state*, int, int) { return false; }
void sim_watch_default_interrupt(sim_state*, const char* const*) {}
