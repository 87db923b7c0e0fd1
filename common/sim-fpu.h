// Software floating point over an unpacked form of IEEE 754 single and
// double values: a 64-bit fraction with its leading 1 at bit 60, guard bits
// below the target precision and a sticky bit 0.  Operations return the
// exceptions they raised as a sim_fpu_status bit set; results are exact
// within the fraction and the caller rounds them with sim_fpu_round_32 or
// sim_fpu_round_64.
#ifndef COMMON_SIM_FPU_H
#define COMMON_SIM_FPU_H

#include <cstdint>

enum sim_fpu_class : int32_t {
  sim_fpu_class_zero = 0,
  sim_fpu_class_snan = 1,
  sim_fpu_class_qnan = 2,
  sim_fpu_class_number = 3,
  sim_fpu_class_denorm = 4,
  sim_fpu_class_infinity = 5,
};

struct sim_fpu {
  int32_t class_;     // sim_fpu_class
  int32_t sign;       // 1 negative
  uint64_t fraction;  // leading 1 at bit 60 for numbers
  int32_t exponent;   // unbiased exponent of the leading 1
};

inline constexpr uint64_t SIM_FPU_IMPLICIT_1 = uint64_t(1) << 60;
inline constexpr uint64_t SIM_FPU_IMPLICIT_2 = uint64_t(1) << 61;
inline constexpr uint64_t SIM_FPU_IMPLICIT_4 = uint64_t(1) << 62;

enum sim_fpu_status : int {
  sim_fpu_status_invalid_snan = 0x1,
  sim_fpu_status_invalid_qnan = 0x2,
  sim_fpu_status_invalid_isi = 0x4,
  sim_fpu_status_invalid_idi = 0x8,
  sim_fpu_status_invalid_zdz = 0x10,
  sim_fpu_status_invalid_imz = 0x20,
  sim_fpu_status_invalid_cvi = 0x40,
  sim_fpu_status_invalid_div0 = 0x80,
  sim_fpu_status_invalid_cmp = 0x100,
  sim_fpu_status_invalid_sqrt = 0x200,
  sim_fpu_status_invalid_irx = 0x400,
  sim_fpu_status_rounded = 0x800,
  sim_fpu_status_inexact = 0x1000,
  sim_fpu_status_overflow = 0x2000,
  sim_fpu_status_underflow = 0x4000,
  sim_fpu_status_denorm = 0x8000,
};

enum sim_fpu_round : int {
  sim_fpu_round_default = 0,
  sim_fpu_round_near = 1,
  sim_fpu_round_zero = 2,
  sim_fpu_round_up = 3,
  sim_fpu_round_down = 4,
};

enum sim_fpu_denorm : int {
  sim_fpu_denorm_default = 0,
  sim_fpu_denorm_underflow_inexact = 1,
  sim_fpu_denorm_zero = 2,
};

extern const sim_fpu sim_fpu_qnan;
extern const sim_fpu sim_fpu_one;

// 0: a set top fraction bit marks a quiet NaN; 1: a signalling one.
extern int sim_fpu_quiet_nan_inverted;
int sim_fpu_is_ieee754_2008();
int sim_fpu_is_ieee754_1985();
void sim_fpu_set_ieee754_2008(int on);

// Unpacking and packing.
void sim_fpu_32to(sim_fpu* f, uint32_t s);
void sim_fpu_64to(sim_fpu* f, uint64_t s);
void sim_fpu_232to(sim_fpu* f, uint32_t high, uint32_t low);
uint32_t sim_fpu_to32(uint32_t* s, const sim_fpu* f);
uint64_t sim_fpu_to64(uint64_t* s, const sim_fpu* f);
void sim_fpu_to232(uint32_t* high, uint32_t* low, const sim_fpu* f);

void sim_fpu_fractionto(sim_fpu* f, int sign, int exponent, uint64_t fraction, int precision);
uint64_t sim_fpu_tofraction(const sim_fpu* f, int precision);

// Rounding to a target precision.
int sim_fpu_round_32(sim_fpu* f, sim_fpu_round round, sim_fpu_denorm denorm);
int sim_fpu_round_64(sim_fpu* f, sim_fpu_round round, sim_fpu_denorm denorm);
int sim_fpu_round_fraction(sim_fpu* f, int position, sim_fpu_round round);

// Integer conversions.
// From integers: exact, with a sticky bit 0 for what does not fit.
int sim_fpu_i32to(sim_fpu* f, int32_t i);
int sim_fpu_u32to(sim_fpu* f, uint32_t u);
int sim_fpu_i64to(sim_fpu* f, int64_t i);
int sim_fpu_u64to(sim_fpu* f, uint64_t u);
// To integers: truncated toward zero, saturating with CVI.
int sim_fpu_to32i(int32_t* i, const sim_fpu* f, sim_fpu_round round);
int sim_fpu_to64i(int64_t* i, const sim_fpu* f, sim_fpu_round round);
int sim_fpu_to32u(uint32_t* u, const sim_fpu* f);
int sim_fpu_to64u(uint64_t* u, const sim_fpu* f);

