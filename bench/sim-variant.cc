// Two variants of the simulator for the benchmarks, never installed:
// with ROUTINES_ALONE, one that runs the shadow entries' routines alone
// (host code is never made), for the rate host code is measured against;
// with HOST_CODE_FIGURES, the simulator as it is, which prints what its
// host code made and the memory of its code cache to standard error at
// exit.
#include <cstdio>
#include <cstdlib>

#include "aarch64/aarch64-native.h"

namespace {

#ifdef ROUTINES_ALONE
struct RoutinesAlone {
  RoutinesAlone() { aarch64_native_enabled = false; }
} routines_alone;
#endif

#ifdef HOST_CODE_FIGURES
void print_figures() {
  const aarch64_native_statistics &s = aarch64_native_stats;
  std::fprintf(stderr, "host code area bytes %zu\n", s.area_bytes);
  std::fprintf(stderr, "host code area peak bytes %zu\n", s.area_peak);
  std::fprintf(stderr, "host code table bytes %zu\n", s.table_bytes);
  std::fprintf(stderr, "host code runs compiled %llu\n", (unsigned long long)s.compiled);
  std::fprintf(stderr, "host code runs refused %llu\n", (unsigned long long)s.refused);
  std::fprintf(stderr, "host code reclaims %llu\n", (unsigned long long)s.reclaims);
  std::fprintf(stderr, "host code store drops %llu\n", (unsigned long long)s.store_drops);
  std::fprintf(stderr, "host code flushes %llu\n", (unsigned long long)s.flushes);
}
struct Figures {
  Figures() { std::atexit(print_figures); }
} figures;
#endif

}  // namespace
