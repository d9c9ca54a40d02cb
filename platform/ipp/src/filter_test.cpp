// The FIR and IIR filters against their defining equations, across block boundaries.
#include <ipps.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Filters a repeatable signal in several blocks and compares the result with the filter equation
// evaluated over the whole signal. Fir and Iir own the memory behind the specification and the
// state, so they must outlive the calls that use them. FIR history is passed in and out by the
// caller, while IIR history lives inside the state and carries over from call to call.
std::vector<float> Signal(int n) {
    std::vector<float> x(n);
    unsigned s = 777;
    for (auto& v : x) {
        s = s * 1664525u + 1013904223u;
        // The result lies in [-1, 1), since the masked value runs from 0 to 65535.
        v = static_cast<float>((s >> 9) & 0xFFFF) / 32768.0f - 1.0f;
    }
    return x;
}

struct Fir {
    explicit Fir(const std::vector<float>& taps) {
        int specSize = 0, bufSize = 0;
        EXPECT_EQ(ippsFIRSRGetSize(static_cast<int>(taps.size()), ipp32f, &specSize, &bufSize),
                  ippStsNoErr);
        // The size is in bytes but counts floats here, so the storage is more than large enough.
        // The extra 16 elements also keep the work buffer non-empty for a single tap, whose
        // reported buffer size is 0.
        specMem.resize(specSize + 16);
        buf.resize(bufSize + 16);
        spec = reinterpret_cast<IppsFIRSpec_32f*>(specMem.data());
        EXPECT_EQ(ippsFIRSRInit_32f(taps.data(), static_cast<int>(taps.size()), ippAlgDirect, spec),
                  ippStsNoErr);
    }
    std::vector<float> specMem;  // float storage keeps the specification aligned
    std::vector<float> buf;
    // Points into specMem, so it is not freed separately, and a copied Fir would still refer to
    // the first object's memory.
    IppsFIRSpec_32f* spec;
    Ipp8u* Buf() { return reinterpret_cast<Ipp8u*>(buf.data()); }
};

TEST(IppFir, BlocksWithADelayLineMatchOneLongConvolution) {
    const std::vector<float> taps = {0.5f, -0.25f, 0.125f, 0.75f, -0.5f};
    const std::vector<float> x = Signal(40);
    Fir fir(taps);
    // Blocks of 7, 2 (shorter than the delay line) and 31 frames, in place, one shared delay line.
    std::vector<float> y = x;
    // Five taps need four past inputs; zeros stand for silence before the first block.
    std::vector<float> delay(taps.size() - 1, 0.0f);
    int at = 0;
    // The lengths add up to the 40 samples. After the block of 2, the delay line must hold two
    // older inputs followed by the two new ones.
    for (int len : {7, 2, 31}) {
        ASSERT_EQ(ippsFIRSR_32f(y.data() + at, y.data() + at, len, fir.spec, delay.data(),
                                delay.data(), fir.Buf()),
                  ippStsNoErr);
        at += len;
    }
    // The reference reads x, which stays intact while y is overwritten in place. Terms before the
    // start of the signal are dropped, matching the zeroed delay line.
    for (int n = 0; n < 40; ++n) {
        long double ref = 0;
        for (int k = 0; k < static_cast<int>(taps.size()) && k <= n; ++k)
            ref += static_cast<long double>(taps[k]) * x[n - k];
        EXPECT_NEAR(y[n], static_cast<double>(ref), 1e-6) << n;
    }
    // The delay line ends with x[36] to x[39], oldest first. They are copied, not computed, so
    // they must match exactly.
    for (size_t i = 0; i < delay.size(); ++i)
        EXPECT_EQ(delay[i], x[40 - delay.size() + i]);
}

TEST(IppFir, BadArgumentsAreRefused) {
    int a, b;
    EXPECT_EQ(ippsFIRSRGetSize(0, ipp32f, &a, &b), ippStsFIRLenErr);
    EXPECT_EQ(ippsFIRSRGetSize(4, static_cast<IppDataType>(1), &a, &b), ippStsDataTypeErr);
    Fir fir({1.0f, 1.0f});
    std::vector<float> x(4, 1.0f);
    // Two taps need one sample of history, hence a work buffer. The null delay lines are not the
    // cause: a null source reads as zeros and a null destination is skipped.
    EXPECT_EQ(ippsFIRSR_32f(x.data(), x.data(), 4, fir.spec, nullptr, nullptr, nullptr),
              ippStsNullPtrErr);
    EXPECT_EQ(ippsFIRSR_32f(x.data(), x.data(), 0, fir.spec, nullptr, nullptr, fir.Buf()),
              ippStsSizeErr);
    // A run of the filter would have turned the last three samples into 2.
    EXPECT_EQ(x, std::vector<float>(4, 1.0f));
}

