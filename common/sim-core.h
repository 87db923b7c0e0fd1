// The core memory map: 32 maps (read, write, exec, io, ...), each a list of
// regions ordered by level, every region a host buffer or a device; and the
// sized accesses of 1, 2, 4, 8 and 16 bytes with alignment policy, core
// trace and profiling counts.  The buffer fast path of the sized accesses
// is inline (end of common/sim-main.h): one cached region test, one copy.
#ifndef COMMON_SIM_CORE_H
#define COMMON_SIM_CORE_H

#include <cstdint>

#include "common/sim-basics.h"
#include "common/sim-endian.h"

struct hw_device;

enum sim_core_map_number : unsigned {
  SIM_CORE_READ_MAP = 0,
  SIM_CORE_WRITE_MAP = 1,
  SIM_CORE_EXEC_MAP = 2,
  SIM_CORE_IO_MAP = 3,
  SIM_CORE_NR_MAPS = 32,
};

// Map masks for attach: bit i selects map i.
inline constexpr unsigned SIM_CORE_READ_MASK = 1u << SIM_CORE_READ_MAP;
inline constexpr unsigned SIM_CORE_WRITE_MASK = 1u << SIM_CORE_WRITE_MAP;
inline constexpr unsigned SIM_CORE_EXEC_MASK = 1u << SIM_CORE_EXEC_MAP;
inline constexpr unsigned SIM_CORE_RWX_MASK =
    SIM_CORE_READ_MASK | SIM_CORE_WRITE_MASK | SIM_CORE_EXEC_MASK;

enum sim_transfer : int {
  SIM_TRANSFER_READ = 0,
  SIM_TRANSFER_WRITE = 1,
};

enum sim_core_signal_kind : int {
  SIM_CORE_SIGNAL_UNMAPPED = 0,
  SIM_CORE_SIGNAL_MISALIGNED = 1,
};

struct sim_core_region {
  int level;
  int space;
  uint32_t base;
  uint32_t bound;     // inclusive
  uint32_t nr_bytes;
  uint32_t mask;      // modulo - 1, or all ones
  void* free_buffer;  // the allocation this region owns
  unsigned char* buffer;  // NULL for a device region
  hw_device* device;      // NULL for a buffer region
  sim_core_region* next;
  // The lookup may remember this region for its map only when no earlier
  // region of the list intersects it (so it cannot be hidden).
};

// The 32 list heads.  The instance owns one; the processor holds a copy
// that every attach and detach refreshes.  last_hit caches the region of
// the previous lookup per map; generation counts attaches and detaches.
struct sim_core {
  sim_core_region* map[SIM_CORE_NR_MAPS];
  sim_core_region* last_hit[SIM_CORE_NR_MAPS];
  uint32_t generation;
};

// Calls of sim_core_write_bytes in the whole process (devices, the loader,
// a debugger): a processor model that keeps decoded code looks whether
// it moved.
extern uint64_t sim_core_byte_writes;

sim_outcome sim_core_install_module(sim_state* sd);
sim_outcome sim_core_init(sim_state* sd);
sim_outcome sim_core_uninstall(sim_state* sd);

void sim_core_attach(sim_state* sd, sim_processor* cpu, int level, unsigned mapmask,
                     int space, sim_address addr, sim_address nr_bytes, unsigned modulo,
                     hw_device* device, void* optional_buffer);
void sim_core_detach_region(sim_state* sd, sim_processor* cpu, int level, int space,
                            sim_address addr);

sim_core_region* sim_core_lookup_region(sim_core* core, unsigned map, sim_address addr,
                                        unsigned nr_bytes, int transfer, int abort,
                                        sim_processor* cpu, sim_address cia);

unsigned sim_core_read_bytes(sim_state* sd, sim_processor* cpu, unsigned map,
                             void* buffer, sim_address addr, unsigned count);
unsigned sim_core_write_bytes(sim_state* sd, sim_processor* cpu, unsigned map,
                              const void* buffer, sim_address addr, unsigned count);
unsigned sim_core_xor_read_bytes(sim_state* sd, sim_processor* cpu, unsigned map,
                                 void* buffer, sim_address addr, unsigned count);
