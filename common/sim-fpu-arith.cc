// Software floating point, second half: addition, subtraction,
// multiplication, division, remainder, maximum and minimum, negation,
// absolute value, reciprocal, square root and comparisons on unpacked
// values.  Results keep a sticky bit 0 so that the caller's rounding is
// correct in every mode.
#include <cstdint>

#include "common/sim-basics.h"
#include "common/sim-fpu.h"

namespace {

// Works on values already split into class, sign, exponent and a fraction whose leading one sits
// at bit 60, so a number equals fraction / 2^60 times 2^exponent. The arithmetic functions settle
// NaNs, infinities and zeros before they reach integer arithmetic on two finite nonzero fractions
// in [IMPLICIT_1, IMPLICIT_2). They return status bits and leave a normalised result that is not
// yet rounded to single or double. Subtraction shares the addition path, reciprocal and remainder
// build on division, and ordering tests go through host doubles. Some NaN rules depend on the
// process-wide IEEE 754 mode.
constexpr int NR_FRAC_GUARD = 60;
constexpr uint64_t IMPLICIT_1 = SIM_FPU_IMPLICIT_1;
constexpr uint64_t IMPLICIT_2 = SIM_FPU_IMPLICIT_2;
constexpr uint64_t IMPLICIT_4 = SIM_FPU_IMPLICIT_4;

[[noreturn]] void check_failed(const char* text) {
  sim_assertion_failed(nullptr, __FILE__, __LINE__, text);
}

// Serves zeros and infinities, which carry no fraction or exponent; both fields are cleared so
// that no stale digits stay in the result.
void set_class(sim_fpu* f, int cls, int sign) {
  f->class_ = cls;
  f->sign = sign;
  f->fraction = 0;
  f->exponent = 0;
}

// Changes the class alone, so sign and payload of the signalling NaN are kept. The quiet bit
// pattern follows from the class when the value is packed.
int quieted(sim_fpu* f, const sim_fpu* nan) {
  *f = *nan;
  f->class_ = sim_fpu_class_qnan;
  return sim_fpu_status_invalid_snan;
}

int invalid(sim_fpu* f, int status) {
  *f = sim_fpu_qnan;
  return status;
}

// Shifts a fraction right, folding the lost bits into bit 0.
uint64_t shift_sticky(uint64_t fraction, int shift, int* status) {
  if (shift <= 0) return fraction;
  // Shifting a 64-bit value by 64 or more is undefined in C++, so the whole fraction collapses to
  // the sticky bit here.
  if (shift >= 64) {
    *status |= sim_fpu_status_inexact;
    return 1;
  }
  // With fraction 0b1011 and shift 2, the lost bits are 0b11, the shifted value is 0b10 and the
  // sticky bit makes the result 0b11.
  uint64_t lost = fraction & ((uint64_t(1) << shift) - 1);
  fraction >>= shift;
  if (lost != 0) {
    fraction |= 1;
    *status |= sim_fpu_status_inexact;
  }
  return fraction;
}

// Addition with the right operand's sign given separately (subtraction
// inverts it).
int add_signed(sim_fpu* f, const sim_fpu* l, const sim_fpu* r, int rsign) {
  if (sim_fpu_is_nan(l) || sim_fpu_is_nan(r)) return sim_fpu_op_nan(f, l, r);
  if (sim_fpu_is_infinity(l)) {
    // Infinities of opposite effective sign have no sum. With equal signs, or a finite r, the
    // answer is l.
    if (sim_fpu_is_infinity(r) && l->sign != rsign)
      return invalid(f, sim_fpu_status_invalid_isi);
    *f = *l;
    return 0;
  }
  if (sim_fpu_is_infinity(r)) {
    *f = *r;
    // The copy brought r's own sign, which does not fit a subtraction: 1 - (+inf) has to give
    // -inf.
    f->sign = rsign;
    return 0;
  }
  if (sim_fpu_is_zero(l)) {
    if (sim_fpu_is_zero(r)) {
      // The sum of two zeros is negative when both are: -0 + -0 gives -0, while +0 - +0 arrives
      // with rsign 1 and gives +0.
      set_class(f, sim_fpu_class_zero, l->sign & rsign);
      return 0;
    }
    *f = *r;
    f->sign = rsign;
    return 0;
  }
  if (sim_fpu_is_zero(r)) {
    *f = *l;
    return 0;
  }
  int status = 0;
  int shift = l->exponent - r->exponent;
  uint64_t lfrac = l->fraction;
  uint64_t rfrac = r->fraction;
  int exponent;
  // An operand 2^60 times smaller than the other only counts as a sticky
  // bit; keeping it lets directed rounding see which side the sum lies on.
  if (shift > 0) {
    rfrac = shift_sticky(rfrac, shift >= NR_FRAC_GUARD ? 64 : shift, &status);
    exponent = l->exponent;
  } else {
    lfrac = shift_sticky(lfrac, -shift >= NR_FRAC_GUARD ? 64 : -shift, &status);
    exponent = r->exponent;
  }
  // Both fractions are below 2^61, so the signed sum stays below 2^62 in magnitude and cannot
  // overflow.
  int64_t lsigned = l->sign ? -int64_t(lfrac) : int64_t(lfrac);
  int64_t rsigned = rsign ? -int64_t(rfrac) : int64_t(rfrac);
  int64_t sum = lsigned + rsigned;
  if (sum == 0) {
    set_class(f, sim_fpu_class_zero, 0);
    return 0;
  }
  // Both operands have been read by now, so f may be the same object as l or r.
  f->class_ = sim_fpu_class_number;
  f->sign = sum < 0;
  uint64_t fraction = sum < 0 ? uint64_t(0) - uint64_t(sum) : uint64_t(sum);
  // A carry needs one step right, with the dropped bit kept sticky: 1.5 + 1.5 gives fraction 3.0,
  // stored as 1.5 with exponent 1.
  if (fraction >= IMPLICIT_2) {
    fraction = (fraction >> 1) | (fraction & 1);
    exponent += 1;
  }
  // Cancellation can clear leading bits: 1.0 - 0.75 leaves 0.25, shifted left twice to 1.0 with
  // exponent -2. The loop ends because the sum is not zero.
  while (fraction < IMPLICIT_1) {
    fraction <<= 1;
    exponent -= 1;
  }
  f->fraction = fraction;
  f->exponent = exponent;
  return status;
}

// Magnitude order of two finite values: zero below every number.
bool right_is_larger(const sim_fpu* l, const sim_fpu* r) {
  // Equal magnitudes, two zeros included, count as the right being larger, so minmax picks r or l
  // on a tie by its take_larger flag.
  if (sim_fpu_is_zero(l)) return true;
  if (sim_fpu_is_zero(r)) return false;
  if (l->exponent != r->exponent) return l->exponent < r->exponent;
  return l->fraction <= r->fraction;
}

int minmax(sim_fpu* f, const sim_fpu* l, const sim_fpu* r, bool is_max) {
  if (sim_fpu_is_nan(l) || sim_fpu_is_nan(r)) return sim_fpu_minmax_nan(f, l, r);
  // The winning infinity: positive for the maximum, negative for the minimum.
  int win_sign = is_max ? 0 : 1;
  if (sim_fpu_is_infinity(l)) {
    *f = l->sign == win_sign ? *l : *r;
    return 0;
  }
  if (sim_fpu_is_infinity(r)) {
    *f = r->sign == win_sign ? *r : *l;
    return 0;
  }
  // With different signs the magnitudes do not matter. Zeros take part, so the maximum of +0 and
  // -0 is +0.
  if (l->sign != r->sign) {
    *f = l->sign == win_sign ? *l : *r;
    return 0;
  }
  // Among negative values the maximum is the smaller magnitude. For max(-3, -2) take_larger is
  // false and right_larger is false, so the two agree and r = -2 is chosen.
  bool take_larger = (l->sign == 0) == is_max;
  bool right_larger = right_is_larger(l, r);
  *f = take_larger == right_larger ? *r : *l;
  return 0;
}

// Packing rounds to double precision, so comparisons see that precision and treat +0 and -0 as
// equal. Callers filter out NaNs first.
double as_double(const sim_fpu* f) { return sim_fpu_2d(f); }

// Status form of a comparison: NaN operands report and answer `nan_answer`.
int compare(int* is, const sim_fpu* l, const sim_fpu* r,
            int (*test)(const sim_fpu*, const sim_fpu*), int nan_answer) {
  if (sim_fpu_is_snan(l)) {
    *is = nan_answer;
    return sim_fpu_status_invalid_snan;
  }
  if (sim_fpu_is_qnan(l) || sim_fpu_is_nan(r)) {
    *is = nan_answer;
    // A signalling NaN on either side outranks a quiet one, so swapping the operands does not
    // change the status.
    return sim_fpu_is_snan(r) ? sim_fpu_status_invalid_snan : sim_fpu_status_invalid_qnan;
  }
  *is = test(l, r);
  return 0;
}

}  // namespace