// Host doubles.
double sim_fpu_2d(const sim_fpu* f);
void sim_fpu_d2(sim_fpu* f, double d);

// Arithmetic (common/sim-fpu-arith.cc).
int sim_fpu_add(sim_fpu* f, const sim_fpu* l, const sim_fpu* r);
int sim_fpu_sub(sim_fpu* f, const sim_fpu* l, const sim_fpu* r);
int sim_fpu_mul(sim_fpu* f, const sim_fpu* l, const sim_fpu* r);
int sim_fpu_div(sim_fpu* f, const sim_fpu* l, const sim_fpu* r);
int sim_fpu_rem(sim_fpu* f, const sim_fpu* l, const sim_fpu* r);
int sim_fpu_max(sim_fpu* f, const sim_fpu* l, const sim_fpu* r);
int sim_fpu_min(sim_fpu* f, const sim_fpu* l, const sim_fpu* r);
int sim_fpu_op_nan(sim_fpu* f, const sim_fpu* l, const sim_fpu* r);
int sim_fpu_minmax_nan(sim_fpu* f, const sim_fpu* l, const sim_fpu* r);
int sim_fpu_neg(sim_fpu* f, const sim_fpu* r);
int sim_fpu_abs(sim_fpu* f, const sim_fpu* r);
int sim_fpu_inv(sim_fpu* f, const sim_fpu* r);
int sim_fpu_sqrt(sim_fpu* f, const sim_fpu* r);

// Classes and fields.
int sim_fpu_is_snan(const sim_fpu* f);
int sim_fpu_is_qnan(const sim_fpu* f);
int sim_fpu_is_nan(const sim_fpu* f);
int sim_fpu_is_infinity(const sim_fpu* f);
int sim_fpu_is_zero(const sim_fpu* f);
int sim_fpu_is_number(const sim_fpu* f);
int sim_fpu_is_denorm(const sim_fpu* f);
int sim_fpu_sign(const sim_fpu* f);
int sim_fpu_exp(const sim_fpu* f);
uint64_t sim_fpu_fraction(const sim_fpu* f);
uint64_t sim_fpu_guard(const sim_fpu* f, int is_double);

// Class codes of sim_fpu_is.
enum {
  SIM_FPU_IS_SNAN = 1,
  SIM_FPU_IS_QNAN = 2,
  SIM_FPU_IS_NINF = 3,
  SIM_FPU_IS_PINF = 4,
  SIM_FPU_IS_NNUMBER = 5,
  SIM_FPU_IS_PNUMBER = 6,
  SIM_FPU_IS_NDENORM = 7,
  SIM_FPU_IS_PDENORM = 8,
  SIM_FPU_IS_NZERO = 9,
  SIM_FPU_IS_PZERO = 10,
};
int sim_fpu_is(const sim_fpu* f);
int sim_fpu_classify(const sim_fpu* f);
int sim_fpu_cmp(const sim_fpu* l, const sim_fpu* r);

// Comparisons: boolean forms, and status forms that also report NaNs.
int sim_fpu_is_lt(const sim_fpu* l, const sim_fpu* r);
int sim_fpu_is_le(const sim_fpu* l, const sim_fpu* r);
int sim_fpu_is_eq(const sim_fpu* l, const sim_fpu* r);
int sim_fpu_is_ne(const sim_fpu* l, const sim_fpu* r);
int sim_fpu_is_ge(const sim_fpu* l, const sim_fpu* r);
int sim_fpu_is_gt(const sim_fpu* l, const sim_fpu* r);
int sim_fpu_is_un(const sim_fpu* l, const sim_fpu* r);
int sim_fpu_is_or(const sim_fpu* l, const sim_fpu* r);
int sim_fpu_lt(int* is, const sim_fpu* l, const sim_fpu* r);
int sim_fpu_le(int* is, const sim_fpu* l, const sim_fpu* r);
int sim_fpu_eq(int* is, const sim_fpu* l, const sim_fpu* r);
int sim_fpu_ne(int* is, const sim_fpu* l, const sim_fpu* r);
int sim_fpu_ge(int* is, const sim_fpu* l, const sim_fpu* r);
int sim_fpu_gt(int* is, const sim_fpu* l, const sim_fpu* r);
int sim_fpu_un(int* is, const sim_fpu* l, const sim_fpu* r);
int sim_fpu_or(int* is, const sim_fpu* l, const sim_fpu* r);

// Text forms through the caller's printer.
using sim_fpu_print_func = void (*)(void* arg, const char* format, ...);
void sim_fpu_print_fpu(const sim_fpu* f, sim_fpu_print_func print, void* arg);
void sim_fpu_printn_fpu(const sim_fpu* f, sim_fpu_print_func print, int digits, void* arg);
void sim_fpu_print_status(int status, sim_fpu_print_func print, void* arg);

#endif
