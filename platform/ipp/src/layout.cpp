// layout.cpp
//
// Interleaving and de-interleaving of float channels.
#include <ipps.h>

#include "ipp_check.h"

// Converts between a buffer of frames, where channel c of frame i sits at i * ch + c, and one
// array per channel. Both directions check every channel pointer before the first write, so a
// refused call leaves the output untouched.
extern "C" IppStatus ippsDeinterleave_32f(const Ipp32f* pSrc, int ch, int len, Ipp32f** pDst) {
    IPP_RETURN_IF_BAD(len, pSrc, pDst);
    if (ch <= 0) {
        return ippStsSizeErr;
    }
    for (int c = 0; c < ch; ++c) {
        if (pDst[c] == nullptr)
            return ippStsNullPtrErr;
    }
    for (int c = 0; c < ch; ++c) {
        Ipp32f* out = pDst[c];
        const Ipp32f* in = pSrc + c;
        for (int i = 0; i < len; ++i) {
            // Widening i before the multiplication keeps the index from overflowing int in long
            // blocks.
            out[i] = in[static_cast<size_t>(i) * ch];
        }
    }
    return ippStsNoErr;
}

extern "C" IppStatus ippsInterleave_32f(const Ipp32f* const* pSrc, int ch, int len, Ipp32f* pDst) {
    IPP_RETURN_IF_BAD(len, pSrc, pDst);
    if (ch <= 0) {
        return ippStsSizeErr;
    }
    for (int c = 0; c < ch; ++c) {
        if (pSrc[c] == nullptr)
            return ippStsNullPtrErr;
    }
    for (int c = 0; c < ch; ++c) {
        const Ipp32f* in = pSrc[c];
        Ipp32f* out = pDst + c;
        for (int i = 0; i < len; ++i) {
            out[static_cast<size_t>(i) * ch] = in[i];
        }
    }
    return ippStsNoErr;
}