// Precedence is signalling l, signalling r, quiet l, quiet r. A signalling operand is quieted and
// reported; a quiet one passes through with status 0. Calling it without a NaN operand is an
// assertion failure.
int sim_fpu_op_nan(sim_fpu* f, const sim_fpu* l, const sim_fpu* r) {
  if (!(sim_fpu_is_nan(l) || sim_fpu_is_nan(r)))
    check_failed("sim_fpu_is_nan (l) || sim_fpu_is_nan (r)");
  if (sim_fpu_is_snan(l)) return quieted(f, l);
  if (sim_fpu_is_snan(r)) return quieted(f, r);
  *f = sim_fpu_is_qnan(l) ? *l : *r;
  return 0;
}

int sim_fpu_minmax_nan(sim_fpu* f, const sim_fpu* l, const sim_fpu* r) {
  if (sim_fpu_is_snan(l)) return quieted(f, l);
  if (sim_fpu_is_snan(r)) return quieted(f, r);
  // Under the 2008 rules a number beats a quiet NaN, so max(qNaN, 3) is 3; under the older rules
  // the quiet NaN is the result. Two quiet NaNs give a quiet NaN either way.
  if (sim_fpu_is_ieee754_2008())
    *f = sim_fpu_is_qnan(l) ? *r : *l;
  else
    *f = sim_fpu_is_qnan(l) ? *l : *r;
  return 0;
}

