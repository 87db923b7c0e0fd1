// Traced data access of the AArch64 model to simulated memory, the host
// view of guest memory used by semihosting, and where the stack and the
// heap of a program are placed.
#ifndef AARCH64_AARCH64_MEMORY_H
#define AARCH64_AARCH64_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "aarch64/aarch64-glue.h"
#include "aarch64/aarch64-predecode.h"

inline constexpr uint64_t AARCH64_STACK_TOP = 0x07FFFF00;
inline constexpr uint64_t AARCH64_FALLBACK_HEAP_START = 0x07EFFF00;

// Trace writers (cold); the value is printed as the format needs it.
[[gnu::cold]] void aarch64_mem_trace_read(sim_processor *cpu, uint64_t value, int bytes,
                                          uint64_t address);
[[gnu::cold]] void aarch64_mem_trace_write(sim_processor *cpu, uint64_t value, int bytes,
                                           uint64_t address);
void aarch64_mem_trace_error(sim_processor *cpu, const char *text, uint64_t value);

// The address of the instruction an access belongs to, for the core's
// fault reports and the halt that follows them: every loop stores the PC
// in the register block before an access can reach the core.
inline sim_address aarch64_mem_cia(sim_processor *cpu) {
  return (sim_address)aarch64_regs(cpu)->pc;
}

#define AARCH64_MEM_READ(NAME, TYPE, CORE, BYTES, TRACE_TYPE)                     \
  inline TYPE NAME(sim_processor *cpu, uint64_t address) {                        \
    TYPE value = (TYPE)CORE(cpu, aarch64_mem_cia(cpu), AARCH64_READ_MAP,          \
                            (uint32_t)address);                                   \
    if (aarch64_trace_on(cpu, TRACE_MEMORY_IDX)) [[unlikely]]                     \
      aarch64_mem_trace_read(cpu, (uint64_t)(TRACE_TYPE)value, BYTES, address);   \
    return value;                                                                 \
  }
#define AARCH64_MEM_WRITE(NAME, TYPE, CORE, BYTES, TRACE_TYPE, CORE_TYPE)         \
  inline void NAME(sim_processor *cpu, uint64_t address, TYPE value) {            \
    if (aarch64_trace_on(cpu, TRACE_MEMORY_IDX)) [[unlikely]]                     \
      aarch64_mem_trace_write(cpu, (uint64_t)(TRACE_TYPE)value, BYTES, address);  \
    CORE(cpu, aarch64_mem_cia(cpu), AARCH64_WRITE_MAP, (uint32_t)address,         \
         (CORE_TYPE)value);                                                       \
  }

#ifdef AARCH64_UNTRACED
// Direct access for the untraced executors: a window over one plain
// buffer region that no earlier region of its map overlaps, so that a
// copy from or to it is what the core would do.  A window is made only
// while the core needs no more than that (non-strict alignment, target
// little-endian, no core profiling).  The run loop empties both windows
// when a run starts and whenever the core's generation has changed at a
// fetch; the map cannot change between a fetch and the data accesses of
// the untraced executor that follows, so the windows need no test of
// their own.
struct aarch64_memory_window {
  uint8_t *host = nullptr;  // host address of guest address 0
  uint64_t low = ~0ull >> 1;  // first address of an 8-byte access
  uint64_t span = 0;          // last such address - low
};
extern aarch64_memory_window aarch64_read_window, aarch64_write_window;
void aarch64_make_window(sim_processor *cpu, unsigned map, uint32_t address,
                         aarch64_memory_window &window);

namespace aarch64_untraced {
inline bool aarch64_window_covers(const aarch64_memory_window &w, uint32_t address) {
  return (uint64_t)address - w.low <= w.span;
}

// The hit path is a copy; a miss goes through the core and then looks for
// a new window, out of line so that the executors stay leaf routines.
#define AARCH64_WINDOW_ACCESS(N, READ, WRITE)                                            \
  [[gnu::noinline]] inline unsigned_##N aarch64_window_read_miss_##N(                    \
      sim_processor *cpu, sim_address cia, unsigned map, sim_address address) {          \
    aarch64_settle_ticks(aarch64_cpu_state(cpu));                                        \
    uint64_t writes = sim_core_byte_writes;                                              \
    unsigned_##N v = READ(cpu, cia, map, address);                                       \
    aarch64_make_window(cpu, map, address, aarch64_read_window);                         \
    aarch64_shadow_after_core_access(cpu, map, address, 0, writes);                      \
    return v;                                                                            \
  }                                                                                      \
  [[gnu::noinline]] inline void aarch64_window_write_miss_##N(                           \
      sim_processor *cpu, sim_address cia, unsigned map, sim_address address,            \
      unsigned_##N value) {                                                              \
    aarch64_settle_ticks(aarch64_cpu_state(cpu));                                        \
    uint64_t writes = sim_core_byte_writes;                                              \
    WRITE(cpu, cia, map, address, value);                                                \
    aarch64_shadow_after_core_access(cpu, map, address, N, writes);                      \
    aarch64_make_window(cpu, map, address, aarch64_write_window);                        \
  }                                                                                      \
  inline unsigned_##N aarch64_window_read_##N(sim_processor *cpu, sim_address cia,       \
                                               unsigned map, sim_address address) {      \
    if (aarch64_window_covers(aarch64_read_window, address)) [[likely]] {           \
      unsigned_##N v;                                                                    \
      std::memcpy(&v, aarch64_read_window.host + address, sizeof v);                     \
      return v;                                                                          \
    }                                                                                    \
    return aarch64_window_read_miss_##N(cpu, cia, map, address);                         \
  }                                                                                      \
  inline void aarch64_window_write_##N(sim_processor *cpu, sim_address cia, unsigned map, \
                                       sim_address address, unsigned_##N value) {        \
    if (aarch64_window_covers(aarch64_write_window, address)) [[likely]] {          \
      aarch64_shadow_check_store(address, sizeof value);                                 \
      std::memcpy(aarch64_write_window.host + address, &value, sizeof value);            \
      return;                                                                            \
    }                                                                                    \
    aarch64_window_write_miss_##N(cpu, cia, map, address, value);                        \
  }
