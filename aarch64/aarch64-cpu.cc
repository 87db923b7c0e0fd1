// Register accessors of the AArch64 model: the trace writers and the
// accessors that are too rare to be worth inlining.
#include "aarch64/aarch64-cpu.h"
#include "aarch64/aarch64-fp-rules.h"

#include <cmath>
#include <cstring>

// Performs the less frequent register updates and prints the register trace. A typical update
// finds the state through aarch64_regs, compares the old contents with the new when register
// tracing is on, prints a line if they differ and then stores. The store comes last because the
// message takes the old value from the state. The trace writers called by the header's inline
// accessors make no flag test, as those accessors have already made it. This table turns a 4-bit
// flags value into text, with N as 8, Z as 4, C as 2 and V as 1.
const char *const aarch64_nzcv_names[16] = {
    "----", "---V", "--C-", "--CV", "-Z--", "-Z-V", "-ZC-", "-ZCV",
    "N---", "N--V", "N-C-", "N-CV", "NZ--", "NZ-V", "NZC-", "NZCV"};

// Picks up a variable named cpu from the surrounding function, and leaves the test of the trace
// flag to the code that uses it.
#define REG_TRACE(...) aarch64_trace_printf(cpu, TRACE_REGISTER_IDX, __VA_ARGS__)

// The old value is passed in, so the caller must take it before storing. Writing the value already
// held prints nothing.
void aarch64_trace_gr_u64(sim_processor *cpu, unsigned index, uint64_t old_value,
                          uint64_t value) {
  if (old_value != value)
    REG_TRACE("GR[%2d] changes from %16lx to %16lx", (int)index,
              (unsigned long)old_value, (unsigned long)value);
}

// Works on 32-bit views: the caller truncates the old register to its low word before the
// comparison.
void aarch64_trace_gr_u32(sim_processor *cpu, unsigned index, uint32_t old_value,
                          uint32_t value) {
  if (old_value != value)
    REG_TRACE("GR[%2d] changes from %8x to %8x", (int)index, old_value, value);
}

// Reports a write aimed at the zero register, which the accessor discards.
void aarch64_trace_gr_unchanged(sim_processor *cpu) { REG_TRACE("GR[31] NOT CHANGED!"); }

// Prints without comparing, since the caller has already filtered out the ordinary step of 4.
void aarch64_trace_next_pc(sim_processor *cpu, uint64_t old_value, uint64_t value) {
  REG_TRACE("NextPC changes from %16lx to %16lx", (unsigned long)old_value,
            (unsigned long)value);
}

void aarch64_trace_lr(sim_processor *cpu, uint64_t old_value, uint64_t value) {
  REG_TRACE("LR    changes from %16lx to %16lx", (unsigned long)old_value,
            (unsigned long)value);
}

// Unlike the other register traces, this one also prints when nothing changes, so a flag-setting
// instruction stays visible. The caller passes its value unmasked, so the indexes are masked here
// to stay within the 16 names: 0x16 is shown as entry 6, -ZC-.
void aarch64_trace_cpsr(sim_processor *cpu, uint32_t old_value, uint32_t value) {
  if (value == old_value)
    REG_TRACE("CPSR stays at %s", aarch64_nzcv_names[value & 0xF]);
  else
    REG_TRACE("CPSR changes from %s to %s", aarch64_nzcv_names[old_value & 0xF],
              aarch64_nzcv_names[value & 0xF]);
}

// Shared tail of the three partial flag updates below. It indexes the name table without masking,
// so value must already lie in 0 to 15; each caller ensures this by limiting its mask to four bits
// and starting from the stored flags.
static void cpsr_store_traced(sim_processor *cpu, uint32_t value) {
  aarch64_register_state *s = aarch64_regs(cpu);
  if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX) && value != s->cpsr)
    REG_TRACE("CPSR changes from %s to %s", aarch64_nzcv_names[s->cpsr],
              aarch64_nzcv_names[value]);
  s->cpsr = value;
}