int sim_fpu_add(sim_fpu* f, const sim_fpu* l, const sim_fpu* r) {
  return add_signed(f, l, r, r->sign);
}

int sim_fpu_sub(sim_fpu* f, const sim_fpu* l, const sim_fpu* r) {
  if (sim_fpu_is_nan(l) || sim_fpu_is_nan(r)) return sim_fpu_op_nan(f, l, r);
  return add_signed(f, l, r, !r->sign);
}

int sim_fpu_mul(sim_fpu* f, const sim_fpu* l, const sim_fpu* r) {
  if (sim_fpu_is_nan(l) || sim_fpu_is_nan(r)) return sim_fpu_op_nan(f, l, r);
  int sign = l->sign ^ r->sign;
  if (sim_fpu_is_infinity(l) || sim_fpu_is_infinity(r)) {
    if (sim_fpu_is_zero(l) || sim_fpu_is_zero(r))
      return invalid(f, sim_fpu_status_invalid_imz);
    set_class(f, sim_fpu_class_infinity, sign);
    return 0;
  }
  if (sim_fpu_is_zero(l) || sim_fpu_is_zero(r)) {
    set_class(f, sim_fpu_class_zero, sign);
    return 0;
  }
  // Both fractions lie in [2^60, 2^61), so the product lies in [2^120, 2^122) and needs 128 bits.
  // The two checks on the high half restate these bounds.
  unsigned __int128 product = (unsigned __int128)l->fraction * r->fraction;
  uint64_t high = uint64_t(product >> 64);
  if (high < (uint64_t(1) << 56)) check_failed("high >= LSBIT64 ((NR_FRAC_GUARD * 2) - 64)");
  if (high >= (uint64_t(1) << 58))
    check_failed("high < LSBIT64 (((NR_FRAC_GUARD + 1) * 2) - 64)");
  // The high half is to have its leading one at bit 60, which is product bit 124, four above the
  // 2^120 that stands for 1.0. For 1.5 * 1.5 three shifts follow, so the exponent is 4 - 3 = 1 and
  // the fraction 1.125, which is 2.25.
  int exponent = l->exponent + r->exponent + 4;
  while ((uint64_t(product >> 64) & IMPLICIT_1) == 0) {
    product <<= 1;
    exponent -= 1;
  }
  f->class_ = sim_fpu_class_number;
  f->sign = sign;
  f->exponent = exponent;
  f->fraction = uint64_t(product >> 64);
  // The low half is dropped, so any bit left in it goes into the sticky bit and makes the result
  // inexact.
  if (uint64_t(product) != 0) {
    f->fraction |= 1;
    return sim_fpu_status_inexact;
  }
  return 0;
}

