// peak_limiter.cpp
//
// CPeakLimiter (see peak_limiter.h). The delay line is a pair of double blocks per channel:
// input samples are written into the input half (ping-pong + 1) mod 2 while processed output is
// read from output half ping-pong. When an input block is complete, the previous one is ramped to
// the new target gain into the other output half. Fill and output positions advance together, so
// block k leaves while block k + 2 arrives.
#include "peak_limiter.h"

#include <ipps.h>
#include <string.h>

namespace {

const ULONG kBlockBytes = LIMITER_DOUBLE_BLOCK_FRAMES * sizeof(float);

// The largest float not above ceiling / peak, so that target x peak never rounds above the
// ceiling.
float CeilingGain(float fCeiling, float fPeak) {
    float fGain = fCeiling / fPeak;
    // The quotient is off by at most an ulp or two; a few steps down always suffice.
    for (int i = 0; i < 4 && fGain > 0.0f && fGain * fPeak > fCeiling; ++i) {
        ULONG bits;
        memcpy(&bits, &fGain, sizeof(bits));
        --bits;
        memcpy(&fGain, &bits, sizeof(fGain));
    }
    return fGain;
}

}  // namespace

#pragma code_seg()
CPeakLimiter::CPeakLimiter() {
    memset(&m_Format, 0, sizeof(m_Format));
    m_ulChannels = 0;
    for (ULONG i = 0; i < EFFECTS_MAX_CHANNELS; ++i) {
        m_pCurrentBlocks[i] = NULL;
        m_pInputBlocks[i] = NULL;
        m_pOutputBlocks[i] = NULL;
        m_fGain[i] = 0.0f;  // every creator calls SetGain
        m_fCurrentGain[i] = 1.0f;
        m_fTargetGain[i] = 1.0f;
        m_fHeldPeak[i] = 0.0f;
        m_bFastRamp[i] = 1;
    }
    memset(m_fPeakHistory, 0, sizeof(m_fPeakHistory));
    m_ulPingPong = 0;
    m_ulFillPos = 0;
    m_ulOutputPos = 0;
    m_fCeiling = 1.0f;
    m_ulHistoryIndex = 0;
    m_ulMode = 0;
    m_bAllocated = 0;
}

#pragma code_seg()
CPeakLimiter::~CPeakLimiter() {
    FreeBuffers();
}

#pragma code_seg("PAGE")
BOOLEAN CPeakLimiter::AllocateBuffers() {
    PAGED_CODE();
    if (m_bAllocated) {
        return TRUE;
    }
    for (ULONG i = 0; i < EFFECTS_MAX_CHANNELS; ++i) {
        if (m_pInputBlocks[i] == NULL) {
            m_pInputBlocks[i] = static_cast<float*>(
                ExAllocatePoolWithTag(NonPagedPoolNx, kBlockBytes, LIMITER_BLOCK_POOLTAG));
            if (m_pInputBlocks[i] == NULL) {
                return FALSE;
            }
        }
        if (m_pOutputBlocks[i] == NULL) {
            m_pOutputBlocks[i] = static_cast<float*>(
                ExAllocatePoolWithTag(NonPagedPoolNx, kBlockBytes, LIMITER_BLOCK_POOLTAG));
            if (m_pOutputBlocks[i] == NULL) {
                return FALSE;
            }
        }
    }
    m_bAllocated = 1;
    Reset();
    return TRUE;
}

#pragma code_seg()
VOID CPeakLimiter::FreeBuffers() {
    for (ULONG i = 0; i < EFFECTS_MAX_CHANNELS; ++i) {
        if (m_pInputBlocks[i] != NULL) {
            ExFreePoolWithTag(m_pInputBlocks[i], LIMITER_BLOCK_POOLTAG);
            m_pInputBlocks[i] = NULL;
        }
        if (m_pOutputBlocks[i] != NULL) {
            ExFreePoolWithTag(m_pOutputBlocks[i], LIMITER_BLOCK_POOLTAG);
            m_pOutputBlocks[i] = NULL;
        }
    }
    m_bAllocated = 0;
}

#pragma code_seg()
VOID CPeakLimiter::SetFormat(const WAVEFORMATEXTENSIBLE* pFormat) {
    Reset();
    if (pFormat == NULL) {
        return;
    }
    m_Format = *pFormat;
    const ULONG ulChannels = m_Format.Format.nChannels;
    // Channels beyond the 8 that the blocks hold are left as they come.
    m_ulChannels = ulChannels > EFFECTS_MAX_CHANNELS ? EFFECTS_MAX_CHANNELS : ulChannels;
}

#pragma code_seg()
VOID CPeakLimiter::SetFastRamp() {
    for (ULONG i = 0; i < EFFECTS_MAX_CHANNELS; ++i) {
        m_bFastRamp[i] = 1;
    }
}

#pragma code_seg()
VOID CPeakLimiter::SetMode(ULONG ulMode) {
    m_ulMode = ulMode;
    SetFastRamp();
}

