// Advanced SIMD and floating point on the test bench: which bits of a
// destination a write clears, fused multiply-adds, the NaN rules, the
// NaN-aware maximum and minimum of zeros, binary16 conversions, the FPSR
// flags of the integer conversions, and the stop each rejected word takes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "tests/aarch64/machine.h"

namespace {

constexpr uint64_t DATA = 0x100000;
constexpr uint64_t JUNK = 0xA5A5A5A5A5A5A5A5ull;

struct V {
  uint64_t lo, hi;
  bool operator==(const V &o) const { return lo == o.lo && hi == o.hi; }
};
std::ostream &operator<<(std::ostream &os, const V &v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx:%016llx", (unsigned long long)v.hi,
                (unsigned long long)v.lo);
  return os << buf;
}

void set_v(Machine &m, unsigned n, V v) {
  m.regs().vr[n].u64[0] = v.lo;
  m.regs().vr[n].u64[1] = v.hi;
}
V get_v(Machine &m, unsigned n) { return {m.regs().vr[n].u64[0], m.regs().vr[n].u64[1]}; }

uint32_t f32(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
uint64_t f64(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

// Runs the code with V0 full of junk, V1-V3 as given and X0 = DATA.
struct Outcome {
  Stop stop;
  V v0;
};
Outcome run_code(const std::string &code, std::map<int, V> vin = {}, std::map<int, uint64_t> xin = {},
        uint32_t fpcr = 0) {
  Machine m;
  uint8_t data[32];
  for (int i = 0; i < 32; i++)
    data[i] = (uint8_t)(0x11 * (i % 15 + 1));
  m.write(DATA, data, sizeof data);
  m.load(code + "\nbrk #0");
  set_v(m, 0, {JUNK, JUNK});
  for (auto [n, v] : vin)
    set_v(m, n, v);
  m.set_x(0, DATA);
  for (auto [n, x] : xin)
    m.set_x(n, x);
  m.regs().fpcr = fpcr;
  Stop s = m.run();
  return {s, get_v(m, 0)};
}

TEST(SimdFp, WritesClearAboveTheWrittenWidth) {
  const V ones{~0ull, ~0ull};
  const std::pair<const char *, V> cases[] = {
      {"ldr b0, [x0]", {0x11, 0}},
      {"ldr h0, [x0]", {0x2211, 0}},
      {"ldr s0, [x0]", {0x44332211, 0}},
      {"ldr d0, [x0, #8]", {0x11ffeeddccbbaa99ull, 0}},
      {"ldr b0, [x0, x1]", {0x22, 0}},
      {"ldp s0, s1, [x0]", {0x44332211, 0}},
      {"ldr s0, lit\nb 1f\nlit: .word 0x12345678\n1:", {0x12345678, 0}},
      {"ld1 {v0.8b}, [x0]", {0x8877665544332211ull, 0}},
      {"ld1r {v0.4h}, [x0]", {0x2211221122112211ull, 0}},
      {"xtn v0.8b, v1.8h", {0xffffffffffffffffull, 0}},
      {"movi v0.8b, #7", {0x0707070707070707ull, 0}},
      {"addv b0, v1.16b", {0xf0, 0}},
      {"umaxv h0, v1.8h", {0xffff, 0}},
      {"fadd s0, s2, s2", {f32(2.0f), 0}},
      {"fmov d0, #1.0", {f64(1.0), 0}},
      {"fmov s0, w1", {1, 0}},
      {"scvtf d0, x1", {f64(1.0), 0}},
      {"fcvt h0, s2", {0x3c00, 0}},
      {"mov b0, v1.b[15]", {0xff, 0}},
      {"add v0.2s, v1.2s, v1.2s", {0xfffffffefffffffeull, 0}},
      {"fcmgt s0, s2, #0.0", {0xffffffff, 0}},
      {"ushr d0, d1, #4", {0x0fffffffffffffffull, 0}},
      // Inserts and the upper-half forms keep what they do not write.
      {"mov v0.s[1], w1", {0x00000001a5a5a5a5ull, JUNK}},
      {"ld1 {v0.b}[3], [x0]", {0xa5a5a5a511a5a5a5ull, JUNK}},
      {"xtn2 v0.16b, v1.8h", {JUNK, 0xffffffffffffffffull}},
      {"fmov v0.d[1], x1", {JUNK, 1}},
      {"mov v0.d[0], v1.d[1]", {~0ull, JUNK}},
  };
  for (auto [code, want] : cases) {
    SCOPED_TRACE(code);
    Outcome r = run_code(code, {{1, ones}, {2, {f32(1.0f), 0}}}, {{1, 1}});
    ASSERT_EQ(r.stop.status, SIM_RUN_EXITED);
    EXPECT_EQ(r.v0, want);
  }
}

TEST(SimdFp, MultiplyAddsRoundOnce) {
  // (1 + 2^-23)(1 - 2^-23) - 1 is -2^-46 exactly; rounding the product
  // first would give 0.
  const uint32_t a = f32(1.0f + 0x1p-23f), b = f32(1.0f - 0x1p-23f), minus_one = f32(-1.0f);
  const uint32_t want = f32(-0x1p-46f);
  const V n{(uint64_t)a << 32 | a, 0}, e{(uint64_t)b << 32 | b, 0};
  const V d{(uint64_t)minus_one << 32 | minus_one, 0};
  for (const char *code : {"fmla v3.2s, v1.2s, v2.2s", "fmla v3.2s, v1.2s, v2.s[1]",
                           "fmla v3.4s, v1.4s, v2.s[0]", "fmadd s3, s1, s2, s3"}) {
    SCOPED_TRACE(code);
    Machine m;
    m.load(std::string(code) + "\nbrk #0");
    set_v(m, 1, n);
    set_v(m, 2, e);
    set_v(m, 3, d);
    m.run();
    EXPECT_EQ(m.regs().vr[3].u32[0], want);
  }
}

TEST(SimdFp, NaNsFollowTheArchitecture) {
  const uint32_t qnan = 0x7fc01234, snan = 0x7f801234, nq = 0xffc05678, inf = 0x7f800000,
                 zero = 0;
  struct Case {
    const char *code;
    uint32_t s1, s2, s3, want;
  };
  const Case cases[] = {
      // Generated NaNs are the default NaN, sign clear.
      {"fdiv s0, s1, s2", zero, zero, 0, 0x7fc00000},
      {"fsub s0, s1, s2", inf, inf, 0, 0x7fc00000},
      {"fmul s0, s1, s2", zero, inf, 0, 0x7fc00000},
      {"fsqrt s0, s1", f32(-1.0f), 0, 0, 0x7fc00000},
      {"fadd v0.2s, v1.2s, v2.2s", inf, 0xff800000, 0, 0x7fc00000},
      {"fmadd s0, s1, s2, s3", inf, zero, f32(1.0f), 0x7fc00000},
      // Propagation: a signalling operand first, then operand order.
      {"fadd s0, s1, s2", qnan, 0x7f800001, 0, 0x7fc00001},
      {"fadd s0, s1, s2", nq, qnan, 0, nq},
      {"fmul s0, s1, s2", f32(2.0f), nq, 0, nq},
      {"fadd v0.2s, v1.2s, v2.2s", qnan, nq, 0, qnan},
      {"fsqrt s0, s1", snan, 0, 0, snan | 0x400000},
      // inf x 0 wins over a quiet addend, not over a signalling one.
      {"fmadd s0, s1, s2, s3", inf, zero, qnan, 0x7fc00000},
      {"fmadd s0, s1, s2, s3", inf, zero, snan, snan | 0x400000},
      {"fmadd s0, s1, s2, s3", f32(1.0f), qnan, nq, nq},
      // The negating forms negate the NaN operand they negate.
      {"fnmul s0, s1, s2", zero, inf, 0, 0xffc00000},
      {"fmsub s0, s1, s2, s3", qnan, f32(1.0f), f32(1.0f), qnan ^ 0x80000000},
      // FMAXNM and FMINNM: a quiet NaN loses, +0 is above -0 either way.
      {"fmaxnm s0, s1, s2", qnan, f32(1.0f), 0, f32(1.0f)},
      {"fminnm s0, s1, s2", f32(1.0f), qnan, 0, f32(1.0f)},
      {"fmaxnm s0, s1, s2", 0x80000000, 0, 0, 0},
      {"fmaxnm s0, s1, s2", 0, 0x80000000, 0, 0},
      {"fminnm s0, s1, s2", 0, 0x80000000, 0, 0x80000000},
      {"fminnm s0, s1, s2", 0x80000000, 0, 0, 0x80000000},
      {"fmaxnm v0.4s, v1.4s, v2.4s", 0x80000000, 0, 0, 0},
      {"fminnm v0.4s, v1.4s, v2.4s", 0, 0x80000000, 0, 0x80000000},
      {"fmaxnmp v0.4s, v1.4s, v2.4s", 0x80000000, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    Outcome r = run_code(c.code, {{1, {c.s1, 0}}, {2, {c.s2, 0}}, {3, {c.s3, 0}}});
    ASSERT_EQ(r.stop.status, SIM_RUN_EXITED);
    EXPECT_EQ((uint32_t)r.v0.lo, c.want);
  }
  // Double precision: the default NaN is 0x7ff8000000000000.
  Outcome r = run_code("fdiv d0, d1, d1", {{1, {0, 0}}});
  EXPECT_EQ(r.v0.lo, 0x7ff8000000000000ull);
}

TEST(SimdFp, HalfPrecisionConversions) {
  const std::pair<uint32_t, uint16_t> to_half[] = {
      {f32(1.0f), 0x3c00},         {f32(-2.0f), 0xc000},
      {f32(65504.0f), 0x7bff},     {f32(65520.0f), 0x7c00},  // rounds up to infinity
      {f32(1.0f + 0x1p-11f), 0x3c00},                        // tie to even
      {f32(1.0f + 3 * 0x1p-11f), 0x3c02},                    // tie to even, upwards
      {f32(0x1p-24f), 0x0001},     {f32(0x1p-25f), 0x0000},  // smallest subnormal, tie
      {f32(0x1.8p-25f), 0x0001},   {0x7f800000, 0x7c00},
      {0xff800000, 0xfc00},        {0x7fc12345, 0x7e09},     // payload's top bits
      {0x7f812345, 0x7e09},        {0x80000000, 0x8000},
  };
  for (auto [single, half] : to_half) {
    SCOPED_TRACE(single);
    EXPECT_EQ(run_code("fcvt h0, s1", {{1, {single, 0}}}).v0, (V{half, 0}));
    double d;
    float f;
    std::memcpy(&f, &single, 4);
    d = f;
    if (f == f) {  // a NaN's payload moves with its top bits only
      EXPECT_EQ(run_code("fcvt h0, d1", {{1, {f64(d), 0}}}).v0, (V{half, 0}));
    }
  }
  const std::pair<uint16_t, uint32_t> from_half[] = {
      {0x3c00, f32(1.0f)}, {0x0001, f32(0x1p-24f)}, {0x83ff, f32(-0x3ffp-24f)},
      {0x7c00, 0x7f800000}, {0x7d01, 0x7fe02000}, {0x7bff, f32(65504.0f)}};
  for (auto [half, single] : from_half) {
    SCOPED_TRACE(half);
    EXPECT_EQ(run_code("fcvt s0, h1", {{1, {half, JUNK}}}).v0, (V{single, 0}));
  }
  // Double rounding through single would give 0x3c01 here.
  double tricky = 1.0 + 0x1p-11 + 0x1p-40;
  EXPECT_EQ(run_code("fcvt h0, d1", {{1, {f64(tricky), 0}}}).v0, (V{0x3c01, 0}));
}

TEST(SimdFp, ConversionFlags) {
  struct Case {
    const char *code;
    uint64_t in;  // bits of s1 or d1
    uint32_t fpsr_in, fpcr;
    uint64_t want_x;
    uint32_t want_fpsr;
  };
  const uint32_t IOC = 1, IXC = 0x10, IDC = 0x80;
  const Case cases[] = {
      {"fcvtzs w2, s1", f32(3.9f), 0, 0, 3, IXC},
      {"fcvtzs w2, s1", f32(-3.9f), 0, 0, 0xfffffffd, IXC},
      {"fcvtzs w2, s1", f32(3.0f), 0, 0, 3, 0},
      {"fcvtzs w2, s1", 0x7fc00000, 0, 0, 0, IOC},  // NaN gives 0
      {"fcvtzs x2, d1", f64(-0.0), 0, 0, 0, 0},
      {"fcvtzs w2, s1", 0x7f800000, IXC, 0, 0x7fffffff, IXC | IOC},  // flags stay set
      {"fcvtzs w2, s1", 0xff800000, 0, 0, 0x80000000, IOC},
      {"fcvtzs x2, d1", f64(1e300), 0, 0, 0x7fffffffffffffffull, IOC},
      {"fcvtzs w2, d1", f64(2147483647.0), 0, 0, 0x7fffffff, 0},
      {"fcvtzs w2, d1", f64(2147483647.5), 0, 0, 0x7fffffff, IXC},
      {"fcvtzs w2, d1", f64(2147483648.0), 0, 0, 0x7fffffff, IOC},
      {"fcvtzs w2, d1", f64(-2147483648.9), 0, 0, 0x80000000, IXC},
      {"fcvtzs w2, s1", 0x00000001, 0, 0, 0, IXC},                    // denormal
      {"fcvtzs w2, s1", 0x00000001, IOC, 1u << 24, 0, IOC | IDC},   // flushed
      {"fcvtzu w2, s1", f32(-0.5f), 0, 0, 0, IXC},
      {"fcvtzu w2, s1", f32(-1.0f), 0, 0, 0, IOC},
      {"fcvtzu w2, s1", f32(4294967040.0f), 0, 0, 0xffffff00, 0},
      {"fcvtzu w2, s1", f32(4294967296.0f), 0, 0, 0xffffffff, IOC},
      {"fcvtzu x2, d1", f64(18446744073709549568.0), 0, 0, 0xfffffffffffff800ull, 0},
      {"fcvtzu x2, d1", 0xfff8000000000000ull, 0, 0, 0, IOC},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code + std::string(" ") + std::to_string(c.in));
    Machine m;
    m.load(std::string(c.code) + "\nbrk #0");
    set_v(m, 1, {c.in, 0});
    m.regs().fpsr = c.fpsr_in;
    m.regs().fpcr = c.fpcr;
    m.set_x(2, JUNK);
    m.run();
    EXPECT_EQ(m.x(2), c.want_x);
    EXPECT_EQ(m.regs().fpsr, c.want_fpsr);
  }
}

// Words the model rejects, one or more from every group: the
// architecture's reserved encodings stop with SIGILL (4), the forms the
// model does not carry with SIGABRT (6).
TEST(SimdFp, RejectedWordsTakeTheirStop) {
  struct Row {
    uint32_t word;
    int signal;
  };
  const Row rows[] = {
      // Vector group: forms the model does not carry.
      {0x4e200c00, 6},  // sqadd v0.16b, v0.16b, v0.16b
      {0x4e218820, 6},  // frintn v0.4s, v1.4s (its opcode is a compare's)
      {0x4ee19820, 6},  // frintz v0.2d, v1.2d
      {0x0e001000, 6},  // tbx v0.8b, {v0.16b}, v0.8b
      {0x2e000000, 6},  // ext v0.8b, v0.8b, v0.8b, #0
      {0x4ea0cc00, 6},  // fmls v0.4s, v0.4s, v0.4s
      {0x4e20f400, 6},  // fmax v0.4s, v0.4s, v0.4s
      {0x6e605800, 6},  // rbit v0.16b, v0.16b
      {0x4f009400, 6},  // orr v0.8h, #0
      {0x0ee0b800, 6},  // abs v0.1d, v0.1d
      {0x2ee0b800, 6},  // neg v0.1d, v0.1d
      {0x4e030c20, 6},  // dup v0.16b, w1 with index bits in imm5 (00011)
      // Vector group: reserved encodings.
      {0x0ee08400, 4},  // add with doublewords and Q = 0
      {0x4ee09c00, 4},  // mul with doublewords
      {0x0ec01800, 4},  // uzp1 with doublewords and Q = 0
      {0x2f00f400, 4},  // fmov (vector, double) with Q = 0
      // Scalar floating point.
      {0x1e224820, 6},  // fmax s0, s1, s2
      {0x1e02c020, 6},  // scvtf s0, w1, #16
      {0x1e210020, 6},  // fcvtnu w0, s1
      {0x1e200020, 6},  // fcvtns w0, s1
      {0x1e2c2410, 6},  // fccmpe s0, s12, #0, hs
      {0x1e26c000, 6},  // one source, opcode 001101
      {0x1ea20820, 4},  // fmul with type 10
      {0x1f800000, 4},  // fmadd with type 10
      {0x1e660000, 4},  // fmov w0, d0
      {0x1e2b4000, 4},  // one source, opcode 010110
      // Advanced SIMD scalar.
      {0x5e200c00, 6},  // sqadd b0, b0, b0
      {0x7ee03400, 6},  // cmhi d0, d0, d0
      {0x5f000400, 4},  // sshr (scalar) with bit 22 clear
      // Loads and stores of SIMD registers.
      {0x3c400000, 6},  // ldur b0, [x0]
      {0x6c400400, 4},  // ldnp d0, d1, [x0]
      {0x6d400000, 4},  // ldp d0, d0, [x0]
      {0x0c401000, 4},  // multiple structures, opcode 0001
      {0x0d00c000, 4},  // the replicating form as a store
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.word);
    Machine m;
    m.write_words(0x400000, {row.word, 0xd4200000});
    m.setup(0x400000);
    set_v(m, 0, {JUNK, JUNK});
    m.set_x(0, DATA);
    Stop s = m.run();
    EXPECT_EQ(s.status, SIM_RUN_STOPPED);
    EXPECT_EQ(s.signal, row.signal);
    EXPECT_EQ(get_v(m, 0), (V{JUNK, JUNK}));  // nothing written
  }
}

}  // namespace

