// iir.cpp
//
// IIR filter of order 1 to 16 in transposed direct form II, its normalised taps and delay line
// kept in the caller's state memory.
#include <ipps.h>

#include <string.h>

#include "ipp_check.h"

namespace {
// Runs a recursive filter whose whole context sits in one block of caller memory. The caller asks
// for the size, initialises the block and then filters through the returned state pointer. Each
// filter call updates the delay line, so consecutive blocks join without a seam, and calls on one
// state must not overlap.
constexpr int kMaxOrder = 16;
constexpr Ipp32u kIirMagic = 0x52524949u;  // "IIRR"
}  // namespace

struct IppsIIRState_32f_ {
    Ipp32u magic;
    int order;
    float b[kMaxOrder + 1];
    float a[kMaxOrder + 1];  // a[0] is 1 after normalisation
    // Partial sums of the transposed form, not past samples; the first `order` entries are in use.
    float delay[kMaxOrder];
};

// The size is the same for every accepted order, with spare bytes so that initialisation can move
// the state to an aligned address.
extern "C" IppStatus ippsIIRGetStateSize_32f(int order, int* pBufferSize) {
    if (pBufferSize == nullptr)
        return ippStsNullPtrErr;
    if (order < 1 || order > kMaxOrder)
        return ippStsIIROrderErr;
    *pBufferSize = static_cast<int>(sizeof(IppsIIRState_32f_) + alignof(IppsIIRState_32f_));
    return ippStsNoErr;
}

extern "C" IppStatus ippsIIRInit_32f(IppsIIRState_32f** ppState, const Ipp32f* pTaps, int order,
                                     const Ipp32f* pDlyLine, Ipp8u* pBuf) {
    if (ppState == nullptr || pTaps == nullptr || pBuf == nullptr)
        return ippStsNullPtrErr;
    if (order < 1 || order > kMaxOrder)
        return ippStsIIROrderErr;
    // The feedback taps follow order + 1 feed-forward taps: for order 3, a0 is pTaps[4].
    const float a0 = pTaps[order + 1];
    if (a0 == 0.0f)
        return ippStsDivByZeroErr;
    // With an alignment of 4, an address one byte past a multiple of 4 moves on by 3. Callers must
    // therefore use *ppState, not pBuf.
    const size_t misalign = reinterpret_cast<size_t>(pBuf) % alignof(IppsIIRState_32f_);
    IppsIIRState_32f_* s = reinterpret_cast<IppsIIRState_32f_*>(
        pBuf + (misalign == 0 ? 0 : alignof(IppsIIRState_32f_) - misalign));
    // Also clears the delay line, which is what a null pDlyLine relies on.
    memset(s, 0, sizeof(*s));
    s->order = order;
    for (int i = 0; i <= order; ++i) {
        s->b[i] = pTaps[i] / a0;
        s->a[i] = pTaps[order + 1 + i] / a0;
    }
    if (pDlyLine != nullptr)
        memcpy(s->delay, pDlyLine, sizeof(float) * order);
    s->magic = kIirMagic;
    *ppState = s;
    return ippStsNoErr;
}

extern "C" IppStatus ippsIIRSetDlyLine_32f(IppsIIRState_32f* pState, const Ipp32f* pDlyLine) {
    if (pState == nullptr)
        return ippStsNullPtrErr;
    if (pState->magic != kIirMagic)
        return ippStsContextMatchErr;
    if (pDlyLine != nullptr)
        memcpy(pState->delay, pDlyLine, sizeof(float) * pState->order);
    else
        memset(pState->delay, 0, sizeof(pState->delay));
    return ippStsNoErr;
}

extern "C" IppStatus ippsIIR_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len,
                                 IppsIIRState_32f* pState) {
    IPP_RETURN_IF_BAD(len, pSrc, pDst, pState);
    if (pState->magic != kIirMagic)
        return ippStsContextMatchErr;
    const int order = pState->order;
    float* d = pState->delay;
    for (int n = 0; n < len; ++n) {
        const float x = pSrc[n];
        const float y = pState->b[0] * x + d[0];
        // Ascending order matters: d[k + 1] must still hold the previous sample's value. For order
        // 1 the loop is skipped.
        for (int k = 0; k + 1 < order; ++k)
            d[k] = pState->b[k + 1] * x - pState->a[k + 1] * y + d[k + 1];
        d[order - 1] = pState->b[order] * x - pState->a[order] * y;
        // Written after x was read, so source and destination may be the same block.
        pDst[n] = y;
    }
    return ippStsNoErr;
}

extern "C" IppStatus ippsIIR_32f_I(Ipp32f* pSrcDst, int len, IppsIIRState_32f* pState) {
    return ippsIIR_32f(pSrcDst, pSrcDst, len, pState);
}
