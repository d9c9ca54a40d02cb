// statistics.cpp
//
// Extremes of a float block. NaN samples are skipped; a block of NaN alone reports NaN.
#include <ipps.h>

#include <math.h>

#include "ipp_check.h"

extern "C" IppStatus ippsMinMax_32f(const Ipp32f* pSrc, int len, Ipp32f* pMin, Ipp32f* pMax) {
    IPP_RETURN_IF_BAD(len, pSrc, pMin, pMax);
    Ipp32f lo = NAN;
    Ipp32f hi = NAN;
    for (int i = 0; i < len; ++i) {
        Ipp32f v = pSrc[i];
        if (isnan(v))
            continue;
        if (!(v >= lo))
            lo = v;  // also takes the first number over the NaN start
        if (!(v <= hi))
            hi = v;
    }
    *pMin = lo;
    *pMax = hi;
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
