// The run loop of the AArch64 model and the first level of decoding: one
// word fetched, traced, decoded and executed per turn, then the commit and
// the event tick.  Also the two reports that reject a word and the
// simulator's own pseudo-instructions.
#include <cstring>

#include "aarch64/aarch64-decode.h"
#include "aarch64/aarch64-dp-immediate.h"
#include "aarch64/aarch64-interp.h"
#include "aarch64/aarch64-memory.h"

void aarch64_trace_decode(sim_processor *cpu, int line) {
  aarch64_trace_printf(cpu, TRACE_DECODE_IDX, "emulated at line %d", line);
}

static void trace_disassembly(sim_processor *cpu) {
  if (aarch64_trace_on(cpu, TRACE_DISASM_IDX))
    sim_trace_disassembly(aarch64_cpu_state(cpu), cpu, aarch64_pc_read(cpu));
}

void aarch64_report_unallocated(sim_processor *cpu, int line) {
  uint64_t pc = aarch64_pc_read(cpu);
  trace_disassembly(cpu);
  if (aarch64_trace_on(cpu, TRACE_INSN_IDX))
    aarch64_trace_printf(cpu, TRACE_INSN_IDX,
                         "Unallocated instruction detected at sim line %d, exe addr %lx", line,
                         (unsigned long)pc);
  sim_halt(aarch64_cpu_state(cpu), cpu, nullptr, (uint32_t)pc, SIM_RUN_STOPPED, SIMSIG_ILL);
}

void aarch64_report_unimplemented(sim_processor *cpu, int line) {
  uint64_t pc = aarch64_pc_read(cpu);
  trace_disassembly(cpu);
  if (aarch64_trace_on(cpu, TRACE_INSN_IDX))
    aarch64_trace_printf(cpu, TRACE_INSN_IDX,
                         "Unimplemented instruction detected at sim line %d, exe addr %lx",
                         line, (unsigned long)pc);
  if (!aarch64_any_trace(cpu))
    sim_io_printf_stderr(aarch64_cpu_state(cpu), "SIM Error: Unimplemented instruction: %#08x\n",
                         aarch64_instr(cpu));
  sim_halt(aarch64_cpu_state(cpu), cpu, nullptr, (uint32_t)pc, SIM_RUN_STOPPED, SIMSIG_ABRT);
}

// Group 0000: the simulator's own pseudo-instructions.
static void pseudo_instruction(sim_processor *cpu) {
  uint32_t w = aarch64_instr(cpu);
  sim_state *sd = aarch64_cpu_state(cpu);
  uint32_t pc = (uint32_t)aarch64_pc_read(cpu);
  bool events = aarch64_trace_on(cpu, TRACE_EVENTS_IDX);
  if (w == 0xE0000000) {
    if (events)
      aarch64_trace_printf(cpu, TRACE_EVENTS_IDX, " Pseudo Halt Instruction");
    sim_halt(sd, cpu, nullptr, pc, SIM_RUN_STOPPED, SIMSIG_TRAP);
  }
  if ((w >> 15) == 0x14000) {
    if (events)
      aarch64_trace_printf(cpu, TRACE_EVENTS_IDX, "Notify Insn encountered, type = 0x%x",
                           w & 0x7FFF);
    return;
  }
  if ((w >> 16) == 0xC000) {
    if (events)
      aarch64_trace_printf(cpu, TRACE_EVENTS_IDX, " Callout");
    sim_halt(sd, cpu, nullptr, pc, SIM_RUN_STOPPED, SIMSIG_ABRT);
  }
  AARCH64_UNALLOCATED();
}

static void unallocated_group(sim_processor *cpu, uint32_t) { AARCH64_UNALLOCATED(); }
static void simd_fp_group(sim_processor *cpu, uint32_t) { AARCH64_UNIMPLEMENTED(); }
static void pseudo_group(sim_processor *cpu, uint32_t) { pseudo_instruction(cpu); }

// Routine for the words with the given top 12 bits.
static aarch64_handler handler_for(uint32_t w, bool traced) {
  switch (aarch64_bits(w, 28, 25)) {
  case 0x0: return pseudo_group;
  case 0x1:
  case 0x2:
  case 0x3: return unallocated_group;
  case 0x4:
  case 0x6:
  case 0xC:
  case 0xE:
    return traced ? aarch64_load_store_handler(w) : aarch64_load_store_handler_untraced(w);
  case 0x5:
  case 0xD:
    return traced ? aarch64_dp_register_handler(w) : aarch64_dp_register_handler_untraced(w);
  case 0x8:
  case 0x9:
    return traced ? aarch64_dp_immediate_handler(w) : aarch64_dp_immediate_handler_untraced(w);
  case 0xA:
  case 0xB:
    return traced ? aarch64_branch_system_handler(w)
                  : aarch64_branch_system_handler_untraced(w);
  default:  // 0111, 1111: Advanced SIMD and floating point
    return simd_fp_group;
  }
}

aarch64_handler aarch64_handlers[4096];
aarch64_handler aarch64_untraced_handlers[4096];

void aarch64_build_handler_table() {
  for (uint32_t top = 0; top < 4096; top++) {
    aarch64_handlers[top] = handler_for(top << 20, true);
    aarch64_untraced_handlers[top] = handler_for(top << 20, false);
  }
}

