// Profiling: the profile options and module, PC sampling into address
// buckets, the summary report and the "gmon.out" writer.
#include "common/sim-profile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/sim-main.h"

namespace {

// 64 MiB of buckets.
constexpr long long kMaxPcBuckets = 1 << 24;

// The values reach sim_profile_parse_option as opt. Options with a short letter use that letter as
// their code, so `-p` and `--profile` land in the same case. The rest count up from 130, the first
// code for long options, which keeps them clear of the letters.
enum profile_option_value : int {
  OPTION_PROFILE = 'p',  // 112
  OPTION_PROFILE_INSN = 130,
  OPTION_PROFILE_MEMORY = 131,
  OPTION_PROFILE_MODEL = 132,
  OPTION_PROFILE_FILE = 133,
  OPTION_PROFILE_CORE = 134,
  OPTION_PROFILE_CPU_FREQUENCY = 135,
  OPTION_PROFILE_PC = 136,
  OPTION_PROFILE_PC_RANGE = 137,
  OPTION_PROFILE_PC_GRANULARITY = 138,
  OPTION_PROFILE_PC_FREQUENCY = 'F',  // 70
  OPTION_PROFILE_PC_SIZE = 'S',       // 83
};

// Turns a SIM_PROFILE_* index into its mask bit for sim_profile_set_mask. The index must stay
// below 32.
constexpr uint32_t bit(int category) { return 1u << category; }
constexpr const char* kOnOff = "on|off";
// Ticks between PC samples when the frequency was not given or was given as 0.
constexpr uint32_t kDefaultPcFrequency = 257;
// Exponents the granularity search covers: 2^0 .. 2^30.
constexpr int kMaxGranularityShift = 30;

// Every entry shares one handler, which tells the options apart by the value column, so a new
// entry needs its own enum value and its own case there. The all-null last entry ends the table
// and must stay last.
const sim_option profile_options[] = {
    {"profile", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_PROFILE, 'p', kOnOff,
     "Perform profiling", sim_profile_parse_option, nullptr},
    {"profile-insn", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_PROFILE_INSN, 0, kOnOff,
     "Perform instruction profiling", sim_profile_parse_option, nullptr},
    {"profile-memory", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_PROFILE_MEMORY, 0, kOnOff,
     "Perform memory profiling", sim_profile_parse_option, nullptr},
    {"profile-core", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_PROFILE_CORE, 0, kOnOff,
     "Perform CORE profiling", sim_profile_parse_option, nullptr},
    {"profile-model", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_PROFILE_MODEL, 0, kOnOff,
     "Perform model profiling", sim_profile_parse_option, nullptr},
    {"profile-cpu-frequency", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_PROFILE_CPU_FREQUENCY,
     0, "CPU FREQUENCY", "Specify the speed of the simulated cpu clock",
     sim_profile_parse_option, nullptr},
    {"profile-file", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_PROFILE_FILE, 0, "FILE NAME",
     "Specify profile output file", sim_profile_parse_option, nullptr},
    {"profile-pc", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_PROFILE_PC, 0, kOnOff,
     "Perform PC profiling", sim_profile_parse_option, nullptr},
    {"profile-pc-frequency", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_PROFILE_PC_FREQUENCY,
     'F', "PC PROFILE FREQUENCY", "Specified PC profiling frequency",
     sim_profile_parse_option, nullptr},
    {"profile-pc-size", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_PROFILE_PC_SIZE, 'S',
     "PC PROFILE SIZE", "Specify PC profiling size", sim_profile_parse_option, nullptr},
    {"profile-pc-granularity", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_PROFILE_PC_GRANULARITY,
     0, "PC PROFILE GRANULARITY", "Specify PC profiling sample coverage",
     sim_profile_parse_option, nullptr},
    {"profile-pc-range", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_PROFILE_PC_RANGE, 0,
     "BASE,BOUND", "Specify PC profiling address range", sim_profile_parse_option, nullptr},
    {nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// Dereferences sd->processor without a test, so callers need an instance that has a processor.
sim_profile_settings& profile_of(sim_state* sd) { return sd->processor->profile; }

void profile_printf(sim_state* sd, const char* fmt, ...) SIM_TRACE_PRINTF_ATTR(2, 3);
// Sends report text to the file opened by --profile-file, or to the simulator's stderr when there
// is none. The processor is tested first because the file pointer lives in its profile settings.
void profile_printf(sim_state* sd, const char* fmt, ...) {
  FILE* file = sd->processor != nullptr ? sd->processor->profile.file : nullptr;
  va_list ap;
  va_start(ap, fmt);
  if (file != nullptr)
    std::vfprintf(file, fmt, ap);
  else
    sim_io_vprintf_stderr(sd, fmt, ap);
  va_end(ap);
}

// Decimal with thousands separators, in a buffer that lives until the
// next call with the same slot.
const char* commas(char (&buffer)[64], uint64_t value) {
  return sim_add_commas(buffer, sizeof buffer, (unsigned long)value);
}

// Draws a bar scaled so that the largest count gets 40 stars. With count 30 and maximum 120 it
// prints 10. Fractions are dropped, so 1 out of 100 prints none, and a maximum of 0 prints nothing
// instead of dividing by zero.
void print_bar(sim_state* sd, uint64_t count, uint64_t maximum) {
  uint64_t stars = maximum != 0 ? uint64_t(double(count) / double(maximum) * 40.0) : 0;
  for (uint64_t i = 0; i < stars; ++i) profile_printf(sd, "*");
}

// A counter column is 5 wide, or 10 once counts reach five digits.
int count_width(uint64_t maximum) { return maximum < 10000 ? 5 : 10; }

// Rounds to two decimals by adding a half before the floor: 1.237 becomes 124.2, then 124, then
// 1.24.
double round2(double x) { return std::floor(x * 100.0 + 0.5) / 100.0; }

// Allocates one counter per instruction kind. The kinds must be declared before the init hooks
// run, since a count of 0 leaves insn_counts null. An array that already exists is kept, so
// running init again does not lose its counts.
sim_outcome sim_profile_init_counters(sim_state* sd) {
  sim_processor* cpu = sd->processor;
  sim_profile_settings& p = cpu->profile;
  if (p.insn_kind_count > 0 && p.insn_counts == nullptr)
    p.insn_counts =
        static_cast<uint32_t*>(sim_zalloc(sizeof(uint32_t) * size_t(p.insn_kind_count)));
  return SIM_OUTCOME_OK;
}

// Frees the buckets and cancels the pending sample together. An event left in the queue would fire
// later and write through the cleared bucket pointer. Clearing both fields makes a second call
// harmless.
void release_pc(sim_state* sd, sim_profile_settings& p) {
  std::free(p.pc_buckets);
  p.pc_buckets = nullptr;
  if (p.pc_event != nullptr) sim_events_cancel(sd, p.pc_event);
  p.pc_event = nullptr;
}

sim_outcome sim_profile_pc_uninstall(sim_state* sd) {
  if (sd->processor != nullptr) release_pc(sd, profile_of(sd));
  return SIM_OUTCOME_OK;
}

// Division rounded up, for example 261 / 16 gives 17. The divisor must not be 0. The callers pass
// operands that started as 32-bit values or small powers of two, so the sum fits in 64 bits.
uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Settles the sampling parameters, then allocates the buckets and schedules the first sample. A
// zero in pc_frequency, pc_end, pc_size or pc_shift means "not given" and is filled in from the
// others. The option values and the text range must therefore be known before this hook runs.
sim_outcome sim_profile_pc_init(sim_state* sd) {
  sim_processor* cpu = sd->processor;
  sim_profile_settings& p = cpu->profile;
  // Drops the buckets and event of an earlier init first, so that repeating init neither leaks the
  // array nor leaves two sampling events running. This also happens when PC profiling has since
  // been turned off.
  release_pc(sd, p);
  if (!p.flags[SIM_PROFILE_PC]) return SIM_OUTCOME_OK;
  if (p.pc_frequency == 0) p.pc_frequency = kDefaultPcFrequency;
  // Without a range from the user the program's text section is sampled. If text_end is 0 as well,
  // pc_end stays 0 and the branches below use their forms for an unlimited range.
  if (p.pc_end == 0) {
    p.pc_start = uint32_t(sd->text_start);
    p.pc_end = uint32_t(sd->text_end);
  }
  if (p.pc_size == 0 && p.pc_shift == 0) p.pc_size = 16;  // then as for a given size
  if (p.pc_size == 0) {
    // Shift given: as many buckets as the range needs.
    uint64_t bucket = uint64_t(1) << p.pc_shift;
    if (p.pc_end != 0) {
      // With a shift of 4 and the range 0x1000 to 0x1105, 261 bytes need 17 buckets of 16 bytes.
      // The end is then moved up to 0x1110, so that the last bucket is a whole one.
      p.pc_size = uint32_t(ceil_div(uint32_t(p.pc_end - p.pc_start), bucket));
      p.pc_end = uint32_t(p.pc_start + bucket * p.pc_size);
    } else {
      // The shift is not 0 here, because the case with neither value given was turned into a size
      // of 16 above. So bucket / 2 is at least 1 and the division is valid.
      p.pc_size = uint32_t(0x10000000u / (bucket / 2));
    }
  } else if (p.pc_shift == 0) {
    // Size given: the smallest power-of-two bucket that covers the range.
    uint64_t span;
    // The span is the number of bytes each bucket must cover. For 0x1000 to 0x1900 with 16 buckets
    // it is 2304 / 16 = 144, the loop stops at k = 8 (256 bytes), and the end becomes 0x1000 + 256
    // * 16 = 0x2000.
    if (p.pc_end != 0)
      span = ceil_div(uint32_t(p.pc_end - p.pc_start), p.pc_size);
    else
      span = 0x80000000u / (p.pc_size / 2 != 0 ? p.pc_size / 2 : 1);
    uint32_t k = 0;
    while (k < 31 && span > (k == 0 ? 0 : (uint64_t(1) << k))) ++k;
    p.pc_shift = k;
    if (p.pc_end != 0) {
      uint64_t bucket = k == 0 ? 0 : (uint64_t(1) << k);
      p.pc_end = uint32_t(p.pc_start + bucket * p.pc_size);
    }
  } else if (p.pc_end != 0) {
    // Size and shift were both given, so they decide the extent and the requested end is replaced.
    // A repeated init also comes through here, with the values worked out the first time.
    p.pc_end = uint32_t(p.pc_start + (uint64_t(1) << p.pc_shift) * p.pc_size);
  }
  // The extra element at index pc_size collects samples that fall outside the range.
  p.pc_buckets = static_cast<uint32_t*>(sim_zalloc(sizeof(uint32_t) * (size_t(p.pc_size) + 1)));
  // Only the first sample is scheduled here. sim_profile_pc_event schedules each following one
  // itself.
  p.pc_event = sim_events_schedule_ticks(sd, p.pc_frequency, sim_profile_pc_event, cpu);
  return SIM_OUTCOME_OK;
}

sim_outcome sim_profile_init(sim_state* sd) { return SIM_OUTCOME_OK; }

// Closing the file flushes the report, and clearing the pointer sends later output to stderr
// instead of to a closed stream. Reports must be printed before this runs, because it also frees
// the instruction counters.
sim_outcome sim_profile_uninstall(sim_state* sd) {
  sim_processor* cpu = sd->processor;
  if (cpu == nullptr) return SIM_OUTCOME_OK;
  sim_profile_settings& p = cpu->profile;
  if (p.file != nullptr) std::fclose(p.file);
  p.file = nullptr;
  std::free(p.insn_counts);
  p.insn_counts = nullptr;
  return SIM_OUTCOME_OK;
}

// Base 0 lets the user write decimal, 0x hexadecimal or 0-prefixed octal. Without any digits the
// value is 0, *end equals text and the result is false.
bool parse_unsigned(const char* text, uint64_t* value, const char** end) {
  char* stop = nullptr;
  *value = std::strtoull(text, &stop, 0);
  *end = stop;
  return stop != text;
}

// Makes two passes: the first finds the total, the largest count and the longest name, and the
// second uses them to align the columns and scale the bars. Kinds without a name are left out of
// both.
void report_insns(sim_state* sd, sim_processor* cpu, int verbose) {
  sim_profile_settings& p = cpu->profile;
  char buf[64], buf2[64];
  profile_printf(sd, "Instruction Statistics");
  profile_printf(sd, "\n\n");
  uint64_t total = 0, maximum = 0;
  int longest = 0;
  for (int i = 0; i < p.insn_kind_count; ++i) {
    const char* name = p.insn_kind_name != nullptr ? p.insn_kind_name(cpu, i) : nullptr;
    if (name == nullptr || p.insn_counts == nullptr) continue;
    total += p.insn_counts[i];
    if (p.insn_counts[i] > maximum) maximum = p.insn_counts[i];
    if (int(std::strlen(name)) > longest) longest = int(std::strlen(name));
  }
  // report_speed takes its instruction total from this field, so this report has to come before
  // it. A total that is already set is kept.
  if (p.total_insns == 0) p.total_insns = total;
  profile_printf(sd, "  Total: %s insns\n", commas(buf, total));
  // A maximum above 0 also proves that insn_counts exists, since the first pass skips every kind
  // when it is null. That is why the loop below can index the array without testing it.
  if (verbose && maximum != 0) {
    profile_printf(sd, "\n");
    for (int i = 0; i < p.insn_kind_count; ++i) {
      const char* name = p.insn_kind_name != nullptr ? p.insn_kind_name(cpu, i) : nullptr;
      if (name == nullptr || p.insn_counts[i] == 0) continue;
      profile_printf(sd, "   %*s: %*s: ", longest, name, count_width(maximum),
                     commas(buf2, p.insn_counts[i]));
      print_bar(sd, p.insn_counts[i], maximum);
      profile_printf(sd, "\n");
    }
  }
  profile_printf(sd, "\n");
}

// Prints the total number of accesses and, when verbose, a line with a bar for each map that was
// accessed. The 32-bit counters are summed in 64 bits so that the total cannot wrap.
void report_core(sim_state* sd, sim_profile_settings& p, int verbose) {
  char buf[64];
  uint64_t total = 0, maximum = 0;
  for (uint32_t c : p.core_counts) {
    total += c;
    if (c > maximum) maximum = c;
  }
  profile_printf(sd, "CORE Statistics\n\n");
  profile_printf(sd, "  Total:  %s accesses\n", commas(buf, total));
  if (verbose && maximum != 0) {
    profile_printf(sd, "\n");
    for (unsigned map = 0; map < SIM_PROFILE_CORE_MAPS; ++map) {
      if (p.core_counts[map] == 0) continue;
      profile_printf(sd, "%10s:", sim_core_map_name(map));
      profile_printf(sd, "%*s: ", count_width(maximum), commas(buf, p.core_counts[map]));
      print_bar(sd, p.core_counts[map], maximum);
      profile_printf(sd, "\n");
    }
  }
  profile_printf(sd, "\n");
}

// Prints the branch, stall and cycle counters as they stand in the profile settings. The name
// falls back to "(none)" because both the model and its name may be null.
void report_model(sim_state* sd, sim_processor* cpu) {
  sim_profile_settings& p = cpu->profile;
  char buf[64];
  const char* name = cpu->model != nullptr && cpu->model->name != nullptr
                         ? cpu->model->name
                         : "(none)";
  profile_printf(sd, "Model %s Timing Information", name);
  profile_printf(sd, "\n\n");
  const struct {
    const char* label;
    uint64_t value;
  } rows[] = {
      {"Taken branches:", p.taken_branches},
      {"Untaken branches:", p.untaken_branches},
      {"Cycles stalled due to branches:", p.branch_stall_cycles},
      {"Cycles stalled due to loads:", p.load_stall_cycles},
      {"Total cycles (*approximate*):", p.total_cycles},
  };
  for (const auto& row : rows)
    profile_printf(sd, "  %-*s %s\n", 32, row.label, commas(buf, row.value));
  profile_printf(sd, "\n");
}

// Needs pc_buckets to be allocated, which sim_profile_info checks before calling. Both loops run
// up to and including pc_size, so the overflow bucket counts towards the total, the maximum and
// the percentages.
void report_pc(sim_state* sd, sim_processor* cpu, int verbose) {
  sim_profile_settings& p = cpu->profile;
  char buf[64];
  uint64_t total = 0, maximum = 0;
  for (uint64_t i = 0; i <= p.pc_size; ++i) {
    total += p.pc_buckets[i];
    if (p.pc_buckets[i] > maximum) maximum = p.pc_buckets[i];
  }
  const uint64_t granularity = p.pc_shift == 0 ? 0 : uint64_t(1) << p.pc_shift;
  profile_printf(sd, "Program Counter Statistics:\n\n");
  profile_printf(sd, "  Total samples: %s\n", commas(buf, total));
  profile_printf(sd, "  Granularity: %s bytes per bucket\n", commas(buf, granularity));
  profile_printf(sd, "  Size: %s buckets\n", commas(buf, p.pc_size));
  profile_printf(sd, "  Frequency: %s cycles per sample\n", commas(buf, p.pc_frequency));
  if (p.pc_end != 0)
    profile_printf(sd, "  Range: 0x%lx 0x%lx\n", (unsigned long)p.pc_start,
                   (unsigned long)p.pc_end);
  if (verbose && maximum != 0) {
    profile_printf(sd, "\n");
    for (uint64_t i = 0; i <= p.pc_size; ++i) {
      const uint32_t count = p.pc_buckets[i];
      if (count == 0) continue;
      profile_printf(sd, "  ");
      if (i == p.pc_size)
        profile_printf(sd, "%10s:", "overflow");
      else
        profile_printf(sd, "0x%08lx:",
                       (unsigned long)uint32_t(p.pc_start + i * (uint64_t(1) << p.pc_shift)));
      profile_printf(sd, " %*s", count_width(maximum), commas(buf, count));
      // The total cannot be 0 here, because buckets with a count of 0 were skipped above.
      profile_printf(sd, " %4.1f", double(count) * 100.0 / double(total));
      profile_printf(sd, ": ");
      print_bar(sd, count, maximum);
      profile_printf(sd, "\n");
    }
  }
  // The gmon.out file is written as part of this report, whether or not it is verbose, so each run
  // of the report replaces the file.
  sim_profile_write_gmon(sd, cpu);
  profile_printf(sd, "\n");
}

// Compares host time with simulated work. It runs after report_insns, which may have filled in
// total_insns.
void report_speed(sim_state* sd, sim_processor* cpu) {
  sim_profile_settings& p = cpu->profile;
  char buf[64];
  // Without instruction kinds from the model, every executed instruction
  // is one tick of the event queue.
  const uint64_t total = p.total_insns != 0 ? p.total_insns : uint64_t(sim_events_time(sd));
  profile_printf(sd, "Simulator Execution Speed\n\n");
  if (total != 0) profile_printf(sd, "  Total instructions:      %s\n", commas(buf, total));
  const int64_t elapsed = sim_events_elapsed_time(sd);
  // The elapsed time is in milliseconds. Below one second no speed is worked out, so the divisor
  // further down is at least 1. For example, 2500 ms and 5,000,000 instructions give 2.50 seconds
  // and 2,000,000 insns/second.
  if (elapsed > 999) {
    const double seconds = round2(double(elapsed) / 1000.0);
    profile_printf(sd, "  Total execution time   : %.2f seconds\n", seconds);
    if (seconds >= 2 || total >= 100000)
      profile_printf(sd, "  Simulator speed:         %s insns/second\n",
                     commas(buf, uint64_t(double(total) / seconds)));
  } else {
    profile_printf(sd, "  Total execution time:    < 1 second\n\n");
  }
  const uint64_t f = p.cpu_frequency;
  if (f != 0) {
    if (f < 1000000)
      profile_printf(sd, "  Simulated cpu frequency: %.2f Hz\n", double(f));
    else
      profile_printf(sd, "  Simulated cpu frequency: %.2f MHz\n", double(f) / 1000000.0);
    // The simulated time is cycles divided by clock rate: 100,000,000 cycles at 50 MHz print 2.00
    // seconds. The test of f above keeps an unset frequency from becoming a division by zero.
    if (p.flags[SIM_PROFILE_MODEL])
      profile_printf(sd, "  Simulated execution time: %.2f seconds\n",
                     round2(double(p.total_cycles) / double(f)));
  }
}

}  // namespace

// Registers the options and hooks and resets the profile settings to zero, which the rest of the
// module reads as "not given". It must run before options are parsed, or their values would be
// wiped.
sim_outcome sim_profile_install_module(sim_state* sd) {
  SIM_CHECK_MAGIC(sd);
  sim_options_add_table(sd, nullptr, profile_options);
  if (sd->processor != nullptr) {
    // The model's declarations of instruction kinds survive the reset.
    sim_profile_settings& p = sd->processor->profile;
    const int kinds = p.insn_kind_count;
    const auto namer = p.insn_kind_name;
    // This also clears model_report and processor_report, so those callbacks have to be set after
    // this call.
    std::memset(&p, 0, sizeof p);
    p.insn_kind_count = kinds;
    p.insn_kind_name = namer;
  }
  sim_module_add_init_hook(sd, sim_profile_init_counters);
  sim_module_add_uninstall_hook(sd, sim_profile_pc_uninstall);
  sim_module_add_init_hook(sd, sim_profile_pc_init);
  sim_module_add_init_hook(sd, sim_profile_init);
  sim_module_add_uninstall_hook(sd, sim_profile_uninstall);
  sim_module_add_info_hook(sd, sim_profile_info);
  return SIM_OUTCOME_OK;
}

// Switches the categories in mask on or off and leaves the others as they were. The suffix only
// serves the error message, and a bad argument changes nothing.
sim_outcome sim_profile_set_mask(sim_state* sd, const char* suffix, uint32_t mask,
                                 const char* arg) {
  bool on;
  if (sim_options_parse_on_off(sd, "profile", suffix, arg, &on) != SIM_OUTCOME_OK)
    return SIM_OUTCOME_FAIL;
  sim_profile_settings& p = profile_of(sd);
  for (int i = 0; i < SIM_PROFILE_FLAG_COUNT; ++i)
    if (mask & (1u << i)) p.flags[i] = on;
  // The any field must be true while at least one category is on. Switching on settles that at
  // once, but after switching off the flags are scanned, since a category outside the mask may
  // still be active.
  p.any = on;
  if (!on)
    for (uint8_t f : p.flags)
      if (f) p.any = 1;
  return SIM_OUTCOME_OK;
}

// Accepts digits, then an optional k or m multiplier, then an optional h or hz, in either case.
// "25MHz" gives 25000000 and "100k" gives 100000, while "1.5M" fails at the dot. An empty string
// is accepted as 0, and *value is written only on success.
bool sim_profile_parse_frequency(const char* text, uint64_t* value) {
  uint64_t v = 0;
  const char* s = text;
  while (*s >= '0' && *s <= '9') v = v * 10 + uint64_t(*s++ - '0');
  if (*s == 'k' || *s == 'K') {
    v *= 1000;
    ++s;
  } else if (*s == 'm' || *s == 'M') {
    v *= 1000000;
    ++s;
  }
  if (*s == 'h' || *s == 'H') {
    ++s;
    if (*s == 'z' || *s == 'Z') ++s;
  }
  if (*s != '\0') return false;
  *value = v;
  return true;
}

sim_outcome sim_profile_parse_option(sim_state* sd, sim_processor* cpu, int opt,
                                     const char* arg, int is_command) {
  sim_profile_settings& p = profile_of(sd);
  switch (opt) {
    case OPTION_PROFILE:
      // PC sampling is not part of this mask, so plain `--profile` does not start it and
      // `--profile=off` does not stop it.
      return sim_profile_set_mask(sd, "",
                                  bit(SIM_PROFILE_INSN) | bit(SIM_PROFILE_MEMORY) |
                                      bit(SIM_PROFILE_MODEL) | bit(SIM_PROFILE_CORE),
                                  arg);
    case OPTION_PROFILE_INSN:
      return sim_profile_set_mask(sd, "-insn", bit(SIM_PROFILE_INSN), arg);
    case OPTION_PROFILE_MODEL:
      return sim_profile_set_mask(sd, "-model", bit(SIM_PROFILE_MODEL), arg);
    case OPTION_PROFILE_CORE:
      return sim_profile_set_mask(sd, "-core", bit(SIM_PROFILE_CORE), arg);
    case OPTION_PROFILE_PC:
      return sim_profile_set_mask(sd, "-pc", bit(SIM_PROFILE_PC), arg);
    case OPTION_PROFILE_MEMORY:
      // Reports success after the message, so that a command line with this option still runs.
      sim_io_printf_stderr(sd,
                           "Memory profiling not compiled in, `--profile-memory' ignored\n");
      return SIM_OUTCOME_OK;
    case OPTION_PROFILE_FILE: {
      FILE* file = arg != nullptr ? std::fopen(arg, "w") : nullptr;
      if (file == nullptr) {
        sim_io_printf_stderr(sd, "Unable to open profile output file `%s'\n",
                             arg != nullptr ? arg : "");
        return SIM_OUTCOME_FAIL;
      }
      p.file = file;
      return SIM_OUTCOME_OK;
    }
    case OPTION_PROFILE_CPU_FREQUENCY: {
      uint64_t f;
      if (arg == nullptr || !sim_profile_parse_frequency(arg, &f)) {
        sim_io_printf_stderr(sd, "Invalid argument for --profile-cpu-frequency: %s\n",
                             arg != nullptr ? arg : "");
        return SIM_OUTCOME_FAIL;
      }
      p.cpu_frequency = f;
      return SIM_OUTCOME_OK;
    }
    case OPTION_PROFILE_PC_FREQUENCY:
      // A frequency of 0 is replaced by the default in sim_profile_pc_init. Giving any of the
      // detailed PC options also turns PC profiling on.
      p.pc_frequency = uint32_t(std::atoi(arg != nullptr ? arg : "0"));
      p.flags[SIM_PROFILE_PC] = 1;
      return SIM_OUTCOME_OK;
    case OPTION_PROFILE_PC_SIZE: {
      // The buckets are one host allocation: a negative or huge count
      // would ask for gigabytes.
      long long count = std::strtoll(arg != nullptr ? arg : "0", nullptr, 10);
      if (count < 0 || count > kMaxPcBuckets) {
        sim_io_printf_stderr(sd, "--profile-pc-size: `%s' is not a bucket count from 0 to %u\n",
                             arg != nullptr ? arg : "", unsigned(kMaxPcBuckets));
        return SIM_OUTCOME_FAIL;
      }
      // A size of 0 counts as not given, so sim_profile_pc_init chooses one.
      p.pc_size = uint32_t(count);
    }
      p.flags[SIM_PROFILE_PC] = 1;
      return SIM_OUTCOME_OK;
    case OPTION_PROFILE_PC_RANGE: {
      uint64_t base = 0, bound = 0;
      const char* end = arg;
      if (arg != nullptr) parse_unsigned(arg, &base, &end);
      // The number must end exactly at the comma. Text such as "0x1000" or "12x,34" is rejected,
      // while ",0x2000" passes with a base of 0.
      if (arg == nullptr || *end != ',') {
        sim_io_printf_stderr(sd, "--profile-pc-range missing BOUND argument\n");
        return SIM_OUTCOME_FAIL;
      }
      parse_unsigned(end + 1, &bound, &end);
      p.pc_start = uint32_t(base);
      p.pc_end = uint32_t(bound);
      p.flags[SIM_PROFILE_PC] = 1;
      return SIM_OUTCOME_OK;
    }
    case OPTION_PROFILE_PC_GRANULARITY: {
      const uint64_t g = std::strtoull(arg != nullptr ? arg : "0", nullptr, 10);
      int k = 0;
      while (k < kMaxGranularityShift && (uint64_t(1) << k) < g) ++k;
      if ((uint64_t(1) << k) != g) {
        sim_io_printf_stderr(sd, "PC profiling granularity not a power of two\n");
        return SIM_OUTCOME_FAIL;
      }
      // A granularity of 1 would store a shift of 0, which sim_profile_pc_init reads as "not
      // given", so 2 is the smallest value accepted.
      if (k == 0) {
        sim_io_printf_stderr(sd, "PC profiling granularity too small");
        return SIM_OUTCOME_FAIL;
      }
      p.pc_shift = uint32_t(k);
      p.flags[SIM_PROFILE_PC] = 1;
      return SIM_OUTCOME_OK;
    }
    default:
      return SIM_OUTCOME_OK;
  }
}

// Event callback that counts one sample and schedules the next. It relies on the buckets and the
// shift prepared by sim_profile_pc_init.
void sim_profile_pc_event(sim_state* sd, void* data) {
  sim_processor* cpu = static_cast<sim_processor*>(data);
  sim_profile_settings& p = cpu->profile;
  const uint32_t pc = uint32_t(sim_processor_pc_read(cpu));
  // The subtraction is unsigned, so an address below the start wraps to a large value. With start
  // 0x1000, shift 8 and 16 buckets, 0x1234 goes to bucket 2, while 0x0ff0 gives 0xffffff and is
  // clamped to the overflow bucket 16.
  uint64_t bucket = uint32_t(pc - p.pc_start) >> p.pc_shift;
  if (bucket >= p.pc_size) bucket = p.pc_size;
  p.pc_buckets[bucket] += 1;
  // Keep the tag current so that uninstalling cancels this entry.
  p.pc_event = sim_events_schedule_ticks(sd, p.pc_frequency, sim_profile_pc_event, cpu);
}

// Prints the sections for the categories that are on, in a fixed order. The model and processor
// callbacks run whenever they are set, whatever the flags say.
void sim_profile_info(sim_state* sd, int verbose) {
  sim_processor* cpu = sd->processor;
  if (cpu == nullptr) return;
  sim_profile_settings& p = cpu->profile;
  bool any = false;
  for (uint8_t f : p.flags) any |= f != 0;
  if (any) profile_printf(sd, "Summary profiling results:\n\n");
  if (p.flags[SIM_PROFILE_INSN] && p.insn_kind_count > 0) report_insns(sd, cpu, verbose);
  if (p.flags[SIM_PROFILE_CORE]) report_core(sd, p, verbose);
  if (p.flags[SIM_PROFILE_MODEL]) report_model(sd, cpu);
  // The flag alone is not enough: the buckets exist only if sim_profile_pc_init ran while it was
  // set.
  if (p.flags[SIM_PROFILE_PC] && p.pc_buckets != nullptr) report_pc(sd, cpu, verbose);
  if (p.model_report != nullptr) p.model_report(cpu, verbose);
  if (verbose || p.flags[SIM_PROFILE_INSN]) report_speed(sd, cpu);
  if (p.processor_report != nullptr) p.processor_report(sd, verbose);
}

// Writes a header of three 32-bit words followed by one 16-bit sample per bucket, all in target
// byte order. The overflow bucket is left out, because it stands for no address range. Returns
// false if the file cannot be opened, written or closed.
bool sim_profile_write_gmon(sim_state* sd, sim_processor* cpu) {
  sim_profile_settings& p = cpu->profile;
  FILE* file = std::fopen("gmon.out", "wb");
  if (file == nullptr) {
    sim_io_printf_stderr(sd, "Failed to open \"gmon.out\" profile file\n");
    return false;
  }
  bool ok = true;
  const uint32_t header[3] = {
      sim_endian_host_to_target_4(p.pc_end != 0 ? p.pc_start : 0),
      sim_endian_host_to_target_4(p.pc_end),
      sim_endian_host_to_target_4(2 * p.pc_size + 12),
  };
  if (std::fwrite(header, sizeof header, 1, file) != 1) ok = false;
  for (uint64_t i = 0; ok && i < p.pc_size; ++i) {
    const uint32_t count = p.pc_buckets[i];
    // The counters are 32 bits wide but the samples only 16, so larger counts are held at 0xffff
    // instead of wrapping to a small number.
    const uint16_t sample = sim_endian_host_to_target_2(uint16_t(count > 0xffff ? 0xffff : count));
    if (std::fwrite(&sample, sizeof sample, 1, file) != 1) ok = false;
  }
  // Buffered data may reach the disk only at this point, so a failed close counts as a failed
  // write.
  if (std::fclose(file) != 0) ok = false;
  if (!ok) sim_io_printf_stderr(sd, "Failed to write to \"gmon.out\" profile file\n");
  return ok;
}
