// Shared vocabulary of the simulator framework: outcomes, the open mode,
// environment, alignment and byte-order enumerations, the process-wide
// settings and the internal-check macro.  Every framework header starts here.
#ifndef COMMON_SIM_BASICS_H
#define COMMON_SIM_BASICS_H

#include <cstdint>

struct sim_state;
struct sim_processor;
struct host_callback_table;

// Result of framework operations and option handlers.
enum sim_outcome : int {
  SIM_OUTCOME_FAIL = 0,
  SIM_OUTCOME_OK = 1,
};

enum sim_open_mode : int {
  SIM_OPEN_MODE_STANDALONE = 0,
  SIM_OPEN_MODE_DEBUGGER = 1,
};

enum sim_environment_kind : int {
  ALL_ENVIRONMENT = 0,
  USER_ENVIRONMENT = 1,
  VIRTUAL_ENVIRONMENT = 2,
  OPERATING_ENVIRONMENT = 3,
};

enum sim_alignment_policy : int {
  MIXED_ALIGNMENT = 0,
  NONSTRICT_ALIGNMENT = 1,
  STRICT_ALIGNMENT = 2,
  FORCED_ALIGNMENT = 3,
};

// The C library defines BIG_ENDIAN and LITTLE_ENDIAN as macros, so the
// enumerators carry a prefix; their printed names stay "BIG_ENDIAN" etc.
enum sim_byte_order : int {
  SIM_BIG_ENDIAN = 0,
  SIM_LITTLE_ENDIAN = 1,
  SIM_UNKNOWN_ENDIAN = 2,
};

enum sim_stdio_kind : int {
  SIM_STDIO_UNSET = 0,
  SIM_STDIO_CONSOLE = 1,
  SIM_STDIO_DESCRIPTORS = 2,
};

inline constexpr int SIM_MAGIC_NUMBER = 0x4242;

// Target addresses as the core sees them: unsigned 32-bit.
using sim_address = uint32_t;

// Process-wide settings shared by every instance.
extern sim_byte_order sim_target_byte_order;
extern sim_alignment_policy sim_alignment;
extern int sim_stdio_mode;
extern char* sim_sysroot;  // never NULL; the empty text when unset

// Failed internal check: "%s:%d: assertion failed - %s" through the
// framework's fatal-error path; never returns.
[[noreturn]] void sim_assertion_failed(sim_state* sd, const char* file, int line,
                                       const char* text);

#define SIM_ASSERT(sd, cond)                                                \
  do {                                                                      \
    if (!(cond)) sim_assertion_failed((sd), __FILE__, __LINE__, #cond);     \
  } while (0)

// Check an expression against a fixed check text.
#define SIM_ASSERT_TEXT(sd, cond, text)                                     \
  do {                                                                      \
    if (!(cond)) sim_assertion_failed((sd), __FILE__, __LINE__, (text));    \
  } while (0)

#define SIM_CHECK_MAGIC(sd)                                                 \
  SIM_ASSERT_TEXT((sd), (sd)->magic == SIM_MAGIC_NUMBER,                    \
                  "STATE_MAGIC (sd) == SIM_MAGIC_NUMBER")

#endif