void aarch64_decode_and_execute(sim_processor *cpu) {
  uint32_t w = aarch64_instr(cpu);
  aarch64_handlers[w >> 20](cpu, w);
}

void aarch64_prepare_registers(sim_processor *cpu, uint64_t entry) {
  uint64_t top = aarch64_stack_top(cpu);
  aarch64_gr_write_u64(cpu, 31, AARCH64_SP_OK, top);
  aarch64_gr_write_u64(cpu, 29, AARCH64_SP_OK, top);
  aarch64_gr_write_u64(cpu, 30, AARCH64_SP_OK, aarch64_return_marker);
  aarch64_next_pc_write(cpu, entry);
  aarch64_pc_commit(cpu);
  aarch64_build_logical_immediate_table();
}

namespace {

// The host bytes behind the instructions being run: a window of a buffer
// region that no earlier region of the read map overlaps, so that copying
// from it is what the byte-wise copy of the core would do.  It is checked
// against the core's generation, which every attach and detach changes.
struct FetchWindow {
  const uint8_t *host = nullptr;  // host address of guest address 0
  uint32_t low = 1;               // first address of a whole word
  uint32_t span = 0;              // last address of a whole word - low
  uint32_t generation = 0;
  bool valid = false;
};

// Looks for the window that holds the word at PC; false when the word is
// not wholly inside one plain buffer region.
bool find_window(sim_processor *cpu, uint32_t pc, FetchWindow &window) {
  if (pc > 0xFFFFFFFCu)
    return false;
  sim_core_region *head = cpu->core.map[AARCH64_READ_MAP];
  for (sim_core_region *r = head; r != nullptr; r = r->next) {
    if (!(r->base <= pc && pc <= r->bound))
      continue;
    if (r->buffer == nullptr || r->mask != 0xFFFFFFFFu || r->bound - pc < 3)
      return false;
    for (sim_core_region *e = head; e != r; e = e->next)
      if (e->base <= r->bound && r->base <= e->bound)
        return false;
    window.host = r->buffer - r->base;
    window.low = r->base;
    window.span = r->bound - 3 - r->base;
    window.generation = cpu->core.generation;
    window.valid = true;
    return true;
  }
  return false;
}

// Fetch of the word at PC outside the window: a new window when there is
// one, else the byte-wise copy, and a stop when there is no memory behind
// the word.
[[gnu::noinline]] uint32_t fetch_slow(sim_state *sd, sim_processor *cpu, uint32_t pc,
                                      FetchWindow *window) {
  uint32_t word = 0;
  if (find_window(cpu, pc, *window)) {
    std::memcpy(&word, window->host + pc, 4);
    return word;
  }
  if (sim_core_read_bytes(sd, cpu, AARCH64_READ_MAP, &word, pc, 4) != 4)
    sim_core_signal(sd, cpu, pc, AARCH64_READ_MAP, 4, pc, SIM_TRANSFER_READ,
                    SIM_CORE_SIGNAL_UNMAPPED);
  return word;
}

}  // namespace

[[gnu::cold]] static void trace_instruction(sim_processor *cpu) {
  aarch64_register_state *s = aarch64_regs(cpu);
  if (aarch64_trace_on(cpu, TRACE_INSN_IDX))
    aarch64_trace_printf(cpu, TRACE_INSN_IDX, " pc = %lx instr = %08x", (unsigned long)s->pc,
                         s->instr);
  trace_disassembly(cpu);
}

void aarch64_run_until_halt(sim_state *sd) {
  sim_processor *cpu = aarch64_first_processor(sd);
  aarch64_register_state *s = aarch64_regs(cpu);
  if (aarch64_handlers[0] == nullptr)
    aarch64_build_handler_table();
  // The fetch window in scalars, so that they stay in host registers.
  // It starts out of date, so the first fetch looks for it.
  const uint8_t *host = nullptr;
  uint32_t low = 0, span = 0, generation = cpu->core.generation - 1;
  // PC is kept in a local as well as in the register block, which always
  // holds it while an instruction executes.
  uint64_t pc = s->pc;
  while (pc != aarch64_return_marker) {
    s->next_pc = pc + 4;
    uint32_t word;
    if ((uint32_t)pc - low <= span && generation == cpu->core.generation) [[likely]] {
      std::memcpy(&word, host + (uint32_t)pc, 4);
    } else {
      FetchWindow window;
      word = fetch_slow(sd, cpu, (uint32_t)pc, &window);
      if (window.valid) {
        host = window.host;
        low = window.low;
        span = window.span;
        generation = window.generation;
      }
    }
    word = sim_endian_from_little_4(word);
    s->instr = word;
    if (aarch64_any_trace(cpu)) [[unlikely]] {
      trace_instruction(cpu);
      aarch64_handlers[word >> 20](cpu, word);
    } else {
      aarch64_untraced_handlers[word >> 20](cpu, word);
    }
    aarch64_pc_commit(cpu);
    pc = s->pc;
    if (sim_events_tick_due(sd)) [[unlikely]] {
      sim_events_dispatch_due(sd);
      pc = s->pc;
    }
  }
  sim_halt(sd, cpu, nullptr, (uint32_t)pc, SIM_RUN_EXITED,
           aarch64_gr_read_s32(cpu, 0, AARCH64_NO_SP));
}