int sim_fpu_div(sim_fpu* f, const sim_fpu* l, const sim_fpu* r) {
  if (sim_fpu_is_nan(l) || sim_fpu_is_nan(r)) return sim_fpu_op_nan(f, l, r);
  int sign = l->sign ^ r->sign;
  if (sim_fpu_is_infinity(l)) {
    if (sim_fpu_is_infinity(r)) return invalid(f, sim_fpu_status_invalid_idi);
    set_class(f, sim_fpu_class_infinity, sign);
    return 0;
  }
  if (sim_fpu_is_zero(l)) {
    if (sim_fpu_is_zero(r)) return invalid(f, sim_fpu_status_invalid_zdz);
    set_class(f, sim_fpu_class_zero, sign);
    return 0;
  }
  if (sim_fpu_is_infinity(r)) {
    set_class(f, sim_fpu_class_zero, sign);
    return 0;
  }
  if (sim_fpu_is_zero(r)) {
    set_class(f, sim_fpu_class_infinity, sign);
    return sim_fpu_status_invalid_div0;
  }
  int exponent = l->exponent - r->exponent;
  uint64_t numerator = l->fraction;
  uint64_t denominator = r->fraction;
  // Doubling a smaller numerator puts the quotient in [1, 2). For 1 / 3 the fractions are 1.0 and
  // 1.5, so 2.0 / 1.5 = 1.333 with exponent -2.
  if (numerator < denominator) {
    numerator <<= 1;
    exponent -= 1;
  }
  numerator <<= 2;
  denominator <<= 2;
  uint64_t quotient = 0;
  // Long division, one quotient bit per pass from bit 62 down. Before each pass the numerator is
  // below twice the denominator, hence below 2^64, so the doubling at the end cannot overflow.
  for (uint64_t bit = uint64_t(1) << 62; bit != 0; bit >>= 1) {
    if (numerator >= denominator) {
      quotient |= bit;
      numerator -= denominator;
    }
    numerator <<= 1;
  }
  // Two extra quotient bits were developed; they fold into the sticky bit, as does a remainder
  // left over further down.
  uint64_t fraction = (quotient >> 2) | ((quotient & 3) != 0 ? 1 : 0);
  if (!(fraction >= IMPLICIT_1 && fraction < IMPLICIT_2))
    check_failed("f->fraction >= IMPLICIT_1 && f->fraction < IMPLICIT_2");
  f->class_ = sim_fpu_class_number;
  f->sign = sign;
  f->exponent = exponent;
  f->fraction = fraction;
  if (numerator != 0) {
    f->fraction |= 1;
    return sim_fpu_status_inexact;
  }
  return 0;
}

