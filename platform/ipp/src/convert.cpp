// convert.cpp
//
// Sample-format conversions between integer PCM and float. Every result is computed in double,
// where the scaling by 2^-sf is exact, then rounded and saturated once.
#include <ipps.h>

#include <math.h>
#include <stdint.h>

#include "ipp_check.h"

namespace {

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

}  // namespace

extern "C" IppStatus ippsConvert_16s32f_Sfs(const Ipp16s* pSrc, Ipp32f* pDst, int len,
                                            int scaleFactor) {
    IPP_RETURN_IF_BAD(len, pSrc, pDst);
    for (int i = 0; i < len; ++i) {
        pDst[i] = static_cast<Ipp32f>(ldexp(static_cast<double>(pSrc[i]), -scaleFactor));
    }
    return ippStsNoErr;
}

extern "C" IppStatus ippsConvert_32s32f_Sfs(const Ipp32s* pSrc, Ipp32f* pDst, int len,
                                            int scaleFactor) {
    IPP_RETURN_IF_BAD(len, pSrc, pDst);
    for (int i = 0; i < len; ++i) {
        pDst[i] = static_cast<Ipp32f>(ldexp(static_cast<double>(pSrc[i]), -scaleFactor));
    }
    return ippStsNoErr;
}

extern "C" IppStatus ippsConvert_32s32f(const Ipp32s* pSrc, Ipp32f* pDst, int len) {
    return ippsConvert_32s32f_Sfs(pSrc, pDst, len, 0);
}

extern "C" IppStatus ippsConvert_24s32f(const Ipp8u* pSrc, Ipp32f* pDst, int len) {
    IPP_RETURN_IF_BAD(len, pSrc, pDst);
    for (int i = 0; i < len; ++i) {
        const Ipp8u* s = pSrc + 3 * static_cast<size_t>(i);
        uint32_t raw = uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16;
        int32_t value = static_cast<int32_t>(raw << 8) >> 8;  // sign-extend bit 23
        pDst[i] = static_cast<Ipp32f>(value);
    }
    return ippStsNoErr;
}

extern "C" IppStatus ippsConvert_32f16s_Sfs(const Ipp32f* pSrc, Ipp16s* pDst, int len,
                                            IppRoundMode rndMode, int scaleFactor) {
    IPP_RETURN_IF_BAD(len, pSrc, pDst);
    for (int i = 0; i < len; ++i) {
        pDst[i] =
            static_cast<Ipp16s>(ToInteger(pSrc[i], scaleFactor, rndMode, INT16_MIN, INT16_MAX));
    }
    return ippStsNoErr;
}

extern "C" IppStatus ippsConvert_32f32s_Sfs(const Ipp32f* pSrc, Ipp32s* pDst, int len,
                                            IppRoundMode rndMode, int scaleFactor) {
    IPP_RETURN_IF_BAD(len, pSrc, pDst);
    for (int i = 0; i < len; ++i) {
        pDst[i] =
            static_cast<Ipp32s>(ToInteger(pSrc[i], scaleFactor, rndMode, INT32_MIN, INT32_MAX));
    }
    return ippStsNoErr;
}

extern "C" IppStatus ippsConvert_32f24s_Sfs(const Ipp32f* pSrc, Ipp8u* pDst, int len,
                                            int scaleFactor) {
    IPP_RETURN_IF_BAD(len, pSrc, pDst);
    constexpr int64_t kMin24 = -(int64_t{1} << 23);
    constexpr int64_t kMax24 = (int64_t{1} << 23) - 1;
    for (int i = 0; i < len; ++i) {
        uint32_t raw =
            static_cast<uint32_t>(ToInteger(pSrc[i], scaleFactor, ippRndNear, kMin24, kMax24));
        Ipp8u* d = pDst + 3 * static_cast<size_t>(i);
        d[0] = static_cast<Ipp8u>(raw);
        d[1] = static_cast<Ipp8u>(raw >> 8);
        d[2] = static_cast<Ipp8u>(raw >> 16);
    }
    return ippStsNoErr;
}