void aarch64_cpsr_set_under_mask(sim_processor *cpu, uint32_t mask, uint32_t value) {
  uint32_t cpsr = aarch64_regs(cpu)->cpsr;
  // Flags outside the mask survive and those inside are taken from value. With flags 1010, mask
  // 0110 and value 0100, 1000 is kept and 0100 added, giving 1100 (NZ--).
  cpsr_store_traced(cpu, (cpsr & ~(mask & 0xF)) | (value & mask & 0xF));
}

void aarch64_cpsr_set_bits(sim_processor *cpu, uint32_t mask) {
  cpsr_store_traced(cpu, aarch64_regs(cpu)->cpsr | (mask & 0xF));
}

void aarch64_cpsr_clear_bits(sim_processor *cpu, uint32_t mask) {
  // Inverting the masked value keeps every flag not named: 0110 with mask 0010 becomes 0100.
  cpsr_store_traced(cpu, aarch64_regs(cpu)->cpsr & ~(mask & 0xF));
}

void aarch64_fpsr_write(sim_processor *cpu, uint32_t value) {
  aarch64_register_state *s = aarch64_regs(cpu);
  if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX) && value != s->fpsr)
    REG_TRACE("FPSR changes from %x to %x", s->fpsr, value);
  // Masking on store means that later reads cannot return bits outside AARCH64_FPSR_MASK.
  s->fpsr = value & AARCH64_FPSR_MASK;
}

void aarch64_fpsr_set_under_mask(sim_processor *cpu, uint32_t mask, uint32_t value) {
  aarch64_register_state *s = aarch64_regs(cpu);
  // Narrowing the mask first leaves bits outside AARCH64_FPSR_MASK untouched even if the caller
  // names them.
  uint32_t m = mask & AARCH64_FPSR_MASK;
  uint32_t updated = (s->fpsr & ~m) | (value & m);
  if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX) && updated != s->fpsr)
    REG_TRACE("FPSR changes from %x to %x", s->fpsr, updated);
  s->fpsr = updated;
}

void aarch64_fpcr_write(sim_processor *cpu, uint32_t value) {
  aarch64_register_state *s = aarch64_regs(cpu);
  if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX) && value != s->fpcr)
    REG_TRACE("FPCR changes from %x to %x", s->fpcr, value);
  // The whole word is kept, with no mask applied as there is for FPSR.
  s->fpcr = value;
}

// ---- scalar views ----------------------------------------------------------

static uint32_t float_bits(float f) {
  // Copying the bytes preserves the bit pattern without breaking the aliasing rules; a cast would
  // convert the number instead. 1.0f yields 0x3F800000, not 1.
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
static uint64_t double_bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

// Half-word 0 holds an IEEE binary16 value; every binary16 value is
// exact as a single.
float aarch64_fr_read_half(sim_processor *cpu, unsigned index) {
  return (float)aarch64_half_to_double(aarch64_regs(cpu)->vr[index].u16[0]);
}

void aarch64_fr_write_float(sim_processor *cpu, unsigned index, float value) {
  aarch64_vector_register &v = aarch64_regs(cpu)->vr[index];
  float old_value = v.f32[0];
  // Zero and minus zero compare equal, so the sign is tested separately to report that change. A
  // NaN compares unequal even to itself, so writing one is reported each time.
  if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX) &&
      (old_value != value || std::signbit(old_value) != std::signbit(value)))
    REG_TRACE("FR[%d].s changes from %f to %f [hex: %0lx]", (int)index, (double)old_value,
              (double)value, (unsigned long)float_bits(value));
  // Only element 0 changes; the other three singles keep their contents.
  v.f32[0] = value;
}

void aarch64_fr_write_double(sim_processor *cpu, unsigned index, double value) {
  aarch64_vector_register &v = aarch64_regs(cpu)->vr[index];
  double old_value = v.f64[0];
  if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX) &&
      (old_value != value || std::signbit(old_value) != std::signbit(value)))
    REG_TRACE("FR[%d].d changes from %f to %f [hex: %0lx]", (int)index, old_value, value,
              (unsigned long)double_bits(value));
  // The upper double, f64[1], is left as it was.
  v.f64[0] = value;
}

