// A64 branches, exception generation and system instructions, with the
// call-tree branch trace.
#include "aarch64/aarch64-decode.h"
#include "aarch64/aarch64-interp.h"

#ifndef AARCH64_UNTRACED
// Selects and runs the A64 branch, exception-generating and system instructions. The selector at
// the end maps a word's leading bits to one routine, and that routine decodes the remaining fields
// itself and rejects encodings it does not accept. A taken branch acts by overwriting next_pc; a
// branch not taken leaves it alone, so execution falls through. The other routines halt the run,
// make a semihosting call or move values between general and system registers. Branch tracing
// shares this depth counter, raised by calls and lowered by returns, to indent the call tree.
int aarch64_branch_trace_depth = 0;
#endif

namespace {

// Runs after the branch has been set up, while X0 to X2 still hold the arguments. The depth rises
// before printing and serves as the field width of a single space, so a first call from depth 0
// prints with width 1.
[[gnu::cold]] void trace_call(sim_processor *cpu, uint64_t target) {
  aarch64_branch_trace_depth++;
  aarch64_trace_printf(cpu, TRACE_BRANCH_IDX, " %*scall %lx [%s] [args: %lx %lx %lx]",
                       aarch64_branch_trace_depth, " ", (unsigned long)target,
                       aarch64_function_name_at(aarch64_cpu_state(cpu), target),
                       (unsigned long)aarch64_gr_read_u64(cpu, 0, AARCH64_NO_SP),
                       (unsigned long)aarch64_gr_read_u64(cpu, 1, AARCH64_NO_SP),
                       (unsigned long)aarch64_gr_read_u64(cpu, 2, AARCH64_NO_SP));
}

// Must run before the callee's X0 can be overwritten, since that register is shown as the result.
[[gnu::cold]] void trace_return(sim_processor *cpu) {
  aarch64_trace_printf(cpu, TRACE_BRANCH_IDX, " %*sreturn [result: %lx]",
                       aarch64_branch_trace_depth, " ",
                       (unsigned long)aarch64_gr_read_u64(cpu, 0, AARCH64_NO_SP));
  // Lowered after printing, so a return is indented like its call: a call that printed at depth 3
  // has its return printed at 3, and the depth then becomes 2.
  aarch64_branch_trace_depth--;
}

// LINK separates BL from B at compile time, so the plain branch carries no link or trace code.
template <bool LINK>
void branch_immediate(sim_processor *cpu, uint32_t w) {
  // The 26-bit field counts instructions, not bytes. A field of 0x3FFFFFF sign-extends to -1 and
  // gives an offset of -4, the preceding instruction.
  int64_t offset = aarch64_sext(w & 0x3FFFFFF, 26) * 4;
  if constexpr (LINK) {
    AARCH64_DECODE_TRACE();
    // The link register is copied from next_pc, which still holds the fall-through address here.
    // Redirecting next_pc first would make the callee return to its own entry.
    aarch64_lr_save(cpu);
    aarch64_next_pc_write_relative(cpu, offset);
    if (aarch64_trace_on(cpu, TRACE_BRANCH_IDX)) [[unlikely]]
      trace_call(cpu, aarch64_next_pc_read(cpu));
  } else {
    aarch64_next_pc_write_relative(cpu, offset);
  }
}

// SF picks the 64-bit or 32-bit view of the register, and NONZERO picks CBNZ over CBZ.
template <bool SF, bool NONZERO>
void compare_branch(sim_processor *cpu, uint32_t w) {
  unsigned rt = w & 31;
  // The width matters: 0x100000000 is nonzero as a 64-bit value but zero in the 32-bit view.
  // Register 31 reads as zero, so CBZ on it is taken.
  uint64_t value = SF ? aarch64_gr_read_u64(cpu, rt, AARCH64_NO_SP)
                      : aarch64_gr_read_u32(cpu, rt, AARCH64_NO_SP);
  AARCH64_DECODE_TRACE();
  if ((value != 0) == NONZERO)
    aarch64_next_pc_write_relative(cpu, aarch64_sext(aarch64_bits(w, 23, 5), 19) * 4);
}

// The table sends only words with bits 30:25 = 011011 here.
void test_branch(sim_processor *cpu, uint32_t w) {
  // Bit 31 of the word supplies the top bit of the bit number. With bit 31 set and 00011 in bits
  // 23:19 the number is 32 + 3 = 35; with it clear the number stays within 0 to 31, so the 64-bit
  // read suits both cases.
  unsigned bit = aarch64_bit(w, 31) << 5 | aarch64_bits(w, 23, 19);
  uint64_t value = aarch64_gr_read_u64(cpu, w & 31, AARCH64_NO_SP);
  AARCH64_DECODE_TRACE();
  // Bit 24 holds the value the tested bit must have: 0 for TBZ, 1 for TBNZ.
  if (((value >> bit) & 1) == aarch64_bit(w, 24))
    aarch64_next_pc_write_relative(cpu, aarch64_sext(aarch64_bits(w, 18, 5), 14) * 4);
}

// The table sends only words with bits 31:24 = 01010100 here; those with
// bit 24 set go to the routine after it.
void conditional_branch(sim_processor *cpu, uint32_t w) {
  if (aarch64_bit(w, 4))
    AARCH64_UNALLOCATED();
  AARCH64_DECODE_TRACE();
  // The low four bits name the condition, looked up against the 4-bit flags. Condition 0 (EQ), for
  // example, holds when Z is set.
  if (aarch64_condition_holds(aarch64_cpsr_read(cpu), w & 15))
    aarch64_next_pc_write_relative(cpu, aarch64_sext(aarch64_bits(w, 23, 5), 19) * 4);
}

// Being an ordinary handler, this lets the selector classify a word without a processor at hand;
// the rejection is reported only when the word is executed.
void conditional_branch_reserved(sim_processor *cpu, uint32_t) { AARCH64_UNALLOCATED(); }

// The table sends only words with bits 31:25 = 1101011 here.
void branch_register(sim_processor *cpu, uint32_t w) {
  if (aarch64_bits(w, 20, 16) != 31 || aarch64_bits(w, 15, 10) != 0 || (w & 31) != 0)
    AARCH64_UNALLOCATED();
  // Read before the link register is saved, because the target may be register 30 itself. In BLR
  // X30 a later read would yield the return address instead of the callee.
  uint64_t target = aarch64_gr_read_u64(cpu, aarch64_bits(w, 9, 5), AARCH64_NO_SP);
  switch (aarch64_bits(w, 24, 21)) {
  case 0:
    AARCH64_DECODE_TRACE();
    aarch64_next_pc_write(cpu, target);
    return;
  case 1:
    aarch64_lr_save(cpu);
    aarch64_next_pc_write(cpu, target);
    if (aarch64_trace_on(cpu, TRACE_BRANCH_IDX)) [[unlikely]]
      trace_call(cpu, target);
    return;
  // RET differs from BR only in its trace: neither changes register 30.
  case 2:
    aarch64_next_pc_write(cpu, target);
    if (aarch64_trace_on(cpu, TRACE_BRANCH_IDX)) [[unlikely]]
      trace_return(cpu);
    return;
  default:
    AARCH64_UNALLOCATED();
  }
}

// Does not return, which lets callers end a path with it and no return statement. The reported
// address is that of the current instruction, as pc has not yet been advanced.
[[noreturn]] void halt_here(sim_processor *cpu, sim_run_status_code status, int signal) {
  sim_halt(aarch64_cpu_state(cpu), cpu, nullptr, (uint32_t)aarch64_pc_read(cpu), status,
           signal);
}

void exception_generation(sim_processor *cpu, uint32_t w) {
  if (aarch64_bits(w, 31, 26) != 0x35)
    AARCH64_UNIMPLEMENTED();
  if (aarch64_bits(w, 4, 2) != 0)
    AARCH64_UNALLOCATED();
  unsigned opc = aarch64_bits(w, 23, 21), ll = w & 3, imm16 = aarch64_bits(w, 20, 5);
  if (opc == 1 && ll == 0) {
    if (aarch64_trace_on(cpu, TRACE_EVENTS_IDX))
      aarch64_trace_printf(cpu, TRACE_EVENTS_IDX, " BRK [0x%x]", imm16);
    // BRK ends the run with W0 as the exit code, read as signed: 0xFFFFFFFF is passed on as -1.
    halt_here(cpu, SIM_RUN_EXITED, aarch64_gr_read_s32(cpu, 0, AARCH64_NO_SP));
  }
  if (opc == 2 && ll == 0) {
    AARCH64_DECODE_TRACE();
    // HLT with 0xF000 is the semihosting request. It returns normally, so the program continues at
    // next_pc; any other immediate stops the run with a trap signal.
    if (imm16 == 0xF000) {
      aarch64_semihosting_call(cpu);
      return;
    }
    if (aarch64_trace_on(cpu, TRACE_SYSCALL_IDX))
      aarch64_trace_printf(cpu, TRACE_SYSCALL_IDX, " HLT [0x%x]", imm16);
    halt_here(cpu, SIM_RUN_STOPPED, SIMSIG_TRAP);
  }
  // These opc values belong to the SVC, HVC and SMC group and to DCPS, which are reported as
  // unimplemented rather than as invalid encodings.
  if (opc == 0 || opc == 5)
    AARCH64_UNIMPLEMENTED();
  AARCH64_UNALLOCATED();
}

// The flags as the architecture holds them in NZCV: bits 31:28.
inline uint64_t nzcv_to_register(uint32_t flags) { return (uint64_t)flags << 28; }
// Bits below 28 are dropped: 0x60000000 gives 6, which is Z and C set.
inline uint32_t nzcv_from_register(uint32_t value) { return (value >> 28) & 0xF; }

void system_instruction(sim_processor *cpu, uint32_t w) {
  if (aarch64_bits(w, 23, 22) != 0)
    AARCH64_UNALLOCATED();
  // Set for transfers into a general register (MRS), clear for writes and operations without a
  // result.
  bool l = aarch64_bit(w, 21);
  unsigned op0 = aarch64_bits(w, 20, 19), op1 = aarch64_bits(w, 18, 16);
  unsigned crn = aarch64_bits(w, 15, 12), crm = aarch64_bits(w, 11, 8);
  unsigned op2 = aarch64_bits(w, 7, 5), rt = w & 31;

  if (!l && op0 == 0 && op1 == 3 && crn == 2) {
    // Hints.
    if (rt != 31)
      AARCH64_UNIMPLEMENTED();
    // NOP and the remaining hints pass this test and have no effect beyond the decode trace.
    if (crm == 0 && op2 >= 1 && op2 <= 5)
      AARCH64_UNIMPLEMENTED();  // YIELD, WFE, WFI, SEV, SEVL
    AARCH64_DECODE_TRACE();
    return;
  }
  if (!l && op0 == 0 && op1 == 3 && crn == 3) {
    // Barriers; CLREX too, as no exclusive monitor is kept.
    switch (op2) {
    case 2:
    case 4:
    case 5:
    case 6:
      AARCH64_DECODE_TRACE();
      return;
    default:
      AARCH64_UNALLOCATED();
    }
  }
  if (!l && op0 == 1 && op1 == 3 && crn == 7)
    return;  // EL0 cache maintenance
  if (l && op0 == 3 && op1 == 3 && (crn == 0 || crn == 4 || crn == 13)) {
    // Each branch below either assigns this or ends in a report that does not return, so the
    // register write never sees it unset.
    uint64_t value;
    if (crn == 0 && crm == 0 && op2 == 7)
      value = 16;  // DCZID_EL0: DC ZVA prohibited
    else if (crn == 0 && crm == 0 && op2 == 1)
      value = 0x80008000;  // CTR_EL0
    else if (crn == 13 && crm == 0 && op2 == 2)
      value = aarch64_thread_pointer_read(cpu);
    else if (crm == 4 && op2 == 0)
      value = aarch64_fpcr_read(cpu);
    else if (crm == 4 && op2 == 1)
      value = aarch64_fpsr_read(cpu);
    else if (crm == 2 && op2 == 0)
      value = nzcv_to_register(aarch64_cpsr_read(cpu));
    else
      AARCH64_UNIMPLEMENTED();
    AARCH64_DECODE_TRACE();
    // With rt 31 the value is discarded, as the destination is then the zero register.
    aarch64_gr_write_u64(cpu, rt, AARCH64_NO_SP, value);
    return;
  }
  if (!l && (op0 == 2 || op0 == 3)) {
    // Only the low 32 bits of the source take part, enough for FPCR, FPSR and the flags in bits
    // 31:28.
    uint32_t value = aarch64_gr_read_u32(cpu, rt, AARCH64_NO_SP);
    if (op1 == 3 && crm == 4 && op2 == 0) {
      AARCH64_DECODE_TRACE();
      aarch64_fpcr_write(cpu, value);
    } else if (op1 == 3 && crm == 4 && op2 == 1) {
      AARCH64_DECODE_TRACE();
      aarch64_fpsr_write(cpu, value);
    } else if (op1 == 3 && crm == 2 && op2 == 0) {
      AARCH64_DECODE_TRACE();
      aarch64_cpsr_write(cpu, nzcv_from_register(value));
    } else {
      AARCH64_UNIMPLEMENTED();
    }
    return;
  }
  if (!l && op0 == 0 && crn == 4) {
    // MSR (immediate).
    if (rt != 31)
      AARCH64_UNIMPLEMENTED();
    // These are SPSel, DAIFSet and DAIFClr: real PSTATE fields, hence unimplemented, while the
    // other combinations are reported as unallocated.
    if ((op1 == 0 && op2 == 5) || (op1 == 3 && (op2 == 6 || op2 == 7)))
      AARCH64_UNIMPLEMENTED();
    AARCH64_UNALLOCATED();
  }
  // Reached by system operations and register reads that matched none of the groups above.
  AARCH64_UNIMPLEMENTED();
}

void no_branch_class(sim_processor *cpu, uint32_t) { AARCH64_UNALLOCATED(); }

}  // namespace

