// Block arithmetic and statistics against plain reference loops.
#include <ipps.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<float> Ramp(int n, float start, float step) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = start + step * i;
    return v;
}

TEST(IppArithmetic, ElementWiseOperationsMatchReferenceLoops) {
    // 19 is no multiple of 4 or 8, so a vectorised loop also has leftover elements to handle. Over
    // this length a runs from -3.0 to about 3.66 and changes sign, while b falls from 2.0 to about
    // 0.02 and stays positive.
    const int n = 19;
    const std::vector<float> a = Ramp(n, -3.0f, 0.37f);
    const std::vector<float> b = Ramp(n, 2.0f, -0.11f);
    std::vector<float> out(n);

    ASSERT_EQ(ippsMulC_32f(a.data(), 1.5848f, out.data(), n), ippStsNoErr);
    // Exact equality is meant: both sides do the same single float multiplication.
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(out[i], a[i] * 1.5848f);

    out = a;
    ASSERT_EQ(ippsMulC_32f_I(1.5848f, out.data(), n), ippStsNoErr);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(out[i], a[i] * 1.5848f);
    // The return codes for an empty block and for a NULL pointer.
    EXPECT_EQ(ippsMulC_32f_I(2.0f, out.data(), 0), ippStsSizeErr);
    EXPECT_EQ(ippsMulC_32f_I(2.0f, nullptr, n), ippStsNullPtrErr);

    out = a;
    ASSERT_EQ(ippsDivC_32f_I(8388608.0f, out.data(), n), ippStsNoErr);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(out[i], a[i] / 8388608.0f);

    out = a;
    ASSERT_EQ(ippsAddProduct_32f(a.data(), b.data(), out.data(), n), ippStsNoErr);
    // Exact only while both sides round alike; a fused multiply-add on one side alone could change
    // the last bit.
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(out[i], a[i] + a[i] * b[i]);

    out = b;
    ASSERT_EQ(ippsAddProductC_32f(a.data(), 0.25f, out.data(), n), ippStsNoErr);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(out[i], b[i] + a[i] * 0.25f);

    out = a;
    ASSERT_EQ(ippsAdd_32f_I(b.data(), out.data(), n), ippStsNoErr);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(out[i], a[i] + b[i]);

    out = a;
    ASSERT_EQ(ippsMul_32f_I(b.data(), out.data(), n), ippStsNoErr);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(out[i], a[i] * b[i]);

    out = a;
    ASSERT_EQ(ippsAbs_32f_I(out.data(), n), ippStsNoErr);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(out[i], std::fabs(a[i]));

    std::vector<float> tens(n, 10.0f);
    ASSERT_EQ(ippsPow_32f_A24(tens.data(), b.data(), out.data(), n), ippStsNoErr);
    // The tolerance is relative, as the results range from about 1.05 to 100; at 100 it allows
    // 0.0001.
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(out[i], std::pow(10.0, b[i]), 1e-6 * out[i]);

    ASSERT_EQ(ippsZero_32f(out.data(), n), ippStsNoErr);
    EXPECT_EQ(out, std::vector<float>(n, 0.0f));
}

TEST(IppArithmetic, DivisionByZeroIsRefusedAndLeavesTheBlock) {
    std::vector<float> v = {1.0f, 2.0f};
    EXPECT_EQ(ippsDivC_32f_I(0.0f, v.data(), 2), ippStsDivByZeroErr);
    EXPECT_EQ(v, (std::vector<float>{1.0f, 2.0f}));
}

