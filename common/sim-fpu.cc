// Software floating point, first half: unpacking and packing of IEEE 754
// single and double patterns, rounding to a target precision, integer and
// host-double conversions, class predicates, field accessors and printing.
#include "common/sim-fpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/sim-basics.h"
#include "common/sim-bits.h"

namespace {

// Converts between packed bit patterns, integers or host doubles and the unpacked form, in which a
// finite nonzero number has its leading one at bit 60 of the fraction. A value usually enters
// through unpack or from_magnitude, is worked on, is rounded by sim_fpu_round_32 or
// sim_fpu_round_64 in the wanted mode, and leaves through pack. Pack rounds leftover guard bits to
// nearest by itself, so other modes depend on that earlier rounding call. Two process-wide
// settings choose the quiet NaN encoding and the IEEE 754 revision and must be set before values
// that depend on them are converted or combined.
constexpr int NR_FRAC_GUARD = 60;
constexpr uint64_t IMPLICIT_1 = SIM_FPU_IMPLICIT_1;
constexpr uint64_t IMPLICIT_2 = SIM_FPU_IMPLICIT_2;

// The constants of one packed format.
struct format {
  int nr_frac;     // fraction field bits
  int nr_exp;      // exponent field bits
  int bias;
  int exp_max;     // all-ones exponent field
  int normal_min;  // smallest normal exponent
  int normal_max;  // largest finite exponent
  int nr_guards;   // guard bits below the fraction in sim_fpu
  int sign_bit;
};
// Fraction bits plus guard bits make 60 in both rows (52 + 8 and 23 + 37), which places the packed
// fraction directly below the implicit one.
constexpr format kDouble = {52, 11, 1023, 2047, -1022, 1023, 8, 63};
constexpr format kSingle = {23, 8, 127, 255, -126, 127, 37, 31};

const format& fmt(bool is_double) { return is_double ? kDouble : kSingle; }

// The 64-bit case is separate because a shift by the full width is undefined.
uint64_t low_mask(int bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }

// The text identifies the failed check, since the line number passed on is that of this helper.
[[noreturn]] void check_failed(const char* text) {
  sim_assertion_failed(nullptr, __FILE__, __LINE__, text);
}

// The top bit of the fraction field: bit 51 in a double, bit 22 in a single.
uint64_t quiet_bit(const format& f) { return uint64_t(1) << (f.nr_frac - 1); }

// Builds the three fields apart and joins them at the end. Zero keeps both exponent and fraction
// fields at 0, and the sign is kept for each class, NaNs included.
uint64_t pack(const sim_fpu* src, bool is_double) {
  const format& F = fmt(is_double);
  uint64_t sign = uint64_t(src->sign != 0);
  uint64_t exp = 0;
  uint64_t frac = 0;
  switch (src->class_) {
    case sim_fpu_class_zero:
      break;
    case sim_fpu_class_infinity:
      exp = F.exp_max;
      break;
    case sim_fpu_class_snan:
      exp = F.exp_max;
      frac = (src->fraction >> F.nr_guards) & low_mask(F.nr_frac);
      // In the inverted convention a set top fraction bit marks a signalling NaN, otherwise a
      // quiet one.
      if (sim_fpu_quiet_nan_inverted)
        frac |= quiet_bit(F);
      else
        frac &= ~quiet_bit(F);
      break;
    case sim_fpu_class_qnan:
      exp = F.exp_max;
      // The inverted quiet NaN is every fraction bit below the top one, 0x3FFFFF in a single; the
      // payload is not used.
      if (sim_fpu_quiet_nan_inverted)
        frac = quiet_bit(F) - 1;
      else
        frac = ((src->fraction >> F.nr_guards) & low_mask(F.nr_frac)) | quiet_bit(F);
      break;
    case sim_fpu_class_number:
    case sim_fpu_class_denorm: {
      if (src->fraction < IMPLICIT_1) check_failed("src->fraction >= IMPLICIT_1");
      if (src->fraction >= IMPLICIT_2) check_failed("src->fraction < IMPLICIT_2");
      uint64_t fraction = src->fraction;
      int exponent = src->exponent;
      // Below the normal range the exponent field stays 0 and the leading one moves into the
      // fraction field. This path truncates, so rounding has to come first. For the single 2^-149
      // the shift is 23 and the fraction field becomes 1.
      if (exponent < F.normal_min) {
        int shift = F.normal_min - exponent;
        frac = shift > F.nr_frac ? 0 : (fraction >> F.nr_guards) >> shift;
      } else if (exponent <= F.normal_max) {
        // Round to nearest even at the guard position.
        uint64_t guard_mask = low_mask(F.nr_guards);
        uint64_t half = uint64_t(1) << (F.nr_guards - 1);
        // An exact tie moves up just when the lowest kept bit is odd. Otherwise adding half - 1
        // carries if the guard bits exceed half: with 8 guard bits, 129 + 127 = 256 carries and
        // 127 + 127 = 254 does not.
        if ((fraction & guard_mask) == half) {
          if (fraction & (half << 1)) fraction += half;
        } else {
          fraction += half - 1;
        }
        // A fraction of all ones can round up to 2.0, which is stored as 1.0 with the next
        // exponent.
        if (fraction >= IMPLICIT_2) {
          fraction >>= 1;
          exponent += 1;
        }
        exp = uint64_t(exponent + F.bias);
        frac = (fraction >> F.nr_guards) & low_mask(F.nr_frac);
        // Rounding may have pushed the exponent into the all-ones field, where a nonzero fraction
        // would read as a NaN instead of infinity.
        if (exp >= uint64_t(F.exp_max)) frac = 0;
      } else {
        exp = F.exp_max;
      }
      break;
    }
    default:
      check_failed("valid sim_fpu class");
  }
  return (sign << F.sign_bit) | (exp << F.nr_frac) | frac;
}

// Fills the fields by exponent pattern: zero or denormal at 0, infinity or NaN at all ones,
// otherwise a normal number. At the end it packs the result again and insists on getting the same
// bits back.
void unpack(sim_fpu* dst, uint64_t s, bool is_double) {
  const format& F = fmt(is_double);
  uint64_t frac = s & low_mask(F.nr_frac);
  int exp = int((s >> F.nr_frac) & low_mask(F.nr_exp));
  dst->sign = int((s >> F.sign_bit) & 1);
  dst->fraction = 0;
  dst->exponent = 0;
  if (exp == 0) {
    if (frac == 0) {
      dst->class_ = sim_fpu_class_zero;
    } else {
      dst->class_ = sim_fpu_class_denorm;
      dst->exponent = F.normal_min;
      dst->fraction = frac << F.nr_guards;
      // Denormals are normalised like other numbers, so arithmetic needs no special case. The
      // single pattern 1 starts as 2^37 with exponent -126 and takes 23 shifts to reach 2^60 with
      // exponent -149.
      while (dst->fraction < IMPLICIT_1) {
        dst->fraction <<= 1;
        dst->exponent -= 1;
      }
    }
  } else if (exp == F.exp_max) {
    if (frac == 0) {
      dst->class_ = sim_fpu_class_infinity;
    } else {
      bool top = (frac & quiet_bit(F)) != 0;
      // A set top bit means quiet in the usual convention and signalling in the inverted one,
      // hence the inequality.
      dst->class_ = top != (sim_fpu_quiet_nan_inverted != 0) ? sim_fpu_class_qnan
                                                             : sim_fpu_class_snan;
      // A NaN payload gets no implicit one, so its fraction is below IMPLICIT_1 and must not be
      // used as a number.
      dst->fraction = frac << F.nr_guards;
    }
  } else {
    dst->class_ = sim_fpu_class_number;
    dst->exponent = exp - F.bias;
    dst->fraction = (frac << F.nr_guards) | IMPLICIT_1;
  }
  // The inverted quiet NaN packs to one canonical pattern, so it cannot
  // come back bit for bit.
  if (dst->class_ == sim_fpu_class_qnan && sim_fpu_quiet_nan_inverted) return;
  if (pack(dst, is_double) != s) check_failed(is_double ? "val.i == packed" : "fval == org");
}

// Magnitude grows in this mode for the bits below position p.
bool rounds_up(const sim_fpu* f, uint64_t low, int p, sim_fpu_round round) {
  // Needs p of at least 1 and some nonzero low bits; sim_fpu_round_fraction returns early when
  // nothing is below the position.
  switch (round) {
    case sim_fpu_round_near: {
      // Nearest grows above half, and at exactly half if bit p, the lowest kept bit, is odd: with
      // p = 2, low bits 0b10 round 0b110 up to 0b1000 but leave 0b1010 at 0b1000.
      uint64_t half = uint64_t(1) << (p - 1);
      return (low & half) != 0 &&
             ((f->fraction & (uint64_t(1) << p)) != 0 || (low & (half - 1)) != 0);
    }
    case sim_fpu_round_up: return f->sign == 0;
    case sim_fpu_round_down: return f->sign != 0;
    default: return false;
  }
}

// Fills the kept fraction bits with ones and leaves the guard bits 0, so a later pack does not
// round it up to infinity. The sign is untouched.
void set_largest(sim_fpu* f, const format& F) {
  f->class_ = sim_fpu_class_number;
  f->exponent = F.normal_max;
  f->fraction = ((IMPLICIT_2 - 1) >> F.nr_guards) << F.nr_guards;
}

// One unit in the last denormal place, stored normalised: 2^-149 for single and 2^-1074 for
// double.
void set_smallest_denorm(sim_fpu* f, const format& F) {
  f->class_ = sim_fpu_class_denorm;
  f->exponent = F.normal_min - F.nr_frac;
  f->fraction = IMPLICIT_1;
}

// Leaves the sign alone, so an underflowed negative value becomes -0; from_magnitude clears the
// sign itself.
void set_zero(sim_fpu* f) {
  f->class_ = sim_fpu_class_zero;
  f->fraction = 0;
  f->exponent = 0;
}

// A result too small even for the smallest denormal.
int underflow(sim_fpu* f, const format& F, sim_fpu_round round, int status) {
  if (round == sim_fpu_round_default) return 0;
  // Nearest and towards-zero give zero, as do directed modes that point towards zero from this
  // sign. A positive value rounded up becomes the smallest denormal instead.
  bool to_zero = round == sim_fpu_round_near || round == sim_fpu_round_zero ||
                 (round == sim_fpu_round_up && f->sign) ||
                 (round == sim_fpu_round_down && !f->sign);
  if (to_zero)
    set_zero(f);
  else
    set_smallest_denorm(f, F);
  return status | sim_fpu_status_underflow | sim_fpu_status_inexact;
}

int overflow(sim_fpu* f, const format& F, sim_fpu_round round, int status) {
  // Infinity results for nearest and for the directed mode pointing away from zero. Towards zero,
  // 1.5 * 2^128 as a single becomes the largest finite value; the overflow and inexact bits are
  // set either way.
  bool to_infinity = round == sim_fpu_round_near || (round == sim_fpu_round_up && !f->sign) ||
                     (round == sim_fpu_round_down && f->sign);
  if (to_infinity) {
    f->class_ = sim_fpu_class_infinity;
    f->fraction = 0;
    f->exponent = 0;
  } else {
    set_largest(f, F);
  }
  return status | sim_fpu_status_overflow | sim_fpu_status_inexact;
}

int round_number(sim_fpu* f, bool is_double, sim_fpu_round round, sim_fpu_denorm denorm) {
  const format& F = fmt(is_double);
  int status;
  if (f->exponent < F.normal_min) {
    // Each step below the normal range costs one more fraction bit on top of the usual guard bits.
    int shift = (F.normal_min - f->exponent) + F.nr_guards;
    // A shift above 61 means less than half the smallest denormal. For single, 2^-150 gives shift
    // 61 and is exactly half, so it still goes through ordinary rounding. The sim_fpu_denorm_zero
    // flag sends the whole denormal range to underflow.
    if ((denorm & sim_fpu_denorm_zero) || shift > NR_FRAC_GUARD + 1)
      return underflow(f, F, round, 0);
    status = sim_fpu_round_fraction(f, shift, round);
    // Rounding at position 61 can remove every bit, leaving nothing to normalise.
    if (f->fraction == 0) return underflow(f, F, round, status);
    // Rounding up can carry a value into the smallest normal exponent, so the class is decided
    // afterwards. A result still denormal underflows if it is inexact; one that became normal does
    // so just when sim_fpu_denorm_underflow_inexact asks for it.
    if (f->exponent < F.normal_min) {
      f->class_ = sim_fpu_class_denorm;
      status |= sim_fpu_status_denorm;
      if (status & sim_fpu_status_inexact) status |= sim_fpu_status_underflow;
    } else {
      f->class_ = sim_fpu_class_number;
      if ((status & sim_fpu_status_inexact) && (denorm & sim_fpu_denorm_underflow_inexact))
        status |= sim_fpu_status_underflow;
    }
  } else if (f->exponent > F.normal_max) {
    // Default rounding means no rounding, so the oversized exponent is left for pack, which turns
    // it into infinity.
    if (round == sim_fpu_round_default) return 0;
    return overflow(f, F, round, 0);
  } else {
    status = sim_fpu_round_fraction(f, F.nr_guards, round);
    // The exponent fitted before rounding, but a fraction of all ones can carry it past the
    // largest normal one.
    if (f->exponent > F.normal_max) return overflow(f, F, round, status);
  }
  if (f->class_ == sim_fpu_class_number || f->class_ == sim_fpu_class_denorm) {
    if (!(f->fraction >= IMPLICIT_1 && f->fraction < IMPLICIT_2))
      check_failed("f->fraction >= IMPLICIT_1 && f->fraction < IMPLICIT_2");
  }
  return status;
}

// Signalling NaNs are quieted and reported; zeros, infinities and quiet NaNs pass unchanged with
// status 0.
int round_any(sim_fpu* f, bool is_double, sim_fpu_round round, sim_fpu_denorm denorm) {
  switch (f->class_) {
    case sim_fpu_class_snan:
      f->class_ = sim_fpu_class_qnan;
      return sim_fpu_status_invalid_snan;
    case sim_fpu_class_number:
    case sim_fpu_class_denorm:
      return round_number(f, is_double, round, denorm);
    default:
      return 0;
  }
}

// Integer magnitude to an unpacked number: exponent 60, normalised, a bit
// shifted out on the right kept in bit 0.
void from_magnitude(sim_fpu* f, int sign, uint64_t magnitude) {
  if (magnitude == 0) {
    f->sign = 0;
    set_zero(f);
    return;
  }
  // Starting at exponent 60 makes the fraction equal the integer. For 5, 58 left shifts give 1.25
  // with exponent 2; a full 64-bit magnitude needs 3 right shifts and exponent 63.
  f->class_ = sim_fpu_class_number;
  f->sign = sign;
  f->exponent = NR_FRAC_GUARD;
  f->fraction = magnitude;
  while (f->fraction >= IMPLICIT_2) {
    f->fraction = (f->fraction >> 1) | (f->fraction & 1);
    f->exponent += 1;
  }
  while (f->fraction < IMPLICIT_1) {
    f->fraction <<= 1;
    f->exponent -= 1;
  }
}

// The integer part of a finite number with 0 <= exponent < 64.
uint64_t integer_part(const sim_fpu* f, bool* discarded) {
  // Above exponent 60 every fraction bit is part of the integer, and with an exponent of at most
  // 63 the left shift of up to 3 stays within 64 bits.
  if (f->exponent > NR_FRAC_GUARD) {
    *discarded = false;
    return f->fraction << (f->exponent - NR_FRAC_GUARD);
  }
  // For 2.5 the exponent is 1 and the shift 59: the integer part is 2 and the remaining half sets
  // discarded.
  int shift = NR_FRAC_GUARD - f->exponent;
  *discarded = (f->fraction & low_mask(shift)) != 0;
  return f->fraction >> shift;
}

// Truncates towards zero whatever the mode and saturates out-of-range values with the invalid
// status; a NaN gives the minimum. The mode matters just for the status of negative values next to
// the minimum.
template <typename S>
int to_signed(S* out, const sim_fpu* f, sim_fpu_round round, int width) {
  constexpr S min = std::numeric_limits<S>::min();
  constexpr S max = std::numeric_limits<S>::max();
  switch (f->class_) {
    case sim_fpu_class_zero: *out = 0; return 0;
    case sim_fpu_class_snan:
    case sim_fpu_class_qnan: *out = min; return sim_fpu_status_invalid_cvi;
    case sim_fpu_class_infinity:
      *out = f->sign ? min : max;
      return sim_fpu_status_invalid_cvi;
    default: break;
  }
  if (f->exponent < 0) {
    *out = 0;
    return sim_fpu_status_inexact;
  }
  // The magnitude is at least 2^(width-1), so the minimum is the sole representable answer, and it
  // is exact when the fraction is 1.0.
  if (f->sign && f->exponent == width - 1) {
    *out = min;
    if (f->fraction == IMPLICIT_1) return 0;
    // At exponent 63 the lowest fraction bit is worth 8, so anything beyond the exact minimum is
    // out of range by a whole integer.
    if (width == 64) return sim_fpu_status_invalid_cvi;
    switch (round) {
      case sim_fpu_round_near:
      case sim_fpu_round_zero:
      case sim_fpu_round_up:
        // Integer part exactly 2^31: only the fraction is lost.
        return (f->fraction >> 29) == (uint64_t(1) << 31) ? sim_fpu_status_inexact
                                                           : sim_fpu_status_invalid_cvi;
      // Rounding down takes -2147483648.5 to -2147483649, which does not fit, while the modes
      // above merely lose the half.
      case sim_fpu_round_down: return sim_fpu_status_invalid_cvi;
      default: abort();
    }
  }
  // Here the magnitude is below 2^(width-1) and fits with either sign. Negation is done in
  // unsigned arithmetic to avoid signed overflow.
  if (f->exponent <= width - 2) {
    bool discarded;
    uint64_t magnitude = integer_part(f, &discarded);
    *out = f->sign ? S(uint64_t(0) - magnitude) : S(magnitude);
    return discarded ? sim_fpu_status_inexact : 0;
  }
  *out = f->sign ? min : max;
  return sim_fpu_status_invalid_cvi;
}

// Truncates and saturates without reporting: negative values and NaNs give 0, too large values and
// positive infinity give all ones, and the status is 0 in each case.
template <typename U>
int to_unsigned(U* out, const sim_fpu* f, int width) {
  if (f->class_ == sim_fpu_class_zero || sim_fpu_is_nan(f) || f->sign) {
    *out = 0;
  } else if (f->class_ == sim_fpu_class_infinity || f->exponent >= width) {
    *out = U(~uint64_t(0));
  } else if (f->exponent < 0) {
    *out = 0;
  } else {
    bool discarded;
    *out = U(integer_part(f, &discarded));
  }
  return 0;
}

}  // namespace