namespace {

// The register trace of vector and scalar results: one line per changed
// lane in the result's lane type, the cleared bits included.
TEST(SimdFp, ResultsLeaveRegisterTraceLines) {
  Machine m({"--trace-register"});
  m.load("fadd v0.2s, v1.2s, v1.2s\nfadd s2, s1, s1\nadd v3.8h, v3.8h, v3.8h\nbrk #0");
  set_v(m, 0, {0, 7});
  set_v(m, 1, {(uint64_t)f32(1.0f) << 32 | f32(1.5f), 0});
  set_v(m, 2, {0, 0});
  set_v(m, 3, {0x0001000000000000ull, 0});
  testing::internal::CaptureStderr();
  m.run();
  std::string err = testing::internal::GetCapturedStderr();
  for (const char *line : {
           "reg:      VR[ 0].S [0] changes from 0.000000 to 3.000000\n",
           "reg:      VR[ 0].S [1] changes from 0.000000 to 2.000000\n",
           "reg:      VR[ 0].S [2] changes from 0.000000 to 0.000000\n",  // 7 as a single
           "reg:      FR[2].s changes from 0.000000 to 3.000000 [hex: 40400000]\n",
           "reg:      VR[ 3].h [3] changes from    1 to    2\n",
       })
    EXPECT_NE(err.find(line), std::string::npos) << line << err;
  EXPECT_EQ(err.find("VR[ 2]"), std::string::npos) << err;  // its upper bits were zero
}

}  // namespace
