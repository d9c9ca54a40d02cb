// convert.cpp
//
// Sample-format conversions between integer PCM and float, four samples at a time with SSE2.
//
// Why float arithmetic is exact here: scaling by 2^-sf only moves the exponent, so in float it is
// exact wherever the result is a normal number, and the conversions of 16- and 24-bit integers to
// float are exact; the single rounding of a 32-bit integer to float happens in the processor's
// rounding mode, as it does for the scalar conversion. Results that would leave the float range
// (|sf| beyond kMaxFastScale) go through the scalar path in double. Rounding to an integer never
// depends on the processor's rounding mode: the value is truncated (cvttps2dq) and the remainder
// decides the step for ippRndNear (halfway to even) and ippRndFinancial (halfway away from zero).
// Values are clamped to the target range before rounding, which gives the same result as rounding
// first and saturating after, because both limits are integers.
#include <ipps.h>

#include <emmintrin.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "ipp_check.h"

namespace {

constexpr int kMaxFastScale = 64;

// ---- Scalar path (any scale factor; the tails of the vector loops) ---------------------------

double RoundHalfEven(double v) {
    double floor_v = floor(v);
    double diff = v - floor_v;
    if (diff > 0.5)
        return floor_v + 1.0;
    if (diff < 0.5)
        return floor_v;
    return fmod(floor_v, 2.0) == 0.0 ? floor_v : floor_v + 1.0;
}

double Round(double v, IppRoundMode mode) {
    switch (mode) {
        case ippRndZero:
            return trunc(v);
        case ippRndFinancial:
            return round(v);  // halfway away from zero
        case ippRndNear:
        default:
            return RoundHalfEven(v);
    }
}

// Scales, rounds and saturates one float into [lo, hi].
int64_t ToInteger(Ipp32f x, int scaleFactor, IppRoundMode mode, int64_t lo, int64_t hi) {
    if (isnan(x)) {
        return 0;
    }
    double v = Round(ldexp(static_cast<double>(x), -scaleFactor), mode);
    if (v <= static_cast<double>(lo))
        return lo;
    if (v >= static_cast<double>(hi))
        return hi;
    return static_cast<int64_t>(v);
}

bool FastScale(int scaleFactor) {
    return scaleFactor >= -kMaxFastScale && scaleFactor <= kMaxFastScale;
}

// 2^-sf as a float (|sf| <= kMaxFastScale).
float ScaleOf(int scaleFactor) {
    return static_cast<float>(ldexp(1.0, -scaleFactor));
}

// ---- Vector path --------------------------------------------------------------------------------

// Four floats, already scaled, to integers rounded by mode and clamped into [lo, hi]; NaN gives 0.
// hiIsBound: hi is exactly representable as float (16 and 24 bits). Otherwise (32 bits) values
// at or above 2^31 become INT32_MAX and the rest are rounded below that.
inline __m128i RoundClamp(__m128 v, IppRoundMode mode, float lo, float hi, bool hiIsBound) {
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));  // NaN -> 0
    v = _mm_max_ps(v, _mm_set1_ps(lo));
    __m128i tooLarge = _mm_setzero_si128();
    if (hiIsBound) {
        v = _mm_min_ps(v, _mm_set1_ps(hi));
    } else {
        tooLarge = _mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(2147483648.0f)));
        v = _mm_min_ps(v, _mm_set1_ps(2147483520.0f));  // the largest float below 2^31
    }
    __m128i r = _mm_cvttps_epi32(v);
    if (mode != ippRndZero) {
        // The remainder is in (-1, 1) and exact, because trunc(v) is representable.
        const __m128 frac = _mm_sub_ps(v, _mm_cvtepi32_ps(r));
        const __m128 signBit = _mm_set1_ps(-0.0f);
        const __m128 mag = _mm_andnot_ps(signBit, frac);
        __m128 step;
        if (mode == ippRndFinancial) {
            step = _mm_cmpge_ps(mag, _mm_set1_ps(0.5f));
        } else {  // ippRndNear, also for any other mode, as the scalar path does
            const __m128 isOdd = _mm_castsi128_ps(_mm_srai_epi32(_mm_slli_epi32(r, 31), 31));
            step = _mm_or_ps(_mm_cmpgt_ps(mag, _mm_set1_ps(0.5f)),
                             _mm_and_ps(_mm_cmpeq_ps(mag, _mm_set1_ps(0.5f)), isOdd));
        }
        // +1 or -1 by the remainder's sign where a step is due, else 0
        const __m128 one = _mm_or_ps(_mm_set1_ps(1.0f), _mm_and_ps(frac, signBit));
        r = _mm_add_epi32(r, _mm_cvttps_epi32(_mm_and_ps(step, one)));
    }
    if (!hiIsBound) {
        r = _mm_or_si128(_mm_andnot_si128(tooLarge, r),
                         _mm_and_si128(tooLarge, _mm_set1_epi32(INT32_MAX)));
    }
    return r;
}

