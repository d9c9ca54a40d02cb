// arithmetic.cpp
//
// Element-wise arithmetic on float blocks, initialisation and copies.
#include <ipps.h>

#include <math.h>
#include <string.h>

#include "ipp_check.h"

extern "C" IppStatus ippsZero_32f(Ipp32f* pDst, int len) {
    // Leaves the function with the error status on a non-positive len or a NULL pointer, so the
    // code below has at least one element to work on.
    IPP_RETURN_IF_BAD(len, pDst);
    for (int i = 0; i < len; ++i)
        pDst[i] = 0.0f;
    return ippStsNoErr;
}

extern "C" IppStatus ippsCopy_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len) {
    IPP_RETURN_IF_BAD(len, pSrc, pDst);
    // memmove rather than memcpy, because the blocks may overlap. len is positive here, so the
    // cast cannot turn it into a huge count.
    memmove(pDst, pSrc, static_cast<size_t>(len) * sizeof(Ipp32f));
    return ippStsNoErr;
}

extern "C" IppStatus ippsMulC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pDst, int len) {
    IPP_RETURN_IF_BAD(len, pSrc, pDst);
    // pSrc and pDst may be the same block, since each element is read before it is written. A pDst
    // that starts inside pSrc would feed results back in as input.
    for (int i = 0; i < len; ++i)
        pDst[i] = pSrc[i] * val;
    return ippStsNoErr;
}

// In place through one pointer: nothing can overlap, so the loop vectorises without the overlap
// test that sends the two-pointer form's in-place calls down its scalar path.
extern "C" IppStatus ippsMulC_32f_I(Ipp32f val, Ipp32f* pSrcDst, int len) {
    IPP_RETURN_IF_BAD(len, pSrcDst);
    for (int i = 0; i < len; ++i)
        pSrcDst[i] *= val;
    return ippStsNoErr;
}

extern "C" IppStatus ippsDivC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pDst, int len) {
    IPP_RETURN_IF_BAD(len, pSrc, pDst);
    // Tested before the first write, so the block stays unchanged. -0.0 counts as zero too; a NaN
    // divisor passes and makes every result NaN.
    if (val == 0.0f) {
        return ippStsDivByZeroErr;
    }
    for (int i = 0; i < len; ++i)
        pDst[i] = pSrc[i] / val;
    return ippStsNoErr;
}

extern "C" IppStatus ippsDivC_32f_I(Ipp32f val, Ipp32f* pSrcDst, int len) {
    // Inherits the argument checks and the zero test of the two-pointer form.
    return ippsDivC_32f(pSrcDst, val, pSrcDst, len);
}

extern "C" IppStatus ippsAdd_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len) {
    IPP_RETURN_IF_BAD(len, pSrc, pSrcDst);
    for (int i = 0; i < len; ++i)
        pSrcDst[i] += pSrc[i];
    return ippStsNoErr;
}

extern "C" IppStatus ippsMul_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len) {
    IPP_RETURN_IF_BAD(len, pSrc, pSrcDst);
    for (int i = 0; i < len; ++i)
        pSrcDst[i] *= pSrc[i];
    return ippStsNoErr;
}

extern "C" IppStatus ippsAddProduct_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pSrcDst,
                                        int len) {
    IPP_RETURN_IF_BAD(len, pSrc1, pSrc2, pSrcDst);
    for (int i = 0; i < len; ++i)
        pSrcDst[i] += pSrc1[i] * pSrc2[i];
    return ippStsNoErr;
}

extern "C" IppStatus ippsAddProductC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pSrcDst, int len) {
    IPP_RETURN_IF_BAD(len, pSrc, pSrcDst);
    for (int i = 0; i < len; ++i)
        pSrcDst[i] += pSrc[i] * val;
    return ippStsNoErr;
}

extern "C" IppStatus ippsAbs_32f_I(Ipp32f* pSrcDst, int len) {
    IPP_RETURN_IF_BAD(len, pSrcDst);
    // Clears the sign only: -0.0 becomes 0.0 and NaN stays NaN.
    for (int i = 0; i < len; ++i)
        pSrcDst[i] = fabsf(pSrcDst[i]);
    return ippStsNoErr;
}

extern "C" IppStatus ippsPow_32f_A24(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst,
                                     int len) {
    IPP_RETURN_IF_BAD(len, pSrc1, pSrc2, pDst);
    for (int i = 0; i < len; ++i) {
        // Computed in double and rounded to float once. Exponents are taken as given, so a caller
        // divides dB by 20 first: 6 dB is 10 ^ 0.3, about 1.995. A negative base with a fractional
        // exponent gives NaN.
        pDst[i] = static_cast<Ipp32f>(pow(static_cast<double>(pSrc1[i]), pSrc2[i]));
    }
    return ippStsNoErr;
}