void aarch64_fr_write_u128(sim_processor *cpu, unsigned index, uint64_t low, uint64_t high) {
  aarch64_vector_register &v = aarch64_regs(cpu)->vr[index];
  // Either half differing is enough for a report, which shows both halves, low first.
  if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX) && (v.u64[0] != low || v.u64[1] != high))
    REG_TRACE("FR[%d].q changes from [%0lx %0lx] to [%0lx %0lx] ", (int)index,
              (unsigned long)v.u64[0], (unsigned long)v.u64[1], (unsigned long)low,
              (unsigned long)high);
  v.u64[0] = low;
  v.u64[1] = high;
}

// The single rounded to binary16, to nearest even.
void aarch64_fr_write_half(sim_processor *cpu, unsigned index, float value) {
  aarch64_vector_register &v = aarch64_regs(cpu)->vr[index];
  // Widening a single to double is exact, so the value is rounded once, inside the conversion. 1.0
  // is stored as 0x3C00.
  v.u16[0] = aarch64_double_to_half((double)value);
  // Clears the neighbouring half-word, so the first 32 bits of the register hold nothing but the
  // result.
  v.u16[1] = 0;
}

// ---- lane views --------------------------------------------------------------

void aarch64_bad_lane(sim_processor *cpu, unsigned lane) {
  // Prints the lane number while it is still known; the halt that follows reports only the address
  // and a bus-error signal.
  if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX))
    REG_TRACE("Internal SIM error: invalid element number: %d ", (int)lane);
  sim_halt(aarch64_cpu_state(cpu), cpu, nullptr, (uint32_t)aarch64_regs(cpu)->pc,
           SIM_RUN_STOPPED, SIMSIG_BUS);
}

// Generates one checked lane store. The range test comes before any access to the lane, and
// aarch64_bad_lane does not return, so an invalid lane never reaches the array. FIELD selects the
// view of the register with elements of TYPE, and PRINT_TYPE must match the conversions in FORMAT.
#define LANE_SETTER(SUFFIX, TYPE, FIELD, LANES, FORMAT, PRINT_TYPE)                    \
  void aarch64_vr_write_##SUFFIX(sim_processor *cpu, unsigned index, unsigned lane,     \
                                 TYPE value) {                                          \
    if (lane >= LANES) [[unlikely]]                                                     \
      aarch64_bad_lane(cpu, lane);                                                      \
    aarch64_vector_register &v = aarch64_regs(cpu)->vr[index];                          \
    if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX) && v.FIELD[lane] != value)            \
      REG_TRACE(FORMAT, (int)index, (int)lane, (PRINT_TYPE)v.FIELD[lane],               \
                (PRINT_TYPE)value);                                                     \
    v.FIELD[lane] = value;                                                              \
  }

// Each lane count times the element size gives 16 bytes. Lower-case letters in the messages mark
// unsigned views, upper-case ones signed or floating views. Signed bytes are widened to int for
// printing, so -1 appears as ffffffff where the unsigned view shows ff.
LANE_SETTER(u64, uint64_t, u64, 2, "VR[%2d].v [%d] changes from %16lx to %16lx", unsigned long)
LANE_SETTER(u32, uint32_t, u32, 4, "VR[%2d].w [%d] changes from %8x to %8x", unsigned)
LANE_SETTER(u16, uint16_t, u16, 8, "VR[%2d].h [%d] changes from %4x to %4x", unsigned)
LANE_SETTER(u8, uint8_t, u8, 16, "VR[%2d].b [%d] changes from %x to %x", unsigned)
LANE_SETTER(s64, int64_t, s64, 2, "VR[%2d].V [%d] changes from %16lx to %16lx", long)
LANE_SETTER(s32, int32_t, s32, 4, "VR[%2d].W [%d] changes from %8x to %8x", int)
LANE_SETTER(s16, int16_t, s16, 8, "VR[%2d].H [%d] changes from %4x to %4x", int)
LANE_SETTER(s8, int8_t, s8, 16, "VR[%2d].B [%d] changes from %x to %x", int)
LANE_SETTER(float, float, f32, 4, "VR[%2d].S [%d] changes from %f to %f", double)
LANE_SETTER(double, double, f64, 2, "VR[%2d].D [%d] changes from %f to %f", double)
#undef LANE_SETTER