// Takes the remainder against the quotient rounded to the nearest integer, so it can be negative:
// for 5 and 3 the quotient 1.667 becomes 2 and the result is 5 - 6 = -1. On this finite path the
// inner statuses are dropped and 0 is returned.
int sim_fpu_rem(sim_fpu* f, const sim_fpu* l, const sim_fpu* r) {
  if (sim_fpu_is_nan(l) || sim_fpu_is_nan(r)) return sim_fpu_op_nan(f, l, r);
  if (sim_fpu_is_infinity(l)) return invalid(f, sim_fpu_status_invalid_irx);
  if (sim_fpu_is_zero(r)) return invalid(f, sim_fpu_status_invalid_div0);
  if (sim_fpu_is_zero(l) || sim_fpu_is_infinity(r)) {
    *f = *l;
    return 0;
  }
  sim_fpu q;
  sim_fpu_div(&q, l, r);
  // A quotient below one half rounds to 0, so l is already the remainder.
  if (q.exponent < -1) {
    *f = *l;
    return 0;
  }
  if (sim_fpu_is_number(&q) && q.exponent <= NR_FRAC_GUARD) {
    // The units bit of q sits at position 60 - exponent. A quotient of exactly 0.5 has position 61
    // and is a tie that goes to even 0, leaving a zero fraction, which must become class zero
    // before the multiplication.
    sim_fpu_round_fraction(&q, NR_FRAC_GUARD - q.exponent, sim_fpu_round_near);
    if (q.fraction == 0) set_class(&q, sim_fpu_class_zero, q.sign);
  }
  sim_fpu product;
  sim_fpu_mul(&product, &q, r);
  sim_fpu_sub(f, l, &product);
  return 0;
}

int sim_fpu_max(sim_fpu* f, const sim_fpu* l, const sim_fpu* r) {
  return minmax(f, l, r, true);
}
int sim_fpu_min(sim_fpu* f, const sim_fpu* l, const sim_fpu* r) {
  return minmax(f, l, r, false);
}

int sim_fpu_neg(sim_fpu* f, const sim_fpu* r) {
  if (sim_fpu_is_ieee754_2008() || !sim_fpu_is_snan(r)) {
    *f = *r;
    // A quiet NaN keeps its sign in both modes. A signalling one gets here under the 2008 rules,
    // where it is flipped without being quieted or reported.
    if (!sim_fpu_is_qnan(r)) f->sign = !r->sign;
    return 0;
  }
  return quieted(f, r);
}

int sim_fpu_abs(sim_fpu* f, const sim_fpu* r) {
  *f = *r;
  f->sign = 0;
  // Under the 2008 rules absolute value just clears the sign, even of a signalling NaN; the older
  // rules also quiet and report it.
  if (sim_fpu_is_ieee754_1985() && sim_fpu_is_snan(r)) {
    f->class_ = sim_fpu_class_qnan;
    return sim_fpu_status_invalid_snan;
  }
  return 0;
}

int sim_fpu_inv(sim_fpu* f, const sim_fpu* r) { return sim_fpu_div(f, &sim_fpu_one, r); }

int sim_fpu_sqrt(sim_fpu* f, const sim_fpu* r) {
  // Zero is handled before the sign tests, so the root of -0 is -0 and not an invalid operation.
  if (sim_fpu_is_zero(r)) {
    *f = *r;
    return 0;
  }
  if (sim_fpu_is_snan(r)) return invalid(f, sim_fpu_status_invalid_snan);
  if (sim_fpu_is_qnan(r)) return invalid(f, 0);
  if (sim_fpu_is_infinity(r)) {
    if (r->sign) return invalid(f, sim_fpu_status_invalid_sqrt);
    set_class(f, sim_fpu_class_infinity, 0);
    return 0;
  }
  if (r->sign) return invalid(f, sim_fpu_status_invalid_sqrt);
  // sqrt(y * 2^60) developed one bit at a time from bit 60.
  uint64_t y = r->fraction;
  // The exponent must be even to be halved, so an odd one lends a factor of 2 to y. For 2.0 the
  // exponent is 1, y becomes 2.0, the root 1.414 and the exponent 0.
  if (r->exponent & 1) y <<= 1;
  if (!(y >= IMPLICIT_1 && y < IMPLICIT_4)) check_failed("y >= IMPLICIT_1 && y < IMPLICIT_4");
  unsigned __int128 target = (unsigned __int128)y << NR_FRAC_GUARD;
  uint64_t q = 0;
  for (int bit = NR_FRAC_GUARD; bit >= 0; --bit) {
    uint64_t t = q | (uint64_t(1) << bit);
    // Keeps a bit if the square still fits, so q * q <= target holds throughout and q ends as the
    // root rounded down.
    if ((unsigned __int128)t * t <= target) q = t;
  }
  if (!(q >= IMPLICIT_1 && q < IMPLICIT_2)) check_failed("q >= IMPLICIT_1 && q < IMPLICIT_2");
  f->class_ = sim_fpu_class_number;
  f->sign = 0;
  // Rounds towards minus infinity for odd negatives, which matches the doubled y: for 0.5 the
  // exponent -1 stays -1 and 1.414 * 2^-1 = 0.707.
  f->exponent = r->exponent >> 1;
  f->fraction = q;
  if ((unsigned __int128)q * q != target) {
    f->fraction |= 1;
    return sim_fpu_status_inexact;
  }
  return 0;
}

