// The TCP serial console: a listening socket on a host:port given by
// --sockser-addr, one client at a time accepted without blocking the
// simulation, and non-blocking byte reads and writes with a status word
// for device models.
#ifndef COMMON_SIM_SERIAL_H
#define COMMON_SIM_SERIAL_H

#include "common/sim-basics.h"

enum {
  SOCKSER_INPUT_EMPTY = 1,
  SOCKSER_OUTPUT_EMPTY = 2,
  SOCKSER_DISCONNECTED = 4,
};

sim_outcome sockser_install_module(sim_state* sd);
sim_outcome sockser_init(sim_state* sd);
sim_outcome sockser_uninstall(sim_state* sd);
int sockser_connected(sim_state* sd);
int sockser_status(sim_state* sd);
int sockser_write_buffer(sim_state* sd, const unsigned char* buffer, unsigned nr_bytes);
int sockser_write(sim_state* sd, unsigned char c);
int sockser_read(sim_state* sd);

#endif
