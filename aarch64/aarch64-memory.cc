// Traced data access of the AArch64 model, host views of guest memory,
// and the placement of the initial stack and of the heap.
#include "aarch64/aarch64-memory.h"

#include <cstring>

#include "aarch64/aarch64-cpu.h"

// Carries guest data accesses that need more than a single core call, and picks the addresses
// where a program's stack and heap begin. Guest addresses are cut to 32 bits on their way to the
// core, while trace lines show all 64. A 128-bit access is made as two 8-byte ones, and a host
// pointer is handed out only after a region lookup. A failed lookup or a short block read ends in
// sim_halt with a bus error at the PC in the register block, so that PC must be stored before
// these routines are called.
#define MEM_TRACE(...) aarch64_trace_printf(cpu, TRACE_MEMORY_IDX, __VA_ARGS__)

void aarch64_mem_trace_read(sim_processor *cpu, uint64_t value, int bytes,
                            uint64_t address) {
  // Below eight bytes only the low 32 bits are printed, padded to eight columns: a signed byte of
  // -1 arrives as 0xffffffff and shows as ffffffff.
  if (bytes == 8)
    MEM_TRACE("read of %lx (%d bytes) from %lx", (unsigned long)value, bytes,
              (unsigned long)address);
  else
    MEM_TRACE("read of %8x (%d bytes) from %lx", (unsigned)value, bytes,
              (unsigned long)address);
}

void aarch64_mem_trace_write(sim_processor *cpu, uint64_t value, int bytes,
                             uint64_t address) {
  MEM_TRACE("write of %lx (%d bytes) to %lx", (unsigned long)value, bytes,
            (unsigned long)address);
}

void aarch64_mem_trace_error(sim_processor *cpu, const char *text, uint64_t value) {
  if (aarch64_trace_on(cpu, TRACE_MEMORY_IDX))
    MEM_TRACE("ERROR: %s: %lx", text, (unsigned long)value);
}

void aarch64_mem_read_u128(sim_processor *cpu, uint64_t address, uint64_t out[2]) {
  out[0] = sim_core_read_unaligned_8(cpu, aarch64_mem_cia(cpu), AARCH64_READ_MAP, (uint32_t)address);
  out[1] = sim_core_read_unaligned_8(cpu, aarch64_mem_cia(cpu), AARCH64_READ_MAP, (uint32_t)(address + 8));
}

void aarch64_mem_write_u128(sim_processor *cpu, uint64_t address, uint64_t low,
                            uint64_t high) {
  if (aarch64_trace_on(cpu, TRACE_MEMORY_IDX))
    MEM_TRACE("write of long double %lx %lx to %lx", (unsigned long)low,
              (unsigned long)high, (unsigned long)address);
  // Sampled before either store, so that both checks below compare against the count as it stood
  // before the whole access.
  uint64_t writes = sim_core_byte_writes;
  sim_core_write_unaligned_8(cpu, aarch64_mem_cia(cpu), AARCH64_WRITE_MAP, (uint32_t)address, low);
  sim_core_write_unaligned_8(cpu, aarch64_mem_cia(cpu), AARCH64_WRITE_MAP, (uint32_t)(address + 8), high);
  // Through the core, unseen by the shadow's own store test.
  aarch64_shadow_after_core_access(cpu, AARCH64_WRITE_MAP, (uint32_t)address, 8, writes);
  // The second half has its own check because its address is cut to 32 bits separately: for
  // 0xFFFFFFF8 it lies at 0, not next to the first half.
  aarch64_shadow_after_core_access(cpu, AARCH64_WRITE_MAP, (uint32_t)(address + 8), 8, writes);
}

[[noreturn]] static void host_address_fault(sim_processor *cpu, uint64_t address) {
  aarch64_mem_trace_error(cpu, "request for non-existant mem addr of", address);
  sim_halt(aarch64_cpu_state(cpu), cpu, nullptr, (uint32_t)aarch64_regs(cpu)->pc,
           SIM_RUN_STOPPED, SIMSIG_BUS);
}

