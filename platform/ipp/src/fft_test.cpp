// The real FFT and the spectrum product against a plain DFT and a circular convolution.
#include <ipps.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Compares the library's transforms with sums computed directly from the same repeatable
// pseudo-random signal. An Fft asks for the sizes, allocates both buffers and initialises the
// specification, keeping the status for the test to read. The transforms borrow spec and work from
// that object, so it must outlive them. Reference spectra are laid out in the library's packed
// order, which lets results be compared index by index.
struct Fft {
    explicit Fft(int order, int flag = IPP_FFT_DIV_INV_BY_N) {
        int specSize = 0, initSize = 0, workSize = 0;
        status = ippsFFTGetSize_R_32f(order, flag, ippAlgHintNone, &specSize, &initSize, &workSize);
        if (status != ippStsNoErr)
            return;
        // Both buffers get their final size before initialisation. Afterwards spec points into
        // specMem, so resizing that vector would leave spec dangling.
        specMem.resize(specSize);
        work.resize(workSize);
        status = ippsFFTInit_R_32f(&spec, order, flag, ippAlgHintNone, specMem.data(), nullptr);
    }
    IppStatus status;
    std::vector<Ipp8u> specMem, work;
    IppsFFTSpec_R_32f* spec = nullptr;
};

std::vector<float> Signal(int n) {
    std::vector<float> x(n);
    unsigned s = 12345;
    for (auto& v : x) {
        s = s * 1103515245u + 12345u;
        // Sixteen bits from the middle of the state are mapped to [-1, 1): 0 gives -1, 0x8000
        // gives 0 and 0xFFFF gives just under 1.
        v = static_cast<float>((s >> 8) & 0xFFFF) / 32768.0f - 1.0f;
    }
    return x;
}

// Reference: X(k) by the definition in long double, packed.
std::vector<long double> PackedDft(const std::vector<float>& x) {
    // The length must be even, because the last slot is given to the real bin n / 2.
    const int n = static_cast<int>(x.size());
    const long double pi = 3.14159265358979323846264338L;
    std::vector<long double> re(n / 2 + 1), im(n / 2 + 1);
    for (int k = 0; k <= n / 2; ++k)
        for (int t = 0; t < n; ++t) {
            re[k] += x[t] * cosl(2 * pi * k * t / n);
            im[k] -= x[t] * sinl(2 * pi * k * t / n);
        }
    std::vector<long double> p(n);
    p[0] = re[0];
    // Bin k fills slots 2k - 1 and 2k. With n = 8, bins 1 to 3 fill slots 1 to 6, between re[0] in
    // slot 0 and re[4] in slot 7. With n = 2 the loop does not run.
    for (int k = 1; k < n / 2; ++k) {
        p[2 * k - 1] = re[k];
        p[2 * k] = im[k];
    }
    p[n - 1] = re[n / 2];
    return p;
}

TEST(IppFft, ForwardMatchesTheDefinitionAndInverseRestoresTheSignal) {
    // Order 1 is the edge case: two points, both bins real, no complex pair.
    for (int order : {1, 3, 10}) {
        SCOPED_TRACE(order);
        const int n = 1 << order;
        Fft fft(order);
        ASSERT_EQ(fft.status, ippStsNoErr);
        const std::vector<float> x = Signal(n);
        std::vector<float> spectrum(n);
        ASSERT_EQ(ippsFFTFwd_RToPack_32f(x.data(), spectrum.data(), fft.spec, fft.work.data()),
                  ippStsNoErr);
        // The tolerance grows with n because a bin sums n samples: 4e-5 for 2 points, about 0.02
        // for 1024.
        const std::vector<long double> ref = PackedDft(x);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(spectrum[i], static_cast<double>(ref[i]), 2e-5 * n) << i;

        // In place, back to the signal (the inverse divides by N).
        ASSERT_EQ(
            ippsFFTInv_PackToR_32f(spectrum.data(), spectrum.data(), fft.spec, fft.work.data()),
            ippStsNoErr);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(spectrum[i], x[i], 1e-5) << i;
    }
}