// The fraction can be 0 because pack supplies the quiet bit pattern from the class.
const sim_fpu sim_fpu_qnan = {sim_fpu_class_qnan, 0, 0, 0};
const sim_fpu sim_fpu_one = {sim_fpu_class_number, 0, IMPLICIT_1, 0};

// Read by both pack and unpack, so changing it between the two changes what an existing NaN
// pattern means.
int sim_fpu_quiet_nan_inverted = 0;
// Starts with the older rules; it governs how NaNs pass through maximum, minimum, negation and
// absolute value, not how they are encoded.
static int sim_fpu_ieee754_2008 = 0;

int sim_fpu_is_ieee754_2008() { return sim_fpu_ieee754_2008; }
int sim_fpu_is_ieee754_1985() { return !sim_fpu_ieee754_2008; }
void sim_fpu_set_ieee754_2008(int on) { sim_fpu_ieee754_2008 = on != 0; }

void sim_fpu_32to(sim_fpu* f, uint32_t s) { unpack(f, s, false); }
void sim_fpu_64to(sim_fpu* f, uint64_t s) { unpack(f, s, true); }
void sim_fpu_232to(sim_fpu* f, uint32_t high, uint32_t low) {
  unpack(f, (uint64_t(high) << 32) | low, true);
}

// Rounds leftover guard bits to nearest even and reports no status, so call sim_fpu_round_32 first
// when the mode or the flags matter.
uint32_t sim_fpu_to32(uint32_t* s, const sim_fpu* f) {
  *s = uint32_t(pack(f, false));
  return *s;
}
uint64_t sim_fpu_to64(uint64_t* s, const sim_fpu* f) {
  *s = pack(f, true);
  return *s;
}
void sim_fpu_to232(uint32_t* high, uint32_t* low, const sim_fpu* f) {
  uint64_t s = pack(f, true);
  *high = uint32_t(s >> 32);
  *low = uint32_t(s);
}

