// The fast math against the exact functions: stated values, error bounds over the range, and
// bounded behaviour for every input.
#include "fast_math.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace {

// Checks the fast routines against the standard library or against stated constants. Equality is
// exact where the result is representable or saturates, a few units in the last place are allowed
// for rounded table values, and a relative error limit applies over the sweeps. The tests share no
// state and can run in any order.
TEST(FastMath, TablesHoldTheirDefiningValues) {
    for (int k = 0; k < FAST_POW2_TABLE_SIZE; ++k) {
        EXPECT_EQ(g_PowerOfTwoTable[k], std::ldexp(1.0, k));
    }
    for (int k = 0; k < FAST_POW10_TABLE_SIZE; ++k) {
        EXPECT_DOUBLE_EQ(g_PowerOfTenTable[k], std::pow(10.0, k / 200.0)) << k;
    }
    for (int k = 0; k < FAST_SQRT_TABLE_SIZE; ++k) {
        EXPECT_FLOAT_EQ(g_SqrtMantissaTable[k], std::sqrt(1.0f + k / 32.0f)) << k;
    }
}

TEST(FastMath, RoundToIntRoundsHalfAwayFromZeroAndSaturates) {
    struct Case {
        double in;
        int out;
    } cases[] = {{2.5, 3},
                 {-2.5, -3},
                 {2.49, 2},
                 {-0.4, 0},
                 {190.0, 190},
                 {1e300, INT32_MAX},
                 {-1e300, INT32_MIN},
                 {std::numeric_limits<double>::quiet_NaN(), 0}};
    // Adding or subtracting 0.5 before truncation turns 2.49 into 2.99, hence 2, and -0.4 into
    // -0.9, hence 0. The huge inputs must saturate before the cast, which is undefined outside the
    // int range.
    for (const Case& c : cases) {
        EXPECT_EQ(RoundToInt(c.in), c.out) << c.in;
    }
}

TEST(FastMath, FastPowGivesTheTableValues) {
    EXPECT_DOUBLE_EQ(FastPow(10, -0.5), std::pow(10.0, 0.5) / 10);
    // Exponent -1 picks the last entry, 200, which holds 10, and divides it by 10 twice.
    EXPECT_DOUBLE_EQ(FastPow(10, -1), 0.1);
    EXPECT_EQ(FastPow(2, 3.4), 8.0);
    EXPECT_EQ(FastPow(3, 1), 0.0);
    // -1 dB and -1.03 dB resolve to the same 0.1 dB step: table entry 190 divided by 10.
    EXPECT_NEAR(FastPow(10, -0.05), 0.891251, 1e-6);
    // (1 - 0.0515) x 200 = 189.7 rounds to 190, the entry that -0.05 hits directly, so the results
    // are identical.
    EXPECT_EQ(FastPow(10, -0.0515), FastPow(10, -0.05));
    EXPECT_FLOAT_EQ(FastPowF(10.0f, 2.0f), 100.0f);
}

TEST(FastMath, FastPowTenStaysWithinHalfAStepOverTheLevelRange) {
    // Levels from -120 dB to +40 dB: x = dB / 20.
    const double kBound = std::pow(10.0, 1.0 / 400.0) - 1.0 + 1e-12;
    // A step of 0.013 dB does not line up with the 0.1 dB table grid, so the samples also fall
    // near the midpoints, where the error peaks.
    for (double db = -120.0; db <= 40.0; db += 0.013) {
        const double x = db / 20.0;
        const double exact = std::pow(10.0, x);
        ASSERT_LE(std::fabs(FastPow(10, x) - exact) / exact, kBound) << db;
    }
}

TEST(FastMath, FastPowTwoIsExactOutsideItsTable) {
    EXPECT_EQ(FastPow(2, -3), 0.125);
    EXPECT_EQ(FastPow(2, 20), 1048576.0);
    // The exponent saturates in RoundToInt and is then cut to 1100 doublings, still enough to
    // overflow.
    EXPECT_EQ(FastPow(2, 1e12), std::numeric_limits<double>::infinity());
    EXPECT_EQ(FastPow(2, -1e12), 0.0);
}

TEST(FastMath, HugeAndNonFiniteExponentsFinishAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FastPow(10, 1e300), std::numeric_limits<double>::infinity());
    EXPECT_EQ(FastPow(10, -1e300), 0.0);
    // 3e9 exceeds the int range, so the clamp to 400 has to come before the conversion to int.
    EXPECT_EQ(FastPow(10, 3e9), std::numeric_limits<double>::infinity());
    EXPECT_EQ(FastPow(10, std::numeric_limits<double>::infinity()),
              std::numeric_limits<double>::infinity());
    EXPECT_EQ(FastPow(10, -std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_TRUE(std::isnan(FastPow(10, std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(FastPowF(10.0f, 1e30f), std::numeric_limits<float>::infinity());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(FastMath, FastSqrtFGivesTheStatedValues) {
    EXPECT_EQ(FastSqrtF(4.0f), 2.0f);
    EXPECT_EQ(FastSqrtF(2.0f), 1.4142135f);
    // Exponent -1 is odd and its half is floored to -1, giving 0.5 x 1.4142135.
    EXPECT_EQ(FastSqrtF(0.5f), 0.70710677f);
    EXPECT_EQ(FastSqrtF(-4.0f), 2.0f);  // the sign is ignored
    EXPECT_EQ(FastSqrtF(0.0f), 0.0f);
    EXPECT_EQ(FastSqrtF(1e-40f), 0.0f);  // subnormal
    EXPECT_EQ(FastSqrtF(std::numeric_limits<float>::infinity()),
              std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(FastSqrtF(std::nanf(""))));
}

TEST(FastMath, FastSqrtFStaysWithinItsRelativeErrorOverTheFloatRange) {
    // Multiplying gives about 51 points per octave, and the start lies above the subnormals, which
    // would return 0.
    for (float x = 1e-37f; x < 1e37f; x *= 1.0137f) {
        const double exact = std::sqrt(static_cast<double>(x));
        ASSERT_LE(std::fabs(FastSqrtF(x) - exact) / exact, 4e-5) << x;
    }
}

}  // namespace