TEST(IppArithmetic, CopyHandlesOverlappingBlocks) {
    std::vector<float> v = Ramp(10, 0.0f, 1.0f);
    // The destination starts two elements into the source. A plain forward copy would read
    // elements it had already overwritten and repeat 0, 1 to the end.
    ASSERT_EQ(ippsCopy_32f(v.data(), v.data() + 2, 8), ippStsNoErr);
    EXPECT_EQ(v, (std::vector<float>{0, 1, 0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(IppStatistics, MinMaxFindsExtremesAndSkipsNaN) {
    struct Case {
        std::vector<float> in;
        float min, max;
    } cases[] = {
        {{0.5f}, 0.5f, 0.5f},
        {{-0.25f, 0.75f, -1.0f, 0.0f}, -1.0f, 0.75f},
        {{std::nanf(""), 2.0f, -3.0f, std::nanf("")}, -3.0f, 2.0f},
        // Blocks long enough for the vector loop, NaN in every lane position and in the tail.
        {{0.1f, std::nanf(""), 0.3f, -0.2f, std::nanf(""), 0.9f, -0.7f, 0.0f, std::nanf("")},
         -0.7f,
         0.9f},
        {{std::nanf(""), std::nanf(""), std::nanf(""), std::nanf(""), std::nanf(""), 4.0f},
         4.0f,
         4.0f},
        {{INFINITY, std::nanf(""), 1.0f, -INFINITY, 2.0f, 3.0f, 4.0f, 5.0f}, -INFINITY, INFINITY},
        {{-1.0f, -2.0f, -3.0f, -4.0f, -5.0f, -6.0f, -7.0f, -8.0f, -9.0f}, -9.0f, -1.0f},
    };
    // Each block goes through the combined function and the two single ones, which must agree.
    for (const Case& c : cases) {
        float lo = 0, hi = 0;
        ASSERT_EQ(ippsMinMax_32f(c.in.data(), static_cast<int>(c.in.size()), &lo, &hi),
                  ippStsNoErr);
        EXPECT_EQ(lo, c.min);
        EXPECT_EQ(hi, c.max);
        ASSERT_EQ(ippsMax_32f(c.in.data(), static_cast<int>(c.in.size()), &hi), ippStsNoErr);
        ASSERT_EQ(ippsMin_32f(c.in.data(), static_cast<int>(c.in.size()), &lo), ippStsNoErr);
        EXPECT_EQ(lo, c.min);
        EXPECT_EQ(hi, c.max);
    }
    // A block of NaN alone, short or long, reports NaN.
    for (size_t len : {1, 4, 9}) {
        std::vector<float> nans(len, std::nanf(""));
        float lo = 0, hi = 0;
        ASSERT_EQ(ippsMinMax_32f(nans.data(), static_cast<int>(len), &lo, &hi), ippStsNoErr);
        EXPECT_TRUE(std::isnan(lo) && std::isnan(hi)) << len;
    }
    // Against the one-at-a-time reference on random blocks of every length up to 40.
    uint32_t seed = 9;
    for (int len = 1; len <= 40; ++len) {
        std::vector<float> v(static_cast<size_t>(len));
        for (float& x : v) {
            // A fixed seed and unsigned arithmetic that wraps modulo 2^32 give the same blocks on
            // every run, so a failing length can be reproduced.
            seed = seed * 1664525u + 1013904223u;
            // The top four bits are zero for about one value in 16, which becomes NaN. The others
            // are read as signed and scaled to about -2.147 .. 2.147.
            x = (seed >> 28) == 0 ? std::nanf("") : static_cast<float>(int32_t(seed)) * 1e-9f;
        }
        // NaN stands for "no number seen yet" and remains if the block holds nothing else.
        float refLo = NAN, refHi = NAN;
        for (float x : v) {
            if (!std::isnan(x)) {
                // The NaN test is needed for the first number: x < NaN is false, so the comparison
                // alone would never replace the start value.
                refLo = std::isnan(refLo) || x < refLo ? x : refLo;
                refHi = std::isnan(refHi) || x > refHi ? x : refHi;
            }
        }
        float lo = 0, hi = 0;
        ASSERT_EQ(ippsMinMax_32f(v.data(), len, &lo, &hi), ippStsNoErr);
        // NaN is not equal to itself, so this outcome needs isnan instead of EXPECT_EQ.
        if (std::isnan(refLo)) {
            EXPECT_TRUE(std::isnan(lo) && std::isnan(hi)) << len;
        } else {
            EXPECT_EQ(lo, refLo) << len;
            EXPECT_EQ(hi, refHi) << len;
        }
    }
    // Needs no value: it only lends a non-null address to calls that are refused before they read
    // any data.
    float m;
    EXPECT_EQ(ippsMax_32f(nullptr, 3, &m), ippStsNullPtrErr);
    EXPECT_EQ(ippsMin_32f(&m, 0, &m), ippStsSizeErr);
}

}  // namespace
