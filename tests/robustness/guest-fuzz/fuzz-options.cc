// The simulator options of a fuzz case: the bound every run shares (a
// cycle watch, the simulator's own means, so that all three runs stop at
// the same instruction), now and then further settings that change how
// the run loop batches its ticks or reaches memory (periodic interrupts
// resumed in the operating environment, PC watches, PC profiling, core
// profiling, another alignment policy or byte order, loading at the
// virtual address), and the trace kinds of the traced run.
#include <cstdio>

#include "fuzz-case.h"

namespace guest_fuzz {

namespace {

std::string hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", (unsigned long long)v);
  return text;
}

uint64_t roughly(random_source &random, uint64_t high) {
  unsigned bits = 64 - __builtin_clzll(high);
  uint64_t v = random() & ((1ull << (1 + random() % bits)) - 1);
  return v == 0 ? 1 : (v > high ? high : v);
}

}  // namespace

void add_run_options(random_source &random, fuzz_case &c) {
  static const char *const kinds[] = {
      "--trace-insn",   "--trace-insn",    "--trace-disasm",   "--trace-branch",
      "--trace-branch", "--trace-memory",  "--trace-register", "--trace-decode",
      "--trace-events", "--trace-syscall", "--trace-core",     "--trace-linenum",
      "--trace-alu",    "--trace-fpu",     "--trace-vpu",      "--trace-semantics",
      "--trace-extract", "--trace-model"};
  bool slow = false;
  for (unsigned n = 1 + unsigned(random() % 3); n > 0; n--) {
    std::string k = kinds[random() % std::size(kinds)];
    slow |= k == "--trace-disasm" || k == "--trace-linenum";
    c.trace.push_back(k);
  }
  c.trace.insert(c.trace.end(), {"--trace-file", "/dev/null"});

  // The bound: most runs end on their own first; a short bound now and
  // then falls inside the prologue, loops and host code.
  uint64_t bound;
  switch (random() % 20) {
  case 0: bound = roughly(random, 300); break;
  case 1: case 2: case 3: bound = 300 + roughly(random, 5000); break;
  default: bound = 2000 + roughly(random, 300000); break;
  }
  if (slow && bound > 30000)
    bound = 30000;
  std::vector<std::string> &o = c.options;
  o.insert(o.end(), {"--watch-cycles-breakpoint", std::to_string(bound)});

  // Host code made at a run's first entry often, so that short programs
  // get it, and now and then a small code area that keeps filling.
  switch (random() % 8) {
  case 0: case 1: case 2: case 3: c.env.push_back("GUEST_FUZZ_HOT_AFTER=1"); break;
  case 4: case 5: case 6:
    c.env.push_back("GUEST_FUZZ_HOT_AFTER=" + std::to_string(roughly(random, 256)));
    break;
  default: break;
  }
  if (random() % 5 == 0)
    c.env.push_back("GUEST_FUZZ_AREA_BYTES=" + std::to_string(16384 + roughly(random, 1u << 20)));

  const bool generated = c.origin.rfind("generated", 0) == 0;
  switch (random() % 24) {
  case 0:
  case 1:
    // Stops that the driver resumes.
    o.insert(o.end(), {"--environment", "operating", "--watch-cycles-int",
                       "+" + std::to_string(roughly(random, 5000))});
    break;
  case 2:
    o.insert(o.end(), {random() % 2 ? "--watch-pc-breakpoint" : "--watch-pc-int",
                       (random() % 4 == 0 ? "!" : "") + hex(0x400000 + 4 * (random() % 2048))});
    break;
  case 3:
    o.insert(o.end(), {"--profile-pc", "-F", std::to_string(roughly(random, 300))});
    if (random() % 2)
      o.insert(o.end(), {"--profile-pc-range", "0x400000,0x402000",
                         "--profile-pc-granularity", random() % 2 ? "4" : "256"});
    break;
  case 4:
    o.push_back("--profile-core");
    break;
  case 5:
    o.insert(o.end(), {"--alignment", random() % 2 ? "strict" : "forced"});
    break;
  case 6:
    o.push_back("--load-vma");
    break;
  case 7:
    if (!generated)
      o.insert(o.end(), {"--memory-region", "0x8000000,0x100000"});
    break;
  case 8:
    if (!generated)
      o.insert(o.end(), {"--memory-region", "0xfffff000,0x1000"});
    break;
  case 9:
    // Data in the other byte order: no memory windows.
    o.insert(o.end(), {"-E", "big"});
    break;
  default:
    break;
  }
}

}  // namespace guest_fuzz
