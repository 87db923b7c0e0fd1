// Test helpers for the framework: a host-callback table that captures the
// printers, an instance opened from a command line, and AArch64 code
// placed in simulated memory and run to its stop.
#ifndef TESTS_COMMON_FW_TEST_UTIL_H
#define TESTS_COMMON_FW_TEST_UTIL_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/sim-main.h"

// A host-callback table whose printers append to strings.
struct capture_table {
  host_callback_table table;  // first: the slots get this pointer
  std::string out;
  std::string err;
  capture_table();
};

// Resets the process-wide settings that instances change.
void reset_framework_settings();

// An instance opened through the processor model's open with the words
// after argument 0; closed and the settings reset at destruction.
class test_instance {
 public:
  explicit test_instance(std::initializer_list<const char*> words);
  ~test_instance();
  test_instance(const test_instance&) = delete;
  test_instance& operator=(const test_instance&) = delete;

  sim_state* sd() const { return sd_; }
  sim_processor* cpu() const { return sd_->processor; }
  std::string& out() { return cb_.out; }
  std::string& err() { return cb_.err; }
  host_callback_table* callbacks() { return &cb_.table; }

  // Writes instruction words at the address and points the PC there.
  void place_code(uint32_t address, std::initializer_list<uint32_t> words);
  void set_x(int regno, uint64_t value);
  uint64_t pc();

  struct stop {
    int status;
    int signal;
  };
  stop run(int step = 0);

 private:
  capture_table cb_;
  std::vector<char*> argv_;
  std::vector<std::string> words_;
  sim_state* sd_ = nullptr;
};

// Assembles and links a small AArch64 program into a fresh temporary
// directory; returns its path ("" when the tools failed).  Extra linker
// arguments follow the object.
std::string build_guest(const std::string& name, const std::string& source,
                        const std::string& link_arguments = "-Ttext=0x1000");

// AArch64 instruction words used by the tests.
namespace a64 {
inline constexpr uint32_t NOP = 0xd503201f;
inline constexpr uint32_t B_SELF = 0x14000000;  // b .
inline constexpr uint32_t RET = 0xd65f03c0;
inline constexpr uint32_t LDR_X1_X0 = 0xf9400001;  // ldr x1, [x0]
inline constexpr uint32_t LDR_W1_X0 = 0xb9400001;  // ldr w1, [x0]
inline constexpr uint32_t STRB_W1_X0 = 0x39000001;  // strb w1, [x0]
// movz x0, #imm16
constexpr uint32_t movz_x0(uint16_t imm) { return 0xd2800000u | (uint32_t(imm) << 5); }
}  // namespace a64

#endif