TEST(IppFft, NormalisationFollowsTheFlag) {
    const int n = 16;
    const std::vector<float> x = Signal(n);
    // Slot 0 is the plain sum of the samples, so it shows the forward scale directly.
    const double dc = PackedDft(x)[0];
    const struct {
        int flag;
        // Factor of the forward transform relative to the unscaled sum; for 16 points, 1 /
        // sqrt(16) is 0.25.
        double forward;
        // Combined factor of forward and inverse; with no division at all the signal comes back 16
        // times larger.
        double roundTrip;
    } cases[] = {{IPP_FFT_DIV_FWD_BY_N, 1.0 / n, 1.0},
                 {IPP_FFT_DIV_BY_SQRTN, 0.25, 1.0},
                 {IPP_FFT_NODIV_BY_ANY, 1.0, n},
                 {IPP_FFT_DIV_INV_BY_N, 1.0, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        // Order 4 has to agree with n = 16 above, since the buffers are sized from n.
        Fft fft(4, c.flag);
        ASSERT_EQ(fft.status, ippStsNoErr);
        std::vector<float> spectrum(n), back(n);
        ippsFFTFwd_RToPack_32f(x.data(), spectrum.data(), fft.spec, fft.work.data());
        EXPECT_NEAR(spectrum[0], dc * c.forward, 1e-5);
        ippsFFTInv_PackToR_32f(spectrum.data(), back.data(), fft.spec, fft.work.data());
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(back[i], x[i] * c.roundTrip, 1e-4);
    }
}

TEST(IppFft, BadArgumentsAreRefusedBeforeAnythingIsWritten) {
    int a, b, c;
    EXPECT_EQ(ippsFFTGetSize_R_32f(0, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone, &a, &b, &c),
              ippStsFftOrderErr);
    EXPECT_EQ(ippsFFTGetSize_R_32f(17, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone, &a, &b, &c),
              ippStsFftOrderErr);
    EXPECT_EQ(ippsFFTGetSize_R_32f(10, 3, ippAlgHintNone, &a, &b, &c), ippStsFftFlagErr);
    EXPECT_EQ(ippsFFTGetSize_R_32f(10, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone, nullptr, &b, &c),
              ippStsNullPtrErr);

    Fft fft(4);
    // The 7s mark the output: a refused call must leave all of them in place.
    std::vector<float> x(16, 1.0f), out(16, 7.0f);
    EXPECT_EQ(ippsFFTFwd_RToPack_32f(x.data(), out.data(), fft.spec, nullptr), ippStsNullPtrErr);
    // Memory of the right size that was never initialised, so the size alone cannot make it pass
    // as a specification.
    std::vector<Ipp8u> notASpec(fft.specMem.size(), 0);
    EXPECT_EQ(ippsFFTFwd_RToPack_32f(x.data(), out.data(),
                                     reinterpret_cast<IppsFFTSpec_R_32f*>(notASpec.data()),
                                     fft.work.data()),
              ippStsContextMatchErr);
    for (float v : out)
        EXPECT_EQ(v, 7.0f);
}

// Multiplying two spectra and transforming back gives the circular convolution.
TEST(IppSpectrum, ProductOfSpectraIsCircularConvolution) {
    const int order = 6, n = 1 << order;
    Fft fft(order);
    const std::vector<float> x = Signal(n);
    // Nine taps, the rest zero. The first eight outputs therefore still take in samples from the
    // end of x, which a linear convolution would not do.
    std::vector<float> h(n, 0.0f);
    for (int i = 0; i < 9; ++i)
        h[i] = 0.5f - 0.1f * i;
    std::vector<float> X(n), H(n), Y(n), y(n);
    ippsFFTFwd_RToPack_32f(x.data(), X.data(), fft.spec, fft.work.data());
    ippsFFTFwd_RToPack_32f(h.data(), H.data(), fft.spec, fft.work.data());
    ASSERT_EQ(ippsMulPack_32f(X.data(), H.data(), Y.data(), n), ippStsNoErr);
    // The forward transforms are unscaled and the inverse divides by N, so the product needs no
    // further scaling.
    ippsFFTInv_PackToR_32f(Y.data(), y.data(), fft.spec, fft.work.data());
    for (int t = 0; t < n; ++t) {
        long double ref = 0;
        // Adding n keeps the index from going negative: t = 0 and k = 8 read x[56].
        for (int k = 0; k < n; ++k)
            ref += static_cast<long double>(h[k]) * x[(t - k + n) % n];
        EXPECT_NEAR(y[t], static_cast<double>(ref), 1e-4) << t;
    }
    // In place gives the same product.
    ASSERT_EQ(ippsMulPack_32f_I(H.data(), X.data(), n), ippStsNoErr);
    // Exact equality holds although the operands are swapped, because floating-point
    // multiplication and addition are commutative.
    EXPECT_EQ(X, Y);
    EXPECT_EQ(ippsMulPack_32f(X.data(), H.data(), Y.data(), 0), ippStsSizeErr);
}

}  // namespace
