// Opening a simulator instance for an AArch64 program, preparing a loaded
// program to run, the processor hooks the framework calls, and the sorted
// symbol table behind the branch trace's function names.
#include "aarch64/aarch64-interp.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "aarch64/aarch64-cpu.h"
#include "aarch64/aarch64-dp-immediate.h"
#include "objfile/qel-core.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "support/arg-vector.h"

namespace {

// Gives the framework a processor it can open, load and inspect. sim_instance_open builds the
// state in stages and installs the hooks; sim_program_setup then sets the entry PC, argument
// vectors, symbol table and registers for one program. The register hooks move values through
// little-endian byte buffers, and a PC change takes two steps, aarch64_next_pc_write followed by
// aarch64_pc_commit. aarch64_function_name_at does a binary search, so it depends on the filtering
// and sorting done during setup.
constexpr int REG_PC = 64, REG_CPSR = 65, REG_FPSR = 66;

void aarch64_engine_entry(sim_state *sd) { aarch64_run_until_halt(sd); }

void install_hooks(sim_processor *cpu) {
  cpu->pc_fetch_fn = aarch64_pc_fetch;
  cpu->pc_store_fn = aarch64_pc_store;
  cpu->register_fetch_fn = aarch64_register_fetch;
  cpu->register_store_fn = aarch64_register_store;
}

// A symbol's value is relative to its section: 0x40 in a section at 0x400000 gives 0x400040. The
// section pointer must not be null, which keep_symbol ensures for the sorted table.
uint64_t symbol_address(const asymbol *sym) { return sym->value + sym->section->vma; }

bool keep_symbol(const asymbol *sym) {
  const char *name = sym->name;
  if (name == nullptr || name[0] == '\0' || name[0] == '$')
    return false;
  if (std::strstr(name, "kem2_compiled") != nullptr)
    return false;
  if (sym->flags & SYMBOL_DEBUG)
    return false;
  // The null test has to stay ahead of the section flags read below and of symbol_address, which
  // follows the pointer unchecked.
  if (sym->section == nullptr || qel_is_und_section(sym->section))
    return false;
  if (sym->section->flags & SECTION_COMMON)
    return false;
  return true;
}

void filter_and_sort_symbols(sim_state *sd) {
  if (!sim_trace_read_symbols(sd) || sd->symbols.symbols == nullptr)
    return;
  asymbol **table = sd->symbols.symbols;
  int64_t kept = 0;
  // The table is compacted in place. kept never passes i, so an entry is not overwritten before it
  // has been examined, and the survivors keep their order until the sort.
  for (int64_t i = 0; i < sd->symbols.count; i++)
    if (keep_symbol(table[i]))
      table[kept++] = table[i];
  sd->symbols.count = kept;
  std::qsort(table, (size_t)kept, sizeof(asymbol *), aarch64_compare_symbol_address);
}

// Required length of a hook transfer: 32 for the status registers, 64 for
// all others.
int required_length(int regno) { return (regno == REG_CPSR || regno == REG_FPSR) ? 32 : 64; }

uint64_t double_to_u64(double d) {
  // Written as a negated comparison because a NaN fails every ordering test; d <= 0 would let it
  // through to the cast, which is undefined for values outside the target range.
  if (!(d > 0))  // negative, zero and NaN
    return 0;
  if (d >= 18446744073709551616.0)
    return ~0ull;
  return (uint64_t)d;
}

}  // namespace

// ---- instance open and program setup --------------------------------------

sim_state *sim_instance_open(sim_open_mode mode, host_callback_table *callbacks, qel *file,
                             char *const *argv) {
  sim_state *sd = sim_state_create(mode, callbacks, 0);
  if (sd == nullptr)
    return nullptr;
  SIM_CHECK_MAGIC(sd);
  sim_alignment = NONSTRICT_ALIGNMENT;

  bool ok = sim_processors_allocate(sd, 0, sizeof(aarch64_register_state)) == SIM_OUTCOME_OK &&
            sim_module_prepare(sd, argv[0]) == SIM_OUTCOME_OK &&
            sim_options_parse_argv(sd, const_cast<char **>(argv)) == SIM_OUTCOME_OK &&
            sim_program_inspect(sd, sd->program_name, file) == SIM_OUTCOME_OK &&
            sim_config_settle(sd) == SIM_OUTCOME_OK && sim_module_start(sd) == SIM_OUTCOME_OK;
  if (!ok) {
    if (sd->modules != nullptr)
      sim_module_teardown(sd);
    // A step after inspection may have failed: the program file is ours.
    sim_program_release(sd);
    sim_processors_release(sd);
    sim_state_destroy(sd);
    return nullptr;
  }

  aarch64_build_logical_immediate_table();
  sim_processor *cpu = aarch64_first_processor(sd);
  install_hooks(cpu);
  aarch64_gr_write_u64(cpu, 31, AARCH64_SP_OK, 0);
  aarch64_gr_write_u64(cpu, 29, AARCH64_SP_OK, 0);
  // The link register starts at the marker address, so a return from the outermost function
  // arrives at a PC that ends the run.
  aarch64_gr_write_u64(cpu, 30, AARCH64_SP_OK, aarch64_return_marker);
  aarch64_next_pc_write(cpu, 0);
  aarch64_pc_commit(cpu);
  sim_command_executef(sd, "memory-size 0x8000000");
  return sd;
}