// The fraction is given with precision bits below the binary point and without needing its leading
// one, which is added here. With precision 52 it moves left by 8; above 60, low bits drop off
// without becoming sticky.
void sim_fpu_fractionto(sim_fpu* f, int sign, int exponent, uint64_t fraction, int precision) {
  f->class_ = sim_fpu_class_number;
  f->sign = sign;
  f->exponent = exponent;
  if (precision <= NR_FRAC_GUARD)
    f->fraction = sim_bits_detail::shl(fraction, unsigned(NR_FRAC_GUARD - precision));
  else
    f->fraction = sim_bits_detail::shr(fraction, unsigned(precision - NR_FRAC_GUARD));
  f->fraction |= IMPLICIT_1;
}

// The reverse of sim_fpu_fractionto: strips the implicit one and rescales, truncating bits below
// the requested precision.
uint64_t sim_fpu_tofraction(const sim_fpu* f, int precision) {
  uint64_t fraction = f->fraction & ~IMPLICIT_1;
  if (precision <= NR_FRAC_GUARD)
    return sim_bits_detail::shr(fraction, unsigned(NR_FRAC_GUARD - precision));
  return sim_bits_detail::shl(fraction, unsigned(precision - NR_FRAC_GUARD));
}

// Clears the bits below position and adds one unit there if the mode calls for it. The rounded
// status is set just when the magnitude grew. At position 61 the fraction can end as 0, which
// callers must test for.
int sim_fpu_round_fraction(sim_fpu* f, int position, sim_fpu_round round) {
  uint64_t mask = low_mask(position);
  uint64_t low = f->fraction & mask;
  if (low == 0 || round == sim_fpu_round_default) return 0;
  int status = sim_fpu_status_inexact;
  bool grow = rounds_up(f, low, position, round);
  f->fraction &= ~mask;
  if (grow) {
    f->fraction += uint64_t(1) << position;
    status |= sim_fpu_status_rounded;
    // Rounding 1.111... up reaches 2.0, which is renormalised to 1.0 with the exponent raised by
    // one.
    if (f->fraction >= IMPLICIT_2) {
      f->fraction >>= 1;
      f->exponent += 1;
    }
  }
  return status;
}

