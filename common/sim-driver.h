// The driver behind main: one command line, one instance, one program run
// to its stop, the stop report and the exit status.
#ifndef COMMON_SIM_DRIVER_H
#define COMMON_SIM_DRIVER_H

#include "common/sim-basics.h"

extern const char* sim_driver_program_name;
extern sim_state* sim_driver_instance;

// The whole driver; returns the process exit status.
int sim_driver_main(int argc, char** argv);
// SIGINT handler in force while a run is resumed.
void sim_driver_on_interrupt(int signal_number);

#endif