AARCH64_WINDOW_ACCESS(1, sim_core_read_aligned_1, sim_core_write_aligned_1)
AARCH64_WINDOW_ACCESS(2, sim_core_read_unaligned_2, sim_core_write_unaligned_2)
AARCH64_WINDOW_ACCESS(4, sim_core_read_unaligned_4, sim_core_write_unaligned_4)
AARCH64_WINDOW_ACCESS(8, sim_core_read_unaligned_8, sim_core_write_unaligned_8)
#undef AARCH64_WINDOW_ACCESS
}  // namespace aarch64_untraced

#define sim_core_read_unaligned_8 aarch64_window_read_8
#define sim_core_read_unaligned_4 aarch64_window_read_4
#define sim_core_read_unaligned_2 aarch64_window_read_2
#define sim_core_read_aligned_1 aarch64_window_read_1
#define sim_core_write_unaligned_8 aarch64_window_write_8
#define sim_core_write_unaligned_4 aarch64_window_write_4
#define sim_core_write_unaligned_2 aarch64_window_write_2
#define sim_core_write_aligned_1 aarch64_window_write_1
#endif

AARCH64_TRACED_BEGIN
// Reads: the value printed is 32 bits wide below eight bytes, signed
// reads print their sign extension to 32 bits.
AARCH64_MEM_READ(aarch64_mem_read_u64, uint64_t, sim_core_read_unaligned_8, 8, uint64_t)
AARCH64_MEM_READ(aarch64_mem_read_s64, int64_t, sim_core_read_unaligned_8, 8, uint64_t)
AARCH64_MEM_READ(aarch64_mem_read_u32, uint32_t, sim_core_read_unaligned_4, 4, uint32_t)
AARCH64_MEM_READ(aarch64_mem_read_s32, int32_t, sim_core_read_unaligned_4, 4, uint32_t)
AARCH64_MEM_READ(aarch64_mem_read_u16, uint16_t, sim_core_read_unaligned_2, 2, uint32_t)
AARCH64_MEM_READ(aarch64_mem_read_s16, int16_t, sim_core_read_unaligned_2, 2, uint32_t)
AARCH64_MEM_READ(aarch64_mem_read_u8, uint8_t, sim_core_read_aligned_1, 1, uint32_t)
AARCH64_MEM_READ(aarch64_mem_read_s8, int8_t, sim_core_read_aligned_1, 1, uint32_t)

// Writes print the value as given; signed writes print its sign extension.
AARCH64_MEM_WRITE(aarch64_mem_write_u64, uint64_t, sim_core_write_unaligned_8, 8, uint64_t, uint64_t)
AARCH64_MEM_WRITE(aarch64_mem_write_s64, int64_t, sim_core_write_unaligned_8, 8, int64_t, uint64_t)
AARCH64_MEM_WRITE(aarch64_mem_write_u32, uint32_t, sim_core_write_unaligned_4, 4, uint64_t, uint32_t)
AARCH64_MEM_WRITE(aarch64_mem_write_s32, int32_t, sim_core_write_unaligned_4, 4, int64_t, uint32_t)
AARCH64_MEM_WRITE(aarch64_mem_write_u16, uint16_t, sim_core_write_unaligned_2, 2, uint64_t, uint16_t)
AARCH64_MEM_WRITE(aarch64_mem_write_s16, int16_t, sim_core_write_unaligned_2, 2, int64_t, uint16_t)
AARCH64_MEM_WRITE(aarch64_mem_write_u8, uint8_t, sim_core_write_aligned_1, 1, uint64_t, uint8_t)
AARCH64_MEM_WRITE(aarch64_mem_write_s8, int8_t, sim_core_write_aligned_1, 1, int64_t, uint8_t)
AARCH64_TRACED_END
#undef AARCH64_MEM_READ
#undef AARCH64_MEM_WRITE
#ifdef AARCH64_UNTRACED
#undef sim_core_read_unaligned_8
#undef sim_core_read_unaligned_4
#undef sim_core_read_unaligned_2
#undef sim_core_read_aligned_1
#undef sim_core_write_unaligned_8
#undef sim_core_write_unaligned_4
#undef sim_core_write_unaligned_2
#undef sim_core_write_aligned_1
#endif

void aarch64_mem_read_u128(sim_processor *cpu, uint64_t address, uint64_t out[2]);
void aarch64_mem_write_u128(sim_processor *cpu, uint64_t address, uint64_t low,
                            uint64_t high);

// Host pointer to the guest byte at the address; stops the run with a bus
// error when no memory is there.
uint8_t *aarch64_mem_host_address(sim_processor *cpu, uint64_t address);

// Like aarch64_mem_host_address, but also makes sure `length` bytes from
// the address lie in the same host buffer; stops the run with a bus error
// otherwise, so that no host read runs past the mapped memory.
const uint8_t *aarch64_mem_host_range(sim_processor *cpu, uint64_t address, uint64_t length);

void aarch64_mem_read_block(sim_processor *cpu, uint64_t address, void *buffer,
                            size_t length);

uint64_t aarch64_stack_top(sim_processor *cpu);
uint64_t aarch64_heap_start(sim_processor *cpu);

#endif