unsigned sim_core_xor_write_bytes(sim_state* sd, sim_processor* cpu, unsigned map,
                                  const void* buffer, sim_address addr, unsigned count);
void sim_core_set_xor_endian(sim_state* sd, sim_processor* cpu, int on);

// Host pointer to the byte at addr, NULL when unmapped or a device.
void* sim_core_host_address(sim_state* sd, sim_processor* cpu, unsigned map,
                            sim_address addr);

[[noreturn]] void sim_core_signal(sim_state* sd, sim_processor* cpu, sim_address cia,
                                  unsigned map, int nr_bytes, sim_address addr,
                                  int transfer, int kind);

// Newly allocated (free with free) XML memory-map description.
char* sim_core_memory_map_text(sim_state* sd);


// Sized accesses.  The inline fast paths are at the end of common/sim-main.h;
// these are the complete out-of-line versions they fall back to.
#define SIM_CORE_SIZED_DECL(N)                                                        \
  unsigned_##N sim_core_read_aligned_##N##_slow(sim_processor* cpu, sim_address cia,  \
                                                unsigned map, sim_address addr);      \
  void sim_core_write_aligned_##N##_slow(sim_processor* cpu, sim_address cia,         \
                                         unsigned map, sim_address addr,              \
                                         unsigned_##N value);                         \
  inline unsigned_##N sim_core_read_aligned_##N(sim_processor* cpu, sim_address cia,  \
                                                unsigned map, sim_address addr);      \
  inline void sim_core_write_aligned_##N(sim_processor* cpu, sim_address cia,         \
                                         unsigned map, sim_address addr,              \
                                         unsigned_##N value);
SIM_CORE_SIZED_DECL(1)
SIM_CORE_SIZED_DECL(2)
SIM_CORE_SIZED_DECL(4)
SIM_CORE_SIZED_DECL(8)
SIM_CORE_SIZED_DECL(16)
#undef SIM_CORE_SIZED_DECL

#define SIM_CORE_UNALIGNED_DECL(N)                                                    \
  unsigned_##N sim_core_read_unaligned_##N##_slow(sim_processor* cpu, sim_address cia, \
                                                  unsigned map, sim_address addr);    \
  void sim_core_write_unaligned_##N##_slow(sim_processor* cpu, sim_address cia,       \
                                           unsigned map, sim_address addr,            \
                                           unsigned_##N value);                       \
  inline unsigned_##N sim_core_read_unaligned_##N(sim_processor* cpu, sim_address cia, \
                                                  unsigned map, sim_address addr);    \
  inline void sim_core_write_unaligned_##N(sim_processor* cpu, sim_address cia,       \
                                           unsigned map, sim_address addr,            \
                                           unsigned_##N value);
SIM_CORE_UNALIGNED_DECL(2)
SIM_CORE_UNALIGNED_DECL(4)
SIM_CORE_UNALIGNED_DECL(8)
SIM_CORE_UNALIGNED_DECL(16)
#undef SIM_CORE_UNALIGNED_DECL

// Odd sizes 3, 5, 6, 7 at any address.
unsigned_4 sim_core_read_misaligned_3(sim_processor* cpu, sim_address cia, unsigned map,
                                      sim_address addr);
unsigned_8 sim_core_read_misaligned_5(sim_processor* cpu, sim_address cia, unsigned map,
                                      sim_address addr);
unsigned_8 sim_core_read_misaligned_6(sim_processor* cpu, sim_address cia, unsigned map,
                                      sim_address addr);
unsigned_8 sim_core_read_misaligned_7(sim_processor* cpu, sim_address cia, unsigned map,
                                      sim_address addr);
void sim_core_write_misaligned_3(sim_processor* cpu, sim_address cia, unsigned map,
                                 sim_address addr, unsigned_4 value);
void sim_core_write_misaligned_5(sim_processor* cpu, sim_address cia, unsigned map,
                                 sim_address addr, unsigned_8 value);
void sim_core_write_misaligned_6(sim_processor* cpu, sim_address cia, unsigned map,
                                 sim_address addr, unsigned_8 value);
void sim_core_write_misaligned_7(sim_processor* cpu, sim_address cia, unsigned map,
                                 sim_address addr, unsigned_8 value);

#include "common/sim-main.h"

#endif
