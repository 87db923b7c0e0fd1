// The guest runtime's 128-bit helpers, built for the host under other
// names and checked against the host compiler's own 128-bit arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

// Compiles the runtime's int128.c into this test and compares its helpers with the host's native
// 128-bit operators. The macros must precede the include, so that the definitions get rt_ names
// and do not clash with the host compiler's support library. The division test pairs the values
// from operands() with each other, and the shift test runs each value through the counts 0 to 127.
#define __ashlti3 rt_ashlti3
#define __lshrti3 rt_lshrti3
#define __ashrti3 rt_ashrti3
#define __udivmodti4 rt_udivmodti4
#define __udivti3 rt_udivti3
#define __umodti3 rt_umodti3
#define __divti3 rt_divti3
#define __modti3 rt_modti3
extern "C" {
#include "tests/guest/runtime/int128.c"
}

namespace {

using u128 = unsigned __int128;
using s128 = __int128;

u128 make(uint64_t hi, uint64_t lo) { return (u128(hi) << 64) | lo; }

std::vector<u128> operands()
{
    std::vector<u128> v = {
        0, 1, 2, 3, 7, make(0, ~0ull), make(1, 0), make(1, 1),
        make(0x7fffffffffffffffull, ~0ull), make(0x8000000000000000ull, 0),
        ~u128(0), ~u128(0) - 1, make(0x0123456789abcdefull, 0xfedcba9876543210ull),
        make(0, 0x8000000000000000ull), make(0xffffffffull, 0), 10, 1000000007,
    };
    std::mt19937_64 gen(12345);
    for (int i = 0; i < 200; i++) {
        uint64_t hi = gen(), lo = gen();
        // Varies the bit length, so that quotients of many sizes occur; a shift by 100 leaves at
        // most 28 bits.
        int shift = static_cast<int>(gen() % 128);
        v.push_back(make(hi, lo) >> shift);
    }
    return v;
}

TEST(GuestInt128Helpers, DivisionMatchesHost)
{
    auto v = operands();
    for (u128 a : v)
        for (u128 b : v) {
            // The host's division by zero is undefined; the helpers' own rule for it has a
            // separate test.
            if (b == 0)
                continue;
            ASSERT_TRUE(rt_udivti3(a, b) == a / b);
            ASSERT_TRUE(rt_umodti3(a, b) == a % b);
            s128 sa = static_cast<s128>(a), sb = static_cast<s128>(b);
            if (sb == -1)
                continue; // the minimum divided by -1 overflows in C
            ASSERT_TRUE(rt_divti3(sa, sb) == sa / sb);
            ASSERT_TRUE(rt_modti3(sa, sb) == sa % sb);
        }
}

TEST(GuestInt128Helpers, DivisionByZeroKeepsDividend)
{
    u128 rem = 0;
    EXPECT_TRUE(rt_udivmodti4(make(5, 6), 0, &rem) == 0);
    EXPECT_TRUE(rem == make(5, 6));
}

TEST(GuestInt128Helpers, ShiftsMatchHost)
{
    for (u128 a : operands())
        for (int s = 0; s < 128; s++) {
            ASSERT_TRUE(static_cast<u128>(rt_ashlti3(static_cast<s128>(a), s)) == a << s) << s;
            ASSERT_TRUE(static_cast<u128>(rt_lshrti3(static_cast<s128>(a), s)) == a >> s) << s;
            // The signed operand makes the host's shift copy the sign bit.
            ASSERT_TRUE(rt_ashrti3(static_cast<s128>(a), s) == static_cast<s128>(a) >> s) << s;
        }
}

} // namespace