int sim_fpu_round_32(sim_fpu* f, sim_fpu_round round, sim_fpu_denorm denorm) {
  return round_any(f, false, round, denorm);
}
int sim_fpu_round_64(sim_fpu* f, sim_fpu_round round, sim_fpu_denorm denorm) {
  return round_any(f, true, round, denorm);
}

int sim_fpu_i32to(sim_fpu* f, int32_t i) {
  // Widening before the negation makes INT32_MIN come out as 2^31 without signed overflow.
  from_magnitude(f, i < 0, i < 0 ? uint64_t(0) - uint64_t(int64_t(i)) : uint64_t(i));
  int32_t back;
  sim_fpu_to32i(&back, f, sim_fpu_round_zero);
  if (back != i) check_failed("val == i");
  return 0;
}
int sim_fpu_i64to(sim_fpu* f, int64_t i) {
  from_magnitude(f, i < 0, i < 0 ? uint64_t(0) - uint64_t(i) : uint64_t(i));
  // The round trip is checked within the 32-bit range. Wider values may need more than 61 bits:
  // INT64_MAX comes back as 2^63 - 4.
  if (i >= INT32_MIN && i <= INT32_MAX) {
    int64_t back;
    sim_fpu_to64i(&back, f, sim_fpu_round_zero);
    if (back != i) check_failed("val == i");
  }
  return 0;
}
int sim_fpu_u32to(sim_fpu* f, uint32_t u) {
  from_magnitude(f, 0, u);
  return 0;
}
int sim_fpu_u64to(sim_fpu* f, uint64_t u) {
  from_magnitude(f, 0, u);
  return 0;
}