inline uint32_t Load24(const Ipp8u* s) {
    return uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16;
}

inline int32_t SignExtend24(uint32_t raw) {
    return static_cast<int32_t>(raw << 8) >> 8;
}

}  // namespace

extern "C" IppStatus ippsConvert_16s32f_Sfs(const Ipp16s* pSrc, Ipp32f* pDst, int len,
                                            int scaleFactor) {
    IPP_RETURN_IF_BAD(len, pSrc, pDst);
    if (!FastScale(scaleFactor)) {
        for (int i = 0; i < len; ++i) {
            pDst[i] = static_cast<Ipp32f>(ldexp(static_cast<double>(pSrc[i]), -scaleFactor));
        }
        return ippStsNoErr;
    }
    const float scale = ScaleOf(scaleFactor);
    const __m128 vscale = _mm_set1_ps(scale);
    int i = 0;
    for (; i + 8 <= len; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + i));
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
        _mm_storeu_ps(pDst + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), vscale));
        _mm_storeu_ps(pDst + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), vscale));
    }
    for (; i < len; ++i) {
        pDst[i] = static_cast<float>(pSrc[i]) * scale;
    }
    return ippStsNoErr;
}

extern "C" IppStatus ippsConvert_32s32f_Sfs(const Ipp32s* pSrc, Ipp32f* pDst, int len,
                                            int scaleFactor) {
    IPP_RETURN_IF_BAD(len, pSrc, pDst);
    if (!FastScale(scaleFactor)) {
        for (int i = 0; i < len; ++i) {
            pDst[i] = static_cast<Ipp32f>(ldexp(static_cast<double>(pSrc[i]), -scaleFactor));
        }
        return ippStsNoErr;
    }
    const float scale = ScaleOf(scaleFactor);
    const __m128 vscale = _mm_set1_ps(scale);
    int i = 0;
    for (; i + 4 <= len; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + i));
        _mm_storeu_ps(pDst + i, _mm_mul_ps(_mm_cvtepi32_ps(x), vscale));
    }
    for (; i < len; ++i) {
        pDst[i] = static_cast<float>(pSrc[i]) * scale;
    }
    return ippStsNoErr;
}

extern "C" IppStatus ippsConvert_32s32f(const Ipp32s* pSrc, Ipp32f* pDst, int len) {
    return ippsConvert_32s32f_Sfs(pSrc, pDst, len, 0);
}

extern "C" IppStatus ippsConvert_24s32f(const Ipp8u* pSrc, Ipp32f* pDst, int len) {
    IPP_RETURN_IF_BAD(len, pSrc, pDst);
    int i = 0;
    // Four samples from 12 bytes; the loads stay inside the source (the last group is a tail).
    for (; i + 5 <= len; i += 4) {
        const Ipp8u* s = pSrc + 3 * static_cast<size_t>(i);
        uint32_t w[4];
        memcpy(&w[0], s, 4);
        memcpy(&w[1], s + 3, 4);
        memcpy(&w[2], s + 6, 4);
        memcpy(&w[3], s + 9, 4);
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
        x = _mm_srai_epi32(_mm_slli_epi32(x, 8), 8);
        _mm_storeu_ps(pDst + i, _mm_cvtepi32_ps(x));
    }
    for (; i < len; ++i) {
        pDst[i] = static_cast<Ipp32f>(SignExtend24(Load24(pSrc + 3 * static_cast<size_t>(i))));
    }
    return ippStsNoErr;
}