// Chooses a routine without running it. It looks only at bits 31:29, 25 and 24, all within the top
// 12 bits, so one answer holds for all words that share a handler-table entry.
aarch64_handler AARCH64_VARIANT_NAME(aarch64_branch_system_handler)(uint32_t w) {
  switch (aarch64_bits(w, 31, 29)) {
  case 0: return branch_immediate<false>;
  case 4: return branch_immediate<true>;
  case 1:
  case 5:
    // Bit 25 separates test-bit from compare branches. For the latter, bits 31 and 24 become
    // template arguments, so width and sense are settled here and not on each execution.
    if (aarch64_bit(w, 25))
      return test_branch;
    if (aarch64_bit(w, 31))
      return aarch64_bit(w, 24) ? compare_branch<true, true> : compare_branch<true, false>;
    return aarch64_bit(w, 24) ? compare_branch<false, true> : compare_branch<false, false>;
  case 2:
    if (aarch64_bit(w, 25))
      return no_branch_class;
    return aarch64_bit(w, 24) ? conditional_branch_reserved : conditional_branch;
  case 6:
    if (aarch64_bit(w, 25))
      return branch_register;
    return aarch64_bit(w, 24) ? system_instruction : exception_generation;
  default: return no_branch_class;
  }
}

#ifndef AARCH64_UNTRACED
// Selects afresh from the word stored in the processor state and runs the result at once, without
// using the handler table.
void aarch64_execute_branch_system(sim_processor *cpu) {
  uint32_t w = aarch64_instr(cpu);
  aarch64_branch_system_handler(w)(cpu, w);
}
#endif