uint8_t *aarch64_mem_host_address(sim_processor *cpu, uint64_t address) {
  void *p = sim_core_host_address(aarch64_cpu_state(cpu), cpu, AARCH64_READ_MAP,
                                  (uint32_t)address);
  if (p == nullptr)
    host_address_fault(cpu, address);
  return static_cast<uint8_t *>(p);
}

const uint8_t *aarch64_mem_host_range(sim_processor *cpu, uint64_t address,
                                      uint64_t length) {
  // Runs before the length test, so even an empty range needs a mapped address.
  uint8_t *p = aarch64_mem_host_address(cpu, address);
  if (length == 0)
    return p;
  uint32_t first = (uint32_t)address;
  const sim_core_region *r = aarch64_find_region(cpu, AARCH64_READ_MAP, first);
  if (r == nullptr || r->buffer == nullptr)
    host_address_fault(cpu, address);
  // Bytes left in the region, and in its host buffer (smaller than the
  // region when the region wraps modulo a buffer size).
  uint64_t in_region = (uint64_t)r->bound - first + 1;
  // A mask of 0xFFF means a 4096-byte buffer repeated through the region.
  uint64_t buffer_size = (r->mask == 0xFFFFFFFFu) ? r->nr_bytes : (uint64_t)r->mask + 1;
  // With base 0x1000, mask 0xFFF and address 0x2F00 the offset is 0xF00, leaving 0x100 bytes: a
  // longer request faults even if the region goes on, since the host pointer does not wrap.
  uint64_t offset = r->mask & (first - r->base);
  uint64_t in_buffer = buffer_size - offset;
  if (length > in_region || length > in_buffer)
    host_address_fault(cpu, address + length - 1);
  return p;
}

void aarch64_mem_read_block(sim_processor *cpu, uint64_t address, void *buffer,
                            size_t length) {
  unsigned got = sim_core_read_bytes(aarch64_cpu_state(cpu), cpu, AARCH64_READ_MAP, buffer,
                                     (uint32_t)address, (unsigned)length);
  if (got < length) {
    // Clears what a partial copy left, before sim_halt leaves the routine.
    std::memset(buffer, 0, length);
    aarch64_mem_trace_error(cpu, "read of non-existant mem block at", address);
    sim_halt(aarch64_cpu_state(cpu), cpu, nullptr, (uint32_t)aarch64_regs(cpu)->pc,
             SIM_RUN_STOPPED, SIMSIG_BUS);
  }
}

// Address of the program's "end" (or "_end") symbol; all ones when it has
// neither.
static uint64_t end_symbol(sim_processor *cpu) {
  sim_state *sd = aarch64_cpu_state(cpu);
  uint64_t a = (uint64_t)sim_trace_symbol_address(sd, "end");
  if (a == ~(uint64_t)0)
    a = (uint64_t)sim_trace_symbol_address(sd, "_end");
  return a;
}

// Goes to stderr whether or not memory is traced, and names the heap fallback even when the stack
// lookup calls it.
static void report_no_end(sim_processor *cpu) {
  sim_io_printf_stderr(aarch64_cpu_state(cpu),
                       "Unable to find 'end' symbol - using addr based upon stack instead %lx\n",
                       (unsigned long)AARCH64_FALLBACK_HEAP_START);
}

uint64_t aarch64_heap_start(sim_processor *cpu) {
  uint64_t end = end_symbol(cpu);
  if (end != ~(uint64_t)0)
    return end;
  report_no_end(cpu);
  // The fallback lies 0x100000 bytes (1 MiB) below AARCH64_STACK_TOP.
  return AARCH64_FALLBACK_HEAP_START;
}

uint64_t aarch64_stack_top(sim_processor *cpu) {
  uint64_t end = end_symbol(cpu);
  if (end == ~(uint64_t)0) {
    report_no_end(cpu);
    return AARCH64_STACK_TOP;
  }
  if (end < AARCH64_STACK_TOP)
    return AARCH64_STACK_TOP;
  // The symbol was found on this path, so aarch64_heap_start returns that same end address and
  // prints no fallback message.
  aarch64_mem_trace_error(cpu, "executable is too big", aarch64_heap_start(cpu));
  return AARCH64_STACK_TOP;
}
