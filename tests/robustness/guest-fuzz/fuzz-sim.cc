// The simulator as the guest fuzzer runs it, never installed: the plain
// driver, linked so that closing the instance first prints the run's
// final state to standard error (the instance's tick count, the guest
// registers and a hash of the guest memory the fuzzer's programs use),
// for the three runs of one program to be compared; and with a clock that
// stands still, so that semihosting's clock call reads the same in every
// run.  With ROUTINES_ALONE it never makes host code; else the fuzzer
// may set how soon host code is made and how much of it there is room for.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "aarch64/aarch64-native.h"
#include "common/sim-main.h"

namespace {

#ifdef ROUTINES_ALONE
struct RoutinesAlone {
  RoutinesAlone() { aarch64_native_enabled = false; }
} routines_alone;
#else
// The fuzzer's knobs of host code: how hot a run gets before it is made
// (GUEST_FUZZ_HOT_AFTER) and the bytes of the code area
// (GUEST_FUZZ_AREA_BYTES), so that runs are made early and the area fills.
struct HostCodeKnobs {
  HostCodeKnobs() {
    if (const char *hot = std::getenv("GUEST_FUZZ_HOT_AFTER"))
      aarch64_native_threshold = uint32_t(std::strtoul(hot, nullptr, 0));
    if (const char *area = std::getenv("GUEST_FUZZ_AREA_BYTES"))
      aarch64_native_area_limit = size_t(std::strtoull(area, nullptr, 0));
  }
} host_code_knobs;
#endif

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDull;
}

// Guest memory the generated programs and the seed programs use: the
// first 16 MiB and the top 1 MiB of the default region, and all of any
// smaller region the options added.
uint64_t memory_hash(sim_state *sd) {
  uint64_t h = 0;
  for (sim_core_region *r = sd->core.map[SIM_CORE_READ_MAP]; r != nullptr; r = r->next) {
    if (r->buffer == nullptr)
      continue;
    uint64_t bytes = r->mask != 0xFFFFFFFFu ? uint64_t(r->mask) + 1 : uint64_t(r->nr_bytes);
    const uint64_t low = 16u << 20, high = 1u << 20;
    auto hash_range = [&](uint64_t from, uint64_t to) {
      h = mix(h, r->base + from);
      uint64_t i = from;
      for (; i + 8 <= to; i += 8) {
        uint64_t word;
        std::memcpy(&word, r->buffer + i, 8);
        h = mix(h, word);
      }
      for (; i < to; i++)
        h = mix(h, r->buffer[i]);
    };
    if (bytes <= low + high) {
      hash_range(0, bytes);
    } else {
      hash_range(0, low);
      hash_range(bytes - high, bytes);
    }
  }
  return h;
}

void report(sim_state *sd) {
  sim_processor *cpu = sd->processor;
  if (cpu == nullptr)
    return;
  const aarch64_register_state &s = cpu->registers;
  std::fprintf(stderr, "fuzz: ticks %" PRId64 " pc %" PRIx64 " nzcv %x fpsr %x fpcr %x\n",
               sim_events_time(sd), s.pc, s.cpsr, s.fpsr, s.fpcr);
  std::fprintf(stderr, "fuzz: x");
  for (unsigned i = 0; i < 32; i++)
    std::fprintf(stderr, " %" PRIx64, s.gr[i]);
  uint64_t v = 0;
  for (const aarch64_vector_register &r : s.vr)
    v = mix(mix(v, r.u64[0]), r.u64[1]);
  std::fprintf(stderr, "\nfuzz: v %016" PRIx64 " memory %016" PRIx64 "\n", v, memory_hash(sd));
#ifndef ROUTINES_ALONE
  // What host code did, for the fuzzer's tally only (not compared).
  const aarch64_native_statistics &n = aarch64_native_stats;
  std::fprintf(stderr, "fuzz-host: compiled %" PRIu64 " reclaims %" PRIu64 " store_drops %" PRIu64
               " flushes %" PRIu64 "\n", n.compiled, n.reclaims, n.store_drops, n.flushes);
#endif
}

}  // namespace

// The linker sends the driver's call of sim_instance_close here
// (--wrap), and semihosting's call of clock.
void real_sim_instance_close(sim_state *, int) asm("__real__Z18sim_instance_closeP9sim_statei");
extern "C" void __wrap__Z18sim_instance_closeP9sim_statei(sim_state *sd, int quitting) {
  report(sd);
  real_sim_instance_close(sd, quitting);
}

extern "C" std::clock_t __wrap_clock() { return 0; }