// Keeps the status of the initialisation instead of checking it, so that a test can also expect a
// failure. The taps are order + 1 feed-forward values followed by order + 1 feedback values.
struct Iir {
    Iir(const std::vector<float>& taps, int order) {
        int size = 0;
        EXPECT_EQ(ippsIIRGetStateSize_32f(order, &size), ippStsNoErr);
        mem.resize(size);
        status = ippsIIRInit_32f(&state, taps.data(), order, nullptr, mem.data());
    }
    std::vector<Ipp8u> mem;
    IppsIIRState_32f* state = nullptr;
    IppStatus status;
};

TEST(IppIir, SplitBlocksMatchTheDifferenceEquation) {
    // Unnormalised taps (a0 = 2) check the division by a0.
    const std::vector<float> taps = {0.1278f, 0.3832f,  0.3832f, 0.1278f,
                                     2.0f,    -1.9316f, 1.1652f, -0.2120f};
    Iir iir(taps, 3);
    ASSERT_EQ(iir.status, ippStsNoErr);
    const std::vector<float> x = Signal(50);
    std::vector<float> y(50);
    // Nothing but the state links the two calls, so sample 13 is right only if the history
    // survived the first one.
    ASSERT_EQ(ippsIIR_32f(x.data(), y.data(), 13, iir.state), ippStsNoErr);
    ASSERT_EQ(ippsIIR_32f(x.data() + 13, y.data() + 13, 37, iir.state), ippStsNoErr);
    std::vector<long double> ref(50);
    for (int n = 0; n < 50; ++n) {
        long double acc = 0;
        for (int k = 0; k <= 3; ++k)
            if (n - k >= 0)
                acc += static_cast<long double>(taps[k]) * x[n - k];
        // The feedback taps start at taps[4], which is a0, so a1 to a3 are taps[5] to taps[7]. The
        // recursion uses earlier reference values, not the filter's own output.
        for (int k = 1; k <= 3; ++k)
            if (n - k >= 0)
                acc -= static_cast<long double>(taps[4 + k]) * ref[n - k];
        ref[n] = acc / taps[4];
        EXPECT_NEAR(y[n], static_cast<double>(ref[n]), 1e-5) << n;
    }
    // A cleared delay line starts the filter afresh.
    ASSERT_EQ(ippsIIRSetDlyLine_32f(iir.state, nullptr), ippStsNoErr);
    std::vector<float> again = x;
    ASSERT_EQ(ippsIIR_32f_I(again.data(), 50, iir.state), ippStsNoErr);
    // One block of 50 performs the same arithmetic as 13 and 37, so the outputs must be identical,
    // not merely close.
    EXPECT_EQ(again, y);
}

TEST(IppIir, BadArgumentsAreRefused) {
    int size;
    // Orders 0 and 17 lie just outside the accepted range of 1 to 16.
    EXPECT_EQ(ippsIIRGetStateSize_32f(0, &size), ippStsIIROrderErr);
    EXPECT_EQ(ippsIIRGetStateSize_32f(17, &size), ippStsIIROrderErr);
    // For order 1 the taps are b0, b1, a0, a1, so the third value is the zero divisor.
    Iir zeroA0({1.0f, 1.0f, 0.0f, 0.5f}, 1);
    EXPECT_EQ(zeroA0.status, ippStsDivByZeroErr);
    // The magic number is the state's first field and is checked before the others are read, so 64
    // bytes are enough here.
    std::vector<Ipp8u> notAState(64, 0);
    float x = 1.0f;
    EXPECT_EQ(ippsIIR_32f(&x, &x, 1, reinterpret_cast<IppsIIRState_32f*>(notAState.data())),
              ippStsContextMatchErr);
}

}  // namespace
