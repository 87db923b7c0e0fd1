// The simulator's entry point; the driver itself is in sim-driver.cc.
#include "common/sim-driver.h"

int main(int argc, char** argv) { return sim_driver_main(argc, argv); }