int sim_fpu_is_lt(const sim_fpu* l, const sim_fpu* r) {
  if (sim_fpu_is_nan(l) || sim_fpu_is_nan(r)) return 0;
  return as_double(l) < as_double(r);
}
int sim_fpu_is_le(const sim_fpu* l, const sim_fpu* r) {
  if (sim_fpu_is_nan(l) || sim_fpu_is_nan(r)) return 0;
  return as_double(l) <= as_double(r);
}
int sim_fpu_is_eq(const sim_fpu* l, const sim_fpu* r) {
  if (sim_fpu_is_nan(l) || sim_fpu_is_nan(r)) return 0;
  return as_double(l) == as_double(r);
}
// Unordered operands are not equal.
int sim_fpu_is_ne(const sim_fpu* l, const sim_fpu* r) {
  if (sim_fpu_is_nan(l) || sim_fpu_is_nan(r)) return 1;
  return as_double(l) != as_double(r);
}
int sim_fpu_is_ge(const sim_fpu* l, const sim_fpu* r) { return sim_fpu_is_le(r, l); }
int sim_fpu_is_gt(const sim_fpu* l, const sim_fpu* r) { return sim_fpu_is_lt(r, l); }
int sim_fpu_is_un(const sim_fpu* l, const sim_fpu* r) {
  return sim_fpu_is_nan(l) || sim_fpu_is_nan(r);
}
int sim_fpu_is_or(const sim_fpu* l, const sim_fpu* r) { return !sim_fpu_is_un(l, r); }

int sim_fpu_lt(int* is, const sim_fpu* l, const sim_fpu* r) {
  return compare(is, l, r, sim_fpu_is_lt, 0);
}
int sim_fpu_le(int* is, const sim_fpu* l, const sim_fpu* r) {
  return compare(is, l, r, sim_fpu_is_le, 0);
}
int sim_fpu_eq(int* is, const sim_fpu* l, const sim_fpu* r) {
  return compare(is, l, r, sim_fpu_is_eq, 0);
}
int sim_fpu_ne(int* is, const sim_fpu* l, const sim_fpu* r) {
  return compare(is, l, r, sim_fpu_is_ne, 1);
}
// Swapping the operands is enough, because a NaN answers 0 in both directions.
int sim_fpu_ge(int* is, const sim_fpu* l, const sim_fpu* r) { return sim_fpu_le(is, r, l); }
int sim_fpu_gt(int* is, const sim_fpu* l, const sim_fpu* r) { return sim_fpu_lt(is, r, l); }
int sim_fpu_un(int* is, const sim_fpu* l, const sim_fpu* r) {
  *is = sim_fpu_is_un(l, r);
  return 0;
}
int sim_fpu_or(int* is, const sim_fpu* l, const sim_fpu* r) {
  *is = sim_fpu_is_or(l, r);
  return 0;
}

// Reads the order from the class and sign of l - r: comparing 1 with 2 gives -1 and so
// SIM_FPU_IS_NNUMBER, and equal nonzero finite values give SIM_FPU_IS_PZERO.
int sim_fpu_cmp(const sim_fpu* l, const sim_fpu* r) {
  sim_fpu difference;
  sim_fpu_sub(&difference, l, r);
  return sim_fpu_is(&difference);
}
