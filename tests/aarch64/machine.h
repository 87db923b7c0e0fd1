// Test bench for the AArch64 model: one simulator instance with the
// 128 MiB memory region, code placed by hand or assembled with llvm-mc,
// a run to the next stop, and the registers and memory to inspect.
#ifndef TESTS_AARCH64_MACHINE_H
#define TESTS_AARCH64_MACHINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "aarch64/aarch64-registers.h"
#include "common/sim-main.h"

// Machine code of an A64 assembly text (assembled at address 0 of its
// own section; branches between its labels are resolved).
std::vector<uint8_t> assemble(const std::string &text);

// The lines of a run's error output that are not branch trace lines, so
// that a traced run's report compares with an untraced one's.
std::string without_branch_trace(const std::string &err);

struct Stop {
  int status;  // sim_run_status_code
  int signal;  // exit status, or the debugger's signal number
};

class Machine {
public:
  // Extra command-line options, e.g. "--trace-register".
  explicit Machine(std::vector<std::string> options = {});
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  sim_state *sd() { return sd_; }
  sim_processor *cpu() { return sd_->processor; }
  aarch64_register_state &regs() { return sd_->processor->registers; }

  void write(uint64_t address, const void *data, size_t size);
  void write_words(uint64_t address, const std::vector<uint32_t> &words);
  void write_u64(uint64_t address, uint64_t value) { write(address, &value, 8); }
  uint64_t read_u64(uint64_t address);
  uint32_t read_u32(uint64_t address);
  uint8_t read_u8(uint64_t address);

  // Assembles the text, places it at the address, prepares the registers
  // as program setup does (PC = address) and returns the code size.
  size_t load(const std::string &assembly, uint64_t address = 0x400000);
  // Program setup for a program at the entry, without a program file.
  void setup(uint64_t entry);
  Stop run();
  // load + run; the code should end with BRK or a return.
  Stop run(const std::string &assembly) {
    load(assembly);
    return run();
  }

  uint64_t x(unsigned n) { return regs().gr[n]; }
  void set_x(unsigned n, uint64_t v) { regs().gr[n] = v; }
  uint32_t nzcv() { return regs().cpsr; }

private:
  sim_state *sd_ = nullptr;
};

#endif
