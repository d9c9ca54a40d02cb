// fir.cpp
//
// Single-rate FIR filter in direct form. The specification holds the taps; the work buffer keeps
// the new delay line while the block is filtered, so that the source, the destination and both
// delay lines may share memory.
#include <ipps.h>

#include <stdint.h>
#include <string.h>

#include "ipp_check.h"

struct IppsFIRSpec_32f_ {
    Ipp32u magic;
    int tapsLen;
    // tapsLen taps follow the header.
};

namespace {

constexpr Ipp32u kFirMagic = 0x53524946u;  // "FIRS"
constexpr int kMaxTaps = 1 << 20;

float* Taps(IppsFIRSpec_32f_* s) {
    return reinterpret_cast<float*>(s + 1);
}

// The input sample at index i of the block (negative indices come from the delay line).
inline float Input(const Ipp32f* src, const Ipp32f* dly, int history, int i) {
    if (i >= 0)
        return src[i];
    return dly != nullptr ? dly[history + i] : 0.0f;
}

}  // namespace

extern "C" IppStatus ippsFIRSRGetSize(int tapsLen, IppDataType tapsType, int* pSpecSize,
                                      int* pBufSize) {
    if (pSpecSize == nullptr || pBufSize == nullptr)
        return ippStsNullPtrErr;
    if (tapsLen < 1 || tapsLen > kMaxTaps)
        return ippStsFIRLenErr;
    if (tapsType != ipp32f)
        return ippStsDataTypeErr;
    *pSpecSize = static_cast<int>(sizeof(IppsFIRSpec_32f_) + sizeof(float) * tapsLen);
    *pBufSize = static_cast<int>(sizeof(float) * (tapsLen - 1));
    return ippStsNoErr;
}

extern "C" IppStatus ippsFIRSRInit_32f(const Ipp32f* pTaps, int tapsLen, IppAlgType,
                                       IppsFIRSpec_32f* pSpec) {
    if (pTaps == nullptr || pSpec == nullptr)
        return ippStsNullPtrErr;
    if (tapsLen < 1 || tapsLen > kMaxTaps)
        return ippStsFIRLenErr;
    pSpec->tapsLen = tapsLen;
    memcpy(Taps(pSpec), pTaps, sizeof(float) * tapsLen);
    pSpec->magic = kFirMagic;
    return ippStsNoErr;
}

extern "C" IppStatus ippsFIRSR_32f(const Ipp32f* pSrc, Ipp32f* pDst, int numIters,
                                   IppsFIRSpec_32f* pSpec, const Ipp32f* pDlySrc, Ipp32f* pDlyDst,
                                   Ipp8u* pBuf) {
    IPP_RETURN_IF_BAD(numIters, pSrc, pDst, pSpec);
    if (pSpec->magic != kFirMagic)
        return ippStsContextMatchErr;
    const int taps = pSpec->tapsLen;
    const int history = taps - 1;
    if (history > 0 && pBuf == nullptr)
        return ippStsNullPtrErr;
    float* newDelay = reinterpret_cast<float*>(pBuf);
    // The last `history` inputs of delay line + block, saved before anything is overwritten.
    for (int i = 0; i < history; ++i)
        newDelay[i] = Input(pSrc, pDlySrc, history, numIters - history + i);
    const float* h = Taps(pSpec);
    // Newest output first: y[n] reads inputs up to n only, so an in-place block stays valid.
    for (int n = numIters - 1; n >= 0; --n) {
        float acc = 0.0f;
        for (int k = 0; k < taps; ++k)
            acc += h[k] * Input(pSrc, pDlySrc, history, n - k);
        pDst[n] = acc;
    }
    if (pDlyDst != nullptr && history > 0)
        memcpy(pDlyDst, newDelay, sizeof(float) * history);
    return ippStsNoErr;
}
