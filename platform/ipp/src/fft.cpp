// fft.cpp
//
// Real FFT of 2^order samples in Pack format. The specification (twiddle factors) lives in the
// caller's memory; a transform runs a complex radix-2 FFT of N points in the caller's work buffer
// (2 x N floats), so nothing allocates. Twiddles are computed in double and stored as float.
#include <ipps.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

// The header stores no pointers: the tables are found by a fixed offset from its own address, so
// header and tables must stay together in one block.
struct IppsFFTSpec_R_32f_ {
    Ipp32u magic;
    int order;
    int n;
    // For the three dividing flags the two factors multiply to 1/n, so a forward and an inverse
    // transform restore the input up to rounding. With IPP_FFT_NODIV_BY_ANY both are 1 and the
    // round trip returns n times the input.
    float forwardScale;
    float inverseScale;
    // n / 2 cosines, then n / 2 sines of 2 pi k / n, follow the header.
};

namespace {

constexpr Ipp32u kFftMagic = 0x52544646u;  // "FFTR"
constexpr int kMaxOrder = 16;
constexpr size_t kAlign = 64;

bool ValidFlag(int flag) {
    return flag == IPP_FFT_DIV_FWD_BY_N || flag == IPP_FFT_DIV_INV_BY_N ||
           flag == IPP_FFT_DIV_BY_SQRTN || flag == IPP_FFT_NODIV_BY_ANY;
}

// Rounding up to a multiple of kAlign keeps the tables on a 64-byte boundary whenever the header
// is on one. The mask works only because kAlign is a power of two.
size_t HeaderBytes() {
    return (sizeof(IppsFFTSpec_R_32f_) + kAlign - 1) & ~(kAlign - 1);
}

const float* Cosines(const IppsFFTSpec_R_32f_* s) {
    return reinterpret_cast<const float*>(reinterpret_cast<const Ipp8u*>(s) + HeaderBytes());
}

const float* Sines(const IppsFFTSpec_R_32f_* s) {
    return Cosines(s) + s->n / 2;
}

// The pointer moves forward by at most 63 bytes, which is why ippsFFTGetSize_R_32f adds kAlign to
// both sizes.
Ipp8u* AlignUp(Ipp8u* p) {
    return reinterpret_cast<Ipp8u*>((reinterpret_cast<uintptr_t>(p) + kAlign - 1) & ~(kAlign - 1));
}

// In-place complex FFT of n interleaved (re, im) pairs; sign -1 forward, +1 inverse.
void ComplexFft(const IppsFFTSpec_R_32f_* s, float* z, int sign) {
    const int n = s->n;
    // Here j is kept as the bit reversal of i by adding one at the top bit and carrying downwards.
    // For n = 8 it runs 0, 4, 2, 6, 1, 5, 3, 7. The butterflies below need this input order to
    // leave their output in natural order.
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j |= bit;
        // Each pair is swapped only when first met; without this test the second visit would undo
        // the swap.
        if (i < j) {
            float t = z[2 * i];
            z[2 * i] = z[2 * j];
            z[2 * j] = t;
            t = z[2 * i + 1];
            z[2 * i + 1] = z[2 * j + 1];
            z[2 * j + 1] = t;
        }
    }
    const float* cosTab = Cosines(s);
    const float* sinTab = Sines(s);
    for (int len = 2; len <= n; len <<= 1) {
        const int half = len / 2;
        // The tables hold angles for the full n, so shorter stages skip through them. With n = 8
        // and len = 4 the step is 2, giving the angles 0 and pi/2.
        const int step = n / len;
        for (int start = 0; start < n; start += len) {
            for (int k = 0; k < half; ++k) {
                const float wr = cosTab[k * step];
                const float wi = sign * sinTab[k * step];
                float* a = z + 2 * (start + k);
                float* b = z + 2 * (start + k + half);
                // The product is held in temporaries because both parts of b are needed for each
                // result. Then b is written before a, since it needs the old a.
                const float tr = b[0] * wr - b[1] * wi;
                const float ti = b[0] * wi + b[1] * wr;
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] += tr;
                a[1] += ti;
            }
        }
    }
}

// The arguments of a transform: all present, and a specification made by ippsFFTInit_R_32f.
IppStatus CheckTransform(const Ipp32f* src, const Ipp32f* dst, const IppsFFTSpec_R_32f* spec,
                         const Ipp8u* buffer) {
    // The null tests must come first, as the next line reads through spec.
    if (src == nullptr || dst == nullptr || spec == nullptr || buffer == nullptr)
        return ippStsNullPtrErr;
    return spec->magic == kFftMagic ? ippStsNoErr : ippStsContextMatchErr;
}

}  // namespace

extern "C" IppStatus ippsFFTGetSize_R_32f(int order, int flag, IppHintAlgorithm, int* pSpecSize,
                                          int* pSpecBufferSize, int* pBufferSize) {
    if (pSpecSize == nullptr || pSpecBufferSize == nullptr || pBufferSize == nullptr)
        return ippStsNullPtrErr;
    if (order < 1 || order > kMaxOrder)
        return ippStsFftOrderErr;
    if (!ValidFlag(flag))
        return ippStsFftFlagErr;
    // For order 3, n is 8: the tables take 32 bytes and the work buffer needs 64 for its 8 complex
    // values, each plus the alignment reserve. The order limit keeps these sizes well within int.
    const int n = 1 << order;
    *pSpecSize = static_cast<int>(kAlign + HeaderBytes() + sizeof(float) * n);
    *pSpecBufferSize = 0;
    *pBufferSize = static_cast<int>(kAlign + sizeof(float) * 2 * n);
    return ippStsNoErr;
}