namespace {

// Float to integers of type T in [lo, hi], four at a time, the tail in the scalar path.
template <typename T>
IppStatus ToIntegers(const Ipp32f* pSrc, T* pDst, int len, IppRoundMode mode, int scaleFactor,
                     int64_t lo, int64_t hi) {
    IPP_RETURN_IF_BAD(len, pSrc, pDst);
    int i = 0;
    if (FastScale(scaleFactor)) {
        const __m128 vscale = _mm_set1_ps(ScaleOf(scaleFactor));
        const bool hiIsBound = hi < (int64_t{1} << 24);
        const float flo = static_cast<float>(lo);
        const float fhi = static_cast<float>(hi);
        for (; i + 4 <= len; i += 4) {
            const __m128 v = _mm_mul_ps(_mm_loadu_ps(pSrc + i), vscale);
            const __m128i r = RoundClamp(v, mode, flo, fhi, hiIsBound);
            if (sizeof(T) == 2) {
                const __m128i packed = _mm_packs_epi32(r, r);  // in range already
                _mm_storel_epi64(reinterpret_cast<__m128i*>(pDst + i), packed);
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + i), r);
            }
        }
    }
    for (; i < len; ++i) {
        pDst[i] = static_cast<T>(ToInteger(pSrc[i], scaleFactor, mode, lo, hi));
    }
    return ippStsNoErr;
}

}  // namespace

extern "C" IppStatus ippsConvert_32f16s_Sfs(const Ipp32f* pSrc, Ipp16s* pDst, int len,
                                            IppRoundMode rndMode, int scaleFactor) {
    return ToIntegers<Ipp16s>(pSrc, pDst, len, rndMode, scaleFactor, INT16_MIN, INT16_MAX);
}

extern "C" IppStatus ippsConvert_32f32s_Sfs(const Ipp32f* pSrc, Ipp32s* pDst, int len,
                                            IppRoundMode rndMode, int scaleFactor) {
    return ToIntegers<Ipp32s>(pSrc, pDst, len, rndMode, scaleFactor, INT32_MIN, INT32_MAX);
}

extern "C" IppStatus ippsConvert_32f24s_Sfs(const Ipp32f* pSrc, Ipp8u* pDst, int len,
                                            int scaleFactor) {
    IPP_RETURN_IF_BAD(len, pSrc, pDst);
    constexpr int64_t kMin24 = -(int64_t{1} << 23);
    constexpr int64_t kMax24 = (int64_t{1} << 23) - 1;
    int i = 0;
    if (FastScale(scaleFactor)) {
        const __m128 vscale = _mm_set1_ps(ScaleOf(scaleFactor));
        for (; i + 4 <= len; i += 4) {
            const __m128 v = _mm_mul_ps(_mm_loadu_ps(pSrc + i), vscale);
            const __m128i r = RoundClamp(v, ippRndNear, float(kMin24), float(kMax24), true);
            uint32_t s[4];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(s), r);
            // Four 3-byte samples as 12 bytes: one 64-bit and one 32-bit store.
            const uint64_t low = uint64_t{s[0] & 0xFFFFFF} | uint64_t{s[1] & 0xFFFFFF} << 24 |
                                 uint64_t{s[2] & 0xFFFF} << 48;
            const uint32_t high = ((s[2] >> 16) & 0xFF) | (s[3] & 0xFFFFFF) << 8;
            Ipp8u* d = pDst + 3 * static_cast<size_t>(i);
            memcpy(d, &low, 8);
            memcpy(d + 8, &high, 4);
        }
    }
    for (; i < len; ++i) {
        uint32_t raw =
            static_cast<uint32_t>(ToInteger(pSrc[i], scaleFactor, ippRndNear, kMin24, kMax24));
        Ipp8u* d = pDst + 3 * static_cast<size_t>(i);
        d[0] = static_cast<Ipp8u>(raw);
        d[1] = static_cast<Ipp8u>(raw >> 8);
        d[2] = static_cast<Ipp8u>(raw >> 16);
    }
    return ippStsNoErr;
}