#pragma code_seg()
VOID CPeakLimiter::SetGain(float fGain) {
    for (ULONG i = 0; i < EFFECTS_MAX_CHANNELS; ++i) {
        m_fGain[i] = fGain;
    }
    if (m_ulMode == 0) {
        SetFastRamp();
    }
}

#pragma code_seg()
VOID CPeakLimiter::SetCeiling(float fCeiling) {
    m_fCeiling = fCeiling;
    SetFastRamp();
}

#pragma code_seg()
float CPeakLimiter::GetCurrentGain(ULONG ulChannel) const {
    return ulChannel < EFFECTS_MAX_CHANNELS ? m_fCurrentGain[ulChannel] : 0.0f;
}

#pragma code_seg()
VOID CPeakLimiter::Reset() {
    if (!m_bAllocated) {
        return;
    }
    SetFastRamp();
    for (ULONG i = 0; i < EFFECTS_MAX_CHANNELS; ++i) {
        ippsZero_32f(m_pInputBlocks[i], LIMITER_DOUBLE_BLOCK_FRAMES);
        ippsZero_32f(m_pOutputBlocks[i], LIMITER_DOUBLE_BLOCK_FRAMES);
        m_fHeldPeak[i] = 0.0f;
    }
    memset(m_fPeakHistory, 0, sizeof(m_fPeakHistory));
    m_ulPingPong = 0;
    m_ulFillPos = 0;
    m_ulOutputPos = 0;
    m_ulHistoryIndex = 0;
}

// Sample path: runs under the owner's spin lock at up to DISPATCH_LEVEL.
#pragma code_seg()
VOID CPeakLimiter::Process(float** ppChannels, ULONG ulFrames) {
    const ULONG ulChannels = m_ulChannels;
    if (!m_bAllocated || ppChannels == NULL || ulChannels == 0) {
        return;
    }
    for (ULONG c = 0; c < ulChannels; ++c) {
        m_pCurrentBlocks[c] = ppChannels[c];
        if (m_pCurrentBlocks[c] == NULL) {
            return;
        }
    }

    ULONG ulOffset = 0;
    while (ulOffset < ulFrames) {
        ULONG d = LIMITER_BLOCK_FRAMES - m_ulFillPos;
        if (d > ulFrames - ulOffset) {
            d = ulFrames - ulOffset;
        }

        const ULONG ulInHalf = ((m_ulPingPong + 1) & 1) * LIMITER_BLOCK_FRAMES;
        for (ULONG c = 0; c < ulChannels; ++c) {
            memcpy(m_pInputBlocks[c] + ulInHalf + m_ulFillPos, m_pCurrentBlocks[c] + ulOffset,
                   d * sizeof(float));
        }
        m_ulFillPos += d;
        if (m_ulFillPos >= LIMITER_BLOCK_FRAMES) {
            ProcessBlock(LIMITER_BLOCK_FRAMES);
            m_ulFillPos -= LIMITER_BLOCK_FRAMES;
        }

        const ULONG ulOutHalf = m_ulPingPong * LIMITER_BLOCK_FRAMES;
        for (ULONG c = 0; c < ulChannels; ++c) {
            memcpy(m_pCurrentBlocks[c] + ulOffset, m_pOutputBlocks[c] + ulOutHalf + m_ulOutputPos,
                   d * sizeof(float));
        }
        m_ulOutputPos += d;
        if (m_ulOutputPos >= LIMITER_BLOCK_FRAMES) {
            m_ulOutputPos -= LIMITER_BLOCK_FRAMES;
            m_ulPingPong ^= 1;
        }
        ulOffset += d;
    }
}

#pragma code_seg()
float CPeakLimiter::GetBlockPeak(const float* pBlock, ULONG ulFrames) const {
    float extremes[2];
    if (ippsMinMax_32f(pBlock, static_cast<int>(ulFrames), &extremes[0], &extremes[1]) !=
        ippStsNoErr) {
        return 0.0f;
    }
    ippsAbs_32f_I(extremes, 2);
    float fPeak = extremes[0] > extremes[1] ? extremes[0] : extremes[1];
    return fPeak == fPeak ? fPeak : 0.0f;  // a block of NaN alone has no peak
}

