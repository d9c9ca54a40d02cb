// Conversions checked bit for bit against plain reference loops.
#include <ipps.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// The float sweep: every 16-bit step, the extremes around full scale, halfway points and NaN.
std::vector<float> FloatSweep() {
    std::vector<float> v;
    // The range runs to about 1.22 times full scale on both sides, so both clamps are reached.
    // Each quotient is exact in float, and 2^15 brings it back to the integer i.
    for (int i = -40000; i <= 40000; ++i)
        v.push_back(static_cast<float>(i) / 32768.0f);
    // The small quotients become ties once scaled: 2.5f / 8388608 times 2^23 is exactly 2.5. Order
    // matters too: the sweep holds 80022 values, so blocks of four cover 80020 and the last two,
    // minus infinity and NaN, fall to the scalar tail when the sweep is converted alone.
    for (float x : {0.0f,
                    -0.0f,
                    1.0f,
                    -1.0f,
                    1.5f,
                    -1.5f,
                    1e30f,
                    -1e30f,
                    0.5f / 32768,
                    -0.5f / 32768,
                    1.5f / 32768,
                    -1.5f / 32768,
                    0.5f / 8388608,
                    1.5f / 8388608,
                    2.5f / 8388608,
                    -2.5f / 8388608,
                    0.99999994f,
                    -0.99999994f,
                    std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(),
                    std::nanf("")}) {
        v.push_back(x);
    }
    return v;
}

// Reference: truncate toward zero and clamp, in long double.
int64_t RefTruncate(float x, long double scale, int64_t lo, int64_t hi) {
    // NaN has to be caught first: both clamp comparisons would be false for it, and converting it
    // to an integer is undefined.
    if (std::isnan(x))
        return 0;
    long double v = static_cast<long double>(x) * scale;
    // Clamping comes before the cast because a value such as 1e30 does not fit in int64_t. At 16
    // bits, 1.0f scales to 32768 and ends here as 32767.
    if (v <= lo)
        return lo;
    if (v >= hi)
        return hi;
    return static_cast<int64_t>(v);  // C++ conversion truncates
}

// Reference: nearest, ties to even, and clamp.
int64_t RefNearestEven(float x, long double scale, int64_t lo, int64_t hi) {
    if (std::isnan(x))
        return 0;
    long double v = static_cast<long double>(x) * scale;
    if (v <= lo)
        return lo;
    if (v >= hi)
        return hi;
    // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Since v lies strictly between
    // two integer limits, rounding can reach a limit but not pass it.
    long double r = std::nearbyintl(v);  // default rounding mode: to nearest even
    return static_cast<int64_t>(r);
}

TEST(IppConvert, SixteenBitToFloatIsExactAndRoundTripsEveryValue) {
    std::vector<Ipp16s> in;
    for (int i = INT16_MIN; i <= INT16_MAX; ++i)
        in.push_back(static_cast<Ipp16s>(i));
    // The 65536 values divide evenly into blocks of eight and of four, so both conversions handle
    // all of them in their vector loops.
    const int n = static_cast<int>(in.size());
    std::vector<float> f(in.size());
    ASSERT_EQ(ippsConvert_16s32f_Sfs(in.data(), f.data(), n, 15), ippStsNoErr);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(f[i], in[i] / 32768.0f) << in[i];
    EXPECT_EQ(f.front(), -1.0f);

    std::vector<Ipp16s> back(in.size());
    // Scale factor 15 divided by 2^15 and -15 multiplies by it again. Both steps are exact, so
    // truncation has no fraction to drop and must return the input itself.
    ASSERT_EQ(ippsConvert_32f16s_Sfs(f.data(), back.data(), n, ippRndZero, -15), ippStsNoErr);
    EXPECT_EQ(back, in);
}

TEST(IppConvert, FloatToSixteenBitTruncatesAndSaturates) {
    std::vector<float> in = FloatSweep();
    std::vector<Ipp16s> out(in.size());
    ASSERT_EQ(
        ippsConvert_32f16s_Sfs(in.data(), out.data(), static_cast<int>(in.size()), ippRndZero, -15),
        ippStsNoErr);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(out[i], RefTruncate(in[i], 32768.0L, INT16_MIN, INT16_MAX)) << in[i];
    }
    // A single sample never fills a block, so this checks saturation in the scalar tail: 1.0
    // scales to 32768, one above the 16-bit maximum.
    Ipp16s one;
    float full = 1.0f;
    ippsConvert_32f16s_Sfs(&full, &one, 1, ippRndZero, -15);
    EXPECT_EQ(one, 32767);
}