int sim_fpu_to32i(int32_t* i, const sim_fpu* f, sim_fpu_round round) {
  return to_signed(i, f, round, 32);
}
int sim_fpu_to64i(int64_t* i, const sim_fpu* f, sim_fpu_round round) {
  return to_signed(i, f, round, 64);
}
int sim_fpu_to32u(uint32_t* u, const sim_fpu* f) { return to_unsigned(u, f, 32); }
int sim_fpu_to64u(uint64_t* u, const sim_fpu* f) { return to_unsigned(u, f, 64); }

double sim_fpu_2d(const sim_fpu* f) {
  sim_fpu quiet = *f;
  // Quiets a signalling NaN on a local copy, so the host double is a quiet one and the caller's
  // value is unchanged.
  if (quiet.class_ == sim_fpu_class_snan) quiet.class_ = sim_fpu_class_qnan;
  uint64_t bits = pack(&quiet, true);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void sim_fpu_d2(sim_fpu* f, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  unpack(f, bits, true);
}

int sim_fpu_is_snan(const sim_fpu* f) { return f->class_ == sim_fpu_class_snan; }
int sim_fpu_is_qnan(const sim_fpu* f) { return f->class_ == sim_fpu_class_qnan; }
int sim_fpu_is_nan(const sim_fpu* f) {
  return f->class_ == sim_fpu_class_snan || f->class_ == sim_fpu_class_qnan;
}
int sim_fpu_is_infinity(const sim_fpu* f) { return f->class_ == sim_fpu_class_infinity; }
int sim_fpu_is_zero(const sim_fpu* f) { return f->class_ == sim_fpu_class_zero; }
// Denormals count as numbers here, since they are stored normalised and go through the same
// arithmetic.
int sim_fpu_is_number(const sim_fpu* f) {
  return f->class_ == sim_fpu_class_number || f->class_ == sim_fpu_class_denorm;
}
int sim_fpu_is_denorm(const sim_fpu* f) { return f->class_ == sim_fpu_class_denorm; }
int sim_fpu_sign(const sim_fpu* f) { return f->sign; }
int sim_fpu_exp(const sim_fpu* f) { return f->exponent; }
uint64_t sim_fpu_fraction(const sim_fpu* f) { return f->fraction; }
uint64_t sim_fpu_guard(const sim_fpu* f, int is_double) {
  if (is_double) return f->fraction & low_mask(kDouble.nr_guards);
  // Of the 37 guard bits of a single this returns the top seven, bits 30 to 36; the lower ones are
  // left out.
  return (f->fraction >> 30) & low_mask(7);
}

int sim_fpu_is(const sim_fpu* f) {
  switch (f->class_) {
    case sim_fpu_class_snan: return SIM_FPU_IS_SNAN;
    case sim_fpu_class_qnan: return SIM_FPU_IS_QNAN;
    case sim_fpu_class_infinity: return f->sign ? SIM_FPU_IS_NINF : SIM_FPU_IS_PINF;
    case sim_fpu_class_number: return f->sign ? SIM_FPU_IS_NNUMBER : SIM_FPU_IS_PNUMBER;
    case sim_fpu_class_denorm: return f->sign ? SIM_FPU_IS_NDENORM : SIM_FPU_IS_PDENORM;
    case sim_fpu_class_zero: return f->sign ? SIM_FPU_IS_NZERO : SIM_FPU_IS_PZERO;
    // An unknown class is answered with -1, which sim_fpu_classify turns into an abort.
    default: return -1;
  }
}

int sim_fpu_classify(const sim_fpu* f) {
  int code = sim_fpu_is(f);
  if (code < 0) {
    std::fputs("Bad switch\n", stderr);
    abort();
  }
  return code;
}

// Prints the sign, then binary fraction digits from bit 59 down with a comma after each four, then
// the exponent: 1.5 with 4 digits appears as +1.1000*2^+0. A negative digit count prints all 60.
void sim_fpu_printn_fpu(const sim_fpu* f, sim_fpu_print_func print, int digits, void* arg) {
  print(arg, "%s", f->sign ? "-" : "+");
  auto print_digits = [&] {
    int count = digits < 0 ? NR_FRAC_GUARD : digits;
    for (int i = 0; i < count && i < NR_FRAC_GUARD; ++i) {
      if (i > 0 && i % 4 == 0) print(arg, "%s", ",");
      print(arg, "%s", (f->fraction >> (NR_FRAC_GUARD - 1 - i)) & 1 ? "1" : "0");
    }
  };
  switch (f->class_) {
    case sim_fpu_class_zero: print(arg, "%s", "0.0"); break;
    case sim_fpu_class_snan:
      print(arg, "%s", "0.");
      print_digits();
      print(arg, "%s", "*SignalNaN");
      break;
    case sim_fpu_class_qnan:
      print(arg, "%s", "0.");
      print_digits();
      print(arg, "%s", "*QuietNaN");
      break;
    case sim_fpu_class_number:
    case sim_fpu_class_denorm:
      print(arg, "%s", "1.");
      print_digits();
      print(arg, "*2^%+d", f->exponent);
      break;
    case sim_fpu_class_infinity: print(arg, "%s", "INF"); break;
  }
}

void sim_fpu_print_fpu(const sim_fpu* f, sim_fpu_print_func print, void* arg) {
  sim_fpu_printn_fpu(f, print, -1, arg);
}

void sim_fpu_print_status(int status, sim_fpu_print_func print, void* arg) {
  // The position in this table is the bit number in the status word, so the order has to follow
  // the status constants.
  static const char* const kFormats[] = {
      "%sSNaN", "%sQNaN", "%sISI", "%sIDI", "%sZDZ", "%sIMZ", "%sCVI", "%s/",
      "%sCMP",  "%sSQRT", "%sIRX", "%sR",   "%sX",   "%sO",   "%sU",   "%sD",
  };
  // The first tag position has no separator, every later one a comma.
  const char* prefix = "";
  // Stops once no higher bit can be set, so status 0 prints nothing.
  for (int i = 0; i < 16 && status >= (1 << i); ++i) {
    if (status & (1 << i)) print(arg, kFormats[i], prefix);
    prefix = ",";
  }
}
