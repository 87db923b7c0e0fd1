// The first level of decoding of the AArch64 model (the routine table
// indexed by the top 12 bits of a word), the two reports that reject a
// word, the simulator's own pseudo-instructions, register preparation and
// the instruction trace.  The run loop itself is in aarch64-loop.cc.
#include <cstring>

#include "aarch64/aarch64-decode.h"
#include "aarch64/aarch64-dp-immediate.h"
#include "aarch64/aarch64-interp.h"
#include "aarch64/aarch64-memory.h"
#include "aarch64/aarch64-simd.h"

// LINE is a source line of the simulator, not a guest address. No test that decode tracing is on
// is made here, unlike in trace_disassembly.
void aarch64_trace_decode(sim_processor *cpu, int line) {
  aarch64_trace_printf(cpu, TRACE_DECODE_IDX, "emulated at line %d", line);
}

// Tests its own trace index, so disassembly can be on while the instruction trace is off, and the
// reverse. It names the instruction by the current PC, so it has to run before the PC moves on.
static void trace_disassembly(sim_processor *cpu) {
  if (aarch64_trace_on(cpu, TRACE_DISASM_IDX))
    sim_trace_disassembly(aarch64_cpu_state(cpu), cpu, aarch64_pc_read(cpu));
}

// Ends the run with SIMSIG_ILL, where an unimplemented word ends it with SIMSIG_ABRT, so the two
// rejections stay distinguishable. The halt address keeps only the low 32 bits of the PC, while
// the trace line prints it as an unsigned long.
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
  // With every trace off nothing above has printed, so the word goes to stderr; with any trace on
  // this line is left out.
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
    // No return follows: this branch and the callout below rely on sim_halt not coming back, or
    // control would run on to the unallocated report.
    sim_halt(sd, cpu, nullptr, pc, SIM_RUN_STOPPED, SIMSIG_TRAP);
  }
  // Matches 0xA0000000 to 0xA0007FFF, the low 15 bits being the type: 0xA0000003 notifies type 3.
  // Apart from the trace it does nothing, and execution goes on.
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
static void pseudo_group(sim_processor *cpu, uint32_t) { pseudo_instruction(cpu); }

// Routine for the words with the given top 12 bits.
static aarch64_handler handler_for(uint32_t w, bool traced) {
  // Callers pass only the top 12 bits, the rest zero, so a choice made here or in the group
  // selectors may depend on bits 31 to 20 alone. For example 0x91000000 has 1000 in bits 28 to 25
  // and goes to the immediate group.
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
    return traced ? aarch64_simd_fp_handler(w) : aarch64_simd_fp_handler_untraced(w);
  }
}

// Both tables hold null pointers until aarch64_build_handler_table has run, so it must come before
// the first dispatch.
aarch64_handler aarch64_handlers[4096];
aarch64_handler aarch64_untraced_handlers[4096];

void aarch64_build_handler_table() {
  for (uint32_t top = 0; top < 4096; top++) {
    aarch64_handlers[top] = handler_for(top << 20, true);
    aarch64_untraced_handlers[top] = handler_for(top << 20, false);
  }
}

// Always uses the traced table, on the word already stored in `instr`. The shift leaves 12 bits,
// so the index cannot pass 4095: 0x91000420 picks entry 0x910.
void aarch64_decode_and_execute(sim_processor *cpu) {
  uint32_t w = aarch64_instr(cpu);
  aarch64_handlers[w >> 20](cpu, w);
}

void aarch64_prepare_registers(sim_processor *cpu, uint64_t entry) {
  uint64_t top = aarch64_stack_top(cpu);
  // AARCH64_SP_OK makes number 31 mean SP rather than the zero register. X29 starts at the same
  // stack top.
  aarch64_gr_write_u64(cpu, 31, AARCH64_SP_OK, top);
  aarch64_gr_write_u64(cpu, 29, AARCH64_SP_OK, top);
  aarch64_gr_write_u64(cpu, 30, AARCH64_SP_OK, aarch64_return_marker);
  // The entry address is written as the next PC and then committed, the same two steps that move
  // the PC on.
  aarch64_next_pc_write(cpu, entry);
  aarch64_pc_commit(cpu);
  aarch64_build_logical_immediate_table();
}

// Prints the stored PC and word without fetching, so both must already belong to the instruction
// about to be shown.
void aarch64_trace_instruction(sim_processor *cpu) {
  aarch64_register_state *s = aarch64_regs(cpu);
  if (aarch64_trace_on(cpu, TRACE_INSN_IDX))
    aarch64_trace_printf(cpu, TRACE_INSN_IDX, " pc = %lx instr = %08x", (unsigned long)s->pc,
                         s->instr);
  trace_disassembly(cpu);
}