// Each case is converted with length 1 and scale factor 0, which pins down the scalar rounding
// with values that can be read directly. The ties at 2.5 and -2.5 separate the modes: near gives 2
// and -2, financial gives 3 and -3.
TEST(IppConvert, FloatToSixteenBitRoundingModes) {
    struct Case {
        float in;
        IppRoundMode mode;
        Ipp16s expected;
    } cases[] = {
        {2.5f, ippRndZero, 2},   {2.5f, ippRndNear, 2},        {3.5f, ippRndNear, 4},
        {-2.5f, ippRndNear, -2}, {2.5f, ippRndFinancial, 3},   {-2.5f, ippRndFinancial, -3},
        {-2.7f, ippRndZero, -2}, {40000.f, ippRndNear, 32767},
    };
    for (const Case& c : cases) {
        Ipp16s out;
        ASSERT_EQ(ippsConvert_32f16s_Sfs(&c.in, &out, 1, c.mode, 0), ippStsNoErr);
        EXPECT_EQ(out, c.expected) << c.in << " mode " << c.mode;
    }
}

// Reference: nearest, ties away from zero, and clamp.
int64_t RefNearestAway(float x, long double scale, int64_t lo, int64_t hi) {
    if (std::isnan(x))
        return 0;
    long double v = static_cast<long double>(x) * scale;
    if (v <= lo)
        return lo;
    if (v >= hi)
        return hi;
    // roundl takes ties away from zero whatever the processor's rounding mode, so 2.5 gives 3 and
    // -2.5 gives -3.
    return static_cast<int64_t>(std::roundl(v));
}

// Every rounding mode on whole blocks (the vector loops and their tails), 16 and 32 bits, against
// the long double references, for scale factors that scale up, down and not at all.
TEST(IppConvert, EveryRoundingModeOnBlocksMatchesTheReferences) {
    std::vector<float> in = FloatSweep();
    // Each value is added in three sizes so that it meets its edge under scale factors 0, -15 and
    // -31: 2.5f / 32768 times 2^15 is the tie 2.5 again. The additions also move the sweep's
    // infinities and NaN into full vector blocks, leaving two of the 80058 values for the tail.
    for (float x : {2.5f, -2.5f, 3.5f, -3.5f, 0.5f, -0.5f, 32767.5f, -32768.5f, 2147483520.0f,
                    -2147483648.0f, 2147483648.0f, 1073741888.0f}) {
        in.push_back(x);
        in.push_back(x / 32768.0f);
        in.push_back(x / 2147483648.0f);
    }
    const int n = static_cast<int>(in.size());
    for (IppRoundMode mode : {ippRndZero, ippRndNear, ippRndFinancial}) {
        for (int sf : {-31, -15, 0, 3}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " sf " << sf);
            // The references multiply by 2^-sf: -15 gives a factor of 32768, while 3 gives 1/8.
            const long double scale = std::ldexp(1.0L, -sf);
            auto ref = [&](float x, int64_t lo, int64_t hi) {
                return mode == ippRndZero   ? RefTruncate(x, scale, lo, hi)
                       : mode == ippRndNear ? RefNearestEven(x, scale, lo, hi)
                                            : RefNearestAway(x, scale, lo, hi);
            };
            std::vector<Ipp16s> out16(in.size());
            ASSERT_EQ(ippsConvert_32f16s_Sfs(in.data(), out16.data(), n, mode, sf), ippStsNoErr);
            std::vector<Ipp32s> out32(in.size());
            ASSERT_EQ(ippsConvert_32f32s_Sfs(in.data(), out32.data(), n, mode, sf), ippStsNoErr);
            for (size_t i = 0; i < in.size(); ++i) {
                ASSERT_EQ(out16[i], ref(in[i], INT16_MIN, INT16_MAX)) << in[i];
                ASSERT_EQ(out32[i], ref(in[i], INT32_MIN, INT32_MAX)) << in[i];
            }
        }
    }
}

