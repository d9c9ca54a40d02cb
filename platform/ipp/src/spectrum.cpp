// spectrum.cpp
//
// Products of spectra in Pack format: element 0 (and, for an even length, the last element) is
// real; the pairs between are complex (re, im).
#include <ipps.h>

#include "ipp_check.h"

extern "C" IppStatus ippsMulPack_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst,
                                     int len) {
    IPP_RETURN_IF_BAD(len, pSrc1, pSrc2, pDst);
    pDst[0] = pSrc1[0] * pSrc2[0];
    int i = 1;
    for (; i + 1 < len; i += 2) {
        const float ar = pSrc1[i], ai = pSrc1[i + 1];
        const float br = pSrc2[i], bi = pSrc2[i + 1];
        pDst[i] = ar * br - ai * bi;
        pDst[i + 1] = ar * bi + ai * br;
    }
    if (i < len)
        pDst[i] = pSrc1[i] * pSrc2[i];
    return ippStsNoErr;
}

extern "C" IppStatus ippsMulPack_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len) {
    return ippsMulPack_32f(pSrc, pSrcDst, pSrcDst, len);
}
