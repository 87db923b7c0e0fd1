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

void aarch64_decode_and_execute(sim_processor *cpu) {
  switch (aarch64_bits(aarch64_instr(cpu), 28, 25)) {
  case 0x0: pseudo_instruction(cpu); return;
  case 0x1:
  case 0x2:
  case 0x3: AARCH64_UNALLOCATED();
  case 0x4:
  case 0x6:
  case 0xC:
  case 0xE: aarch64_execute_load_store(cpu); return;
  case 0x5:
  case 0xD: aarch64_execute_dp_register(cpu); return;
  case 0x8:
  case 0x9: aarch64_execute_dp_immediate(cpu); return;
  case 0xA:
  case 0xB: aarch64_execute_branch_system(cpu); return;
  default:  // 0111, 1111: Advanced SIMD and floating point
    AARCH64_UNIMPLEMENTED();
  }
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

// Fetch of the word at PC.  A word that lies wholly in the region the
// core remembered for the read map is copied from its buffer, which is
// what the byte-wise copy would give; anything else takes the byte-wise
// copy, and a word with no memory behind it stops the run.
static inline uint32_t fetch(sim_state *sd, sim_processor *cpu, uint32_t pc) {
  const sim_core_region *r = cpu->core.last_hit[AARCH64_READ_MAP];
  if (r != nullptr && r->buffer != nullptr && r->mask == 0xFFFFFFFFu && pc >= r->base &&
      pc - r->base <= r->nr_bytes - 4 && r->nr_bytes >= 4) [[likely]] {
    uint32_t word;
    std::memcpy(&word, r->buffer + (pc - r->base), 4);
    return word;
  }
  uint32_t word = 0;
  if (sim_core_read_bytes(sd, cpu, AARCH64_READ_MAP, &word, pc, 4) != 4)
    sim_core_signal(sd, cpu, pc, AARCH64_READ_MAP, 4, pc, SIM_TRANSFER_READ,
                    SIM_CORE_SIGNAL_UNMAPPED);
  return word;
}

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
  while (s->pc != aarch64_return_marker) {
    s->next_pc = s->pc + 4;
    s->instr = sim_endian_from_little_4(fetch(sd, cpu, (uint32_t)s->pc));
    if (aarch64_any_trace(cpu)) [[unlikely]]
      trace_instruction(cpu);
    aarch64_decode_and_execute(cpu);
    aarch64_pc_commit(cpu);
    if (sim_events_tick_due(sd)) [[unlikely]]
      sim_events_dispatch_due(sd);
  }
  sim_halt(sd, cpu, nullptr, (uint32_t)s->pc, SIM_RUN_EXITED,
           aarch64_gr_read_s32(cpu, 0, AARCH64_NO_SP));
}