sim_outcome sim_program_setup(sim_state *sd, qel *file, char *const *argv, char *const *envp) {
  sim_processor *cpu = aarch64_first_processor(sd);
  uint64_t entry = file != nullptr ? file->start_address : 0;
  aarch64_next_pc_write(cpu, entry);
  aarch64_pc_commit(cpu);

  // A caller may pass back the very vector the state already holds. Freeing it first would then
  // make arg_vector_dup read released memory, so the same pointer is left alone.
  if (argv != sd->program_argv) {
    arg_vector_free(sd->program_argv);
    sd->program_argv = arg_vector_dup(argv);
  }
  if (envp != sd->program_envp) {
    arg_vector_free(sd->program_envp);
    sd->program_envp = arg_vector_dup(envp);
  }
  // The callbacks borrow these vectors from the state, so the pointers are refreshed after a
  // replacement; the old ones may just have been freed.
  sd->host_callbacks->target_argv = sd->program_argv;
  sd->host_callbacks->target_envp = sd->program_envp;

  filter_and_sort_symbols(sd);
  aarch64_prepare_registers(cpu, entry);
  return SIM_OUTCOME_OK;
}

void aarch64_engine_run(sim_state *sd, int next_processor, int processor_count, int signal) {
  aarch64_engine_entry(sd);
}

// ---- symbols ------------------------------------------------------------------

int aarch64_compare_symbol_address(const void *a, const void *b) {
  uint64_t x = symbol_address(*static_cast<asymbol *const *>(a));
  uint64_t y = symbol_address(*static_cast<asymbol *const *>(b));
  return x < y ? -1 : x > y ? 1 : 0;
}

const char *aarch64_function_name_at(sim_state *sd, uint64_t address) {
  asymbol **table = sd->symbols.symbols;
  // lo is -1 or an entry not above the address, and hi is the count or an entry above it. With
  // symbols at 0x100, 0x200 and 0x300, looking up 0x250 moves lo to 1, then hi to 2, and stops at
  // 0x200. An address below the first symbol leaves lo at -1.
  int32_t lo = -1, hi = (int32_t)sd->symbols.count;
  if (table == nullptr)
    return "";
  while (lo < hi - 1) {
    int32_t mid = (lo + hi) / 2;
    uint64_t a = symbol_address(table[mid]);
    if (a > address)
      hi = mid;
    else
      lo = mid;
    if (a == address)
      break;
  }
  return lo < 0 ? "" : table[lo]->name;
}

// ---- hooks ----------------------------------------------------------------------

uint64_t aarch64_pc_fetch(sim_processor *cpu) { return aarch64_pc_read(cpu); }

void aarch64_pc_store(sim_processor *cpu, sim_address address) {
  // Framework addresses are 32 bits wide.  A halt stores back the low half
  // of the current PC; keeping the PC whole then lets a run resumed right
  // after the return to the marker end there instead of fetching from the
  // truncated marker.
  uint64_t pc = aarch64_pc_read(cpu);
  // A PC of 0x100000040 given back as 0x40 stays whole, while an address that differs from the low
  // half replaces the PC, zero-extended.
  aarch64_next_pc_write(cpu, (uint32_t)pc == address ? pc : (uint64_t)address);
  aarch64_pc_commit(cpu);
}

int aarch64_register_fetch(sim_processor *cpu, int regno, unsigned char *buffer, int length) {
  if (regno < 0 || regno > REG_FPSR || length != required_length(regno))
    return 0;
  uint64_t value;
  if (regno < 32)
    value = aarch64_gr_read_u64(cpu, (unsigned)regno, AARCH64_NO_SP);
  else if (regno < REG_PC)
    value = double_to_u64(aarch64_fr_read_double(cpu, (unsigned)regno - 32));
  else if (regno == REG_PC)
    value = aarch64_pc_read(cpu);
  else if (regno == REG_CPSR)
    value = aarch64_cpsr_read(cpu);
  else
    value = aarch64_fpsr_read(cpu);
  // length is 32 or 64 at this point, so the value fills the first eight bytes and the rest are
  // zeroed. Shifting a 64-bit value by 64 or more would be undefined.
  for (int i = 0; i < length; i++)
    buffer[i] = i < 8 ? (unsigned char)(value >> (8 * i)) : 0;
  return length;
}

int aarch64_register_store(sim_processor *cpu, int regno, const unsigned char *buffer,
                           int length) {
  if (regno < 0 || regno > REG_FPSR || length != required_length(regno))
    return -1;
  uint64_t value = 0;
  for (int i = 0; i < length && i < 8; i++)
    value |= (uint64_t)buffer[i] << (8 * i);
  if (regno < 32)
    aarch64_gr_write_u64(cpu, (unsigned)regno, AARCH64_SP_OK, value);
  else if (regno < REG_PC)
    aarch64_fr_write_double(cpu, (unsigned)regno - 32, (double)value);
  else if (regno == REG_PC) {
    // Unlike aarch64_pc_store, this path carries all 64 bits, so the PC is taken as given.
    aarch64_next_pc_write(cpu, value);
    aarch64_pc_commit(cpu);
  } else if (regno == REG_CPSR)
    aarch64_cpsr_write(cpu, (uint32_t)value);
  else
    aarch64_fpsr_write(cpu, (uint32_t)value);
  return length;
}