TEST(IppConvert, TwentyFourBitPackedMatchesReference) {
    // Every pattern of the top and bottom byte with a few middle bytes covers the sign extension.
    std::vector<Ipp8u> packed;
    std::vector<int32_t> values;
    // The loops produce 256 x 4 x 6 = 6144 samples, since lo takes the values 0, 51 and so on up
    // to 255. The reader's vector loop stops short of the final group, so the last four samples go
    // through its scalar tail.
    for (int hi = 0; hi < 256; ++hi)
        for (int mid : {0x00, 0x7F, 0x80, 0xFF})
            for (int lo = 0; lo < 256; lo += 51) {
                packed.insert(packed.end(), {static_cast<Ipp8u>(lo), static_cast<Ipp8u>(mid),
                                             static_cast<Ipp8u>(hi)});
                // Bytes are stored lowest first. Patterns from 0x800000 up are negative, so 2^24
                // is subtracted: FF FF FF is 16777215 and becomes -1.
                int32_t v = lo | mid << 8 | hi << 16;
                values.push_back(v >= 0x800000 ? v - 0x1000000 : v);
            }
    const int n = static_cast<int>(values.size());
    std::vector<float> f(values.size());
    ASSERT_EQ(ippsConvert_24s32f(packed.data(), f.data(), n), ippStsNoErr);
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(f[i], static_cast<float>(values[i]));

    // Scaled to +-1 and back with scale factor -23 the samples come back unchanged.
    ippsDivC_32f_I(8388608.0f, f.data(), n);
    std::vector<Ipp8u> back(packed.size());
    // A 24-bit integer fits a float's significand and dividing by 2^23 only moves the exponent, so
    // scaling back gives whole numbers and rounding changes nothing. Any differing byte is
    // therefore a packing or sign error.
    ASSERT_EQ(ippsConvert_32f24s_Sfs(f.data(), back.data(), n, -23), ippStsNoErr);
    EXPECT_EQ(back, packed);
}

TEST(IppConvert, FloatToTwentyFourBitRoundsToNearestAndSaturates) {
    std::vector<float> in = FloatSweep();
    std::vector<Ipp8u> out(in.size() * 3);
    ASSERT_EQ(ippsConvert_32f24s_Sfs(in.data(), out.data(), static_cast<int>(in.size()), -23),
              ippStsNoErr);
    for (size_t i = 0; i < in.size(); ++i) {
        int64_t ref = RefNearestEven(in[i], 8388608.0L, -8388608, 8388607);
        // The three bytes are joined without a sign, so the subtraction below restores negative
        // values before the comparison with the reference.
        int32_t got = out[3 * i] | out[3 * i + 1] << 8 | out[3 * i + 2] << 16;
        if (got >= 0x800000)
            got -= 0x1000000;
        ASSERT_EQ(got, ref) << in[i];
    }
}

TEST(IppConvert, ThirtyTwoBitScalesTruncatesAndSaturates) {
    // Nine samples make two vector blocks and one tail sample, the negative -0x12345678.
    std::vector<Ipp32s> ints = {INT32_MIN,  INT32_MIN + 1, -1,         0,          1,
                                0x40000000, INT32_MAX,     0x12345678, -0x12345678};
    std::vector<float> f(ints.size());
    ASSERT_EQ(ippsConvert_32s32f_Sfs(ints.data(), f.data(), static_cast<int>(ints.size()), 31),
              ippStsNoErr);
    for (size_t i = 0; i < ints.size(); ++i) {
        // The quotient is exact in double and is rounded once to float, which matches rounding the
        // integer first and then scaling by a power of two. INT32_MAX becomes exactly 1.0f this
        // way.
        ASSERT_EQ(f[i], static_cast<float>(static_cast<double>(ints[i]) / 2147483648.0));
    }
    EXPECT_EQ(f[0], -1.0f);

    std::vector<float> in = FloatSweep();
    std::vector<Ipp32s> out(in.size());
    ASSERT_EQ(
        ippsConvert_32f32s_Sfs(in.data(), out.data(), static_cast<int>(in.size()), ippRndZero, -31),
        ippStsNoErr);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(out[i], RefTruncate(in[i], 2147483648.0L, INT32_MIN, INT32_MAX)) << in[i];
    }
}

TEST(IppConvert, BadArgumentsWriteNothing) {
    // These start values serve as sentinels: f is the destination of three failing calls and s16
    // of one, and both are compared at the end. A length of zero counts as a size error, not as an
    // empty success.
    Ipp16s s16 = 7;
    float f = 3.0f;
    Ipp8u b[3] = {1, 2, 3};
    EXPECT_EQ(ippsConvert_16s32f_Sfs(nullptr, &f, 1, 15), ippStsNullPtrErr);
    EXPECT_EQ(ippsConvert_16s32f_Sfs(&s16, &f, 0, 15), ippStsSizeErr);
    EXPECT_EQ(ippsConvert_32f16s_Sfs(&f, &s16, -1, ippRndZero, -15), ippStsSizeErr);
    EXPECT_EQ(ippsConvert_32f24s_Sfs(&f, nullptr, 1, -23), ippStsNullPtrErr);
    EXPECT_EQ(ippsConvert_24s32f(b, &f, 0), ippStsSizeErr);
    EXPECT_EQ(f, 3.0f);
    EXPECT_EQ(s16, 7);
}

}  // namespace
