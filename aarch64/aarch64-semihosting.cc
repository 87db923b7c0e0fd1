// Semihosting: the host services a program asks for with HLT #0xF000
// (console output, a few queries, heap information and exit).
#include <cstdio>
#include <ctime>

#include "aarch64/aarch64-decode.h"
#include "aarch64/aarch64-memory.h"

// Serves one host request per call: aarch64_semihosting_call reads an operation number from
// register 0 and a second argument from register 1, acts on it, and puts the result in register 0.
// For most operations with arguments, register 1 is the address of a block of 64-bit words in
// guest memory. Requests that cannot be served, and the exit request, leave through stop and
// deliver no result. This counter outlives the calls and supplies the handles given out by open.
unsigned aarch64_semihosting_open_count = 0;

namespace {

constexpr uint64_t MAX_WRITE = 1280;
constexpr uint64_t EXIT_APPLICATION = 0x20026;

// Needs a variable named cpu in scope. The arguments are evaluated only while system call tracing
// is on, so they must have no side effects.
#define SYSCALL_TRACE(...)                                        \
  do {                                                            \
    if (aarch64_trace_on(cpu, TRACE_SYSCALL_IDX))                 \
      aarch64_trace_printf(cpu, TRACE_SYSCALL_IDX, __VA_ARGS__);  \
  } while (0)

// Must not return: callers put no return or break after it. The halt address is the low 32 bits of
// the PC.
[[noreturn]] void stop(sim_processor *cpu, int status, int signal) {
  sim_halt(aarch64_cpu_state(cpu), cpu, nullptr, (uint32_t)aarch64_pc_read(cpu), status,
           signal);
}

uint64_t parameter(sim_processor *cpu, uint64_t block, unsigned word) {
  return aarch64_mem_read_u64(cpu, block + 8 * word);
}

void write_text(sim_processor *cpu, uint64_t block) {
  uint64_t handle = parameter(cpu, block, 0);
  uint64_t buffer = parameter(cpu, block, 1);
  uint64_t length = parameter(cpu, block, 2);
  SYSCALL_TRACE("write of %lx bytes from %lx on descriptor %lx", (unsigned long)length,
                (unsigned long)buffer, (unsigned long)handle);
  // Checked before the buffer is looked up and before length is narrowed to int. 1280 bytes pass,
  // 1281 halt the program.
  if (length > MAX_WRITE) {
    SYSCALL_TRACE(" AngelSVC: Write: Suspiciously long write: %ld", (long)length);
    stop(cpu, SIM_RUN_STOPPED, SIMSIG_BUS);
  }
  // The whole buffer must lie in one host buffer: never read past it.
  const char *text = reinterpret_cast<const char *>(aarch64_mem_host_range(cpu, buffer, length));
  if (handle == 2) {
    // Exactly the bytes asked for: a zero byte does not end the text.
    sim_io_write_stderr(aarch64_cpu_state(cpu), text, (int)length);
  } else if (handle == 1) {
    std::fwrite(text, 1, (size_t)length, stdout);
  } else {
    SYSCALL_TRACE(" AngelSVC: Write: Unexpected file handle: %d", (int)handle);
    stop(cpu, SIM_RUN_STOPPED, SIMSIG_ABRT);
  }
}

void set_result(sim_processor *cpu, uint64_t value) {
  aarch64_gr_write_u64(cpu, 0, AARCH64_NO_SP, value);
}

}  // namespace

void aarch64_semihosting_call(sim_processor *cpu) {
  uint32_t operation = aarch64_gr_read_u32(cpu, 0, AARCH64_NO_SP);
  uint64_t block = aarch64_gr_read_u64(cpu, 1, AARCH64_SP_OK);
  switch (operation) {
  case 0x01: {
    // The handle is the count before the increment, so opens that start from a count of 0 return
    // 0, 1, 2. No host file is opened.
    unsigned handle = aarch64_semihosting_open_count++;
    SYSCALL_TRACE(" AngelSVC: Open file %d", (int)handle);
    set_result(cpu, handle);
    return;
  }
  case 0x02:
    SYSCALL_TRACE(" AngelSVC: Close file %d", (int)block);
    set_result(cpu, 0);
    return;
  case 0x05:
    write_text(cpu, block);
    set_result(cpu, 0);
    return;
  case 0x09:
    SYSCALL_TRACE(" AngelSVC: IsTTY ?");
    set_result(cpu, 1);
    return;
  case 0x10:
    SYSCALL_TRACE(" AngelSVC: Get Clock");
    // With the POSIX clock rate of 1000000 ticks a second this yields hundredths of a second:
    // 2500000 ticks give 250.
    set_result(cpu, (uint64_t)(std::clock() / 10000));
    return;
  case 0x13:
    SYSCALL_TRACE(" AngelSVC: Get Errno");
    set_result(cpu, 0);
    return;
  case 0x15:
    SYSCALL_TRACE(" AngelSVC: Get Command Line");
    aarch64_mem_write_u64(cpu, parameter(cpu, block, 0), 0);
    aarch64_shadow_flush();  // the write may have hit code
    set_result(cpu, 0);
    return;
  case 0x16: {
    SYSCALL_TRACE(" AngelSVC: Get Heap Info");
    // Word 0 of the block holds the address of the result area, not the result area itself.
    uint64_t result = parameter(cpu, block, 0);
    uint64_t heap = aarch64_heap_start(cpu);
    uint64_t top = aarch64_stack_top(cpu);
    // Heap base, heap limit, stack base, stack limit.
    aarch64_mem_write_u64(cpu, result, heap);
    aarch64_mem_write_u64(cpu, result + 8, top);
    aarch64_mem_write_u64(cpu, result + 16, top);
    aarch64_mem_write_u64(cpu, result + 24, heap);
    aarch64_shadow_flush();
    set_result(cpu, 0);
    return;
  }
  case 0x18: {
    uint64_t type = parameter(cpu, block, 0);
    uint64_t state = parameter(cpu, block, 1);
    SYSCALL_TRACE("Angel Exception: type 0x%lx state %lx", (unsigned long)type,
                  (unsigned long)state);
    // For an exit, the low 32 bits of state become the signed exit code, so 0xFFFFFFFF exits with
    // -1. Other types halt as an interrupt.
    if (type == EXIT_APPLICATION)
      stop(cpu, SIM_RUN_EXITED, (int32_t)(uint32_t)state);
    stop(cpu, SIM_RUN_STOPPED, SIMSIG_INT);
  }
  default:
    SYSCALL_TRACE(" HLT [Unknown angel %x]", operation);
    stop(cpu, SIM_RUN_STOPPED, SIMSIG_TRAP);
  }
}