// The order must match the one used to size pSpec. Transforms take the aligned pointer returned
// through ppFFTSpec, which may differ from pSpec, and the caller must keep that memory alive as
// long as it is used.
extern "C" IppStatus ippsFFTInit_R_32f(IppsFFTSpec_R_32f** ppFFTSpec, int order, int flag,
                                       IppHintAlgorithm, Ipp8u* pSpec, Ipp8u*) {
    if (ppFFTSpec == nullptr || pSpec == nullptr)
        return ippStsNullPtrErr;
    if (order < 1 || order > kMaxOrder)
        return ippStsFftOrderErr;
    if (!ValidFlag(flag))
        return ippStsFftFlagErr;
    IppsFFTSpec_R_32f_* s = reinterpret_cast<IppsFFTSpec_R_32f_*>(AlignUp(pSpec));
    const int n = 1 << order;
    s->order = order;
    s->n = n;
    const float rootN = static_cast<float>(sqrt(static_cast<double>(n)));
    s->forwardScale = flag == IPP_FFT_DIV_FWD_BY_N   ? 1.0f / n
                      : flag == IPP_FFT_DIV_BY_SQRTN ? 1.0f / rootN
                                                     : 1.0f;
    s->inverseScale = flag == IPP_FFT_DIV_INV_BY_N   ? 1.0f / n
                      : flag == IPP_FFT_DIV_BY_SQRTN ? 1.0f / rootN
                                                     : 1.0f;
    float* tables = const_cast<float*>(Cosines(s));
    const double pi = 3.14159265358979323846;
    // Half a turn of angles is enough, because k * step in the butterflies stays below n / 2.
    for (int k = 0; k < n / 2; ++k) {
        tables[k] = static_cast<float>(cos(2.0 * pi * k / n));
        tables[n / 2 + k] = static_cast<float>(sin(2.0 * pi * k / n));
    }
    s->magic = kFftMagic;
    *ppFFTSpec = s;
    return ippStsNoErr;
}

extern "C" IppStatus ippsFFTFwd_RToPack_32f(const Ipp32f* pSrc, Ipp32f* pDst,
                                            const IppsFFTSpec_R_32f* pFFTSpec, Ipp8u* pBuffer) {
    const IppStatus check = CheckTransform(pSrc, pDst, pFFTSpec, pBuffer);
    if (check != ippStsNoErr)
        return check;
    const int n = pFFTSpec->n;
    float* z = reinterpret_cast<float*>(AlignUp(pBuffer));
    // All input is copied to the work buffer before any output is written, so pSrc and pDst may be
    // the same array.
    for (int i = 0; i < n; ++i) {
        z[2 * i] = pSrc[i];
        z[2 * i + 1] = 0.0f;
    }
    ComplexFft(pFFTSpec, z, -1);
    const float scale = pFFTSpec->forwardScale;
    // Real input makes bins 0 and n / 2 purely real, so the result fits in n floats. For n = 8 the
    // order is R0, R1, I1, R2, I2, R3, I3, R4.
    pDst[0] = z[0] * scale;
    for (int k = 1; k < n / 2; ++k) {
        pDst[2 * k - 1] = z[2 * k] * scale;
        pDst[2 * k] = z[2 * k + 1] * scale;
    }
    pDst[n - 1] = z[n] * scale;  // Re X(N/2)
    return ippStsNoErr;
}

extern "C" IppStatus ippsFFTInv_PackToR_32f(const Ipp32f* pSrc, Ipp32f* pDst,
                                            const IppsFFTSpec_R_32f* pFFTSpec, Ipp8u* pBuffer) {
    const IppStatus check = CheckTransform(pSrc, pDst, pFFTSpec, pBuffer);
    if (check != ippStsNoErr)
        return check;
    const int n = pFFTSpec->n;
    float* z = reinterpret_cast<float*>(AlignUp(pBuffer));
    // Rebuild the whole spectrum from its non-negative half (X(N-k) = conj X(k)).
    z[0] = pSrc[0];
    z[1] = 0.0f;
    z[n] = pSrc[n - 1];
    z[n + 1] = 0.0f;
    // Each step fills bin k and its mirror, for example bins 3 and 5 when n = 8. Bins 0 and n / 2
    // are their own mirrors and are set above.
    for (int k = 1; k < n / 2; ++k) {
        z[2 * k] = pSrc[2 * k - 1];
        z[2 * k + 1] = pSrc[2 * k];
        z[2 * (n - k)] = pSrc[2 * k - 1];
        z[2 * (n - k) + 1] = -pSrc[2 * k];
    }
    ComplexFft(pFFTSpec, z, +1);
    const float scale = pFFTSpec->inverseScale;
    // The conjugate symmetry built above makes the imaginary parts cancel apart from rounding, so
    // only the real parts are read.
    for (int i = 0; i < n; ++i)
        pDst[i] = z[2 * i] * scale;
    return ippStsNoErr;
}
