// statistics.cpp
//
// Extremes of a float block, four lanes at a time with SSE2. NaN samples are skipped (each lane
// sees a NaN as +inf for the minimum and -inf for the maximum); a block of NaN alone reports NaN.
#include <ipps.h>

#include <emmintrin.h>
#include <math.h>

#include "ipp_check.h"

namespace {

// Lane-wise: where v is a number keep it, elsewhere take fill.
inline __m128 NumberOr(__m128 v, __m128 ordered, __m128 fill) {
    return _mm_or_ps(_mm_and_ps(ordered, v), _mm_andnot_ps(ordered, fill));
}

inline float Lane0(__m128 v) {
    return _mm_cvtss_f32(v);
}

}  // namespace

extern "C" IppStatus ippsMinMax_32f(const Ipp32f* pSrc, int len, Ipp32f* pMin, Ipp32f* pMax) {
    IPP_RETURN_IF_BAD(len, pSrc, pMin, pMax);
    const __m128 inf = _mm_set1_ps(INFINITY);
    const __m128 negInf = _mm_set1_ps(-INFINITY);
    __m128 lo = inf;
    __m128 hi = negInf;
    __m128 anyNumber = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= len; i += 4) {
        const __m128 v = _mm_loadu_ps(pSrc + i);
        const __m128 ordered = _mm_cmpord_ps(v, v);
        anyNumber = _mm_or_ps(anyNumber, ordered);
        lo = _mm_min_ps(lo, NumberOr(v, ordered, inf));
        hi = _mm_max_ps(hi, NumberOr(v, ordered, negInf));
    }
    // Fold the four lanes.
    lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
    lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(2, 3, 0, 1)));
    hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
    hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(2, 3, 0, 1)));
    Ipp32f minimum = Lane0(lo);
    Ipp32f maximum = Lane0(hi);
    bool seen = _mm_movemask_ps(anyNumber) != 0;
    for (; i < len; ++i) {
        const Ipp32f v = pSrc[i];
        if (isnan(v)) {
            continue;
        }
        seen = true;
        minimum = v < minimum ? v : minimum;
        maximum = v > maximum ? v : maximum;
    }
    *pMin = seen ? minimum : NAN;
    *pMax = seen ? maximum : NAN;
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