#pragma code_seg()
VOID CPeakLimiter::UpdateTargetGain(ULONG ulFrames) {
    const ULONG ulNewestHalf = ((m_ulPingPong + 1) & 1) * LIMITER_BLOCK_FRAMES;
    const ULONG ulIndex = m_ulHistoryIndex;
    const ULONG ulChannels = m_ulChannels;
    float fPeak[EFFECTS_MAX_CHANNELS];
    float fHeld[EFFECTS_MAX_CHANNELS];
    for (ULONG c = 0; c < ulChannels; ++c) {
        fPeak[c] = GetBlockPeak(m_pInputBlocks[c] + ulNewestHalf, ulFrames);
        fHeld[c] = fPeak[c];
    }
    // The 19 entries before this block's, walking back through the ring; the channels are the
    // inner loop, so that their maxima do not wait on each other.
    ULONG ulOld = ulIndex;
    for (ULONG k = 1; k < LIMITER_HOLD_BLOCKS; ++k) {
        ulOld = ulOld == 0 ? LIMITER_HISTORY_BLOCKS - 1 : ulOld - 1;
        for (ULONG c = 0; c < ulChannels; ++c) {
            const float fOld = m_fPeakHistory[c][ulOld];
            fHeld[c] = fOld > fHeld[c] ? fOld : fHeld[c];
        }
    }
    for (ULONG c = 0; c < ulChannels; ++c) {
        m_fHeldPeak[c] = fHeld[c];
        m_fPeakHistory[c][ulIndex] = fPeak[c];
        float fTarget = m_fGain[c];
        if (m_fCeiling < fTarget * fHeld[c]) {
            fTarget = CeilingGain(m_fCeiling, fHeld[c]);
        }
        m_fTargetGain[c] = fTarget < 0.0f ? 0.0f : fTarget;
    }
    m_ulHistoryIndex = (ulIndex + 1) % LIMITER_HISTORY_BLOCKS;
}

#pragma code_seg()
VOID CPeakLimiter::ProcessBlock(ULONG ulFrames) {
    UpdateTargetGain(ulFrames);

    float fTarget = m_fTargetGain[0];
    for (ULONG c = 1; c < m_ulChannels; ++c) {
        if (m_fTargetGain[c] < fTarget) {
            fTarget = m_fTargetGain[c];
        }
    }

    const ULONG ulOlderHalf = m_ulPingPong * LIMITER_BLOCK_FRAMES;
    const ULONG ulOutHalf = ((m_ulPingPong + 1) & 1) * LIMITER_BLOCK_FRAMES;
    // The channels are linked: they share the target and, unless their gains have drifted apart,
    // the whole ramp. The ramp (a sequence of dependent steps) is worked out once for the first
    // channel with a given start gain and ramp speed and applied to every channel that has them.
    float fRamp[LIMITER_BLOCK_FRAMES];
    float fRampStart = 0.0f;
    float fRampEnd = 0.0f;
    UCHAR bRampFast = 0;
    BOOLEAN bHaveRamp = FALSE;
    for (ULONG c = 0; c < m_ulChannels; ++c) {
        const float* __restrict pIn = m_pInputBlocks[c] + ulOlderHalf;
        float* __restrict pOut = m_pOutputBlocks[c] + ulOutHalf;
        float g = m_fCurrentGain[c];
        if (fTarget == g) {
            for (ULONG i = 0; i < ulFrames; ++i) {
                pOut[i] = g * pIn[i];
            }
        } else {
            const UCHAR bFast = fTarget > g && m_bFastRamp[c] ? 1 : 0;
            if (!bHaveRamp || g != fRampStart || bFast != bRampFast) {
                fRampStart = g;
                bRampFast = bFast;
                fRampEnd = Ramp(g, fTarget, m_bFastRamp[c] != 0, fRamp, ulFrames);
                bHaveRamp = TRUE;
            }
            for (ULONG i = 0; i < ulFrames; ++i) {
                pOut[i] = fRamp[i] * pIn[i];
            }
            g = fRampEnd;
        }
        m_fCurrentGain[c] = g;
        m_bFastRamp[c] = 0;
    }
}

// The gain of every sample of a block that moves from g towards fTarget (g != fTarget), each
// sample multiplied before the step; returns the gain after the block.
#pragma code_seg()
float CPeakLimiter::Ramp(float g, float fTarget, BOOLEAN bFastRelease, float* pfGains,
                         ULONG ulFrames) {
    const float fFrames = static_cast<float>(ulFrames);
    const float fMinStep = g * LIMITER_MIN_STEP_FACTOR;
    if (fTarget > g) {
        // Release: slow unless a fast ramp was asked for.
        float fStep = (fTarget - g) / (bFastRelease ? fFrames : LIMITER_RELEASE_DIVISOR);
        if (fStep < fMinStep) {
            fStep = fMinStep;
        }
        // min(T, g + step) repeated equals min(T, the unclamped sum): the sums only grow, and
        // once one reaches T every later gain is T. So only the additions form a chain, and
        // they stop at the target.
        ULONG i = 0;
        for (; i < ulFrames && g < fTarget; ++i) {
            pfGains[i] = g;
            g += fStep;
        }
        for (; i < ulFrames; ++i) {
            pfGains[i] = fTarget;
        }
        return g < fTarget ? g : fTarget;
    }
    // Attack: reaches the target within this block, ahead of the block that needs it.
    float fStep = (g - fTarget) / fFrames;
    if (fStep < fMinStep) {
        fStep = fMinStep;
    }
    ULONG i = 0;
    for (; i < ulFrames && g > fTarget; ++i) {
        pfGains[i] = g;
        g -= fStep;
    }
    for (; i < ulFrames; ++i) {
        pfGains[i] = fTarget;
    }
    return fTarget;  // no rounding residue may carry into the next block
}
