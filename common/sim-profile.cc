// Profiling: options, PC sampling, the report and "gmon.out".
#include "common/sim-profile.h"

sim_outcome sim_profile_install_module(sim_state*) { return SIM_OUTCOME_OK; }
sim_outcome sim_profile_parse_option(sim_state*, sim_processor*, int, const char*, int) {
  return SIM_OUTCOME_OK;
}
sim_outcome sim_profile_set_mask(sim_state*, const char*, uint32_t, const char*) {
  return SIM_OUTCOME_OK;
}
bool sim_profile_parse_frequency(const char*, uint64_t* value) {
  *value = 0;
  return false;
}
void sim_profile_pc_event(sim_state*, void*) {}
void sim_profile_info(sim_state*, int) {}
bool sim_profile_write_gmon(sim_state*, sim_processor*) { return false; }
