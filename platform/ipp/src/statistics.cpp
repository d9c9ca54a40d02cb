// statistics.cpp
//
// Extremes of a float block, four lanes at a time with SSE2. NaN samples are skipped; a block of
// NaN alone reports NaN.
#include <ipps.h>

#include <emmintrin.h>
#include <math.h>

#include "ipp_check.h"

namespace {

inline float Lane0(__m128 v) {
    return _mm_cvtss_f32(v);
}

}  // namespace

// minps and maxps return their second operand when either is NaN, so with the sample first and
// the running extreme second a NaN sample leaves the extreme as it was. The extremes start at
// +inf and -inf; only a block without numbers ends with the minimum above the maximum.
extern "C" IppStatus ippsMinMax_32f(const Ipp32f* pSrc, int len, Ipp32f* pMin, Ipp32f* pMax) {
    IPP_RETURN_IF_BAD(len, pSrc, pMin, pMax);
    __m128 lo = _mm_set1_ps(INFINITY);
    __m128 hi = _mm_set1_ps(-INFINITY);
    int i = 0;
    // Eight samples a step into two pairs of extremes, folded together after the loop.
    __m128 lo1 = lo;
    __m128 hi1 = hi;
    for (; i + 8 <= len; i += 8) {
        const __m128 v0 = _mm_loadu_ps(pSrc + i);
        const __m128 v1 = _mm_loadu_ps(pSrc + i + 4);
        lo = _mm_min_ps(v0, lo);
        hi = _mm_max_ps(v0, hi);
        lo1 = _mm_min_ps(v1, lo1);
        hi1 = _mm_max_ps(v1, hi1);
    }
    lo = _mm_min_ps(lo, lo1);  // neither holds NaN
    hi = _mm_max_ps(hi, hi1);
    for (; i + 4 <= len; i += 4) {
        const __m128 v = _mm_loadu_ps(pSrc + i);
        lo = _mm_min_ps(v, lo);
        hi = _mm_max_ps(v, hi);
    }
    for (; i < len; ++i) {
        const __m128 v = _mm_set1_ps(pSrc[i]);
        lo = _mm_min_ps(v, lo);
        hi = _mm_max_ps(v, hi);
    }
    // Fold the four lanes (none of them NaN).
    lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
    lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(2, 3, 0, 1)));
    hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
    hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(2, 3, 0, 1)));
    const Ipp32f minimum = Lane0(lo);
    const Ipp32f maximum = Lane0(hi);
    const bool anyNumber = minimum <= maximum;
    *pMin = anyNumber ? minimum : NAN;
    *pMax = anyNumber ? maximum : NAN;
    return ippStsNoErr;
}

extern "C" IppStatus ippsMax_32f(const Ipp32f* pSrc, int len, Ipp32f* pMax) {
    Ipp32f unused;
    IPP_RETURN_IF_BAD(len, pMax);
    return ippsMinMax_32f(pSrc, len, &unused, pMax);
}

extern "C" IppStatus ippsMin_32f(const Ipp32f* pSrc, int len, Ipp32f* pMin) {
    Ipp32f unused;
    IPP_RETURN_IF_BAD(len, pMin);
    return ippsMinMax_32f(pSrc, len, pMin, &unused);
}
